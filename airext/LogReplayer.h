// Plays a recorded log back as if a frame were sending it: one "JY_FRAME_DATA" event
// per frame block (the log's base name in place of a serial number), then the
// end-of-run verdict as "JY_PCB_STATE" and "JY_CANCEL_FRAME"; a stopped replay sends
// only "JY_CANCEL_FRAME". Frames are paced by a 10 ms wait on the stop event.
//
// Report-data packages (".jyrd") are read into memory (at most kMaxReportArchiveBytes),
// unmasked there when an entry cannot be queried, and extracted from that copy into a
// new folder beside the package; the user's file is never written. Extraction keeps
// every entry inside that folder and stops at kMaxExtractedEntries entries or
// kMaxExtractedBytes bytes (the rest is skipped and logged). The recorded log inside
// (the last ".jyg" entry) is replayed; each (path, size) is extracted once.
//
// Threads: ReplayLogFile and StopReplay run on the caller's thread (the extension's
// mutex held); the replay thread reads the reader and the analyser without a lock and
// deletes nothing: StopReplay (called by ReplayLogFile and the destructor) joins it
// before it releases them. Events leave through the sink under its own mutex.
#pragma once

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "airext/ILogFileReader.h"
#include "medic/AxisDataAnalyser.h"
#include "medic/DeviceEventSink.h"
#include "medic/DeviceProperties.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace JY_ANE {

inline constexpr uint64_t kMaxReportArchiveBytes = 256ull << 20;
inline constexpr int kMaxExtractedEntries = 256;
inline constexpr uint64_t kMaxExtractedBytes = 256ull << 20;

// A package as the cache knows it: its path as given and its size when the key was
// made (0 when it cannot be opened).
struct ReportArchiveKey {
  std::string path;
  uint64_t size = 0;
  auto operator<=>(const ReportArchiveKey&) const = default;
};
ReportArchiveKey MakeReportArchiveKey(const std::string& path);

// Reads the package at `path` into `image` and makes it readable there: when an entry
// cannot be queried (a masked head), the head of the copy is unmasked. False when the
// file cannot be read, is larger than the cap, or holds no readable archive even then.
bool OpenReportDataArchive(const std::string& path, std::vector<uint8_t>* image);
// A new folder for the package's files: the package's folder, the last ".jyg"
// entry's name (only when it is a safe file-name piece) and "_", or "jyrd_", then the
// local time as "%d_%d_%d_%d_%d_%d" (year - 2000, month, day, hour, minute, second).
// The folder is created (an existing one is kept); "" when it cannot be made or a
// symbolic link stands in its place.
std::string MakeReportExtractFolder(const std::string& path, const std::vector<uint8_t>& image);
// What one extraction did: entries written whole, entries that failed (their file
// removed), entries left out (over the entry cap or over the bytes left), and the
// bytes spent of the cap (an entry counts its declared size, or what it wrote when
// that was more, never past the cap).
struct ExtractTally {
  int entries = 0;
  int failed = 0;
  int skipped = 0;
  uint64_t bytes = 0;
};
// Extracts the readable package `image` (of the package at `path`) into a new folder;
// the path of the last ".jyg" entry written, or "" (none, or no folder). At most
// kMaxExtractedEntries entries and `byte_cap` bytes are written: an entry declaring
// more than is left is skipped, and the writing stops at the cap whatever the headers
// say. `tally`, when given, receives what was done.
std::string ExtractReportDataArchive(const std::string& path, const std::vector<uint8_t>& image,
                                     uint64_t byte_cap = kMaxExtractedBytes, ExtractTally* tally = nullptr);

class LogReplayer {
 public:
  // Results of ReplayLogFile besides the reader's Open results (3, 4, 5).
  static constexpr int kStarted = 0;
  static constexpr int kNoThread = 1;

  LogReplayer();
  ~LogReplayer();
  LogReplayer(const LogReplayer&) = delete;
  LogReplayer& operator=(const LogReplayer&) = delete;

  // Stops a running replay, opens `name` with the reader its extension chooses and
  // starts the replay thread. 0 started; 1 no thread; 3, 4, 5 from the reader (5 also
  // for a name without a usable extension). `base_name` and `properties` get what the
  // reader's Open gave.
  int ReplayLogFile(const std::string& name, std::string* base_name, DeviceProperties* properties);
  // Ends a running replay and releases the reader and the analyser; nothing when idle.
  void StopReplay();

  // Where the events go (null silences them).
  void SetEventCallback(DeviceEventCallback callback, void* user_data);

  // Extractions done so far (tests).
  int Extractions() const { return extractions_; }

 private:
  void ReplayThread();
  // The log to open for the package `name` (extracted now or taken from the cache).
  std::string ReportArchiveLog(const std::string& name);

  std::unique_ptr<AxisDataAnalyser> analyser_;
  DeviceEventSink sink_;
  std::unique_ptr<platform::Thread> thread_;
  platform::Event stop_event_;
  std::unique_ptr<ILogFileReader> reader_;
  std::string log_name_;
  DeviceProperties properties_;
  std::map<ReportArchiveKey, std::string> archive_cache_;
  int extractions_ = 0;
};

}  // namespace JY_ANE
