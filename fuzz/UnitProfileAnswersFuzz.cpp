// The device parameter library's readers of frame answers: input reports through
// the dump collector, and a scripted frame (strings 3 and 4 and every answer from
// the input) through the queries' dumps and secure reads and their copies into
// DeviceParam, the user block and the 64 board records.
//
// Input: [flags][units u16][bytes u16][release u16][n3][n3 x u16 string 3]
//        [n4][n4 x u16 string 4], then items [length][bytes] (at most 64 bytes each):
// the items are fed to a transfer of `units` units in `bytes` bytes, then answer the
// scripted frame's commands in order (one item per command, none when used up):
// the queries', then those of a SaveDeviceUserParam of the block the query gave
// (its unit writes, block sets, backup and verifying reads). Every unit written must
// lie in the parameter windows.
#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "platform/DeviceBackends.h"
#include "platform/FakeHid.h"
#include "unitprofile/ParamWriters.h"
#include "unitprofile/UnitProfileApi.h"

namespace {

struct AnswerReader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t U8() { return at < size ? data[at++] : 0; }
  uint16_t U16() {
    const uint16_t lo = U8();
    return static_cast<uint16_t>(lo | U8() << 8);
  }
  std::wstring Text() {
    const size_t n = U8();
    std::wstring s;
    for (size_t i = 0; i < n && at < size; ++i) s.push_back(static_cast<wchar_t>(U16()));
    return s;
  }
};

}  // namespace

KAVREL_FUZZ_ENTRY {
  AnswerReader in{data, size};
  const uint8_t flags = in.U8();
  const uint32_t units = in.U16() % 0x4000;
  const size_t bytes = in.U16() % 0x4000;
  const uint16_t release = in.U16();
  const std::wstring string3 = in.Text();
  const std::wstring string4 = in.Text();
  std::vector<std::vector<uint8_t>> items;
  while (in.at < size) {
    const size_t wanted = in.U8() % 65;  // read before the room that is left
    const size_t n = std::min<size_t>(wanted, size - in.at);
    items.emplace_back(data + in.at, data + in.at + n);
    in.at += n;
  }

  {  // The collector on its own.
    unitprofile::CHidLoader loader;
    loader.PrepareTransferForTesting(units, bytes);
    for (const auto& item : items) {
      if (!item.empty()) loader.OnInputReport(item.data(), item.size());
      if (loader.LastReport()[0] == 0x02 && (flags & 1)) loader.PrepareTransferForTesting(units, bytes);
    }
    FUZZ_CHECK(loader.TransferBuffer().size() == bytes);
  }

  // A scripted frame answering the queries.
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  auto frame = hid->AddUsb(0x7A3C, 0x0001, 0, 2, 0x8C, 0x01, L"1-1", release);
  frame->SetString(3, string3);
  frame->SetString(4, string4);
  auto next = std::make_shared<size_t>(0);
  frame->SetWriteHandler([frame_ptr = frame.get(), &items, next](const std::vector<uint8_t>&) {
    if (*next < items.size() && !items[*next].empty()) frame_ptr->PushInputReport(items[*next]);
    ++*next;
    return 0u;
  });
  platform::DeviceBackendSet set;
  set.hid = hid;
  platform::ScopedDeviceBackends scope(set);
  unitprofile::SetLoaderSetupForTesting([](unitprofile::CUnitProfileLoader& l) {
    unitprofile::DeviceKey key{};
    key[0] = 1;
    l.SetKey(key);
    unitprofile::Timeouts t;
    t.operation_ms = 20000;
    t.send_ms = 10;
    t.pause_ms = 0;
    t.answer_ms = t.checked_answer_ms = t.secure_answer_ms = 2;
    t.write_long_ms = t.write_short_ms = t.unit_answer_ms = t.stream_answer_ms = 2;
    t.stream_send_ms = 10;
    l.SetTimeouts(t);
  });
  unitprofile::CUnitProfileLoader* handle = unitprofile::OpenDeviceByPath(frame->Info().path);
  FUZZ_CHECK(handle != nullptr);
  DeviceParam param;
  unitprofile::QueryDeviceParam(handle, &param);
  FUZZ_CHECK(param.x_board_count >= 0 && param.x_board_count <= 256);
  std::vector<uint8_t> block(144), records(768 + 16, 0xA5);
  unitprofile::QueryDeviceUserParam(handle, block.data(), records.data());
  for (size_t i = 768; i < records.size(); ++i) FUZZ_CHECK(records[i] == 0xA5);

  // The block as the frame gave it, saved; the caller's array holds as many entries
  // as the largest window takes.
  records.resize(0x4000, 0x5C);
  const size_t written_before = frame->Written().size();
  const int saved = unitprofile::SaveDeviceUserParam(handle, block.data(), records.data());
  FUZZ_CHECK(saved == 0 || saved == 1);
  const std::vector<std::vector<uint8_t>> written = frame->Written();
  for (size_t i = written_before; i < written.size(); ++i) {
    const std::vector<uint8_t>& r = written[i];
    if (r.size() < 16 || r[0] != 0x10 || r[1] != 0x03) continue;
    const uint32_t length = r[8] | r[9] << 8 | r[10] << 16 | static_cast<uint32_t>(r[11]) << 24;
    if (length != 48) continue;  // a block set's start
    const uint32_t at = r[4] | r[5] << 8 | r[6] << 16 | static_cast<uint32_t>(r[7]) << 24;
    FUZZ_CHECK(unitprofile::InParameterWindows(at, 48, 1024));
  }
  FUZZ_CHECK(unitprofile::CloseDevice(handle) == 1);
  unitprofile::SetLoaderSetupForTesting(nullptr);
  frame->SetWriteHandler(nullptr);
  return 0;
}
