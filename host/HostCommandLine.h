// The tray program's command line.
//
// Every argument after the program name that is at least two characters long and
// begins with '/' or '\' is a switch; the rest of it is compared with the switch
// names without regard to case. Other arguments are ignored, except the value word
// after "setcalibrationprofile", "setautoboot" and "setcompositeduplicate". When
// several switches set a code, the last one wins.
//
//   s                         hidden start; with an instance running, nothing is sent
//   q                         quit the running instance and wait until it has ended
//   calibrate                 code 2
//   resetcalibration          code 3
//   param                     code 4; value 1 when the second argument after the
//                             program name is "1", else 0 (no value word of its own)
//   startup                   start at logon: end at once unless startup.dat is non-zero
//   setcalibrationprofile N   code 5, value N
//   setautoboot N             code 6, value N
//   setcompositeduplicate N   code 7, value N
//   client                    client mode
//
// A switch that takes a value reads the next argument as a decimal number and skips
// it; as the last argument it is ignored altogether (no code is set). "--help", "-h"
// and "--version" are answered by the program (foundation/ProgramUsage.h).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

// The request codes a later instance hands to the running one.
enum HostRequestCode : int32_t {
  kRequestShow = 0,
  kRequestQuit = 1,
  kRequestCalibrate = 2,
  kRequestResetCalibration = 3,
  kRequestParam = 4,
  kRequestCalibrationProfile = 5,
  kRequestAutoBoot = 6,
  kRequestCompositeDuplicate = 7,
};
inline constexpr int32_t kHighestRequestCode = kRequestCompositeDuplicate;

struct HostCommandLine {
  bool quit = false;            // q
  bool start_at_logon = false;  // startup
  bool hidden_start = false;    // s
  bool client_mode = false;     // client
  int32_t code = kRequestShow;
  int32_t value = 0;
  // The first argument that is an option of no meaning here ("-x", "--x" other than
  // --help, -h and --version, or a switch not listed above): its index in argv, 0
  // when there is none. The program refuses to start with one.
  size_t unknown_index = 0;
  bool operator==(const HostCommandLine&) const = default;
};

// Reads `argv` (argv[0] is the program and is skipped). Never fails.
HostCommandLine ParseHostCommandLine(const std::vector<std::string>& argv);

// A value word as a decimal number: optional blanks and sign, then the leading
// digits; 0 when there is none; saturated at the int32 range.
int32_t ParseValueWord(std::string_view word);

}  // namespace host
