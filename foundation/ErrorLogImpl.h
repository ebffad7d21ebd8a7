// The process-wide text log.
//
// Any thread writes printf-style lines; they are queued under a lock and written
// to the log file by one writer thread, so a caller never waits for the disk.
// Each line starts with "[N]:", N numbering the writing threads in the order they
// first log. The logger adds no line end: callers end their texts with "\n".
// An error is logged as two writes: "[ERROR]:" and then the message.
//
// While no log is open every Write does nothing (and hands out no thread number),
// but error lines still reach the user through ErrorEcho (foundation/ErrorEcho.h).
#pragma once

#include <atomic>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "platform/Event.h"
#include "platform/ProcessQuery.h"
#include "platform/Thread.h"

class ErrorLogImpl {
 public:
  // The process's logger, built on first use; it lives until the process ends.
  static ErrorLogImpl& Instance();

  // Opens (appending, creating it if missing) <folder>/log/<file_name>, stopping any
  // open log first. Failures are shown through the platform alert and leave the log
  // off; nothing is returned. When the log folder already existed, date-named ".log"
  // files older than 71 hours are removed.
  void StartLog(const std::string& folder, const std::string& file_name);
  // StartLog in the data folder of the suite (the program folder of an installed,
  // writable suite; see platform::DataDir).
  void StartLogInExeDir(const std::string& file_name);
  // Writes the "StopLog at" line, drains the queue into the file and closes it.
  // Safe to call when no log is open.
  void StopLog();
  bool IsOpen() const { return file_ != nullptr; }
  // The path of the open log file ("" when none).
  std::string FilePath() const;

  // Queues one line formatted like printf (at most 4095 bytes with its prefix; longer
  // texts are cut). Leaves errno as it found it.
  void Write(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same for a wide format, which follows the wide-format habit of the touch code:
  // "%s" and "%c" take a wide string / character, "%hs", "%hc", "%S" and "%C" a narrow
  // one, "%ls" and "%lc" stay wide. The text is queued as UTF-8.
  void WriteW(const wchar_t* format, ...);

  // Removes each file of `folder` whose name ends with `suffix` and is a time stamp
  // (see GetTimeStampString) more than 71 hours old at `now` (default: the current
  // local time). Each removal and each name that is not a time stamp is logged.
  void RemoveOldLogs(const std::string& folder, const std::string& suffix,
                     const std::tm* now = nullptr);

  // Writes the block that describes the machine: "get system info here", the processor
  // architecture and count, the memory in bytes and the system description. Failed
  // queries are logged or leave their part out; the block is written in any case.
  void LogSystemInfo();
  void LogSystemInfo(const platform::MachineFacts& facts);
  // The system description: "Linux (MAJOR.MINOR) ", the distribution's name ("Linux"
  // when it has none), " (build RELEASE)", ", 64-bit" or ", 32-bit", then " ". The
  // machine's identity is confidential and never part of it.
  std::string DescribeWindowsVersion() const;
  static std::string DescribeWindowsVersion(const platform::MachineFacts& facts);

  ErrorLogImpl(const ErrorLogImpl&) = delete;
  ErrorLogImpl& operator=(const ErrorLogImpl&) = delete;
  ~ErrorLogImpl();

 private:
  ErrorLogImpl() = default;
  void StopLogLocked();
  int ThreadNumber();
  void Queue(std::string line);
  void WriterLoop();
  void WriteLineToFile(const std::string& line);

  std::mutex control_mutex_;  // serialises StartLog and StopLog
  mutable std::mutex file_mutex_;
  std::atomic<std::FILE*> file_{nullptr};
  std::string path_;
  std::mutex queue_mutex_;
  std::deque<std::string> queue_;
  std::unique_ptr<platform::Thread> writer_;
  // The events live as long as the logger, so a Write racing StopLog never sets a
  // destroyed event; StartLog clears them for the new writer.
  platform::Event stop_event_;
  platform::Event data_event_;
};

// The current local time as "%d_%02d_%02d_%02d_%02d_%02d", e.g. 2019_05_01_10_20_30.
std::string GetTimeStampString();
// The same form for a given broken-down time.
std::string FormatTimeStamp(const std::tm& time);
// Reads a text that begins with the time-stamp form (text after the sixth number is
// ignored) into `out` (year - 1900, month - 1, other members zero). False when fewer
// than six numbers could be read, or when one is outside its field (year 0 to 9999,
// month 1 to 12, day 1 to 31, hour 0 to 23, minute 0 to 59, second 0 to 60).
bool ParseTimeStampString(const std::string& text, std::tm* out);
// The age of `then` at `now` in whole hours, by calendar days and hours only (minutes
// and seconds are ignored); negative when `then` is later. Saturates at the int range.
int TimeStampAge(const std::tm& now, const std::tm& then);
// The C library's text for an errno value followed by a line end; errno is left unchanged.
std::string FormatSystemError(int error_code);
// The folder of the running executable, ending with '/' (see platform::ProgramDir).
const std::string& GetModuleDirectory();
