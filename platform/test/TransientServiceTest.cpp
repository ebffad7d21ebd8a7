// The transient-service start as systemd's manager reads it: the call is built with
// sd-bus and read back container by container the way the manager reads
// StartTransientUnit (a wrong ExecStart type fails there as it fails in the manager),
// and a stand-in manager on a direct sd-bus connection over a socket pair answers the
// call and the process-id reads.
#include "platform/TransientService.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace platform_transient_service_test {
namespace {

constexpr char kUnit[] = "kavrel-relay-7-1.service";
// In the object path each byte of the unit name that is not a letter or digit becomes an
// underscore and its hex code: '-' turns into _2d and '.' into _2e.
constexpr char kUnitPath[] = "/org/freedesktop/systemd1/unit/kavrel_2drelay_2d7_2d1_2eservice";

// What the manager took from one StartTransientUnit call.
struct StartRequest {
  std::string signature;
  std::string unit;
  std::string mode;
  std::vector<std::string> properties;  // "name=value" for text values, the name alone for others
  std::string exec_type;                // the contents of ExecStart's variant
  std::vector<std::string> exec_paths;
  std::vector<std::vector<std::string>> exec_argvs;
  // Kept as int because sd-bus delivers a D-Bus boolean through an int.
  std::vector<int> exec_ignore_failure;
  int aux_units = 0;
};

// Reads `m` as the manager does; a negative errno value when it cannot.
int ReadStart(sd_bus_message* m, StartRequest* out) {
  // The second argument asks for the signature of the whole message, not just of the container
  // being read.
  const char* signature = sd_bus_message_get_signature(m, 1);
  out->signature = signature ? signature : "";
  const char* unit = nullptr;
  const char* mode = nullptr;
  // sd-bus hands out pointers into the message, so the texts are copied into `out` and stay valid
  // after the message is released.
  int r = sd_bus_message_read(m, "ss", &unit, &mode);
  if (r < 0) return r;
  out->unit = unit;
  out->mode = mode;
  if ((r = sd_bus_message_enter_container(m, 'a', "(sv)")) < 0) return r;
  // Entering yields a positive value per property, 0 at the end of the array and a negative errno
  // on a fault. The loop therefore ends in both of the latter cases, and the check after it tells
  // them apart.
  while ((r = sd_bus_message_enter_container(m, 'r', "sv")) > 0) {
    const char* name = nullptr;
    if ((r = sd_bus_message_read(m, "s", &name)) < 0) return r;
    if (std::strcmp(name, "ExecStart") == 0) {
      const char* contents = nullptr;
      // Peeking does not move the read position. The type is stored before the variant is entered,
      // so a caller can still see what was sent when entering fails on a different type.
      if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
      out->exec_type = contents ? contents : "";
      if ((r = sd_bus_message_enter_container(m, 'v', "a(sasb)")) < 0) return r;
      if ((r = sd_bus_message_enter_container(m, 'a', "(sasb)")) < 0) return r;
      while ((r = sd_bus_message_enter_container(m, 'r', "sasb")) > 0) {
        const char* path = nullptr;
        char** argv = nullptr;
        int ignore = 0;
        if ((r = sd_bus_message_read(m, "s", &path)) < 0) return r;
        out->exec_paths.push_back(path);
        // The array and each of its strings are allocated for the caller: the loop frees every
        // string after copying it, and the array itself goes afterwards.
        if ((r = sd_bus_message_read_strv(m, &argv)) < 0) return r;
        std::vector<std::string> args;
        for (char** a = argv; a && *a; ++a) {
          args.push_back(*a);
          std::free(*a);
        }
        std::free(argv);
        out->exec_argvs.push_back(args);
        // sd-bus writes a full int for type b, so a bool variable here would be overrun.
        if ((r = sd_bus_message_read(m, "b", &ignore)) < 0) return r;
        out->exec_ignore_failure.push_back(ignore);
        if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      }
      if (r < 0) return r;
      // Containers are left innermost first: this leaves the array of commands, the next call the
      // variant around it.
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      if ((r = sd_bus_message_exit_container(m)) < 0) return r;
      out->properties.push_back(name);
    } else {
      const char* contents = nullptr;
      if ((r = sd_bus_message_peek_type(m, nullptr, &contents)) < 0) return r;
      if (contents && std::strcmp(contents, "s") == 0) {
        const char* value = nullptr;
        // Opens the variant, reads its string and leaves it again in one call. A property Type
        // holding exec is recorded as "Type=exec".
        if ((r = sd_bus_message_read(m, "v", "s", &value)) < 0) return r;
        out->properties.push_back(std::string(name) + "=" + value);
      } else {
        // The value has to be passed over even though it is not kept, because a container cannot
        // be left while it still has unread contents.
        if ((r = sd_bus_message_skip(m, "v")) < 0) return r;
        out->properties.push_back(name);
      }
    }
    if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  }
  if (r < 0) return r;
  if ((r = sd_bus_message_exit_container(m)) < 0) return r;
  // The last argument lists auxiliary units. They are only counted, and the skip returns 0 once
  // the array is used up.
  if ((r = sd_bus_message_enter_container(m, 'a', "(sa(sv))")) < 0) return r;
  while ((r = sd_bus_message_skip(m, "(sa(sv))")) > 0) ++out->aux_units;
  if (r < 0) return r;
  return sd_bus_message_exit_container(m);
}

// A direct sd-bus connection over a socket pair: the client end for the code under
// test, the server end served by a stand-in manager on a thread of its own.
class StandInManager {
 public:
  // `process_id` is handed out after `empty_reads` reads of 0 (the unit not forked
  // yet); `refusal` non-empty makes the manager refuse every start with that text.
  StandInManager(uint32_t process_id, int empty_reads, std::string refusal = {})
      : process_id_(process_id), empty_reads_(empty_reads), refusal_(std::move(refusal)) {
    // fds[0] becomes the server end and fds[1] the client end. Each bus owns its descriptor once
    // it is set, so nothing here closes them directly.
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds), 0);
    sd_id128_t id;
    EXPECT_GE(sd_id128_randomize(&id), 0);
    EXPECT_GE(sd_bus_new(&server_), 0);
    EXPECT_GE(sd_bus_set_fd(server_, fds[0], fds[0]), 0);
    // There is no bus daemon between the two ends, so the server end has to present an id of its
    // own during the handshake.
    EXPECT_GE(sd_bus_set_server(server_, 1, id), 0);
    EXPECT_GE(sd_bus_set_anonymous(server_, 1), 0);
    // A fallback at "/" receives calls for every object path, so the manager object and the unit
    // objects share one handler. It keeps `this`, so the object must stay where it is while the
    // server runs.
    EXPECT_GE(sd_bus_add_fallback(server_, nullptr, "/", &StandInManager::OnCall, this), 0);
    EXPECT_GE(sd_bus_start(server_), 0);
    EXPECT_GE(sd_bus_new(&client_), 0);
    EXPECT_GE(sd_bus_set_fd(client_, fds[1], fds[1]), 0);
    EXPECT_GE(sd_bus_start(client_), 0);
    // Started last, when both ends are set up and all members exist. From here until the join the
    // server end is used by this thread alone.
    thread_ = std::thread([this] { Serve(); });
  }
  ~StandInManager() {
    // Closing the client end wakes the server with a hang-up.
    sd_bus_flush_close_unref(client_);
    // The order matters: the flag ends the loop in Serve, the join waits for it, and only then may
    // the server bus be released, since the thread uses it until it returns.
    stop_.store(true);
    thread_.join();
    sd_bus_close_unref(server_);
  }

  sd_bus* Client() { return client_; }
  // This and the two getters below return copies made under the lock, because the server thread
  // may be writing the originals.
  StartRequest Request() {
    std::lock_guard lock(mutex_);
    return request_;
  }
  int Starts() {
    std::lock_guard lock(mutex_);
    return starts_;
  }
  std::vector<std::string> Reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

 private:
  void Serve() {
    while (!stop_.load()) {
      const int r = sd_bus_process(server_, nullptr);
      if (r < 0) return;
      // A positive result means something was processed and more may be queued, so it processes
      // again before waiting.
      if (r > 0) continue;
      // The timeout is in microseconds: after at most 100 ms the loop looks at the stop flag
      // again, even if nothing arrives.
      if (sd_bus_wait(server_, 100 * 1000) < 0) return;
    }
  }

  // sd-bus takes a plain function, so the object comes back through the user data pointer given at
  // registration.
  static int OnCall(sd_bus_message* m, void* self, sd_bus_error*) {
    return static_cast<StandInManager*>(self)->Answer(m);
  }

  int Answer(sd_bus_message* m) {
    if (sd_bus_message_is_method_call(m, "org.freedesktop.systemd1.Manager", "StartTransientUnit") &&
        std::strcmp(sd_bus_message_get_path(m), "/org/freedesktop/systemd1") == 0) {
      StartRequest request;
      const int r = ReadStart(m, &request);
      {
        // Recorded before any reply goes out, so a client that has its answer already finds the
        // request and the count here. Unreadable and refused starts are counted too.
        std::lock_guard lock(mutex_);
        request_ = request;
        ++starts_;
      }
      if (r < 0) {
        return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_INVALID_ARGS, "Invalid ExecStart: %s", std::strerror(-r));
      }
      // The refusal goes through "%s" so that a percent sign in it is not taken as a format.
      if (!refusal_.empty()) return sd_bus_reply_method_errorf(m, SD_BUS_ERROR_ACCESS_DENIED, "%s", refusal_.c_str());
      return sd_bus_reply_method_return(m, "o", "/org/freedesktop/systemd1/job/7");
    }
    if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", "Get")) {
      const char* interface = nullptr;
      const char* property = nullptr;
      if (sd_bus_message_read(m, "ss", &interface, &property) < 0) return -EINVAL;
      uint32_t value = 0;
      {
        std::lock_guard lock(mutex_);
        reads_.push_back(std::string(sd_bus_message_get_path(m)) + " " + interface + "." + property);
        // Counts first, then compares: with empty_reads_ at 3, reads one to three answer 0 and the
        // fourth answers the process id. Every Get counts, whatever property it names.
        if (++reads_of_pid_ > empty_reads_) value = process_id_;
      }
      return sd_bus_reply_method_return(m, "v", "u", value);
    }
    // 0 tells sd-bus that the call was not handled here, which leaves the answer to the library.
    return 0;
  }

  // These three are set before the thread starts and never change, so Answer reads them without
  // the lock.
  const uint32_t process_id_;
  const int empty_reads_;
  const std::string refusal_;
  sd_bus* server_ = nullptr;
  sd_bus* client_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;  // guards what the manager recorded
  StartRequest request_;
  int starts_ = 0;
  int reads_of_pid_ = 0;
  std::vector<std::string> reads_;
};

TEST(TransientServiceTest, TheCallReadsBackAsTheManagerReadsIt) {
  StandInManager bus(0, 0);  // only for building the message
  const std::vector<std::vector<std::string>> argvs = {
      {"/opt/kavrel/KavrelRelay", "/s"},
      {"/opt/kavrel/KavrelRelay", "/q"},
      {"/opt/kavrel dir/KavrelRelay", "a b;c $(x)"},  // an argument vector: no shell
  };
  for (const std::vector<std::string>& argv : argvs) {
    sd_bus_message* m = nullptr;
    ASSERT_GE(sd_bus_message_new_method_call(bus.Client(), &m, "org.freedesktop.systemd1", "/org/freedesktop/systemd1",
                                             "org.freedesktop.systemd1.Manager", "StartTransientUnit"),
              0);
    ASSERT_GE(platform::AppendTransientServiceStart(m, kUnit, argv), 0);
    // A message can be read only after it is sealed. Sealing by hand, with cookie 1, allows this
    // without sending it.
    ASSERT_GE(sd_bus_message_seal(m, 1, 0), 0);
    StartRequest request;
    EXPECT_GE(ReadStart(m, &request), 0) << argv.back();
    // The request holds copies, so the message can go before the checks below.
    sd_bus_message_unref(m);
    EXPECT_EQ(request.signature, "ssa(sv)a(sa(sv))");
    EXPECT_EQ(request.unit, kUnit);
    EXPECT_EQ(request.mode, "fail");
    EXPECT_EQ(request.properties, (std::vector<std::string>{"Description=Kavrel relay", "Type=exec",
                                                            "CollectMode=inactive-or-failed", "ExecStart"}));
    EXPECT_EQ(request.exec_type, "a(sasb)");
    EXPECT_EQ(request.exec_paths, std::vector<std::string>{argv.front()});
    // The vector repeats the program path as its first element, beside the separate path field,
    // and the argument with blanks and shell characters stays one element.
    EXPECT_EQ(request.exec_argvs, std::vector<std::vector<std::string>>{argv});
    EXPECT_EQ(request.exec_ignore_failure, std::vector<int>{0});
    EXPECT_EQ(request.aux_units, 0);
  }
  EXPECT_LT(platform::AppendTransientServiceStart(nullptr, kUnit, {"/bin/true"}), 0);
}

TEST(TransientServiceTest, StandInManagerStartsTheUnitAndHandsBackItsProcess) {
  StandInManager manager(4242, 3);
  int pid = 0;
  std::string error;
  ASSERT_TRUE(platform::StartTransientService(manager.Client(), kUnit, {"/opt/kavrel/KavrelRelay", "/s"}, &pid,
                                              &error))
      << error;
  EXPECT_EQ(pid, 4242);
  EXPECT_EQ(manager.Starts(), 1);
  const StartRequest request = manager.Request();
  EXPECT_EQ(request.exec_argvs, (std::vector<std::vector<std::string>>{{"/opt/kavrel/KavrelRelay", "/s"}}));
  // Read on the unit's own object until the manager has made the process.
  const std::string read = std::string(kUnitPath) + " org.freedesktop.systemd1.Service.ExecMainPID";
  // Three reads answered 0 and the fourth gave 4242, which makes four identical reads and none
  // after the id was known.
  EXPECT_EQ(manager.Reads(), std::vector<std::string>(4, read));
}

TEST(TransientServiceTest, ARefusedStartFailsWithTheManagersReason) {
  StandInManager manager(4242, 0, "Access denied by the stand-in");
  int pid = 0;
  std::string error;
  EXPECT_FALSE(platform::StartTransientService(manager.Client(), kUnit, {"/opt/kavrel/KavrelRelay", "/s"}, &pid,
                                               &error));
  EXPECT_NE(error.find("Access denied by the stand-in"), std::string::npos) << error;
  EXPECT_EQ(pid, 0);
  // After a refused start there is no process to wait for, so the unit must not be asked for one.
  EXPECT_TRUE(manager.Reads().empty());
}

}  // namespace
}  // namespace platform_transient_service_test
