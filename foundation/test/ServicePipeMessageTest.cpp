// The service pipe messages, byte for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "foundation/ServicePipeMessage.h"

namespace foundation_service_pipe_message_test {
namespace {

// Passes the size along, so messages with NULs inside reach the parser whole.
ServicePipeMessage Parse(const std::string& bytes) {
  return ParseServicePipeMessage(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string Str(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(ServicePipeMessage, RepliesAreTheirNamesWithTheirNul) {
  // The explicit 15 counts the 14 letters and the NUL; without it the string would end before the
  // NUL.
  EXPECT_EQ(Str(EncodeServiceReply(ServiceReply::kServiceRunning)), std::string("servicerunning\0", 15));
  EXPECT_EQ(Str(EncodeServiceReply(ServiceReply::kReplyOpenDevice)), std::string("replyopendevice\0", 16));
  EXPECT_EQ(Str(EncodeServiceReply(ServiceReply::kReplyCloseDevice)), std::string("replyclosedevice\0", 17));
  // kOther stands for anything unknown and has no bytes of its own.
  EXPECT_TRUE(EncodeServiceReply(ServiceReply::kOther).empty());
  for (ServiceReply r : {ServiceReply::kServiceRunning, ServiceReply::kReplyOpenDevice, ServiceReply::kReplyCloseDevice}) {
    const auto bytes = EncodeServiceReply(r);
    EXPECT_EQ(ParseServiceReply(bytes.data(), bytes.size()), r);
  }
  // One letter short of the name: a beginning of a reply is not a reply.
  const std::string cut = "servicerunnin";
  EXPECT_EQ(ParseServiceReply(reinterpret_cast<const uint8_t*>(cut.data()), cut.size()), ServiceReply::kOther);
}

TEST(ServicePipeMessage, RequestsAreCommandNulPayloadNul) {
  // The literal is split because "\04242" would be read as the octal escape \042 followed by "42".
  EXPECT_EQ(Str(EncodeServicePipeMessage("closedevice", "4242")), std::string("closedevice\0" "4242\0", 17));
  // Numbers go out in their short form, -2 and 0.1, joined by commas: 12 bytes of command and NUL,
  // 10 of text and a final NUL make 23.
  EXPECT_EQ(Str(EncodeCalibrationMessage({1.5, -2, 0.1})), std::string("calibration\0" "1.5,-2,0.1\0", 23));
  const ServicePipeMessage back = Parse(Str(EncodeCalibrationMessage({1.5, -2, 0.1})));
  EXPECT_EQ(back.values, (std::vector<double>{1.5, -2, 0.1}));
}

TEST(ServicePipeMessage, CommandsAndProcessIds) {
  // The id starts at offset 12, after "closedevice" and one byte of any value, so a second NUL
  // there means no id. Blanks and a plus may lead and reading stops at the first other character:
  // " \t+17x" is 17. Zero and negative ids count as none. 2147483647 is the largest accepted; one
  // more, or twelve digits even for the value 1, is invalid. A 1024-byte message is not recognised
  // even with a known beginning. For opendevice the id is ignored.
  struct Row {
    std::string bytes;
    ServiceRequest request;
    ProcessIdField field;
    uint32_t pid;
  } rows[] = {
      {std::string("opendevice\0" "12\0", 14), ServiceRequest::kOpenDevice, ProcessIdField::kNone, 0},
      {"opendeviceXY", ServiceRequest::kOpenDevice, ProcessIdField::kNone, 0},
      {std::string("closedevice\0" "4242\0", 17), ServiceRequest::kCloseDevice, ProcessIdField::kValid, 4242},
      {"closedeviceX4242", ServiceRequest::kCloseDevice, ProcessIdField::kValid, 4242},
      {"closedevice", ServiceRequest::kCloseDevice, ProcessIdField::kNone, 0},
      {std::string("closedevice\0", 12), ServiceRequest::kCloseDevice, ProcessIdField::kNone, 0},
      {std::string("closedevice\0" " \t+17x", 18), ServiceRequest::kCloseDevice, ProcessIdField::kValid, 17},
      {std::string("closedevice\0" "0", 13), ServiceRequest::kCloseDevice, ProcessIdField::kNone, 0},
      {std::string("closedevice\0" "-5", 14), ServiceRequest::kCloseDevice, ProcessIdField::kNone, 0},
      {std::string("closedevice\0" "2147483647", 22), ServiceRequest::kCloseDevice, ProcessIdField::kValid, 2147483647u},
      {std::string("closedevice\0" "2147483648", 22), ServiceRequest::kCloseDevice, ProcessIdField::kInvalid, 0},
      {std::string("closedevice\0" "000000000001", 24), ServiceRequest::kCloseDevice, ProcessIdField::kInvalid, 0},
      {std::string("closedevice\0\0" "12", 15), ServiceRequest::kCloseDevice, ProcessIdField::kNone, 0},
      {"calibratio", ServiceRequest::kOther, ProcessIdField::kNone, 0},
      {"servicerunning", ServiceRequest::kOther, ProcessIdField::kNone, 0},
      {"", ServiceRequest::kOther, ProcessIdField::kNone, 0},
      {std::string(1024, 'x').replace(0, 10, "opendevice"), ServiceRequest::kOther, ProcessIdField::kNone, 0},
  };
  for (const Row& row : rows) {
    // Cut to 40 characters so that the 1024-byte row does not flood a failure message.
    SCOPED_TRACE(row.bytes.substr(0, 40));
    const ServicePipeMessage m = Parse(row.bytes);
    EXPECT_EQ(m.request, row.request);
    EXPECT_EQ(m.pid_field, row.field);
    EXPECT_EQ(m.process_id, row.pid);
  }
}

TEST(ServicePipeMessage, CalibrationNumbers) {
  // An empty field is skipped, but one with a blank or letters counts as 0: "abc, ,+.5" gives 0,
  // 0, 0.5. Trailing text after a number is dropped, so "7x" is 7 and "0x10" is 0. Past sixteen
  // numbers the rest is cut off without an error. Values up to 1e9 either way are accepted;
  // 1000000001, nan and infinities make the message not ok.
  struct Row {
    std::string text;
    std::vector<double> values;
    bool ok;
  } rows[] = {
      {"1,2,3", {1, 2, 3}, true},
      {" 1.5,,\t-2e3,7x", {1.5, -2000, 7}, true},
      {",,", {}, true},
      {"abc, ,+.5", {0, 0, 0.5}, true},
      {"1,5", {1, 5}, true},  // a comma always separates, whatever the locale
      {"0x10", {0}, true},
      {"1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true},
      {"1e9,-1e9", {1e9, -1e9}, true},
      {"nan", {}, false},
      {"1,-inf", {}, false},
      {"1e300", {}, false},
      {"1e999", {}, false},
      {"1000000001", {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    const ServicePipeMessage m = Parse(std::string("calibration\0", 12) + row.text);
    EXPECT_EQ(m.request, ServiceRequest::kCalibration);
    EXPECT_EQ(m.values_ok, row.ok);
    // For a refused message only the flag is checked; what values then holds is left open.
    if (row.ok) {
      EXPECT_EQ(m.values, row.values);
    }
  }
  // Bytes after the payload's NUL are not read.
  EXPECT_EQ(Parse(std::string("calibration\0" "4\0" "5", 15)).values, std::vector<double>{4});
  // The payload starts at offset 12 whatever byte 11 holds.
  EXPECT_EQ(Parse("calibrationX9,8").values, (std::vector<double>{9, 8}));
}

}  // namespace
}  // namespace foundation_service_pipe_message_test
