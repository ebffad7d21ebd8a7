// KavrelDisplays' console dialogue: the desktop rectangle of every display, a second
// listing for a count the user gives, then the rectangle of each display number the
// user enters, until the input ends.
//
// Numbers are read as the C library's "%d" reads them: blanks skipped, an optional
// sign and digits. Input that is no number reads as 0 and the rest of its line is
// dropped, so a prompt is never repeated without new input. The end of the input ends
// the dialogue (exit code 0).
#pragma once

#include <istream>
#include <optional>
#include <ostream>
#include <vector>

#include "platform/Displays.h"

namespace displays {

// A display's rectangle in desktop pixels: its position and position plus size.
struct DisplayRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
};

// One display device, numbered from 1 for the user by its place in the list; a device
// that is not part of the desktop has no rectangle.
using DisplayEntry = std::optional<DisplayRect>;

// The entries of a display list, in its order.
std::vector<DisplayEntry> EntriesOf(const std::vector<platform::DisplayInfo>& displays);

// Reads "%d" numbers from a stream.
class NumberReader {
 public:
  explicit NumberReader(std::istream& in) : in_(in) {}
  // The next number; 0 for input that is no number (the rest of its line dropped);
  // nothing at the end of the input.
  std::optional<int> Next();

 private:
  std::istream& in_;
};

// The dialogue over `entries`. Returns the exit code (0) when the input ends.
int DisplaysMain(const std::vector<DisplayEntry>& entries, std::istream& in, std::ostream& out);

}  // namespace displays
