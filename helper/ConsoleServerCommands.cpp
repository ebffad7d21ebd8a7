// The tray program's commands. Each handler gets the payload (the bytes after the
// name's NUL) and how many bytes of the zero-filled receive buffer follow it, so a
// short payload reads as zeros and nothing is read past the buffer.
//
// Handlers whose work comes with device access and the screens are not available
// yet: they log that and send the command's failure reply, where it has one, so
// that the tray program never waits for an answer.
#include <cstring>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "helper/ConsoleServer.h"

namespace {

using Bytes = std::vector<uint8_t>;

class Reply {
 public:
  explicit Reply(const char* name) : bytes_(name, name + std::strlen(name) + 1) {}
  Reply& Int(int32_t value) {
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  Reply& Raw(const Bytes& raw) {
    bytes_.insert(bytes_.end(), raw.begin(), raw.end());
    return *this;
  }
  void SendBy(ConsoleServer& server) const { server.Send(bytes_.data(), bytes_.size()); }

 private:
  Bytes bytes_;
};

// Reads a wide string (UTF-16LE code units up to a NUL unit) at `at`, bounded by
// `available`; returns its bytes with the NUL unit (added when the bytes end first)
// and advances `at` and `available` past it.
Bytes TakeWide(const uint8_t*& at, size_t& available) {
  Bytes out;
  while (available >= 2) {
    const uint8_t lo = at[0], hi = at[1];
    at += 2;
    available -= 2;
    out.push_back(lo);
    out.push_back(hi);
    if (lo == 0 && hi == 0) return out;
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

int32_t TakeInt(const uint8_t*& at, size_t& available) {
  if (available < 4) return 0;
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(at[i]) << (8 * i);
  at += 4;
  available -= 4;
  return static_cast<int32_t>(u);
}

void LogNotAvailable(const char* name) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("command %s not available\n", name);
}

// Commands with no reply.
template <const char* kName>
void NoReply(ConsoleServer&, const uint8_t*, size_t) {
  LogNotAvailable(kName);
}

// Commands whose reply is the failed word 1.
template <const char* kName>
void FailedWord(ConsoleServer& server, const uint8_t*, size_t) {
  LogNotAvailable(kName);
  Reply(kName).Int(1).SendBy(server);
}

constexpr char kOpenUSB[] = "OpenUSB";
constexpr char kCloseUSB[] = "CloseUSB";
constexpr char kGetHardwareProperty[] = "GetHardwareProperty";
constexpr char kSetTrans[] = "SetTrans";
constexpr char kSetCalibrationProfile[] = "SetCalibrationProfile";
constexpr char kSetParam[] = "SetParam";
constexpr char kOpenComposite[] = "OpenComposite";
constexpr char kCloseComposite[] = "CloseComposite";
constexpr char kSetSingleScreenCfg[] = "SetSingleScreenCfg";
constexpr char kEnableCompositeDuplicate[] = "EnableCompositeDuplicate";
constexpr char kSetMultiDisplayScreenTrans[] = "SetMultiDisplayScreenTrans";
constexpr char kDisplayChanged[] = "DisplayChanged";
constexpr char kQueryStatusHint[] = "QueryStatusHint";
constexpr char kRescale[] = "Rescale";
constexpr char kQueryDevScaled[] = "QueryDevScaled";
constexpr char kQueryDevHeight[] = "QueryDevHeight";
constexpr char kUpdateScaledDev[] = "UpdateScaledDev";
constexpr char kSetDevHeight[] = "SetDevHeight";
constexpr char kServiceToHandleDevice[] = "ServiceToHandleDevice";

// Open: wstr path, wstr serial, int32 reason -> wstr serial, int32 1, int32 reason[, wstr path].
template <const char* kName, bool kWithPath>
void OpenFailed(ConsoleServer& server, const uint8_t* payload, size_t available) {
  LogNotAvailable(kName);
  const Bytes path = TakeWide(payload, available);
  const Bytes serial = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  Reply reply(kName);
  reply.Raw(serial).Int(1).Int(reason);
  if (kWithPath) reply.Raw(path);
  reply.SendBy(server);
}

// Close: wstr serial, int32 reason -> wstr serial, int32 0, int32 reason (nothing is open).
template <const char* kName>
void CloseNothing(ConsoleServer& server, const uint8_t* payload, size_t available) {
  LogNotAvailable(kName);
  const Bytes serial = TakeWide(payload, available);
  const int32_t reason = TakeInt(payload, available);
  Reply(kName).Raw(serial).Int(0).Int(reason).SendBy(server);
}

// wstr -> the wstr as received, int32 1, then `kExtra` zero words.
template <const char* kName, int kExtra>
void WideFailed(ConsoleServer& server, const uint8_t* payload, size_t available) {
  LogNotAvailable(kName);
  Reply reply(kName);
  reply.Raw(TakeWide(payload, available)).Int(1);
  for (int i = 0; i < kExtra; ++i) reply.Int(0);
  reply.SendBy(server);
}

}  // namespace

void ConsoleServer::BuildCommandMap() {
  const std::pair<const char*, Handler> entries[] = {
      {kOpenUSB, &OpenFailed<kOpenUSB, true>},
      {kCloseUSB, &CloseNothing<kCloseUSB>},
      {kGetHardwareProperty, &NoReply<kGetHardwareProperty>},
      {kSetTrans, &FailedWord<kSetTrans>},
      {kSetCalibrationProfile, &FailedWord<kSetCalibrationProfile>},
      {kSetParam, &FailedWord<kSetParam>},
      {kOpenComposite, &OpenFailed<kOpenComposite, false>},
      {kCloseComposite, &CloseNothing<kCloseComposite>},
      {kSetSingleScreenCfg, &NoReply<kSetSingleScreenCfg>},
      {kEnableCompositeDuplicate, &NoReply<kEnableCompositeDuplicate>},
      {kSetMultiDisplayScreenTrans, &FailedWord<kSetMultiDisplayScreenTrans>},
      {kDisplayChanged, &NoReply<kDisplayChanged>},
      {kQueryStatusHint, &NoReply<kQueryStatusHint>},
      {kRescale, &WideFailed<kRescale, 0>},
      {kQueryDevScaled, &WideFailed<kQueryDevScaled, 0>},
      {kQueryDevHeight, &WideFailed<kQueryDevHeight, 1>},
      {kUpdateScaledDev, &NoReply<kUpdateScaledDev>},
      {kSetDevHeight, &NoReply<kSetDevHeight>},
      {kServiceToHandleDevice, &NoReply<kServiceToHandleDevice>},
  };
  for (const auto& [name, handler] : entries) commands_.emplace(name, handler);
}

const std::vector<std::string>& ConsoleServer::CommandNames() {
  static const std::vector<std::string> names = {
      kOpenUSB, kCloseUSB, kGetHardwareProperty, kSetTrans, kSetCalibrationProfile, kSetParam,
      kOpenComposite, kCloseComposite, kSetSingleScreenCfg, kEnableCompositeDuplicate,
      kSetMultiDisplayScreenTrans, kDisplayChanged, kQueryStatusHint, kRescale, kQueryDevScaled,
      kQueryDevHeight, kUpdateScaledDev, kSetDevHeight, kServiceToHandleDevice};
  return names;
}
