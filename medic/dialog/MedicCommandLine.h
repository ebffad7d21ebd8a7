// KavrelMedic's command line.
//
// Every argument after the program name that is at least two characters long and
// begins with '/' or '\' is a switch; the rest of it is compared without regard to
// case with:
//
//   s                      silent: the window starts hidden and no inspection tool
//                          is offered after a diagnosis
//   q                      quit the running instance, wait until it has ended, end
//   resettouchscreendata   reset the selected frame's touch-screen data, then close
//   diagnoseonly           diagnose the first frame listed, then close
//
// Anything else sets nothing. The tray program starts a diagnosis of one frame with
// "/diagnose SERIAL" as the first two arguments (the word compared without case);
// that form sets no switch and is kept apart for the preparation step.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace JY_ANE {

// The longest serial the "/diagnose" form takes.
inline constexpr size_t kMaxDiagnoseSerialChars = 255;

struct MedicCommandLine {
  bool silent = false;                   // s
  bool quit = false;                     // q
  bool reset_touch_screen_data = false;  // resettouchscreendata
  bool diagnose_only = false;            // diagnoseonly
  // "/diagnose SERIAL" as arguments 1 and 2: the serial as given (any bytes).
  bool diagnose = false;
  std::string diagnose_serial;
  bool operator==(const MedicCommandLine&) const = default;
};

// Reads `argv` (argv[0] is the program and is skipped). Never fails.
MedicCommandLine ParseMedicCommandLine(const std::vector<std::string>& argv);

// The serial of the "/diagnose" form, upper-cased (ASCII letters only; '%', blanks and
// other bytes stay as they are), as the preparation step looks it up in the frame
// list. None without the form; a serial of more than kMaxDiagnoseSerialChars
// characters (UTF-8) is refused with a report line ("[DiagnoseSerial refused: ...]").
std::optional<std::string> DiagnoseRequestSerial(const MedicCommandLine& line);

}  // namespace JY_ANE
