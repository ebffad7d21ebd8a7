/*
 * Turns error texts into single lines for a terminal or the journal and limits how many are
 * written per time window. Echo settles the stream kind once, formats the text, applies the limit
 * and writes, all under one mutex, so the counters and the output order hold across threads.
 */
#include "foundation/ErrorEcho.h"

#include <cstdio>

std::string FormatEchoLine(platform::StreamKind kind, EchoPriority priority, const std::string& program,
                           std::string_view text) {
  // The text "\n a\nb\r\n" is trimmed to "a\nb" here and leaves the loop below as "a b".
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) {
    text.remove_prefix(1);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.remove_suffix(1);
  if (text.empty()) return "";
  std::string body(text);
  for (char& c : body) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  switch (kind) {
    case platform::StreamKind::kTerminal: {
      std::string line = program.empty() ? std::string() : program + ": ";
      if (priority == EchoPriority::kError) line += "error: ";
      if (priority == EchoPriority::kWarning) line += "warning: ";
      return line + body + "\n";
    }
    case platform::StreamKind::kJournal:
      return "<" + std::to_string(static_cast<int>(priority)) + ">" + body + "\n";
    case platform::StreamKind::kOther:
      return "";
  }
  return "";
}

ErrorEcho& ErrorEcho::Instance() {
  static ErrorEcho* echo = new ErrorEcho();  // used by the logger until the process ends
  return *echo;
}

// The caller holds mutex_. A kind already set is kept, so one given by a test stands.
void ErrorEcho::DecideLocked() {
  if (kind_) return;
  kind_ = platform::StreamKindOf(2);  // standard error
  program_ = platform::ProgramName();
}

bool ErrorEcho::Enabled() {
  std::lock_guard lock(mutex_);
  DecideLocked();
  return *kind_ != platform::StreamKind::kOther;
}

void ErrorEcho::Echo(EchoPriority priority, std::string_view text) {
  std::lock_guard lock(mutex_);
  DecideLocked();
  const std::string line = FormatEchoLine(*kind_, priority, program_, text);
  // Returns before the limiter, so blank texts use up none of the burst.
  if (line.empty()) return;
  const uint32_t now = (clock_ != nullptr ? *clock_ : platform::CurrentClock()).NowMs();
  if (!window_open_ || platform::ElapsedMs(now, window_start_) >= kEchoWindowMs) {
    window_open_ = true;
    window_start_ = now;
    written_in_window_ = 0;
  }
  if (written_in_window_ >= kEchoBurst) {
    ++suppressed_;
    return;
  }
  ++written_in_window_;
  std::string out;
  // The notice goes out ahead of the line and is not counted against the burst.
  if (suppressed_ > 0) {
    out = FormatEchoLine(*kind_, EchoPriority::kNotice, program_,
                         std::to_string(suppressed_) + " more error lines not shown (see the log)");
    suppressed_ = 0;
  }
  out += line;
  if (sink_) {
    // Runs with mutex_ held, so the sink must not call back into this object.
    sink_(out);
  } else {
    std::fputs(out.c_str(), stderr);
    std::fflush(stderr);
  }
}

void ErrorEcho::SetForTesting(platform::StreamKind kind, std::function<void(const std::string&)> sink,
                              platform::Clock* clock) {
  std::lock_guard lock(mutex_);
  kind_ = kind;
  program_ = "Prog";
  sink_ = std::move(sink);
  clock_ = clock;
  window_open_ = false;
  written_in_window_ = 0;
  suppressed_ = 0;
}

void ErrorEcho::ResetForTesting() {
  std::lock_guard lock(mutex_);
  kind_.reset();
  sink_ = nullptr;
  clock_ = nullptr;
  window_open_ = false;
  written_in_window_ = 0;
  suppressed_ = 0;
}
