/*
 * Runs a console dialogue about display rectangles: a listing, a second listing if the user types
 * a count, then lookups by number until the input ends. EntriesOf turns positions and sizes into
 * corner coordinates, and DisplaysMain numbers the entries from 1 by their place in the list. Both
 * prompts read through one NumberReader, so what one answer leaves on its line is read by the next
 * prompt. Only the end of the input leaves the dialogue; a wrong number or other text leads to
 * another prompt.
 */
#include "tools/KavrelDisplays/DisplaysMain.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace displays {
namespace {

constexpr char kFirstHint[] = "Then we'll try to detect the display and found its rectangle.\n";
constexpr char kFromOneHint[] = "the display number should be started from '1'\n";

void Print(std::ostream& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Print(std::ostream& out, const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, which can exceed the buffer, so at
  // most 255 characters are written. The flush below shows prompts that end without a newline
  // before the program waits for input.
  if (n > 0) out.write(text, n < static_cast<int>(sizeof(text)) ? n : static_cast<int>(sizeof(text)) - 1);
  out.flush();
}

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The listing of the displays 0..count-1 that have a rectangle.
void PrintMatrix(std::ostream& out, const std::vector<DisplayEntry>& entries, int count) {
  // The count may come from the user, so the list's size bounds the loop too: 5 typed for two
  // displays lists two.
  for (int i = 0; i < count && i < static_cast<int>(entries.size()); ++i) {
    const DisplayEntry& e = entries[static_cast<size_t>(i)];
    // A skipped device still uses up its number, so the displays after it keep theirs.
    if (!e) continue;
    Print(out, "display %d, rect: (%5d,%5d)->(%5d,%5d)\n", i + 1, e->left, e->top, e->right, e->bottom);
  }
}

}  // namespace

std::vector<DisplayEntry> EntriesOf(const std::vector<platform::DisplayInfo>& displays) {
  std::vector<DisplayEntry> entries;
  for (const platform::DisplayInfo& d : displays) {
    entries.push_back(DisplayRect{d.x, d.y, d.x + d.width, d.y + d.height});
  }
  return entries;
}

std::optional<int> NumberReader::Next() {
  int c = in_.get();
  while (c != EOF && IsBlank(c)) c = in_.get();
  if (c == EOF) return std::nullopt;
  bool negative = false;
  if (c == '+' || c == '-') {
    negative = c == '-';
    c = in_.get();
  }
  // A sign must be followed directly by a digit: "- 3" reads as 0, and its "3" goes with the line.
  if (c == EOF || c < '0' || c > '9') {
    // No number: the rest of the line goes.
    while (c != EOF && c != '\n') c = in_.get();
    // Reaching the end of the input sets error flags. They are cleared so that this call can still
    // return its 0; the next call meets the end itself and returns nothing.
    in_.clear();
    return 0;
  }
  long long value = 0;
  while (c != EOF && c >= '0' && c <= '9') {
    // Once the value is past 2147483648, further digits are read but not added. It thus stays
    // below 21474836490, which long long holds, and is still large enough to be clamped below.
    if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (c - '0');
    c = in_.get();
  }
  // The character after the number goes back: "12abc" gives 12 now, and "abc" is left to read as 0
  // next time.
  if (c != EOF) in_.unget();
  in_.clear();
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

int DisplaysMain(const std::vector<DisplayEntry>& entries, std::istream& in, std::ostream& out) {
  NumberReader reader(in);
  const int count = static_cast<int>(entries.size());
  Print(out, " max screen number: %d\n", count + 1);
  Print(out, "prepare display matrix:\n");
  PrintMatrix(out, entries, count);
  Print(out, "\n");
  Print(out, "if the matrix above is wrong, please enter the total display count here.\n");
  Print(out, "or enter '0' to skip this step.\ntotalCount or skip[0]:");
  const std::optional<int> total = reader.Next();
  if (!total) return 0;
  // Displays past the real count have no rectangle: the listing stops there.
  if (*total > 0) PrintMatrix(out, entries, *total);
  Print(out,
        "\nhere, you can enter a single number, which is the number of display monitor you see in the system's "
        "display settings\n");
  // Only a number below 1 leaves the inner loop, so the first hint appears once and each later
  // round shows the other.
  const char* hint = kFirstHint;
  for (;;) {
    Print(out, "%s", hint);
    for (;;) {
      Print(out, "\n press 'control' + 'd' to quit\n");
      Print(out, " please enter the display number(start from '1'):");
      const std::optional<int> number = reader.Next();
      if (!number) return 0;
      if (*number <= 0) {
        hint = kFromOneHint;
        break;
      }
      // The number is at least 1 here, so the subtraction cannot wrap round to a huge index.
      const size_t index = static_cast<size_t>(*number) - 1;
      // A number past the list and a device without a rectangle get the same answer.
      if (index < entries.size() && entries[index]) {
        const DisplayRect& r = *entries[index];
        Print(out, "display rect: (%5d,%5d)->(%5d,%5d)\n", r.left, r.top, r.right, r.bottom);
      } else {
        Print(out, "NOT found\n");
      }
    }
  }
}

}  // namespace displays
