// Stored device data: the .ufd backup file reader (StartDeviceDataTransfer with the
// file present), then a download and an upload driven by report 02 answers from
// the input. Input: [u16 file length, little-endian][file bytes], then items
// [length][bytes] (byte 0 of each becomes 02): the first half of the items answer
// a download the screen starts, the rest an upload of a fixed table. A fresh screen
// of a frame that keeps stored data (a model B frame) per input.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "fuzz/FuzzScreen.h"
#include "fuzz/FuzzSupport.h"

KAVREL_FUZZ_ENTRY {
  if (size < 2) return 0;
  fuzz::QuietSender sender;
  auto screen = fuzz::MakeScreen(0, false, 0x01, &sender);
  screen->MutableProperties().SetSerialText("FUZZ00000001");
  const std::string path = screen->GetDeviceFilePath();
  FUZZ_CHECK(!path.empty());
  size_t file_length = std::min<size_t>(data[0] | size_t{data[1]} << 8, size - 2);
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    FUZZ_CHECK(f != nullptr);
    if (file_length > 0) FUZZ_CHECK(std::fwrite(data + 2, 1, file_length, f) == file_length);
    std::fclose(f);
  }
  screen->StartDeviceDataTransfer();
  FUZZ_CHECK(screen->GetDeviceDataState() == 2);
  FUZZ_CHECK(screen->DeviceDataBlock().size() <= CUsbKVScreen::kDeviceDataBufferSize);
  std::remove(path.c_str());

  std::vector<std::vector<uint8_t>> items;
  for (size_t at = 2 + file_length; size - at >= 1;) {
    const size_t length = std::min<size_t>(data[at], size - at - 1);
    std::vector<uint8_t> report(data + at + 1, data + at + 1 + length);
    if (!report.empty()) report[0] = 0x02;
    items.push_back(std::move(report));
    at += 1 + length;
  }
  const size_t half = items.size() / 2;
  screen->SetDeviceDataState(0);
  screen->StartDeviceDataTransfer();
  for (size_t i = 0; i < half; ++i) {
    screen->HandleStoredDataReport(items[i].data(), static_cast<int>(items[i].size()));
  }
  FUZZ_CHECK(screen->DeviceDataBlock().size() <= CUsbKVScreen::kDeviceDataBufferSize);
  screen->SetDeviceDataState(2);
  const uint8_t table[24] = {3, 1, 2, 2};
  (void)screen->StartDeviceDataUpload(table, sizeof table);
  for (size_t i = half; i < items.size(); ++i) {
    screen->HandleStoredDataReport(items[i].data(), static_cast<int>(items[i].size()));
  }
  std::remove(path.c_str());
  return 0;
}
