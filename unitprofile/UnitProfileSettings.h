// The library's settings: its time limits and the device key.
//
// The device key is never built in. It is read from the file named by
// KAVREL_UNITPROFILE_KEY (default /etc/kavrel/unitprofile.key): 64 hexadecimal
// digits (surrounding white space allowed), in a regular file that gives no access to
// others (group read is allowed, so a group of the suite's users can share it). The
// key is never logged. Without a usable key the key report is not sent and the
// secure reads fail; the plain dumps work.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "unitprofile/Cipher.h"

namespace unitprofile {

inline constexpr char kKeyFileVariable[] = "KAVREL_UNITPROFILE_KEY";
inline constexpr char kDefaultKeyFile[] = "/etc/kavrel/unitprofile.key";

// The time limits of an operation, in milliseconds. Tests shorten them.
struct Timeouts {
  uint32_t operation_ms = 50000;     // an export waits this long for its worker
  uint32_t send_ms = 2000;           // each output report
  uint32_t pause_ms = 100;           // after a mode request or a paced dump request
  uint32_t answer_ms = 5000;         // key answer, paced dump answer
  uint32_t checked_answer_ms = 2000; // checked dump answer
  uint32_t secure_answer_ms = 10000; // the whole secure dump
  uint32_t write_long_ms = 5000;     // unit write, long profile: each send and the close's answer
  uint32_t write_short_ms = 2000;    // unit write, short profile: the same
  uint32_t unit_answer_ms = 10000;   // the answer to each unit
  uint32_t stream_send_ms = 10000;   // block set: the start report and each stream report
  uint32_t stream_answer_ms = 5000;  // block set: the answer after the stream; the backup answer
};

// Parses 64 hexadecimal digits (white space around them allowed). False for
// anything else; `*key` is then untouched.
bool ParseDeviceKey(const std::string& text, DeviceKey* key);

// Reads the key file of the setting. Nothing (with the reason in *why, which never
// holds key material) when the file is missing, not private or malformed.
std::optional<DeviceKey> LoadDeviceKey(std::string* why = nullptr);

// The path the setting names.
std::string DeviceKeyPath();

}  // namespace unitprofile
