/*
 * Turns byte messages on the service's pipes into structs and enums, and back. The parser
 * recognises a request by its first bytes, cuts the payload out as text bounded by the message
 * length, and hands it to the process id reader or the calibration reader. These record bad input
 * in pid_field or values_ok, so the caller must check those before using the numbers. The
 * functions keep no state between calls and may run on several threads at once.
 */
#include "foundation/ServicePipeMessage.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// The length is compared first, so memcmp does not read past a short message. The prefix converts
// from a char array and leaves out its NUL.
bool StartsWith(const uint8_t* data, size_t length, std::string_view prefix) {
  return length >= prefix.size() && std::memcmp(data, prefix.data(), prefix.size()) == 0;
}

// The text from `offset` to the first NUL or the end.
std::string_view TextAt(const uint8_t* data, size_t length, size_t offset) {
  // A message cut off before its payload gives an empty text, which the readers take as no id or
  // no values.
  if (offset >= length) return {};
  const char* begin = reinterpret_cast<const char*>(data) + offset;
  const void* nul = std::memchr(begin, 0, length - offset);
  const size_t size = nul ? static_cast<size_t>(static_cast<const char*>(nul) - begin) : length - offset;
  return {begin, size};
}

void ReadProcessId(std::string_view text, ServicePipeMessage* out) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
  // A plus sign is accepted but a minus is not, so "-5" has no digits and reads as kNone.
  if (i < text.size() && text[i] == '+') ++i;
  uint64_t value = 0;
  size_t digits = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    // Adding stops after 11 digits, which keeps value far below the 64-bit limit however long the
    // text is. Further digits are only counted, and the count alone refuses them. "2147483647" is
    // valid; "2147483648" also has 10 digits but is over the 31-bit limit.
    if (digits < 11) value = value * 10 + static_cast<uint64_t>(text[i] - '0');
    ++digits;
    ++i;
  }
  if (digits == 0) {
    out->pid_field = ProcessIdField::kNone;
  } else if (digits > 10 || value > 0x7FFFFFFFu) {
    out->pid_field = ProcessIdField::kInvalid;
  } else if (value == 0) {
    out->pid_field = ProcessIdField::kNone;  // "0" is no process
  } else {
    out->pid_field = ProcessIdField::kValid;
    out->process_id = static_cast<uint32_t>(value);
  }
}

// One piece: spaces and tabs skipped, then the longest number at its start; 0 when
// none. False when the number is not finite or out of the double's range.
bool ReadNumber(std::string_view piece, double* value) {
  size_t i = 0;
  while (i < piece.size() && (piece[i] == ' ' || piece[i] == '\t')) ++i;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts a leading minus but no plus.
  if (i < piece.size() && (piece[i] == '+' || piece[i] == '-')) {
    negative = piece[i] == '-';
    ++i;
  }
  double v = 0;
  const char* begin = piece.data() + i;
  const char* end = piece.data() + piece.size();
  // A second sign ("+-1") is no number.
  if (begin < end && (*begin == '+' || *begin == '-')) {
    *value = 0;
    return true;
  }
  const auto result = std::from_chars(begin, end, v, std::chars_format::general);
  // "1e400" ends here with *value untouched, so the caller stores its initial 0 and marks the
  // message bad.
  if (result.ec == std::errc::result_out_of_range) return false;
  if (result.ec != std::errc()) v = 0;
  *value = negative ? -v : v;
  // from_chars also reads "inf" and "nan", which this test turns away.
  return std::isfinite(*value);
}

// Empty pieces are skipped and do not count as zeros: "1,,2.5x,abc" gives 1, 2.5 and 0. Reading
// stops at 16 values, so text after the sixteenth is not even checked.
void ReadCalibration(std::string_view text, ServicePipeMessage* out) {
  size_t start = 0;
  while (start <= text.size() && out->values.size() < kCalibrationValues) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view piece = text.substr(start, comma - start);
    if (!piece.empty()) {
      double value = 0;
      if (!ReadNumber(piece, &value) || std::fabs(value) > kCalibrationLimit) out->values_ok = false;
      // A refused value is stored too, so the later ones keep their positions; values_ok tells the
      // caller to discard them all.
      out->values.push_back(value);
    }
    if (comma == text.size()) break;
    start = comma + 1;
  }
}

}  // namespace

const char* ToString(ServiceRequest request) {
  switch (request) {
    case ServiceRequest::kOther: return "other";
    case ServiceRequest::kOpenDevice: return "opendevice";
    case ServiceRequest::kCloseDevice: return "closedevice";
    case ServiceRequest::kCalibration: return "calibration";
  }
  return "?";
}

ServicePipeMessage ParseServicePipeMessage(const uint8_t* data, size_t length) {
  ServicePipeMessage out;
  if (data == nullptr || length == 0 || length > kServiceMessageMax) return out;
  // The id sent with "opendevice" is not read, so pid_field stays kNone for this request.
  if (StartsWith(data, length, kServiceOpenDevice)) {
    out.request = ServiceRequest::kOpenDevice;
  } else if (StartsWith(data, length, kServiceCloseDevice)) {
    out.request = ServiceRequest::kCloseDevice;
    ReadProcessId(TextAt(data, length, kServicePayloadOffset), &out);
  } else if (StartsWith(data, length, kServiceCalibration)) {
    out.request = ServiceRequest::kCalibration;
    ReadCalibration(TextAt(data, length, kServicePayloadOffset), &out);
  }
  return out;
}

// The size is not checked here. "closedevice" with payload "42" takes 11 + 1 + 2 + 1 = 15 bytes.
std::vector<uint8_t> EncodeServicePipeMessage(std::string_view command, std::string_view payload) {
  std::vector<uint8_t> bytes(command.begin(), command.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  bytes.push_back(0);
  return bytes;
}

std::vector<uint8_t> EncodeCalibrationMessage(const std::vector<double>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) {
    char buffer[64];
    // The shortest form of a double needs at most 24 characters, so the buffer is always large
    // enough. The values 1 and 0.5 become "1,0.5".
    const auto result = std::to_chars(buffer, buffer + sizeof(buffer), values[i]);
    if (i > 0) text += ',';
    text.append(buffer, result.ptr);
  }
  return EncodeServicePipeMessage(kServiceCalibration, text);
}

ServiceReply ParseServiceReply(const uint8_t* data, size_t length) {
  if (data == nullptr) return ServiceReply::kOther;
  if (StartsWith(data, length, kServiceRunning)) return ServiceReply::kServiceRunning;
  if (StartsWith(data, length, kServiceReplyCloseDevice)) return ServiceReply::kReplyCloseDevice;
  if (StartsWith(data, length, kServiceReplyOpenDevice)) return ServiceReply::kReplyOpenDevice;
  return ServiceReply::kOther;
}

std::vector<uint8_t> EncodeServiceReply(ServiceReply reply) {
  std::string_view text;
  switch (reply) {
    case ServiceReply::kOther: return {};
    case ServiceReply::kServiceRunning: text = kServiceRunning; break;
    case ServiceReply::kReplyOpenDevice: text = kServiceReplyOpenDevice; break;
    case ServiceReply::kReplyCloseDevice: text = kServiceReplyCloseDevice; break;
  }
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back(0);
  return bytes;
}
