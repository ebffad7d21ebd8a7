// Errors said where the user looks while a program runs: on standard error when it is
// a terminal ("KavrelHelper: error: ..."), or with the line's priority when it is the
// systemd journal ("<3>..."). Standard error of any other kind (a file, a pipe, the
// tests' captures) gets nothing from here: the log file is the record there.
//
// The logger hands every error line ("[ERROR]:" and its text) to Echo, also while no
// log file is open. Lines are rate-limited: at most kEchoBurst in kEchoWindowMs, the
// others counted and reported with the next line written.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Clock.h"
#include "platform/StandardStreams.h"

enum class EchoPriority { kError = 3, kWarning = 4, kNotice = 5, kInfo = 6 };

inline constexpr int kEchoBurst = 20;
inline constexpr uint32_t kEchoWindowMs = 10000;

// The line for a stream of `kind`: "<program>: error: <text>\n" ("warning: ", nothing
// for notices and information) in a terminal, "<N><text>\n" in the journal, "" for
// other streams. Leading blanks and line ends of `text` are dropped and inner line
// ends become blanks (one journal record per line); an empty text gives "".
std::string FormatEchoLine(platform::StreamKind kind, EchoPriority priority, const std::string& program,
                           std::string_view text);

class ErrorEcho {
 public:
  static ErrorEcho& Instance();

  // True when lines reach the user: standard error is a terminal or the journal
  // (looked at once, at the first call).
  bool Enabled();
  // Writes one line as FormatEchoLine says, when enabled and within the rate.
  void Echo(EchoPriority priority, std::string_view text);

  // Tests: lines go to `sink` as if standard error were of `kind`, timed by `clock`.
  void SetForTesting(platform::StreamKind kind, std::function<void(const std::string&)> sink,
                     platform::Clock* clock);
  // Back to standard error, looked at again at the next call.
  void ResetForTesting();

 private:
  ErrorEcho() = default;
  void DecideLocked();

  std::mutex mutex_;
  std::optional<platform::StreamKind> kind_;
  std::string program_;
  std::function<void(const std::string&)> sink_;
  platform::Clock* clock_ = nullptr;
  uint32_t window_start_ = 0;
  bool window_open_ = false;
  int written_in_window_ = 0;
  uint64_t suppressed_ = 0;
};
