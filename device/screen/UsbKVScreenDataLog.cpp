// The screen's report files, USB data log and error-signal records.
#include <algorithm>
#include <vector>

#include "device/base/SafeFileName.h"
#include "device/light/ShadowExtraction.h"
#include "device/screen/BulkDataChannel.h"
#include "device/screen/UsbKVScreen.h"
#include "foundation/DeviceReport.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Clock.h"
#include "platform/Text.h"

// Routes text reports to files named after their source, and writes USB traffic records and
// error-signal files for the screen. StartUsbDataLog opens the log with a header taken from the
// current properties and then adds the level table as a kind 3 record. Later records come through
// WriteUsbDataRecord or LogSegmentRecords, which both drop kinds that the current frame_logging_
// level does not write. Error-signal files bypass that log and carry their own copy of the
// properties.
void CUsbKVScreen::SetDefaultReportSinks() {
  common_report_ = [](const std::string& text) { foundation::AppendReportLine("common", text); };
  // The serial is read on each call, so a description that arrives later changes the file name.
  // The lambda holds this and must not outlive the screen.
  frame_report_ = [this](const std::string& text) {
    const std::string name = device::SafeFileNamePiece(properties_.SerialText());
    if (name.empty()) {
      // exchange returns the old value, so only the first refused report is logged.
      if (!unsafe_serial_logged_.exchange(true)) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("frame serial is not a safe file name; no frame report\n");
      }
      return;
    }
    foundation::AppendReportLine(name, text);
  };
}

void CUsbKVScreen::LogUsbData(int kind, const uint8_t* data, size_t length) {
  // The length goes on as an int; a larger value would not survive the cast.
  if (length > 0x7FFFFFFF) return;
  WriteUsbDataRecord(data, static_cast<int>(length), kind);
}

bool CUsbKVScreen::StartUsbDataLog(const std::wstring& path) {
  device::LockUnlessHeld output(output_mutex_);  // the properties and the level table
  device::UsbDataLogHeader header;
  header.firmware_word = FirmwareWord();
  header.build_word = BuildWord();
  header.hardware_word = HardwareWord();
  header.bulk_only = bulk_only_;
  WriteDeviceProperties(properties_, header.properties.data());
  std::copy(FeatureBytes().begin(), FeatureBytes().end(), header.features.begin());
  if (!usb_data_log_->Open(platform::WideToUtf8(path), header)) return false;
  // Outside the log mutex: the current level table, as many bytes as the channel samples.
  std::vector<uint8_t>& table = lights_.Current();
  // Zero without a channel, and never more than the table holds, so the record cannot read past
  // its end.
  const size_t count = std::min(channel_ ? channel_->SampleCount() : 0, table.size());
  WriteUsbDataRecord(table.data(), static_cast<int>(count), 3);
  // Runs after the record is written, so the log holds the table as it stood before this call.
  ApplyMaxLight(table);
  return true;
}

void CUsbKVScreen::LogSegmentRecords(const AxisScanBlock* blocks, int count) {
  if (!device::UsbDataKindWritten(4, frame_logging_.load()) || !usb_data_log_->IsOpen()) return;
  // Without blocks an empty record with count 0 is still written.
  if (blocks == nullptr || count < 0) count = 0;
  // Each block: its first 4 bytes, kind, slope, run count and the runs, then each of
  // its two edge lists as a count and the entries. The length field counts blocks.
  std::vector<uint8_t> bytes;
  // Low byte first: 0x1234 is stored as 34 12. put32 builds on this and sends the low half first.
  auto put16 = [&bytes](uint32_t v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  };
  auto put32 = [&put16](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  for (int b = 0; b < count; ++b) {
    const AxisScanBlock& block = blocks[b];
    // A block without runs or edge entries takes 16 bytes: 4 here, 4 for the kind, 2 each for
    // slope and run count, and 2 for each list count. Every run adds 8.
    bytes.insert(bytes.end(), {block.block_index, block.axis_tag, 0, 0});
    put32(static_cast<uint32_t>(block.kind));
    put16(static_cast<uint16_t>(block.slope));
    // Capped at the array size, so a count beyond it cannot read past the runs.
    const int runs = std::min<int>(block.run_count, kAxisScanMaxRuns);
    put16(static_cast<uint32_t>(runs));
    for (int r = 0; r < runs; ++r) {
      put16(block.runs[r].start);
      put16(static_cast<uint16_t>(block.runs[r].length));
      put32(static_cast<uint32_t>(block.runs[r].flag));
    }
    for (int list = 0; list < 2; ++list) {
      const int entries = std::min(RingListCount(block, list), kRingListEntries);
      put16(static_cast<uint32_t>(entries));
      for (int e = 0; e < entries; ++e) {
        for (const int16_t v : RingListEntry(block, list, e)) put16(static_cast<uint16_t>(v));
      }
    }
  }
  const uint32_t time = IsNotHw03to08() ? device_frame_counter_.load() : platform::NowMs();
  // Blocks vary in size, so a reader has to walk the run and entry counts to find the next block.
  usb_data_log_->Write(time, 4, static_cast<uint32_t>(count), bytes.data(), bytes.size());
}

void CUsbKVScreen::WriteUsbDataRecord(const uint8_t* data, int length, int kind) {
  // A negative length would become a huge size_t in the call below.
  if (length < 0 || kind < 0) return;
  if (!device::UsbDataKindWritten(static_cast<uint32_t>(kind), frame_logging_.load())) return;
  // The time is either the frame's own counter or the host's millisecond clock, depending on the
  // hardware; the two are not comparable between logs.
  const uint32_t time = IsNotHw03to08() ? device_frame_counter_.load() : platform::NowMs();
  usb_data_log_->Write(time, static_cast<uint32_t>(kind), data, static_cast<size_t>(length));
}

bool CUsbKVScreen::StopUsbDataLog() {
  usb_data_log_->Close();
  return true;
}

// CheckBoardSignal calls this with after_reset false just before it resets the signal processor,
// and with true at the end of the next window of frames. False comes back for a negative length,
// an empty path or a failed write.
bool CUsbKVScreen::WriteErrorSignalRecord(const uint8_t* frame, int length, bool after_reset) {
  if (length < 0) return false;
  const std::string path = device::MakeErrorSignalPath(properties_.SerialText());
  if (path.empty()) return false;
  std::array<uint8_t, 46> props{};
  WriteDeviceProperties(properties_, props.data());
  return device::WriteErrorSignalFile(path, props, frame, static_cast<size_t>(length), after_reset);
}
