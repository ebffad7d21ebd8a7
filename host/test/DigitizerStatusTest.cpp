#include "host/DigitizerStatus.h"

#include <gtest/gtest.h>

#include <string>

namespace host_digitizer_status_test {
namespace {

using host::DigitizerFacts;

// What the status line says for each reason a digitizer did not open: off by choice
// is information; a missing or closed node is an error with the command that mends it.
TEST(DigitizerStatusTest, TheLineSaysWhatIsTrue) {
  struct Case {
    DigitizerFacts facts;
    int index;
    const char* line;
    bool is_error;
  } cases[] = {
      {{false, false, false}, 0, "touch output off (KAVREL_SYSTEM_INPUT=off)", false},
      {{true, false, false}, 0, "fail: no /dev/uhid; run: sudo modprobe uhid", true},
      {{true, true, false}, 0, "fail: /dev/uhid not writable; run: sudo adduser $USER plugdev", true},
      {{true, true, true}, 0, "generic", true},
      {{true, false, false}, 2, "digitizer [2] fail: no /dev/uhid; run: sudo modprobe uhid", true},
      {{false, true, true}, 1, "digitizer [1] touch output off (KAVREL_SYSTEM_INPUT=off)", false},
  };
  for (const Case& c : cases) {
    bool is_error = !c.is_error;
    EXPECT_EQ(c.line, host::DigitizerClosedStatus(c.facts, c.index, "generic", &is_error)) << c.line;
    EXPECT_EQ(c.is_error, is_error) << c.line;
  }
}

}  // namespace
}  // namespace host_digitizer_status_test
