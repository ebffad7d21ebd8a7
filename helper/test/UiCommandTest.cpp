// The SDK user-interface commands on an in-process console server: a recording
// gesture server (the replies, notices and settings records it is handed), fake
// frames, a configured display list and recorded messages to the tray program.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "CommandBytes.h"
#include "RecordingGestureLayer.h"
#include "ScreenFakes.h"
#include "LogCapture.h"
#include "TestFiles.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/PerspectiveMapping.h"
#include "helper/ConsoleServer.h"
#include "platform/Clock.h"
#include "platform/Displays.h"
#include "platform/FakeHid.h"
#include "platform/DeviceBackends.h"

namespace helper_ui_command_test {
namespace {

using helpertest::WithLog;
using helpertest::Bytes;
using helpertest::Cat;
using helpertest::Le;
using helpertest::Name;
using helpertest::Wide;
using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalValue;
using Values = std::vector<ExternalValue>;

// One recorded answer: the client connection it went to, the command code it repeats and the
// values.
struct Reply {
  int socket;
  int32_t code;
  Values values;
};

// The gesture server as the UI commands see it: replies and notices recorded, the
// options kept in a block, the settings records written and removed recorded.
class UiServer : public testfakes::FakeKVServer {
 public:
  // The recording methods take the mutex because the engine may call them from a thread other than
  // the test's.
  explicit UiServer(HelperSettings& settings) : FakeKVServer(settings) {}
  void SetUiCommandCallback(JY_KV_Service::UiCommandFn fn, void* context) override {
    // Kept so that a test can call the engine the way the SDK port does, with the context it was
    // registered with.
    callback = fn;
    callback_context = context;
  }
  void ReplyToUi(int socket, int32_t code, const Values& values) override {
    std::lock_guard lock(mutex);
    replies.push_back({socket, code, values});
  }
  void NotifyUi(int32_t code, const Values& values) override {
    std::lock_guard lock(mutex);
    notices.emplace_back(code, values);
  }
  void GetOptionBlock(OptionBlock& block) override {
    std::lock_guard lock(mutex);
    block = options;
  }
  bool SetOptionBlock(const OptionBlock& block) override {
    std::lock_guard lock(mutex);
    options = block;
    // Counts the writes, so a refused command can be shown to have written nothing at all, which
    // comparing the options alone would not prove.
    ++option_sets;
    return true;
  }
  bool SaveCompositeScreen(const device::CompositeScreen& record) override {
    std::lock_guard lock(mutex);
    saved_composites.push_back(record);
    return save_ok;
  }
  bool RemoveCompositeScreen(int group_id) override {
    std::lock_guard lock(mutex);
    removed_groups.push_back(group_id);
    return true;
  }
  bool SavePhysicalScreen(const device::PhysicalScreenConfig& record) override {
    std::lock_guard lock(mutex);
    saved_physical.push_back(record);
    return true;
  }
  bool IsDeviceScaled(const std::wstring& serial) override {
    std::lock_guard lock(mutex);
    return scaled.count(serial) != 0;
  }
  void SetDeviceScaled(const std::wstring& serial) override {
    std::lock_guard lock(mutex);
    scaled.insert(serial);
  }
  bool GetCalibrationExpectedPoints(int32_t (&points)[8]) override {
    // The parameter is a reference to an array of eight, so copying sizeof expected fills it
    // exactly.
    std::memcpy(points, expected, sizeof expected);
    return true;
  }

  JY_KV_Service::UiCommandFn callback = nullptr;
  void* callback_context = nullptr;
  std::mutex mutex;
  std::vector<Reply> replies;
  std::vector<std::pair<int32_t, Values>> notices;
  OptionBlock options;
  int option_sets = 0;
  bool save_ok = true;
  std::vector<device::CompositeScreen> saved_composites;
  std::vector<int> removed_groups;
  std::vector<device::PhysicalScreenConfig> saved_physical;
  std::set<std::wstring> scaled;
  // Four points as x, y pairs: top left, top right, bottom left, bottom right, at one and three
  // quarters of 32768. Touching exactly these points must give the identity matrix.
  int32_t expected[8] = {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576};
};

// Frames that keep the calibration matrices they are given.
class CalibratedFactory : public screenfakes::FakeFactory {
 public:
  // Records the matrix and still passes it to the base class, whose result is returned, so the
  // frame behaves as without the recording.
  int SetScreenCalibration(const double (&matrix)[16], JY_KV_Service::IOpenedScreen& screen) override {
    std::lock_guard lock(mutex);
    matrices.emplace_back(std::begin(matrix), std::end(matrix));
    return FakeFactory::SetScreenCalibration(matrix, screen);
  }
  std::vector<std::vector<double>> Matrices() {
    std::lock_guard lock(mutex);
    return matrices;
  }
  std::mutex mutex;
  std::vector<std::vector<double>> matrices;
};

const std::string kIdentityParams =
    " param0='1' param1='0' param2='0' param3='0' param4='0' param5='1' param6='0' param7='0'"
    " param8='0' param9='0' param10='1' param11='0' param12='0' param13='0' param14='0' param15='1'";
// Halves x and y. It differs from the identity on purpose, so a test can tell the stored
// calibration from the raw state. The leading blank separates it from the element name it is
// appended to.
const std::string kHalfParams =
    " param0='0.5' param1='0' param2='0' param3='0' param4='0' param5='0.5' param6='0' param7='0'"
    " param8='0' param9='0' param10='1' param11='0' param12='0' param13='0' param14='0' param15='1'";

// Runs a console server on a temporary settings file with the recorders plugged in. The pointers
// kv and factory do not own their objects: both are handed over to the server and are valid only
// while it lives.
class Harness {
 public:
  explicit Harness(const std::string& extra_settings = "")
      : owned_server_(std::make_unique<ConsoleServer>([this](HelperSettings& settings) {
          // Runs when the server asks for its gesture server. kv is declared before owned_server_,
          // so its null initializer has already run by then and cannot overwrite the pointer
          // stored here.
          auto made = std::make_unique<UiServer>(settings);
          kv = made.get();
          return made;
        })),
        server(*owned_server_) {
    auto made = std::make_unique<CalibratedFactory>();
    factory = made.get();
    // The factory has to be replaced before the settings are loaded and the engine starts, or the
    // first frames could come from the real one.
    server.SetScreenFactoryForTesting(std::move(made));
    server.SetSendSinkForTesting([this](const uint8_t* bytes, size_t length) {
      Bytes message(bytes, bytes + length);
      std::function<void(const Bytes&)> tray;
      {
        std::lock_guard lock(mutex);
        sent.push_back(message);
        // The handler is copied under the lock and called after its release. It may lead to
        // further messages, and those take the same mutex in this sink.
        tray = tray_;
      }
      if (tray) tray(message);
    });
    settings_path = folder / "kvsvrset.xml";
    // Extra settings are placed directly inside the root element, so they have to be complete
    // elements of their own.
    helpertest::WriteText(settings_path, "<c><gesture_tolerance/><server/><ui_config profile='0'><calibration" +
                                             kHalfParams + "/></ui_config>" + extra_settings + "</c>");
    server.LoadSettingsAndOptions(settings_path, settings_path);
    // EXPECT because a constructor cannot use ASSERT, which returns from the function. The start
    // is expected to succeed although the harness puts no service.jyx into the folder.
    EXPECT_EQ(0, server.InitFromCfg(folder / "service.jyx", settings_path));
  }
  ~Harness() {
    // Stops the engine first and then joins the threads the tray handler started. They use this
    // harness, and destroying a thread that is still joinable would end the process.
    server.Stop();
    for (std::thread& t : threads) t.join();
  }

  // The tray program's side: called with every message the engine sends it.
  void SetTray(std::function<void(const Bytes&)> tray) {
    std::lock_guard lock(mutex);
    tray_ = std::move(tray);
  }
  void Dispatch(const Bytes& message) {
    // Copies the message into a zeroed buffer of 4096 bytes but passes its true length. Longer
    // messages do not fit.
    Bytes buffer(4096, 0);
    std::copy(message.begin(), message.end(), buffer.begin());
    server.Dispatch(buffer.data(), message.size());
  }
  std::vector<Bytes> Sent() {
    std::lock_guard lock(mutex);
    return sent;
  }
  // The names of the messages sent to the tray program.
  std::vector<std::string> SentNames() {
    std::vector<std::string> names;
    // Each message starts with a name ended by a zero byte, so building the string from the
    // pointer stops at the end of the name.
    for (const Bytes& m : Sent()) names.emplace_back(reinterpret_cast<const char*>(m.data()));
    return names;
  }
  std::vector<Reply> Replies() {
    // The replies are guarded by the recorder's mutex, not by the harness's own, which covers the
    // sent messages and the tray handler.
    std::lock_guard lock(kv->mutex);
    return kv->replies;
  }
  // Runs one command and returns the replies it gave.
  std::vector<Reply> Command(int32_t code, const Values& args) {
    // Remembers how many replies there were and returns only those added since. A reply that
    // arrived after HandleUiCommand had returned would be missed.
    const size_t before = Replies().size();
    // 9 is an arbitrary client socket; Answer checks that the reply goes back to it.
    server.HandleUiCommand(9, code, args);
    std::vector<Reply> all = Replies();
    return std::vector<Reply>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
  }
  // The one reply of one command (its values); fails the test when not exactly one.
  Values Answer(int32_t code, const Values& args) {
    const std::vector<Reply> replies = Command(code, args);
    EXPECT_EQ(1u, replies.size()) << "code " << code;
    // EXPECT does not leave the function, so this return keeps replies[0] from being read when the
    // list is empty.
    if (replies.size() != 1) return {};
    EXPECT_EQ(9, replies[0].socket);
    EXPECT_EQ(code, replies[0].code);
    return replies[0].values;
  }
  void OpenSingle() {
    // The serial must be known to the factory before the message is dispatched, since the frame is
    // opened while the message is being handled.
    factory->serials[L"/dev/s"] = L"SN1";
    Dispatch(Cat({Name("OpenUSB"), Wide("/dev/s"), Wide("SN1"), Le(3)}));
    // In a helper ASSERT leaves only OpenSingle; the calling test goes on, with the failure
    // recorded.
    ASSERT_TRUE(server.HasSingleScreen());
  }
  std::string SettingsText() { return helpertest::ReadText(settings_path); }

  helpertest::TempFolder folder;
  std::string settings_path;
  UiServer* kv = nullptr;
  CalibratedFactory* factory = nullptr;
  std::mutex mutex;
  std::vector<Bytes> sent;
  std::function<void(const Bytes&)> tray_;
  std::vector<std::thread> threads;
  // On the heap: each test's server and its locks are new to ThreadSanitizer, not a
  // reuse of the previous test's stack addresses.
  std::unique_ptr<ConsoleServer> owned_server_;
  // Declared after owned_server_, because members are initialised in declaration order and this
  // one refers to the object it holds.
  ConsoleServer& server;
};

Values Ints(std::initializer_list<int32_t> list) {
  Values values;
  for (int32_t v : list) values.emplace_back(v);
  return values;
}

// ---- codes, answers and argument checks ----

TEST(UiCommandTest, CallbackRunsTheCommandForItsClient) {
  Harness h;
  // The engine installed its callback at start; the SDK port calls it so.
  ASSERT_NE(nullptr, h.kv->callback);
  // The socket 4 and the code 11 must come back in the reply, so the engine may not mix up the
  // client or the command.
  h.kv->callback(4, 11, {ExternalValue{"ok"}}, h.kv->callback_context);
  const auto replies = h.Replies();
  ASSERT_EQ(1u, replies.size());
  EXPECT_EQ(4, replies[0].socket);
  EXPECT_EQ(11, replies[0].code);
  EXPECT_EQ(Ints({0}), replies[0].values);
}

TEST(UiCommandTest, CodesWithoutAnAnswerAndMissingArguments) {
  Harness h;
  // No answer at all.
  for (int32_t code : {10, 18, 0, -1, 1000, 14, 17}) {
    EXPECT_TRUE(h.Command(code, {}).empty()) << code;
  }
  // Command 15 gives its client no reply; what it does instead is send QueryStatusHint to the tray
  // program.
  EXPECT_TRUE(h.Command(15, {}).empty());
  ASSERT_FALSE(h.Sent().empty());
  EXPECT_EQ(Name("QueryStatusHint"), h.Sent().back());
  // Missing or mistyped arguments: status 1, or an answer without values.
  const struct {
    int32_t code;
    Values args;
    Values answer;
  } kCases[] = {
      {4, {}, Ints({1})},
      {7, {}, Ints({1})},
      {8, {}, Ints({1})},
      {9, {}, Ints({1})},
      {11, {}, Ints({1})},
      {16, {}, Ints({1})},
      {8, Ints({5}), Ints({1})},      // a serial must be a string
      {11, {ExternalValue{true}}, Ints({1})},
      {1, {}, {}},
      {1, Ints({3}), {}},
      {13, {}, {}},
      {13, {ExternalValue{"0"}, ExternalValue{true}, ExternalValue{1}}, {}},
  };
  // Two ways of refusing appear in the table: most commands answer with the single status 1, while
  // 1 and 13 answer with an empty list. Each case still expects exactly one reply.
  for (const auto& c : kCases) EXPECT_EQ(c.answer, h.Answer(c.code, c.args)) << c.code;
  // Command 7 without arguments is among the cases, and it must be refused before it writes any
  // option.
  EXPECT_EQ(0, h.kv->option_sets);
}

TEST(UiCommandTest, GetOptionsAnswersTwentyTwoValuesAndLogsThem) {
  Harness h;
  // The block is filled with values that mostly differ from the defaults, directly and without the
  // lock, as no command is running yet.
  OptionBlock& o = h.kv->options;
  o.tuio_support = 1;
  o.SetTuioHost("127.0.0.1");
  o.udp_port = 3333;
  o.flash_tuio_support = 1;
  o.tcp_port = 3000;
  o.data = 1;
  o.enable_mouse_key_simulation = 1;
  o.enable_auto_scale = 0;
  o.is_hc_mode = 1;
  o.bound_with_display = 1;
  o.fps = 120;
  o.enable_touch = 1;
  o.disable_border_touch = 1;
  o.pressure_ratio = 2.75f;
  Values answer;
  const std::string log = WithLog([&] { answer = h.Answer(6, {}); });
  ASSERT_EQ(22u, answer.size());
  // The list starts with the status 0. Auto-scale is reported inverted, so the stored 0 becomes 1
  // at index 8, and the pressure ratio 2.75 loses its fraction and becomes 2 at index 21.
  const Values expected = {ExternalValue{0}, ExternalValue{1}, ExternalValue{"127.0.0.1"}, ExternalValue{3333},
                           ExternalValue{1}, ExternalValue{3000}, ExternalValue{1}, ExternalValue{1},
                           ExternalValue{1},  // auto-scale off
                           ExternalValue{1}, ExternalValue{1},  // is_hc_mode twice
                           ExternalValue{1}, ExternalValue{0}, ExternalValue{0}, ExternalValue{0},
                           ExternalValue{120}, ExternalValue{1}, ExternalValue{0}, ExternalValue{0},
                           ExternalValue{0}, ExternalValue{1}, ExternalValue{2}};
  EXPECT_EQ(expected, answer);
  // The log prints auto-scale as it is stored, 0 at the end, whereas the answer gives the inverted
  // 1.
  EXPECT_NE(std::string::npos, log.find("UICT_GET_OPTIONS Param: 1 127.0.0.1 3333 1 3000 1 1 0 \n")) << log;
}

TEST(UiCommandTest, SetOptionsChangesOnlyTheFieldsGiven) {
  // Builds the longest list, 20 values. It is not the list command 6 returns: that one starts with
  // a status and holds is_hc_mode twice, which makes 22.
  const auto full = [] {
    // (TUIO and the debug output stay off: a test opens no port and sends nothing.)
    Values v = {ExternalValue{0}, ExternalValue{"127.0.0.2"}, ExternalValue{4444}, ExternalValue{0},
                ExternalValue{3001}, ExternalValue{0}, ExternalValue{1}, ExternalValue{0}};
    v.emplace_back(7);                                       // is_hc_mode, stored as 1
    // Ten values, 20 to 29, at indexes 9 to 18. Their number tells where they belong: 20 is
    // bound_with_display, 24 at index 13 is fps and 29 is disable_border_touch.
    for (int i = 0; i < 10; ++i) v.emplace_back(20 + i);     // bound_with_display .. disable_border_touch
    v.emplace_back(1.5);                                     // pressure_ratio
    return v;
  }();
  // The starting values differ from those sent, so a field that must stay untouched can be told
  // from one that was set.
  OptionBlock base;
  base.is_hc_mode = 0;
  base.bound_with_display = 5;
  base.fps = 60;
  base.pressure_ratio = 0.25f;
  base.enable_auto_scale = 0;

  // The lengths at which more fields are taken: 8 is the least allowed, 9 adds is_hc_mode, 19 adds
  // the ten numbers and 20 the pressure ratio. Each length gets its own harness and starts from
  // base.
  for (size_t count : {size_t{8}, size_t{9}, size_t{19}, size_t{20}}) {
    Harness h;
    h.kv->options = base;
    const Values args(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(count));
    EXPECT_EQ(Ints({0}), h.Answer(7, args)) << count;
    const OptionBlock& o = h.kv->options;
    EXPECT_EQ("127.0.0.2", o.TuioHost());
    EXPECT_EQ(4444, o.udp_port);
    EXPECT_EQ(3001, o.tcp_port);
    EXPECT_EQ(1, o.enable_auto_scale) << "auto-scale off 0 switches it on";
    EXPECT_EQ(count >= 9 ? 1 : 0, o.is_hc_mode) << count;
    EXPECT_EQ(count >= 19 ? 20 : 5, o.bound_with_display) << count;
    EXPECT_EQ(count >= 19 ? 24 : 60, o.fps) << count;
    EXPECT_EQ(count >= 19 ? 29 : 0, o.disable_border_touch) << count;
    EXPECT_FLOAT_EQ(count >= 20 ? 1.5f : 0.25f, o.pressure_ratio) << count;
  }

  // Refused: fewer than eight, a value of the wrong kind, a host beyond the field.
  Values wrong_kind = full;
  // Index 13 is the fps value, well behind the eight required ones, so the kinds of the later
  // values are checked before anything is stored.
  wrong_kind[13] = ExternalValue{"sixty"};
  Values long_host = full;
  long_host[1] = ExternalValue{std::string(33, 'h')};
  for (const Values& args : {Values(full.begin(), full.begin() + 7), wrong_kind, long_host}) {
    Harness h;
    h.kv->options = base;
    EXPECT_EQ(Ints({1}), h.Answer(7, args));
    // Refusal is complete: a bad value late in the list must not leave the earlier fields changed.
    EXPECT_EQ(0, h.kv->option_sets);
  }
}

TEST(UiCommandTest, ScaledDevicesRescaleAndAcknowledge) {
  Harness h;
  // Command 8 asks whether a device was scaled (1 for no, 0 for yes) and command 9 marks it, so
  // the same question gives 1 before and 0 after.
  EXPECT_EQ(Ints({1}), h.Answer(8, {ExternalValue{"SN7"}}));
  EXPECT_EQ(Ints({0}), h.Answer(9, {ExternalValue{"SN7"}}));
  EXPECT_EQ(Ints({0}), h.Answer(8, {ExternalValue{"SN7"}}));
  std::string log;
  Values rescale;
  log = WithLog([&] { rescale = h.Answer(4, {ExternalValue{"SNX"}}); });
  // No screen with this serial is open, so the rescale fails. The answer names the serial after
  // the status, and the failure is also logged.
  EXPECT_EQ((Values{ExternalValue{1}, ExternalValue{"SNX"}}), rescale);
  EXPECT_NE(std::string::npos, log.find("Rescale failed:SNX\n"));
  EXPECT_EQ(Ints({0}), h.Answer(11, {ExternalValue{"seen"}}));
}

TEST(UiCommandTest, QueryScreenInfoSendsTheDeviceNoticeInsteadOfAnAnswer) {
  Harness h;
  EXPECT_EQ(Ints({1}), h.Answer(3, {}));  // no screen
  h.OpenSingle();
  // Taken after opening, so binds made while the screen opened do not count towards the one extra
  // expected below.
  const int binds = h.factory->binds;
  EXPECT_TRUE(h.Command(3, {}).empty());
  EXPECT_EQ(binds + 1, h.factory->binds);  // the screen reports itself to the engine again
}

// ---- position calibration ----

std::vector<double> Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

void ExpectNear(const std::vector<double>& expected, const std::vector<double>& actual, double tolerance = 1e-9) {
  // The sizes are compared first because the loop indexes both lists by the length of expected.
  // ASSERT leaves only this helper, not the calling test.
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(expected[i], actual[i], tolerance) << i;
}

// The finish request of a single screen with four touched points.
Values Finish(int kind, const std::string& serial, std::initializer_list<int32_t> points) {
  // The array begins with row and column, both 0, followed by x, y pairs. The tests use kind 0 for
  // a single screen, 1 for a multi-display screen and 2 for a member of a composite.
  ExternalArray array = {ExternalValue{0}, ExternalValue{0}};
  for (int32_t p : points) array.emplace_back(p);
  return {ExternalValue{0}, ExternalValue{serial}, ExternalValue{kind}, ExternalValue{array}};
}

// The current profile's matrix as the settings file holds it.
std::vector<double> StoredMatrix(Harness& h) {
  // Reads the file again with a fresh settings object, so the test sees what was written to disk
  // and not what the engine holds in memory.
  HelperSettings settings;
  EXPECT_TRUE(settings.Load(h.settings_path, h.settings_path));
  settings.IndexElements();
  // Starts as all zeros, so a profile that could not be read would not pass for the identity.
  double matrix[16] = {};
  settings.GetCurrentCalibrationProfile(matrix);
  return std::vector<double>(std::begin(matrix), std::end(matrix));
}

TEST(UiCalibrationTest, BeginThenCancelRestoresTheScreenAndWritesNothing) {
  Harness h;
  h.OpenSingle();
  const std::string before = h.SettingsText();
  // Opening the screen may already have applied matrices, so the test counts from here.
  const size_t applied = h.factory->Matrices().size();
  EXPECT_EQ(Ints({0, 0}), h.Answer(1, {ExternalValue{"SN1"}}));
  // The first value is the mode: 1 cancels, 0 finishes.
  EXPECT_EQ(Ints({0}), h.Answer(2, Ints({1})));
  const auto matrices = h.factory->Matrices();
  ASSERT_EQ(applied + 2, matrices.size());
  EXPECT_EQ(Identity(), matrices[applied]);  // raw while calibrating
  // The second matrix is the 0.5 scaling from the settings file, applied again after the cancel.
  EXPECT_EQ((std::vector<double>{0.5, 0, 0, 0, 0, 0.5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}), matrices[applied + 1]);
  EXPECT_EQ(before, h.SettingsText());
}

TEST(UiCalibrationTest, FinishStoresTheMappingAndRefusesWhatGivesNone) {
  Harness h;
  h.OpenSingle();
  EXPECT_EQ(Ints({0, 0}), h.Answer(1, {ExternalValue{"SN1"}}));
  // The touched points are exactly the expected ones, so the mapping from one to the other is the
  // identity, which is stored and applied in place of the 0.5 scaling.
  EXPECT_EQ(Ints({0}), h.Answer(2, Finish(0, "SN1", {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576})));
  ExpectNear(Identity(), StoredMatrix(h));
  ExpectNear(Identity(), h.factory->Matrices().back());

  // Refused requests answer 1 and leave the stored calibration as it is.
  const std::string stored = h.SettingsText();
  // Holds a row, a column and one single point, where four are needed.
  ExternalArray short_points = {ExternalValue{0}, ExternalValue{0}, ExternalValue{1}, ExternalValue{2}};
  const Values kRefused[] = {
      Finish(0, "SN1", {100, 100, 100, 100, 100, 100, 100, 100}),          // coincident
      Finish(0, "SN1", {0, 0, 100, 100, 200, 200, 300, 300}),              // collinear
      {ExternalValue{0}, ExternalValue{"SN1"}, ExternalValue{0}},          // no points
      {ExternalValue{0}, ExternalValue{"SN1"}, ExternalValue{0}, ExternalValue{short_points}},
      {ExternalValue{0}, ExternalValue{5}, ExternalValue{0}, Finish(0, "", {})[3]},  // serial not a string
      Finish(2, "NOT-CONFIGURED", {8192, 8192, 24576, 8192, 8192, 24576, 24576, 24576}),
      {ExternalValue{"zero"}},
  };
  // Four points that coincide or lie on one line do not span an area, so no perspective mapping
  // can be solved from them. The request is refused and no matrix is stored.
  for (const Values& args : kRefused) EXPECT_EQ(Ints({1}), h.Answer(2, args));
  EXPECT_EQ(stored, h.SettingsText());
  // No arguments and other modes do nothing.
  EXPECT_EQ(Ints({0}), h.Answer(2, {}));
  EXPECT_EQ(Ints({0}), h.Answer(2, Ints({3})));
}

TEST(UiCalibrationTest, SideMapReversesASingleScreensPointsOnly) {
  const std::string composite =
      "<composite_screen group_id='1' total_row='1' total_col='1'>"
      "<physical_screen serial_number='M1' row_in_matrix='0' col_in_matrix='0'/></composite_screen>";
  platform::ConfiguredDisplays upside_down({{0, 0, 1920, 1080, 2}});
  platform::ScopedDisplaysOverride displays(upside_down);
  // The expected corners in opposite order, as someone would touch them on a display turned by 180
  // degrees: bottom right first, top left last.
  const auto reversed = {24576, 24576, 8192, 24576, 24576, 8192, 8192, 8192};
  {
    Harness h;
    h.OpenSingle();
    h.server.RebuildSideMap(1);
    // With the display upside down the map reverses the order of the four corners. Touched point
    // 3, (8192, 8192), is paired with expected point 0, so the result is the identity.
    EXPECT_EQ((std::array<int32_t, 4>{3, 2, 1, 0}), h.server.SideMap());
    EXPECT_EQ(Ints({0}), h.Answer(2, Finish(0, "SN1", reversed)));
    ExpectNear(Identity(), StoredMatrix(h));
    // Argument 0 brings the map back to the plain order, although the display is still upside
    // down.
    h.server.RebuildSideMap(0);
    EXPECT_EQ((std::array<int32_t, 4>{0, 1, 2, 3}), h.server.SideMap());
  }
  {
    Harness h(composite);
    h.server.RebuildSideMap(1);
    EXPECT_EQ(Ints({0}), h.Answer(2, Finish(2, "M1", reversed)));
    // A member's matrix is saved with its physical screen record and not in the calibration
    // profile that StoredMatrix reads.
    ASSERT_EQ(1u, h.kv->saved_physical.size());
    const device::PhysicalScreenConfig& member = h.kv->saved_physical[0];
    EXPECT_EQ(L"M1", member.serial);
    // In order: the member's mapping turns the frame half way round.
    double x = 0;
    double y = 0;
    foundation::Matrix4 m;
    std::copy(std::begin(member.transform), std::end(member.transform), m.begin());
    // The first touched point, (24576, 24576), is paired with the first expected one, (8192,
    // 8192). Had the side map been applied here, the point would have stayed where it is.
    foundation::PerspectiveMapping::MapPoint(m, 24576, 24576, &x, &y);
    EXPECT_NEAR(8192, x, 1e-6);
    EXPECT_NEAR(8192, y, 1e-6);
  }
}

TEST(UiCalibrationTest, ResetMapsTheDefaultQuadOntoTheDisplayModeRectangle) {
  Harness h("<display_mode default='primary_display'/>");
  h.OpenSingle();
  const int32_t rect[8] = {0, 0, 32768, 0, 0, 32768, 32768, 32768};
  // Makes the whole rectangle from 0 to 32768 the target. It must be set before command 5, which
  // asks for these points.
  std::memcpy(h.kv->expected, rect, sizeof rect);
  EXPECT_EQ(Ints({0}), h.Answer(5, {}));
  const std::vector<double> stored = StoredMatrix(h);
  foundation::Matrix4 m;
  std::copy(stored.begin(), stored.end(), m.begin());
  double x = 0;
  double y = 0;
  // The quad from 8192 to 24576 is stretched to the full range, which is twice the value less
  // 16384. The point (8192, 24576) therefore lands on (0, 32768).
  foundation::PerspectiveMapping::MapPoint(m, 8192, 24576, &x, &y);
  EXPECT_NEAR(0, x, 1e-6);
  EXPECT_NEAR(32768, y, 1e-6);
}

TEST(UiCalibrationTest, MultiDisplayCellsTakeTheDefaultQuadOfTheirCell) {
  std::string cells;
  // Both cells start with the same small placeholder points, so the values found after the reset
  // can only come from the command.
  for (int column = 0; column < 2; ++column) {
    cells += "<sub_display_screen row_in_matrix='0' col_in_matrix='" + std::to_string(column) +
             "'><calibration point_0_x='1' point_0_y='1' point_1_x='2' point_1_y='1' point_2_x='1' point_2_y='2'"
             " point_3_x='2' point_3_y='2'/></sub_display_screen>";
  }
  Harness h("<multi_display_screen_manager><mds_configure name='wall' total_row='1' total_col='2' "
            "display_monitor_mode='blent'>" + cells + "</mds_configure>"
            "<multi_display_screen serial_number='MD1' configure_name='wall'/></multi_display_screen_manager>");
  h.factory->serials[L"/dev/m"] = L"MD1";
  h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/m"), Wide("MD1"), Le(3)}));
  // Guards the checks below, which need the frame to have been taken as the multi-display screen
  // and not as a single one.
  ASSERT_TRUE(h.server.MultiDisplay()->IsOpen());
  // A serial that is not the open screen's is answered with status 1, the right one with 0.
  EXPECT_EQ(Ints({1, 0}), h.Answer(1, {ExternalValue{"OTHER"}}));
  EXPECT_EQ(Ints({0, 0}), h.Answer(1, {ExternalValue{"MD1"}}));

  EXPECT_EQ(Ints({0}), h.Answer(5, {}));
  const std::string saved = h.SettingsText();
  // Column 1 of 1 x 2: x = 8192 / 2 + 16384 and 24576 / 2 + 16384; y unchanged.
  EXPECT_NE(std::string::npos, saved.find("point_0_x=\"20480\" point_0_y=\"8192\" point_1_x=\"28672\""))
      << saved;
  EXPECT_NE(std::string::npos, saved.find("point_0_x=\"4096\" point_0_y=\"8192\" point_1_x=\"12288\""))
      << saved;

  // A finish with one entry per display: [row, column, x0, y0 .. x3, y3], stored.
  const auto entry = [](int32_t row, int32_t column, int32_t extra = -1) {
    // An entry has ten numbers: the cell and four points. A non-negative extra appends an
    // eleventh, which makes it invalid.
    ExternalArray e = {ExternalValue{row}, ExternalValue{column}};
    for (int32_t v : {100, 200, 300, 200, 100, 400, 300, 400}) e.emplace_back(v);
    if (extra >= 0) e.emplace_back(extra);
    return ExternalValue{e};
  };
  const auto finish = [](std::vector<ExternalValue> entries) {
    Values v = {ExternalValue{0}, ExternalValue{"MD1"}, ExternalValue{1}};
    v.insert(v.end(), entries.begin(), entries.end());
    return v;
  };
  // The first entry is valid in both requests, yet neither may change the file: the entries are
  // checked as a whole before any is stored. Column 2 is refused because a grid of two columns
  // ends at column 1.
  EXPECT_EQ(Ints({1}), h.Answer(2, finish({entry(0, 0), entry(0, 2)})));     // outside the grid
  EXPECT_EQ(Ints({1}), h.Answer(2, finish({entry(0, 0), entry(0, 1, 5)})));  // eleven numbers
  EXPECT_EQ(saved, h.SettingsText());
  // A request may cover only some of the displays; here cell (0, 1) alone is given.
  EXPECT_EQ(Ints({0}), h.Answer(2, finish({entry(0, 1)})));
  EXPECT_NE(std::string::npos,
            h.SettingsText().find("point_0_x=\"100\" point_0_y=\"200\" point_1_x=\"300\" point_1_y=\"200\""));
}

// ---- composite layout ----

device::CompositeScreen FindGroup(ConsoleServer& server, int group) {
  device::CompositeScreen record;
  // When the group is missing the failure is recorded and an empty record is returned, so the
  // caller's checks fail too but do not crash.
  EXPECT_TRUE(server.CompositeConfig()->FindComposite(group, &record)) << group;
  return record;
}

const device::PhysicalScreenConfig& Physical(const device::CompositeScreen& record, const wchar_t* serial) {
  // The set finds a screen by its serial, so a key with only that field filled in is enough.
  device::PhysicalScreenConfig key;
  key.serial = serial;
  static device::PhysicalScreenConfig none;
  const auto found = record.screens.find(key);
  // Returns a reference either into the record or to the static empty screen. The record passed in
  // must therefore outlive the result, so pass a named one and not a temporary.
  return found == record.screens.end() ? none : *found;
}

// One upright landscape display puts the frames side by side in a row, and one turned to portrait
// stacks them in a column. With as many displays as frames, each frame gets a monitor of its own.
TEST(UiLayoutTest, AutomaticLayoutByDisplays) {
  const std::vector<std::wstring> three = {L"A", L"B", L"C"};
  const struct {
    std::vector<platform::DisplayInfo> displays;
    std::vector<int> list;
    std::vector<std::wstring> serials;
    int rows, columns;
    std::vector<std::pair<int, int>> cells;  // (row, column) per serial
    std::vector<int> monitors;
  } kCases[] = {
      {{{0, 0, 1920, 1080, 0}}, {0}, three, 1, 3, {{0, 0}, {0, 1}, {0, 2}}, {-1, -1, -1}},
      {{{0, 0, 1080, 1920, 1}}, {0}, three, 3, 1, {{0, 0}, {1, 0}, {2, 0}}, {-1, -1, -1}},
      {{{0, 0, 1920, 1080, 0}, {1920, 0, 1920, 1080, 0}}, {0, 1}, {L"A", L"B"}, 1, 2, {{0, 0}, {0, 1}}, {0, 1}},
  };
  for (const auto& c : kCases) {
    platform::ConfiguredDisplays displays(c.displays);
    platform::ScopedDisplaysOverride scoped(displays);
    // Created after the display override, so the engine sees the configured displays from its
    // start.
    Harness h;
    device::CompositeScreenConfig config;
    device::CompositeScreen record;
    ASSERT_TRUE(h.server.BuildAutoComposite(c.list, c.serials, config, record));
    // A configuration without composites gives the new group the id 0.
    EXPECT_EQ(0, record.group_id);
    EXPECT_EQ(c.rows, record.total_row);
    EXPECT_EQ(c.columns, record.total_col);
    EXPECT_EQ(0, record.display_monitor_mode);
    for (size_t i = 0; i < c.serials.size(); ++i) {
      const device::PhysicalScreenConfig& p = Physical(record, c.serials[i].c_str());
      EXPECT_EQ(c.cells[i].first, p.row_in_matrix);
      EXPECT_EQ(c.cells[i].second, p.col_in_matrix);
      EXPECT_EQ(c.monitors[i], p.monitor_number);
      // A frame bound to a monitor covers it fully, so its right edge is 1.0. Without a monitor
      // the edge keeps -1, meaning not set.
      EXPECT_EQ(c.monitors[i] < 0 ? -1.0 : 1.0, p.right_in_monitor);
      EXPECT_EQ(0, p.virtual_digitizer_id);
    }
    EXPECT_TRUE(config.FindComposite(0, nullptr));
    // The new group is both added to the configuration passed in and saved once through the
    // gesture server.
    ASSERT_EQ(1u, h.kv->saved_composites.size());
  }
}

TEST(UiLayoutTest, AutomaticLayoutReplacesTheFramesOldComposites) {
  Harness h;
  device::CompositeScreenConfig config;
  device::CompositeScreen old;
  // Group 4 already holds frame B. Since a frame belongs to the new layout only, the old group has
  // to go when B is laid out again.
  old.group_id = 4;
  old.total_row = 1;
  old.total_col = 1;
  device::PhysicalScreenConfig b;
  b.serial = L"B";
  b.row_in_matrix = 0;
  b.col_in_matrix = 0;
  old.screens.insert(b);
  ASSERT_TRUE(config.AddCompositeScreen(old));
  device::CompositeScreen record;
  ASSERT_TRUE(h.server.BuildAutoComposite({0}, {L"A", L"B"}, config, record));
  // One more than the old group's 4, although that group is gone afterwards: the old id still
  // counted when the new one was chosen.
  EXPECT_EQ(5, record.group_id);
  EXPECT_FALSE(config.FindComposite(4, nullptr));
  EXPECT_EQ(std::vector<int>{4}, h.kv->removed_groups);
}

// Three frames cannot be spread over two monitors. The command must be refused without touching
// the stored group, and the frames it had to close must be opened again.
TEST(UiLayoutTest, TooManyFramesForTheMonitorsAreRefusedAndReopened) {
  platform::ConfiguredDisplays two({{0, 0, 1920, 1080, 0}, {1920, 0, 1920, 1080, 0}});
  platform::ScopedDisplaysOverride scoped(two);
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  Harness h(
      "<composite_screen group_id='2' total_row='1' total_col='1'>"
      "<physical_screen serial_number='F1' row_in_matrix='0' col_in_matrix='0'/></composite_screen>");
  std::vector<std::wstring> paths;
  for (const wchar_t* port : {L"1-1", L"1-2", L"1-3"}) {
    paths.push_back(hid->AddUsb(0x7A3C, 1, 0, 0, 0x8C, 1, port)->Info().path);
  }
  // The factory reports these serials for the enumerated paths; F1 is the one that belongs to the
  // configured group 2.
  h.factory->serials[paths[0]] = L"F1";
  h.factory->serials[paths[1]] = L"F2";
  h.factory->serials[paths[2]] = L"F3";
  // Starts from the current backends and replaces only the device list, so the others stay as they
  // were.
  platform::DeviceBackendSet set = platform::CurrentDeviceBackends();
  set.hid = hid;
  platform::ScopedDeviceBackends backends(set);
  const std::string before = h.SettingsText();
  EXPECT_EQ(Ints({1}), h.Answer(12, {}));
  EXPECT_TRUE(h.server.CompositeConfig()->FindComposite(2, nullptr));
  // Exactly the one configured group remains, so the attempt left no half-built composite behind.
  EXPECT_EQ(1u, h.server.CompositeConfig()->CompositeScreens().size());
  EXPECT_TRUE(h.kv->saved_composites.empty());
  EXPECT_TRUE(h.kv->removed_groups.empty());
  EXPECT_EQ(before, h.SettingsText());
  // Standalone the engine opens the frames again itself.
  EXPECT_TRUE(h.server.HasSingleScreen() || h.server.Composite()->HasMembers());
}

TEST(UiLayoutTest, BoundsMapToTheMonitorHoldingTheirCentre) {
  platform::ConfiguredDisplays two({{0, 0, 1920, 1080, 0}, {1920, 0, 1920, 1080, 0}});
  platform::ScopedDisplaysOverride scoped(two);
  Harness h(
      "<composite_screen group_id='3' total_row='1' total_col='2'>"
      "<physical_screen serial_number='P1' row_in_matrix='0' col_in_matrix='0'/>"
      "<physical_screen serial_number='P2' row_in_matrix='0' col_in_matrix='1'/></composite_screen>");
  // Serials and bounds are matched by position, so the first rectangle belongs to P2. Each
  // rectangle is left, top, right, bottom. The two 9s stand where the row and column counts go and
  // are deliberately wrong.
  const auto layout = [](std::initializer_list<std::array<int32_t, 4>> bounds) {
    ExternalArray serials = {ExternalValue{"P2"}, ExternalValue{"P1"}};
    ExternalArray list;
    for (const auto& b : bounds) list.emplace_back(ExternalArray{ExternalValue{b[0]}, ExternalValue{b[1]},
                                                                 ExternalValue{b[2]}, ExternalValue{b[3]}});
    return Values{ExternalValue{0}, ExternalValue{false}, ExternalValue{3}, ExternalValue{9}, ExternalValue{9},
                  ExternalValue{serials}, ExternalValue{list}};
  };
  // A centre on no monitor, and fewer bounds than frames: refused, nothing stored.
  EXPECT_EQ(Ints({1}), h.Answer(13, layout({{100, 2000, 200, 2100}, {0, 0, 100, 100}})));
  EXPECT_EQ(Ints({1}), h.Answer(13, layout({{1900, 0, 2000, 100}})));
  EXPECT_TRUE(h.kv->saved_composites.empty());
  // P2's rectangle begins on the first monitor, but its centre x is (1900 + 2000) / 2 = 1950, just
  // past the border at 1920. P1's centre, (50, 50), is on the first monitor.
  EXPECT_EQ(Ints({0}), h.Answer(13, layout({{1900, 0, 2000, 100}, {0, 0, 100, 100}})));
  const device::CompositeScreen record = FindGroup(h.server, 3);
  EXPECT_EQ(2, record.total_col);  // the counts sent are not used
  EXPECT_EQ(1, Physical(record, L"P2").monitor_number);  // centre (1950, 50): the second monitor
  // The columns follow the order of the serials in the request, not the order of the monitors: P2
  // comes first and gets column 0 although it is on the right-hand monitor.
  EXPECT_EQ(0, Physical(record, L"P2").col_in_matrix);
  EXPECT_EQ(0, Physical(record, L"P1").monitor_number);
  EXPECT_EQ(1, Physical(record, L"P1").col_in_matrix);
  // The group keeps its id 3, so its old record is removed and the new one is saved under the same
  // number.
  EXPECT_EQ(std::vector<int>{3}, h.kv->removed_groups);
  ASSERT_EQ(1u, h.kv->saved_composites.size());
}

TEST(UiLayoutTest, DissolvingTheRunningGroupHandsTheFramesOverToTheTray) {
  Harness h(
      "<composite_screen group_id='6' total_row='1' total_col='1'>"
      "<physical_screen serial_number='D1' row_in_matrix='0' col_in_matrix='0'/></composite_screen>");
  h.Dispatch(Cat({Name("OpenComposite"), Wide("/dev/d"), Wide("D1"), Le(7)}));
  ASSERT_TRUE(h.server.Composite()->HasMembers());
  // Makes the engine treat the tray program as present. It then asks the tray to open the frame,
  // where a standalone engine would open it itself.
  h.server.SetConnectedForTesting(true);
  // The tray program answers "OpenDeviceForConsole" by opening the frame ("OpenUSB",
  // reason 7) from its own thread.
  h.SetTray([&h](const Bytes& message) {
    // The handler is called for each message sent, so anything except the request to open a device
    // has to be ignored.
    if (std::string(reinterpret_cast<const char*>(message.data())) != "OpenDeviceForConsole") return;
    // The engine is still inside the command and waiting for this frame, so the message is
    // dispatched from another thread. The thread is kept in the harness so that it can be joined.
    h.threads.emplace_back([&h] { h.Dispatch(Cat({Name("OpenUSB"), Wide("/dev/d"), Wide("D1"), Le(7)})); });
  });
  const uint32_t start = platform::NowMs();
  // The serial is sent in lower case while the configuration says D1, so the group must be found
  // without regard to case.
  EXPECT_TRUE(h.Command(14, {ExternalValue{"d1"}}).empty());
  EXPECT_LT(platform::NowMs() - start, 4000u) << "the answer ends the wait";
  // Exactly one request to open a device was sent. This is checked before threads[0] is used.
  ASSERT_EQ(1u, h.threads.size());
  // Waits until the dispatch has fully returned before the engine's state is examined. The list is
  // cleared next because the harness joins what is left in it, and a thread cannot be joined
  // twice.
  h.threads[0].join();
  h.threads.clear();
  EXPECT_TRUE(h.server.HasSingleScreen());
  EXPECT_FALSE(h.server.CompositeConfig()->FindComposite(6, nullptr));
  // The group is removed from the stored settings as well as from the running configuration.
  EXPECT_EQ(std::vector<int>{6}, h.kv->removed_groups);
  std::vector<std::string> names = h.SentNames();
  const auto close = std::find(names.begin(), names.end(), "CloseDeviceForConsole");
  const auto open = std::find(names.begin(), names.end(), "OpenDeviceForConsole");
  ASSERT_NE(names.end(), close);
  ASSERT_NE(names.end(), open);
  // Both iterators point into the same list, so comparing them compares the order of sending: the
  // frame must be released before the other side is asked to open it.
  EXPECT_LT(close, open);
  for (const Bytes& m : h.Sent()) {
    const std::string name(reinterpret_cast<const char*>(m.data()));
    if (name == "CloseDeviceForConsole") {
      // The name has 21 letters and the closing zero makes 22, so the message carries no
      // arguments. In the same way the open request is 20 letters plus one.
      EXPECT_EQ(22u, m.size());
    }
    if (name == "OpenDeviceForConsole") {
      EXPECT_EQ(21u, m.size());
    }
  }
}

}  // namespace
}  // namespace helper_ui_command_test
