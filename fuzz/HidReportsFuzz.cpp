// The HID side's readers on a fresh screen of a chosen frame kind: input reports
// (report 03 streams and descriptions, 06 tables, raw-axis data and replies, 02
// stored data in a chosen transfer state), value words, and descriptions arriving
// between them. Input: [kind][flags][feature byte], then items [tag][length][bytes]:
// tag % 5 = 0 an input report, 1 value words (whole words; not for type 0x07, whose
// value words are axis blocks), 2 a report 02 with the transfer state set to
// (tag >> 2) & 3 first, 3 the raw-axis start (the buffer sized from the geometry of
// the moment), 4 a HID description record: head FF FF and its length, then the bytes
// (zero-padded to the flag byte). Flags: bit 0 bulk-only, bit 1 apply a HID
// description first, bit 2 frame logging.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"

namespace {

std::vector<uint8_t> HidRecord() {
  std::vector<uint8_t> r(48, 0);
  r[0] = r[1] = 0xFF;
  r[2] = 44;
  r[4] = 0x18;  // X length 5400
  r[5] = 0x15;
  r[6] = 0x4C;  // Y length 7500
  r[7] = 0x1D;
  std::memcpy(&r[8], "FUZZ01234567", 12);
  r[20] = 120;  // X LEDs
  r[22] = 70;   // Y LEDs
  r[24] = 9;    // axes
  r[26] = 7;
  r[28] = 20;
  r[30] = 20;
  r[37] = 1;
  r[46] = 0x11;
  return r;
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  if (size < 3) return 0;
  fuzz::QuietSender sender;
  auto screen = fuzz::MakeScreen(data[0], data[1] & 1, data[2], &sender);
  if (data[1] & 2) {
    const auto record = HidRecord();
    (void)screen->ApplyHidDescription(record.data(), record.size());
  }
  screen->SetFrameLogging((data[1] & 4) != 0);
  const bool axis_blocks = (screen->FirmwareWord() >> 8) == 0x07;
  size_t at = 3;
  while (size - at >= 2) {
    const uint8_t tag = data[at];
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    at += 2;
    const std::vector<uint8_t> bytes(data + at, data + at + length);
    at += length;
    switch (tag % 5) {
      case 0:
        screen->OnInputReport(bytes.data(), static_cast<int>(bytes.size()));
        break;
      case 1:
        if (!axis_blocks) {
          std::vector<uint32_t> words(length / 4);
          if (!words.empty()) std::memcpy(words.data(), bytes.data(), words.size() * 4);
          screen->OnValueWords(words.data(), static_cast<int>(words.size() * 4));
        }
        break;
      case 2:
        screen->SetDeviceDataState((tag >> 2) & 3);
        if (!bytes.empty()) {
          std::vector<uint8_t> report = bytes;
          report[0] = 0x02;
          screen->HandleStoredDataReport(report.data(), static_cast<int>(report.size()));
        }
        break;
      case 3:
        (void)screen->StartRawAxisData();
        break;
      default: {
        std::vector<uint8_t> record = {0xFF, 0xFF, 0, 0};
        record.insert(record.end(), bytes.begin(), bytes.end());
        if (record.size() < 47) record.resize(47, 0);
        record[2] = static_cast<uint8_t>(record.size() - 4);
        record[3] = static_cast<uint8_t>((record.size() - 4) >> 8);
        (void)screen->ApplyHidDescription(record.data(), record.size());
        break;
      }
    }
  }
  return 0;
}
