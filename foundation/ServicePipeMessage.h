// The messages on the digitizer service's pipes, one codec for the service and its
// clients.
//
// To the service (pipe "jykavrel"), ASCII, command text, NUL, payload:
//   "opendevice"  NUL  sender's process id as decimal text  NUL
//   "closedevice" NUL  sender's process id as decimal text  NUL
//   "calibration" NUL  up to 16 decimal numbers separated by commas  NUL
// From the service (pipe "jykavrelfromapp"), each with its NUL:
//   "servicerunning" (15 bytes), "replyopendevice" (16), "replyclosedevice" (17).
//
// Commands are recognised by their first bytes only ("opendevice" by 10, "closedevice"
// and "calibration" by 11); the byte after the name is not checked, and the payload
// starts at offset 12 for "closedevice" and "calibration" whatever byte 11 holds. A
// message to the service is at most 1023 bytes; anything else is read and ignored.
//
// Numbers are read without regard to the locale: spaces and tabs before a number are
// skipped, a number ends at its first foreign character, and a piece with no number
// reads 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

inline constexpr char kServiceOpenDevice[] = "opendevice";
inline constexpr char kServiceCloseDevice[] = "closedevice";
inline constexpr char kServiceCalibration[] = "calibration";
inline constexpr char kServiceRunning[] = "servicerunning";
inline constexpr char kServiceReplyOpenDevice[] = "replyopendevice";
inline constexpr char kServiceReplyCloseDevice[] = "replyclosedevice";

// The largest message to the service, and the buffer it is read into.
inline constexpr size_t kServiceMessageMax = 1023;
inline constexpr size_t kServiceMessageBuffer = 1024;
// Where the payload of "closedevice" and "calibration" begins.
inline constexpr size_t kServicePayloadOffset = 12;
// The calibration transform: 16 doubles.
inline constexpr size_t kCalibrationValues = 16;
// Calibration values beyond this magnitude (or not finite) refuse the whole message.
inline constexpr double kCalibrationLimit = 1e9;

enum class ServiceRequest { kOther, kOpenDevice, kCloseDevice, kCalibration };
const char* ToString(ServiceRequest request);

enum class ProcessIdField {
  kNone,     // no digits at the payload offset (or the message ends before it)
  kValid,    // a decimal number of at most 10 digits that fits a positive 31-bit id
  kInvalid,  // digits, but too many or too large for a process id
};

struct ServicePipeMessage {
  ServiceRequest request = ServiceRequest::kOther;
  // "closedevice": the process id at offset 12.
  ProcessIdField pid_field = ProcessIdField::kNone;
  uint32_t process_id = 0;  // kValid only; else 0
  // "calibration": the values read in order (at most 16). `values_ok` is false when
  // one of them is not finite or beyond kCalibrationLimit; nothing may then be stored.
  std::vector<double> values;
  bool values_ok = true;
};

// Reads one message to the service of `length` bytes (any bytes). Never fails: an
// unknown message is kOther. A message longer than kServiceMessageMax is kOther too.
ServicePipeMessage ParseServicePipeMessage(const uint8_t* data, size_t length);

// One message to the service: `command`, NUL, `payload`, NUL.
std::vector<uint8_t> EncodeServicePipeMessage(std::string_view command, std::string_view payload);
// "calibration" with `values` as shortest round-trip decimal texts joined by commas.
std::vector<uint8_t> EncodeCalibrationMessage(const std::vector<double>& values);

enum class ServiceReply { kOther, kServiceRunning, kReplyOpenDevice, kReplyCloseDevice };

// Recognises a reply by its beginning (the name without its NUL).
ServiceReply ParseServiceReply(const uint8_t* data, size_t length);
// The reply's bytes with their NUL; empty for kOther.
std::vector<uint8_t> EncodeServiceReply(ServiceReply reply);
