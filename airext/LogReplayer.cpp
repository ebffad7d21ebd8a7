/*
 * Replays a recorded log on a thread of its own, and unpacks report archives to reach the log
 * inside. ReplayLogFile ends an earlier replay, picks a reader, resolves an archive to its
 * extracted log through a cache, opens the log and starts the thread. The thread passes frames to
 * the analyser and the event sink until the log ends or a stop is requested. Reader, analyser and
 * properties are shared with it without a lock, so they are set before it starts and released only
 * after it is joined.
 */
#include "airext/LogReplayer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <utility>

#include "airext/AneReply.h"
#include "airext/ChooseLogReader.h"
#include "device/base/SafeFileName.h"
#include "device/protocol/RawDataObfuscation.h"
#include "foundation/ZipArchiveReader.h"
#include "medic/ReportLog.h"
#include "platform/ConfinedFolder.h"
#include "platform/Paths.h"

namespace JY_ANE {

namespace log_replayer {

// The text behind the last "." of `name` ("" when none).
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

bool IsJyg(const std::string& name) {
  std::string extension = ExtensionOf(name);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == "jyg";
}

// The folder of `path` up to and including its last "/" ("" when none).
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::unique_ptr<ZipArchiveHandle> OpenImage(const std::vector<uint8_t>& image) {
  if (image.empty()) return nullptr;
  return OpenZip(image.data(), image.size(), kZipMemory, nullptr);
}

// The number of entries and whether every entry can be queried with a name.
bool AllEntriesReadable(ZipArchiveHandle* archive) {
  // Index -1 asks for the archive as a whole; the number of entries comes back in `index`.
  ZipEntry count;
  if (GetZipItem(archive, -1, &count) != kZipOk) return false;
  for (int i = 0; i < count.index; ++i) {
    ZipEntry entry;
    // Emptied first, because the name and not the call's result decides whether the entry could be
    // read.
    entry.name[0] = '\0';
    GetZipItem(archive, i, &entry);
    if (entry.name[0] == '\0') return false;
  }
  return true;
}

// The size is checked before the buffer grows, so a file over the limit costs no memory. A short
// read counts as a failure and leaves `bytes` empty; an empty file succeeds with no bytes.
bool ReadWhole(const std::string& path, std::vector<uint8_t>* bytes) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  bool ok = std::fseek(file, 0, SEEK_END) == 0;
  const long size = ok ? std::ftell(file) : -1;
  ok = ok && size >= 0 && static_cast<uint64_t>(size) <= kMaxReportArchiveBytes &&
       std::fseek(file, 0, SEEK_SET) == 0;
  if (ok) {
    bytes->resize(static_cast<size_t>(size));
    ok = std::fread(bytes->data(), 1, bytes->size(), file) == bytes->size();
  }
  std::fclose(file);
  if (!ok) bytes->clear();
  return ok;
}

}  // namespace log_replayer

using namespace log_replayer;

// A missing, unreadable or empty file gets size 0. A file replaced by one of another length gives
// a different key, so its old extraction is not reused.
ReportArchiveKey MakeReportArchiveKey(const std::string& path) {
  ReportArchiveKey key{path, 0};
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    if (std::fseek(file, 0, SEEK_END) == 0) {
      const long size = std::ftell(file);
      if (size > 0) key.size = static_cast<uint64_t>(size);
    }
    std::fclose(file);
  }
  return key;
}

// Accepts a plain zip, or one that opens after its head has been masked. The plain form has to be
// tried first, since masking changes `image` in place. On success `image` holds the bytes that
// opened, ready for ExtractReportDataArchive; after a failure it may hold masked bytes.
bool OpenReportDataArchive(const std::string& path, std::vector<uint8_t>* image) {
  if (!ReadWhole(path, image)) {
    ReportLogPrintf("[ReplayLogFile] cannot read the package %s (missing, unreadable or over %llu bytes)\n",
                    path.c_str(), static_cast<unsigned long long>(kMaxReportArchiveBytes));
    return false;
  }
  if (std::unique_ptr<ZipArchiveHandle> archive = OpenImage(*image)) {
    const bool readable = AllEntriesReadable(archive.get());
    // Closed before the masking below changes the bytes it was opened on.
    CloseZip(std::move(archive));
    if (readable) return true;
  }
  device::MaskRecordHead(image->data(), image->size());
  std::unique_ptr<ZipArchiveHandle> archive = OpenImage(*image);
  if (!archive) return false;
  const bool readable = AllEntriesReadable(archive.get());
  CloseZip(std::move(archive));
  return readable;
}

std::string MakeReportExtractFolder(const std::string& path, const std::vector<uint8_t>& image) {
  std::string noted;
  if (std::unique_ptr<ZipArchiveHandle> archive = OpenImage(image)) {
    ZipEntry count;
    if (GetZipItem(archive.get(), -1, &count) == kZipOk) {
      for (int i = 0; i < count.index; ++i) {
        ZipEntry entry;
        if (GetZipItem(archive.get(), i, &entry) != kZipOk || !IsJyg(entry.name)) continue;
        std::string name = entry.name;
        // The last ".jyg" entry wins. With "run1.jyg", extracted on 7 March 2025 at 14:05:09, the
        // folder is "run1_25_3_7_14_5_9" beside the archive.
        noted = name.substr(0, name.rfind('.'));
      }
    }
    CloseZip(std::move(archive));
  }
  // The name becomes part of a folder name only when it is one plain, safe piece.
  const std::string prefix = !noted.empty() && device::IsSafeFileNamePiece(noted) ? noted + "_" : "jyrd_";
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%d_%d_%d_%d_%d_%d", local.tm_year + 1900 - 2000, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  const std::string folder = FolderOf(path) + prefix + stamp;
  // Made and opened as every extraction base is: a link in its place is refused.
  if (!platform::ConfinedFolder::Open(folder)) {
    ReportLogPrintf("[ReplayLogFile] cannot make the folder %s (or a link stands in its place)\n",
                    folder.c_str());
    return std::string();
  }
  return folder;
}

// Returns the path of the last ".jyg" entry that unpacked without an error, or "" when there is
// none. `tally` stays untouched when the image does not open as an archive.
std::string ExtractReportDataArchive(const std::string& path, const std::vector<uint8_t>& image,
                                     uint64_t byte_cap, ExtractTally* tally) {
  ExtractTally count;
  std::unique_ptr<ZipArchiveHandle> archive = OpenImage(image);
  if (!archive) return std::string();
  const std::string folder = MakeReportExtractFolder(path, image);
  std::string result;
  if (!folder.empty() && SetZipBaseFolder(archive.get(), folder) == kZipOk) {
    for (int i = 0;; ++i) {
      ZipEntry entry;
      entry.name[0] = '\0';
      GetZipItem(archive.get(), i, &entry);
      if (entry.name[0] == '\0') break;
      // The header's size is an unsigned 32-bit count: 0xC0000000 is 3 GiB, not -1 GiB.
      const uint64_t size = static_cast<uint32_t>(entry.uncompressed_size);
      // Cannot wrap below zero: what is added to `count.bytes` further down is capped at `left`.
      const uint64_t left = byte_cap - count.bytes;
      if (i >= kMaxExtractedEntries || size > left) {
        ++count.skipped;
        // Goes on instead of stopping, as a later, smaller entry may still fit: with 40 bytes
        // left, an entry of 50 is skipped and a following one of 30 is unpacked.
        continue;
      }
      const std::string name = ZipSafeName(entry.name);
      if (name.empty()) continue;
      // The reader itself stops at what is left, should the entry produce more than it
      // declared.
      size_t written = 0;
      const uint32_t unzipped =
          UnzipItem(archive.get(), i, const_cast<char*>(name.c_str()), 0, kZipFileName, &written, left);
      // Charges the larger of the declared and the written size, for failed entries too. With 40
      // left, 10 declared and 25 written, 25 are charged.
      count.bytes += std::min<uint64_t>(std::max<uint64_t>(size, written), left);
      if (unzipped != kZipOk) {
        ++count.failed;
        continue;
      }
      ++count.entries;
      if (IsJyg(name)) result = platform::JoinPath(folder, name);
    }
    if (count.skipped > 0) {
      ReportLogPrintf("[ReplayLogFile] %s: %d entries left out (over %d entries or %llu bytes)\n",
                      path.c_str(), count.skipped, kMaxExtractedEntries,
                      static_cast<unsigned long long>(byte_cap));
    }
  }
  CloseZip(std::move(archive));
  if (tally) *tally = count;
  return result;
}

LogReplayer::LogReplayer() = default;

LogReplayer::~LogReplayer() {
  StopReplay();
  archive_cache_.clear();
}

void LogReplayer::SetEventCallback(DeviceEventCallback callback, void* user_data) {
  sink_.SetEventCallback(callback, user_data);
}

// A cached path counts only while its file can still be opened; otherwise the archive is extracted
// again. A failed extraction is cached as "", which does not open, so the next call tries anew.
std::string LogReplayer::ReportArchiveLog(const std::string& name) {
  const ReportArchiveKey key = MakeReportArchiveKey(name);
  const auto it = archive_cache_.find(key);
  if (it != archive_cache_.end()) {
    if (std::FILE* file = std::fopen(it->second.c_str(), "rb")) {
      std::fclose(file);
      return it->second;
    }
  }
  std::vector<uint8_t> image;
  std::string log;
  if (OpenReportDataArchive(name, &image)) log = ExtractReportDataArchive(name, image);
  ++extractions_;
  archive_cache_[key] = log;
  return log;
}

int LogReplayer::ReplayLogFile(const std::string& name, std::string* base_name,
                               DeviceProperties* properties) {
  // Must come first: a running thread still uses the reader and the analyser replaced below.
  StopReplay();
  LogReaderChoice choice = ChooseLogReader(name);
  if (!choice.reader) return kLogNoExtension;
  const std::string open_name = choice.report_archive ? ReportArchiveLog(name) : name;
  reader_ = std::move(choice.reader);
  const int opened = reader_->Open(open_name, base_name, properties);
  // The reader stays in place after a failed open; the next StopReplay closes it.
  if (opened != kLogOpened) return opened;
  properties_ = *properties;
  log_name_ = *base_name;
  analyser_ = std::make_unique<AxisDataAnalyser>(properties_);
  // The previous thread may have ended just as StopReplay set the event. A request left over from
  // that would end the new replay at its first wait.
  stop_event_.Reset();
  thread_ = std::make_unique<platform::Thread>();
  if (!thread_->Start([this] { ReplayThread(); }, "log-replay")) {
    thread_.reset();
    return kNoThread;
  }
  return kStarted;
}

// The order matters: request the stop, join, and only then close the reader the thread was reading
// from. Does nothing harmful when no replay exists, so it also serves as cleanup after a failed
// start. Not for the replay thread itself, which it joins.
void LogReplayer::StopReplay() {
  if (thread_) {
    if (thread_->IsRunning()) stop_event_.Set();
    thread_->Join();
    thread_.reset();
  }
  if (reader_) {
    reader_->Close();
    reader_.reset();
  }
  analyser_.reset();
}

void LogReplayer::ReplayThread() {
  sink_.SetProperties(properties_);
  LogFrame frame;
  // The wait is both the pause between frames and the check for a stop request.
  while (!stop_event_.Wait(10)) {
    if (reader_->ParseRecord(&frame)) {
      analyser_->AddFrame(frame.LedValues, frame.Levels);
      sink_.RaiseFrameData(log_name_, frame.LedValues, frame.Levels);
      continue;
    }
    // Reached at the end of the log and on a malformed block alike, so the verdict covers the
    // frames added up to there. A requested stop leaves the loop by its condition and raises no
    // verdict.
    const CheckResult result = analyser_->Judge();
    sink_.RaiseEvent(static_cast<int32_t>(AneEventType::kPcbState),
                     {AneStringValue(log_name_), AneIntValue(result.state), AneIntValue(result.side),
                      AneIntValue(result.axis), AneIntValue(result.number)});
    break;
  }
  stop_event_.Reset();
  // Raised however the loop ended, so it is the last event of a replay and follows the verdict if
  // there was one.
  sink_.RaiseEvent(static_cast<int32_t>(AneEventType::kCancelFrame), {AneStringValue(log_name_)});
}

}  // namespace JY_ANE
