/*
 * Turns what SDK clients send over their sockets into calls on the host. A request comes as
 * comma-separated text or as an XML invoke, and both forms end in HandleRequest, which finds or
 * creates the socket's client, answers with the resolution and screen records, and then registers,
 * binds or loads as the flags ask. OnConnect puts a new client through the same path, and
 * OnDisconnect undoes what was registered under that socket number. The registrations and the set
 * of sockets already logged have a mutex each, and neither is held across a host call.
 */
#include "gestures/sdk/SdkSocketProtocol.h"

#include <cstdio>
#include <memory>

#include "foundation/ErrorLogImpl.h"
#include "foundation/VersionBlock.h"
#include "gestures/base/DesktopMapping.h"
#include "gestures/sdk/SdkMessages.h"
#include "gestures/sdk/SocketTranslator.h"
#include "platform/Paths.h"

namespace JY_KV_Service {

namespace {

// The text form has no version field, so its clients count as 0x100 and get no frame begin or end
// items, which need more than 0x101. An XML request that names no version gets 0x102 and does
// receive them.
constexpr int32_t kTextVersion = 0x100;
constexpr int32_t kDefaultXmlVersion = 0x102;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Changes ASCII letters only and ignores the locale, so the bytes of multi-byte characters pass
// through unaltered.
std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A member of an object: true when absent (`out` untouched) or converted.
bool ReadInt(const ExternalObject& object, std::string_view key, int32_t& out) {
  auto it = object.find(key);
  return it == object.end() || it->second.ToInt(out) == ExternalResult::kOk;
}

bool ReadDouble(const ExternalObject& object, std::string_view key, double& out) {
  auto it = object.find(key);
  return it == object.end() || it->second.ToDouble(out) == ExternalResult::kOk;
}

bool ReadString(const ExternalObject& object, std::string_view key, std::string& out) {
  auto it = object.find(key);
  return it == object.end() || it->second.ToString(out) == ExternalResult::kOk;
}

// The first argument as an object; no argument is an empty object. False on a type error.
bool FirstObject(const std::vector<ExternalValue>& arguments, ExternalObject& out) {
  if (arguments.empty()) {
    out.clear();
    return true;
  }
  return arguments.front().ToObject(out) == ExternalResult::kOk;
}

}  // namespace

SdkSocketProtocol::SdkSocketProtocol(SdkHost& host, std::string dataFolder)
    : host_(host), dataFolder_(std::move(dataFolder)) {}

void SdkSocketProtocol::OnConnect(int socket) {
  SendVersion(socket);
  // Acts as if the client had asked for type 2, SDK_ALL_POINTS. The seven commas pass the check
  // for five, and the empty fields give no application, process -1 and no param, so the client
  // object is created and the resolution sent without any registration.
  HandleTextRequest("2,,,,,,,", socket);
}

void SdkSocketProtocol::OnDisconnect(int socket) {
  // The record is moved out under its own lock, and the lock is released before the host calls
  // below, which take locks of their own.
  Registrations made;
  {
    std::lock_guard<std::mutex> guard(registrationsMutex_);
    if (auto it = registrations_.find(socket); it != registrations_.end()) {
      made = std::move(it->second);
      registrations_.erase(it);
    }
  }
  if (std::shared_ptr<SdkClient> client = host_.TakeClient(socket)) {
    if (auto translator = std::dynamic_pointer_cast<SocketTranslator>(client)) {
      // Every registration of the client, not only its last: an entry left behind would
      // send to this socket's number, which the system gives to the next client.
      const std::string name = translator->GetName();
      if (!name.empty()) made.apps.insert(name);
      if (translator->ProcessId() >= 0) made.pids.insert(translator->ProcessId());
      for (const std::string& app : made.apps) host_.RemoveAppEntries(app);
      for (const int32_t pid : made.pids) host_.ForgetProcess(pid);
    }
    if (auto translator = std::dynamic_pointer_cast<GestureTranslator>(client)) {
      host_.DropCurrentTranslator(translator);
    }
  }
  host_.RemoveUiClient(socket);
  // Forgetting the socket lets the next client that gets the same number have its own first
  // problem logged.
  std::lock_guard<std::mutex> guard(loggedMutex_);
  loggedClients_.erase(socket);
}

void SdkSocketProtocol::OnMessage(int socket, const std::string& text) {
  // The first byte alone picks the form; an empty message or one that starts with a space goes to
  // the XML parser.
  if (!text.empty() && IsDigit(text.front())) {
    HandleTextRequest(text, socket);
  } else {
    HandleXmlRequest(text, socket);
  }
}

bool SdkSocketProtocol::IsInvalidTextRequest(std::string_view text) {
  if (text.size() > kMaxTextRequest) return true;
  // Spaces are passed over, the first other character must be a digit, and five commas are the
  // minimum: "2,,,,," is accepted and "2,,,," is not. A text of nothing but spaces leaves `first`
  // set and is invalid.
  size_t commas = 0;
  bool first = true;
  for (char c : text) {
    if (c == ' ') continue;
    if (first && !IsDigit(c)) return true;
    first = false;
    if (c == ',') ++commas;
  }
  return first || commas < 5;
}

// A field counts only when a comma closes it, so text after the last comma is never returned. From
// "2,ab," the calls give "2" (pos 2), "ab" (pos 5), then false with pos unchanged. The field is a
// view into `text` and must not outlive it.
bool SdkSocketProtocol::NextCommaField(std::string_view text, size_t& pos, std::string_view& field) {
  if (pos > text.size()) return false;
  const size_t comma = text.find(',', pos);
  if (comma == std::string_view::npos) return false;
  field = text.substr(pos, comma - pos);
  pos = comma + 1;
  return true;
}

int32_t SdkSocketProtocol::NormaliseFlags(int32_t type) {
  // A request for nothing means the points of the client's own application. Otherwise the wider
  // bit wins over the narrower one: 0x03 becomes 0x02 and 0x0C becomes 0x08, while the bind and
  // load bits stay as they came.
  if (type == 0) type = SDK_APP_POINTS;
  if (type & SDK_ALL_POINTS) type &= ~SDK_APP_POINTS;
  if (type & SDK_ALL_GESTURES) type &= ~SDK_APP_GESTURES;
  return type;
}

// Reads leading blanks, one sign and then digits up to the first other character: "12ab" gives 12,
// and a text without digits gives 0. Values outside 32 bits are clamped to the nearest limit.
int32_t SdkSocketProtocol::ReadDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i) {
    value = value * 10 + (text[i] - '0');
    // The cap keeps the next multiplication by ten within 64 bits however many digits follow, yet
    // stays beyond both 32-bit limits: "9999999999" still ends as INT32_MAX, and with a minus sign
    // as INT32_MIN.
    if (value > int64_t{1} << 32) value = int64_t{1} << 32;  // saturates below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

// Separators and drive colons are not among the accepted characters, and a leading dot rules out
// "." and "..", so the name joined to the data folder stays an entry directly inside it.
bool SdkSocketProtocol::IsPlainFileName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    const bool ok = IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-' ||
                    c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string SdkSocketProtocol::LoggedText(std::string_view text) {
  std::string out(text.substr(0, kLoggedRequestBytes));
  for (char& c : out) {
    // Where char is signed, bytes from 0x80 up would be negative and fall under the 0x20 test; the
    // cast keeps them, so only control characters become '?' and a line break cannot split the log
    // line.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  if (text.size() > kLoggedRequestBytes) {
    char length[48];
    std::snprintf(length, sizeof length, "... (%zu bytes)", text.size());
    out += length;
  }
  return out;
}

int32_t SdkSocketProtocol::HandleTextRequest(std::string_view text, int socket) {
  if (IsInvalidTextRequest(text)) {
    invalidLog_.Log(" invalid request:%s", LoggedText(text).c_str());
    return -1;
  }
  std::string_view fields[5];
  size_t pos = 0;
  // The check above guarantees five commas, so all the fields are filled. "17,Draw,42,Sketch,,"
  // reads as type 17 (application points and binding), application "draw", process 42 and param
  // "sketch".
  for (std::string_view& field : fields) {
    if (!NextCommaField(text, pos, field)) break;
  }
  const int32_t type = fields[0].empty() ? 0 : ReadDecimal(fields[0]);
  const std::string appName = Lower(fields[1]);
  // An empty field must not reach ReadDecimal, which would give 0; -1 is what HandleRequest takes
  // as no process.
  const int32_t processId = fields[2].empty() ? -1 : ReadDecimal(fields[2]);
  const std::string param = Lower(fields[3]);
  return HandleRequest(socket, kTextVersion, type, appName, processId, param);
}

int32_t SdkSocketProtocol::HandleXmlRequest(std::string_view text, int socket) {
  std::string name;
  std::vector<ExternalValue> arguments;
  // The result is -1 for text that does not parse or a name not handled here. Calls passed to the
  // handlers without a result count as 0 even when those drop them for a wrong kind.
  if (!ParseInvoke(text, name, arguments)) return -1;
  if (name == "send_request") return HandleSendRequest(socket, arguments);
  if (name == "get_resolution") {
    SendResolution(socket);
    return 0;
  }
  if (name == "send_threshold") {
    HandleSendThreshold(socket, arguments);
    return 0;
  }
  if (name == "set_rawdata_resolution") {
    HandleSetRawdataResolution(socket, arguments);
    return 0;
  }
  if (name == "ui_command") {
    HandleUiCommand(socket, arguments);
    return 0;
  }
  return -1;
}

int32_t SdkSocketProtocol::HandleSendRequest(int socket, const std::vector<ExternalValue>& arguments) {
  ExternalObject request;
  int32_t version = kDefaultXmlVersion;
  // A request without a type keeps -1, which has every bit set. NormaliseFlags then clears the two
  // application bits, so the client gets all points and all gestures; binding and loading
  // additionally need a param.
  int32_t type = -1;
  int32_t processId = -1;
  double moveTolerance = 0;
  std::string appName;
  std::string param;
  // Absent members leave the defaults above in place; the first member of the wrong kind stops the
  // reading and drops the whole request before anything has changed.
  if (!FirstObject(arguments, request) || !ReadInt(request, "version", version) ||
      !ReadInt(request, "type", type) || !ReadString(request, "app_name", appName) ||
      !ReadInt(request, "process_id", processId) || !ReadString(request, "param", param) ||
      !ReadDouble(request, "move_tolerance", moveTolerance)) {
    LogOnce(socket, "send_request dropped: a member has the wrong kind");
    return -1;
  }
  return HandleRequest(socket, version, type, appName, processId, Lower(param));
}

int32_t SdkSocketProtocol::HandleRequest(int socket, int32_t version, int32_t type, const std::string& appName,
                                         int32_t processId, const std::string& param) {
  // Checked before the client map is touched, so a request from a socket that is no longer
  // connected creates no entry.
  if (!host_.HasClient(socket)) return -1;
  const int32_t flags = NormaliseFlags(type);
  const std::string app = Lower(appName);
  // A later request on the same socket finds the existing client and replaces its version and
  // flags. The factory runs under the client-map mutex, so it only builds the object.
  std::shared_ptr<SdkClient> client = host_.FindOrCreateClient(
      socket, [&]() -> std::shared_ptr<SdkClient> { return std::make_shared<SocketTranslator>(socket, host_); });
  auto translator = std::dynamic_pointer_cast<SocketTranslator>(client);
  if (!translator) {
    LogOnce(socket, "request dropped: the client is not served by this protocol");
    return -1;
  }
  // The resolution goes out before the flags let the point thread send this client
  // anything: a client reads every point in the resolution it was given first.
  SendResolution(socket);
  translator->SetVersion(version);
  translator->SetFlags(flags);
  // Runs with the screen-information mutex held, so the callback does nothing but send, as the
  // host's lock order demands.
  host_.ForEachScreenInfo([&](const ScreenInfo& info) { translator->SendScreenInfo(info); });

  const bool named = !app.empty() || processId >= 0;
  // Register comes last in the condition and so runs only for a named application request. When it
  // refuses, the host gets no entry for the client, but the version and flags set above remain and
  // the bind and load steps still follow. The second branch is reached with the same conditions
  // only when Register agreed.
  if ((flags & (SDK_APP_POINTS | SDK_APP_GESTURES)) != 0 && named && !Register(socket, app, processId)) {
    LogOnce(socket, "registration refused: the client holds too many applications and processes");
  } else if ((flags & (SDK_APP_POINTS | SDK_APP_GESTURES)) != 0 && named) {
    translator->SetApplication(app, processId);
    // A registration needs a real key: an empty name or a negative process id would
    // catch every window whose application is not known.
    if (processId >= 0) host_.SetTranslatorForPid(processId, translator);
    if (!app.empty()) host_.SetAppTranslator(app, translator);
  }
  // Follows the client's own registration, so when one request asks for both, the configured
  // translator is the last one given to the host for that name or process. An unknown translator
  // name changes nothing and leaves the result 0.
  if ((flags & SDK_BIND_TRANSLATOR) != 0 && named && !param.empty() && MayChangeEngine(socket, "binding a translator")) {
    if (std::shared_ptr<GestureTranslator> bound = host_.FindTranslatorByName(param)) {
      if (processId >= 0) host_.SetTranslatorForPid(processId, bound);
      if (!app.empty()) host_.SetAppTranslator(app, bound);
    }
  }
  int32_t result = 0;
  // Only this step can change the result after the client is set up. Both request forms lower-case
  // the param, so the file name reaches the loader in lower case.
  if ((flags & SDK_LOAD_CONFIG) != 0 && !param.empty()) {
    if (!MayChangeEngine(socket, "loading a configuration")) {
      result = -1;
    } else if (!IsPlainFileName(param)) {
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" sdk client %d: configuration \"%s\" refused: not a file name of the data folder\n",
                                     socket, LoggedText(param).c_str());
      result = -1;
    } else {
      // The platform's data folder is looked up at each load, and only when the constructor was
      // given an empty one.
      const std::string folder = dataFolder_.empty() ? platform::DataDir() : dataFolder_;
      result = host_.LoadTranslatorConfig(platform::JoinPath(folder, param));
    }
  }
  return result;
}

bool SdkSocketProtocol::Register(int socket, const std::string& app, int32_t processId) {
  std::lock_guard<std::mutex> guard(registrationsMutex_);
  Registrations& made = registrations_[socket];
  const bool new_app = !app.empty() && made.apps.count(app) == 0;
  const bool new_pid = processId >= 0 && made.pids.count(processId) == 0;
  // Applications and processes share one limit, and only keys not yet held count, so repeating a
  // request costs nothing. It is all or nothing: a client one below the limit that sends a new
  // name together with a new process id gets neither recorded.
  if (made.apps.size() + made.pids.size() + (new_app ? 1 : 0) + (new_pid ? 1 : 0) > kMaxRegistrationsPerClient) {
    return false;
  }
  if (new_app) made.apps.insert(app);
  if (new_pid) made.pids.insert(processId);
  return true;
}

void SdkSocketProtocol::SendVersion(int socket) {
  host_.SendToSocket(socket, BuildVersionMessage(VersionBlock::Current(), SdkBuildStamp()));
}

void SdkSocketProtocol::SendResolution(int socket) {
  // The mapping is read at every call, so the answer carries the desktop size of that moment.
  const DesktopMapping mapping = CurrentDesktopMapping();
  host_.SendToSocket(socket, BuildResolutionMessage(mapping.width, mapping.height));
}

void SdkSocketProtocol::HandleSendThreshold(int socket, const std::vector<ExternalValue>& arguments) {
  ExternalObject request;
  double threshold = 0;
  if (!FirstObject(arguments, request) || !ReadDouble(request, "move_threshold", threshold)) {
    LogOnce(socket, "send_threshold dropped: a member has the wrong kind");
    return;
  }
  // Without this return, a request lacking the member would overwrite the client's threshold with
  // the initial 0.
  if (request.find("move_threshold") == request.end()) return;
  if (auto translator = std::dynamic_pointer_cast<SocketTranslator>(host_.FindClient(socket))) {
    translator->SetMoveThreshold(threshold);
  }
}

void SdkSocketProtocol::HandleSetRawdataResolution(int socket, const std::vector<ExternalValue>& arguments) {
  ExternalObject request;
  int32_t x = 0;
  int32_t y = 0;
  if (!FirstObject(arguments, request) || !ReadInt(request, "x", x) || !ReadInt(request, "y", y)) {
    LogOnce(socket, "set_rawdata_resolution dropped: a member has the wrong kind");
    return;
  }
  // Both axes must be present for a change; one alone is ignored. The resolution is sent back in
  // either case, and only a member of the wrong kind prevents it.
  if (request.count("x") != 0 && request.count("y") != 0) {
    if (auto translator = std::dynamic_pointer_cast<SocketTranslator>(host_.FindClient(socket))) {
      translator->SetRawResolution(x, y);
    }
  }
  SendResolution(socket);
}

void SdkSocketProtocol::HandleUiCommand(int socket, const std::vector<ExternalValue>& arguments) {
  if (arguments.empty() || !host_.HasUiCommandCallback()) return;
  // Permission is settled before the arguments are read, so a refused peer is logged as refused
  // whatever it sent.
  if (!MayChangeEngine(socket, "ui_command")) return;
  int32_t command = 0;
  ExternalArray commandArguments;
  // The second argument is optional; without it the command runs with an empty array.
  if (arguments[0].ToInt(command) != ExternalResult::kOk ||
      (arguments.size() >= 2 && arguments[1].ToArray(commandArguments) != ExternalResult::kOk)) {
    LogOnce(socket, "ui_command dropped: a member has the wrong kind");
    return;
  }
  // The socket joins the UI clients first, so it is already one of them while the callback runs.
  host_.AddUiClient(socket);
  host_.RunUiCommand(socket, command, commandArguments);
}

bool SdkSocketProtocol::MayChangeEngine(int socket, const char* what) {
  // Either condition is enough: with remote commands allowed, the peer's address is not asked for.
  if (host_.RemoteCommandsAllowed() || host_.PeerIsLoopback(socket)) return true;
  const std::string text = std::string(what) + " refused: the peer is not local and socket_remote_commands is off";
  LogOnce(socket, text.c_str());
  return false;
}

void SdkSocketProtocol::LogOnce(int socket, const char* text) {
  std::lock_guard<std::mutex> guard(loggedMutex_);
  // One entry per connection, not per reason: after the first message, later ones for this socket
  // are dropped until OnDisconnect erases it. The lock also covers the writing, so the prefix and
  // text of two such messages do not mix.
  if (!loggedClients_.insert(socket).second) return;
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write(" sdk client %d: %s\n", socket, text);
}

}  // namespace JY_KV_Service
