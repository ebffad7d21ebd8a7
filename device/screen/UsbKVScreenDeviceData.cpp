// Stored device data: the frame's flash block, its backup file and the chunked
// download and upload exchanges (report 02 answers, 10 02 / 10 03 / 10 04 / 10 07).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/base/ByteReader.h"
#include "device/base/SafeFileName.h"
#include "device/protocol/ForceTableSet.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Paths.h"

namespace {

// Keeps the frame's stored data block in dd_buffer_, filled from a backup file or by a chunked
// download, and uploads it again with a new pressure table. The state runs from 0 (not started)
// through 1 (loading) to 2 (settled), with 3 during an upload. The start methods send the first
// command, and HandleStoredDataReport answers each report with the next one. dd_done_ and
// dd_remaining_ hold the position under device_data_mutex_, which has to be recursive because
// methods holding it call others that lock it. The buffer starts with a four-byte length that does
// not count itself.
constexpr int64_t kBufferSize = static_cast<int64_t>(CUsbKVScreen::kDeviceDataBufferSize);
// Records start here, each a type byte, a four-byte length and the payload, so 5 + n bytes.
constexpr int kRecordStart = 20;
// With the four bytes ahead of the data, a full chunk makes a report of 64 bytes.
constexpr int kDataReadChunk = 60;
constexpr int kUploadChunk = 48;

void LogDataError(const char* text) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("%s\n", text);
}

// Closes the file on every way out of a scope. unique_ptr skips the deleter for a null pointer, so
// a failed fopen never reaches fclose.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The byte of the block whose bit 1 a new pressure table clears.
constexpr size_t kNewTableFlagByte = 19;
constexpr uint8_t kNewTableFlagBit = 0x02;

// The backup file: one byte of value 1, then the length word and the block. False
// when the file cannot be opened or any write, the flush or the close falls short.
bool WriteDeviceDataFile(const std::string& path, const uint8_t* block, size_t length) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const uint8_t one = 1;
  bool ok = std::fwrite(&one, 1, 1, f) == 1 && std::fwrite(block, 1, length, f) == length;
  // The call stands before ok so that it runs even after a failed write; the same holds for the
  // close.
  ok = std::fflush(f) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  return ok;
}

}  // namespace

int CUsbKVScreen::GetDeviceDataState() const {
  // Waits for a step in progress, so another thread asking here does not see the brief state 1 of
  // a file load.
  std::lock_guard lock(device_data_mutex_);
  return device_data_state_.load();
}

void CUsbKVScreen::SetDeviceDataState(int state) {
  std::lock_guard lock(device_data_mutex_);
  device_data_state_.store(state);
}

std::string CUsbKVScreen::GetDeviceFilePath() {
  const std::string name = device::SafeFileNamePiece(properties_.SerialText());
  // Callers take an empty path to mean that there is no backup file.
  if (name.empty()) return {};
  const std::string folder = platform::JoinPath(platform::DataDir(), "Reserved");
  platform::MakeDirectories(folder);
  return platform::JoinPath(folder, name + ".ufd");
}

bool CUsbKVScreen::HasDeviceFile() {
  const std::string path = GetDeviceFilePath();
  if (!path.empty() && File(std::fopen(path.c_str(), "rb"))) return true;
  // Without a file, bits 0 and 1 of the first feature byte must both be set.
  return SupportsStoredDeviceData() && (FeatureBytes()[0] & 3) == 3;
}

int CUsbKVScreen::QueueDeviceDataRead(uint32_t base, int count) {
  const int n = std::clamp(count, 0, kDataReadChunk);
  // Offset k of the buffer lies at kDeviceDataBase + 4 + k on the frame. The upload uses the same
  // mapping, so both must change together.
  SendCommand(device::MakeDeviceDataRead(static_cast<uint8_t>(n), base + 4));
  return n;
}

void CUsbKVScreen::StartDeviceDataTransfer() {
  if (sender_ == nullptr || !sender_->IsHidOpen() || !SupportsStoredDeviceData()) return;
  std::lock_guard lock(device_data_mutex_);
  if (dd_buffer_.size() != kDeviceDataBufferSize) dd_buffer_.assign(kDeviceDataBufferSize, 0);
  const std::string path = GetDeviceFilePath();
  File file(path.empty() ? nullptr : std::fopen(path.c_str(), "rb"));
  // A backup file goes before the frame's own data. It is written ahead of an upload and removed
  // on success, so one that is still there belongs to an upload not confirmed.
  if (file) {
    device_data_state_.store(1);
    uint8_t head[5];
    if (std::fread(head, 1, 5, file.get()) == 5 && head[0] == 1) {
      const int64_t length = device::Le32(head + 1);
      // The length is held in 64 bits, so adding the four bytes of the length word cannot
      // overflow.
      if (length + 4 > kBufferSize) {
        LogDataError("stored device data file holds a block larger than the buffer; ignored");
      } else {
        std::memcpy(dd_buffer_.data(), head + 1, 4);
        if (std::fread(dd_buffer_.data() + 4, 1, static_cast<size_t>(length), file.get()) ==
            static_cast<size_t>(length)) {
          dd_remaining_ = 0;
          dd_done_ = length + 4;
          ApplyDeviceData();
        } else {
          LogDataError("stored device data file is shorter than its length word; ignored");
        }
      }
    }
    // Also reached when the file was unusable; no download is started in its place.
    device_data_state_.store(2);
    return;
  }
  // A download starts only from state 0, so repeated property updates do not restart one that is
  // running or has ended.
  if (device_data_state_.load() != 0) return;
  dd_done_ = 0;
  dd_remaining_ = 0;
  // Asks for the length word alone; its answer tells how much is to follow.
  QueueDeviceDataRead(device::kDeviceDataBase, 4);
  dd_expected_ = 4;
  device_data_state_.store(1);
}

void CUsbKVScreen::HandleStoredDataReport(const uint8_t* report, int length) {
  if (report == nullptr || length < 2) return;
  std::lock_guard lock(device_data_mutex_);
  const int state = device_data_state_.load();
  if (state == 1) {
    if (report[1] != 0) return;
    if (length < 4 || report[2] != 1) {
      device_data_state_.store(2);
      return;
    }
    const int n = report[3];
    // The chunk must be the size asked for, lie within the report and fit the buffer. The first
    // one also needs four bytes to hold the length word.
    if (n != dd_expected_ || n > kDataReadChunk || 4 + n > length || dd_done_ + n > kBufferSize ||
        (dd_done_ == 0 && n < 4)) {
      LogDataError("frame sent a stored data chunk of the wrong length; download ended");
      device_data_state_.store(2);
      return;
    }
    if (dd_done_ == 0) {
      // n is added because it is taken off again below: a length of 100 with n = 4 gives 104, then
      // 100 still to come.
      dd_remaining_ = static_cast<int64_t>(device::Le32(report + 4)) + n;
      if (dd_remaining_ > kBufferSize) {
        LogDataError("frame reports a stored data block larger than the buffer; download ended");
        device_data_state_.store(2);
        return;
      }
    }
    std::memcpy(dd_buffer_.data() + dd_done_, report + 4, static_cast<size_t>(n));
    dd_done_ += n;
    dd_remaining_ -= n;
    if (dd_remaining_ <= 0) {
      ApplyDeviceData();
      return;
    }
    // 100 bytes left are fetched as 60 and then 40, which ends with dd_done_ at 104.
    dd_expected_ = std::min<int64_t>(dd_remaining_, kDataReadChunk);
    QueueDeviceDataRead(device::kDeviceDataBase + static_cast<uint32_t>(dd_done_),
                        static_cast<int>(dd_expected_));
    return;
  }
  if (state != 3) return;
  switch (report[1]) {
    case 0x03: {
      // Answer 03 confirms the previous chunk. The first one follows the start command, when
      // dd_expected_ is 0, so sending begins at offset 0. A block of 120 bytes goes out as 48, 48
      // and 24, and the next 03 triggers the end command.
      dd_remaining_ -= dd_expected_;
      dd_done_ += dd_expected_;
      if (dd_remaining_ > 0) {
        const int64_t c = std::min<int64_t>(dd_remaining_, kUploadChunk);
        dd_expected_ = c;
        if (dd_done_ + c > kBufferSize) {
          FinishDeviceDataUpload(false);
          return;
        }
        const std::span<const uint8_t> chunk(dd_buffer_.data() + dd_done_, static_cast<size_t>(c));
        const auto command = device::MakeDeviceDataChunk(
            device::kDeviceDataBase + 4 + static_cast<uint32_t>(dd_done_), chunk);
        if (SendCommand(command) != 0) FinishDeviceDataUpload(false);
      } else {
        dd_done_ += dd_remaining_;
        dd_remaining_ = 0;
        if (SendCommand(device::MakeDeviceDataUploadEnd()) != 0) FinishDeviceDataUpload(false);
      }
      return;
    }
    case 0x04:
      FinishDeviceDataUpload(false);
      return;
    case 0x05:
      FinishDeviceDataUpload(true);
      return;
    default:
      return;
  }
}

void CUsbKVScreen::ApplyDeviceData() {
  std::lock_guard lock(device_data_mutex_);
  // Settled before the parsing, so a block without a usable table also ends the load.
  device_data_state_.store(2);
  if (FeatureBytes()[0] & 1) {
    int64_t offset = kRecordStart;
    while (offset + 5 <= dd_done_) {
      const uint8_t type = dd_buffer_[static_cast<size_t>(offset)];
      const int64_t n = device::Le32(&dd_buffer_[static_cast<size_t>(offset) + 1]);
      // The length comes from the block, so it is checked before the payload is touched.
      if (offset + 5 + n > dd_done_) break;  // a record past the data held
      if (type == 1) {
        dd_record_offset_ = offset;
        dd_record_length_ = n;
        ForceTableSet table;
        if (ParseForceTableBlock(&dd_buffer_[static_cast<size_t>(offset) + 5], static_cast<size_t>(n),
                                 &table)) {
          // Only the first type 1 record is tried; if it does not parse, no table is loaded and
          // the search still ends.
          LoadForceTable(table);
        }
        break;
      }
      offset += 5 + n;
    }
  }
  // Handed on whole, length word included, whether or not a table was found.
  OnDeviceRecord(dd_buffer_.data(), static_cast<int>(dd_done_));
}

bool CUsbKVScreen::StartDeviceDataUpload(const uint8_t* table, int length) {
  if (table == nullptr || length < 0) return false;
  std::lock_guard lock(device_data_mutex_);
  const int state = device_data_state_.load();
  // Refused while a load or upload is running, and when the block held does not even reach the
  // first record.
  if (state == 1 || state == 3 || dd_done_ < kRecordStart || dd_buffer_.size() != kDeviceDataBufferSize) {
    return false;
  }
  // Find the type-1 record; a block without one gets it appended.
  int64_t offset = kRecordStart, old_n = -1;
  while (offset + 5 <= dd_done_) {
    const int64_t n = device::Le32(&dd_buffer_[static_cast<size_t>(offset) + 1]);
    if (offset + 5 + n > dd_done_) break;
    if (dd_buffer_[static_cast<size_t>(offset)] == 1) {
      old_n = n;
      break;
    }
    offset += 5 + n;
  }
  // Without a type 1 record the new one goes at the end, with an old size of 0.
  if (old_n < 0) offset = dd_done_;
  const int64_t old_size = old_n < 0 ? 0 : 5 + old_n;
  // A block of 200 bytes whose old table has 50 bytes becomes 200 - 55 + 5 + 80 = 230 with a new
  // table of 80.
  const int64_t new_done = dd_done_ - old_size + 5 + length;
  if (new_done > kBufferSize) {
    LogDataError("new pressure table does not fit the stored data block; upload refused");
    return false;
  }
  uint8_t* b = dd_buffer_.data();
  b[kNewTableFlagByte] &= static_cast<uint8_t>(~kNewTableFlagBit);
  // The records behind the old table move first, since the new one may overwrite their place.
  // Source and target can overlap, which memmove allows.
  std::memmove(b + offset + 5 + length, b + offset + old_size,
               static_cast<size_t>(dd_done_ - offset - old_size));
  b[offset] = 1;
  device::PutLe32(b + offset + 1, static_cast<uint32_t>(length));
  std::memcpy(b + offset + 5, table, static_cast<size_t>(length));
  dd_done_ = new_done;
  // The length word leaves itself out: 230 bytes held are stated as 226.
  device::PutLe32(b, static_cast<uint32_t>(dd_done_ - 4));
  dd_record_offset_ = offset;
  dd_record_length_ = length;
  const std::string path = GetDeviceFilePath();
  if (!path.empty()) {
    // Written before the first command goes out, so an upload that breaks off can be loaded from
    // the file by a later StartDeviceDataTransfer.
    if (!WriteDeviceDataFile(path, b, static_cast<size_t>(dd_done_))) {
      LogDataError("cannot write the stored device data file; deleted, the upload goes on");
      std::remove(path.c_str());
    }
  }
  dd_remaining_ += dd_done_;
  // Nothing has been sent yet, so the first 03 answer must confirm zero bytes.
  dd_expected_ = 0;
  dd_done_ = 0;
  SendCommand(device::MakeDeviceDataUploadStart());
  // The mutex is still held, so an answer handled on another thread waits and finds state 3.
  device_data_state_.store(3);
  return true;
}

void CUsbKVScreen::FinishDeviceDataUpload(bool success) {
  std::lock_guard lock(device_data_mutex_);
  device_data_state_.store(2);
  dd_remaining_ += dd_done_;
  dd_done_ = 0;
  if (success) {
    const std::string path = GetDeviceFilePath();
    // The frame has confirmed the block, so the backup is no longer needed; after a failure it
    // stays.
    if (!path.empty()) std::remove(path.c_str());
  }
  OnDeviceFileRemoved(success ? 1 : 0);
}

std::vector<uint8_t> CUsbKVScreen::DeviceDataBlock() const {
  std::lock_guard lock(device_data_mutex_);
  // During an upload dd_done_ is the send position and not the size of the block, so nothing is
  // returned.
  if (dd_buffer_.empty() || device_data_state_.load() == 3) return {};
  return std::vector<uint8_t>(dd_buffer_.begin(), dd_buffer_.begin() + std::min<int64_t>(dd_done_, kBufferSize));
}

int64_t CUsbKVScreen::DeviceDataByteCount() const {
  std::lock_guard lock(device_data_mutex_);
  // Counts the bytes received during a download and the bytes confirmed during an upload.
  return dd_done_;
}

bool CUsbKVScreen::CommandSideOpen() const { return sender_ != nullptr && sender_->IsHidOpen(); }
