// The diagnostics report: one human-readable text file of a diagnosis run
// (Report/KavrelMedic.report under the data folder) that every part of the program
// appends lines to, and that is packed and mailed with the run's evidence.
//
// Lines are queued by the callers and written by one worker thread, so a device
// thread that reports a read failure never waits for the disk (unless more than 64
// lines wait: then the caller waits until the worker has taken one). Lines are
// written exactly as queued: callers put "\n" in their texts.
//
// Locks: the queue mutex (the worker queue's) and the file mutex are never held
// together: the worker takes the file mutex only inside Handle, and CloseFile takes it
// only after the worker has stopped.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

#include "foundation/DataHandlerThread.h"

namespace JY_ANE {

class ReportLogImpl : public JY_KV_Service::DataHandlerThread<std::string> {
 public:
  // Longest line: longer texts are cut to this many bytes.
  static constexpr size_t kMaxLineBytes = 4095;

  // The process-wide report, made on first use (never null). It starts closed:
  // lines printed before StartLog are dropped.
  static ReportLogImpl* Instance();
  // Closes and frees the process-wide report (the program's last step, and tests);
  // the next Instance() makes a new one.
  static void Destroy();

  ReportLogImpl() = default;
  ~ReportLogImpl() override;

  // Empties (or creates) Report/KavrelMedic.report and starts the worker; an open
  // report is closed first. When the file cannot be made the report stays closed.
  void StartLog();
  // The native extension's form: empties (or creates) the file at `path` (no folder
  // is made, no alert shown) and starts the worker unless it runs; an open report is
  // closed first. When the file cannot be made the report stays closed.
  void StartLog(const std::string& path);
  // Queues one line (printf-style; cut at kMaxLineBytes). Dropped while the worker
  // is not running.
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Queues `text` as it stands (no formatting; cut at kMaxLineBytes).
  void PrintText(const std::string& text);
  // Returns once every line queued before the call is in the file (true); the worker
  // goes on, and lines queued meanwhile are not waited for. False at once when the
  // report is not running, and false when a CloseFile begins meanwhile (the close
  // writes the lines). Must not be called on the worker thread.
  bool Flush();
  // Stops the worker (writing every queued line first), then closes the file.
  void CloseFile();
  // Full path of the report last started ("" before).
  std::string Path() const;

 protected:
  // Writes one line to the open file and flushes it; without a file the line is
  // dropped. Runs on the worker thread.
  void Handle(const std::string& line) override;

 private:
  mutable std::mutex file_mutex_;
  std::FILE* file_ = nullptr;
  std::string path_;
};

// Formats once (printf-style, cut at 4095 bytes) and queues the finished text on the
// process-wide report; a '%' inside an argument is written as it stands.
void ReportLogPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The folder of the report files: the data folder's "Report" (no trailing '/').
std::string ReportFolder();

// Opens `name` in the Report folder with the C library `mode` ("w+", "rb", ...),
// creating the folder first. `name` must be a plain file name: one holding '/' or
// "..", or an empty one, is refused (logged) and gives null. A folder that cannot be
// made shows a "Warning" alert and the open is still tried. Returns the stream (the
// caller closes it) or null; `full_path`, when given, receives the path either way
// (empty for a refused name).
std::FILE* OpenReportFile(const std::string& name, const std::string& mode,
                          std::string* full_path = nullptr);

}  // namespace JY_ANE
