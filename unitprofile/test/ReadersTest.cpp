// The readers by hardware type, through the library's functions, on the simulated
// frame (model B) with its program-mode firmware.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/DeviceBackends.h"
#include "platform/FakeDeviceTopology.h"
#include "platform/FakeHid.h"
#include "platform/Text.h"
#include "platform/simframe/SimBackends.h"
#include "platform/simframe/SimFrame.h"
#include "unitprofile/ParamReaders.h"
#include "unitprofile/UnitProfileApi.h"
#include "unitprofile/test/LoaderRig.h"

namespace unitprofile {
namespace unitprofile_readers_test {
namespace {

// Stores x least significant byte first: 555 is 0x022B and becomes 2B 02 00 00. The caller must
// have sized v to at least at + 4.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// A user block with counts x and y naming its table at `table`.
std::vector<uint8_t> Block(int x, int y, uint32_t table, uint8_t first = 0xDD) {
  // The X count sits at 132, the Y count at 136 and the table address at 140, which fills the
  // block to its end. A first byte of 0xDD marks a block the readers accept. The other numbers
  // differ from one another, so a test can tell which field a result came from; 555 at 108 is
  // checked in XCountZero.
  std::vector<uint8_t> b(144, 0);
  b[0] = first;
  Put32(b, 108, 555);
  Put32(b, 112, 666);
  Put32(b, 124, 7);
  Put32(b, 128, 8);
  Put32(b, 132, static_cast<uint32_t>(x));
  Put32(b, 136, static_cast<uint32_t>(y));
  Put32(b, 140, table);
  return b;
}

// n entries whose values are base + i.
std::vector<uint8_t> Table(int n, uint16_t base) {
  // The filler 0x33 is non-zero, so a reader taking the wrong bytes of an entry gives a visibly
  // wrong value. The value occupies bytes 2 and 3, low byte first: with base 300, entry 0 holds 2C
  // 01 and entry 1 holds 2D 01.
  std::vector<uint8_t> t(static_cast<size_t>(n) * 12, 0x33);
  for (int i = 0; i < n; ++i) {
    t[i * 12 + 2] = static_cast<uint8_t>(base + i);
    t[i * 12 + 3] = static_cast<uint8_t>((base + i) >> 8);
  }
  return t;
}

// Runs the library's own functions against a simulated frame. Start must come before any Flash,
// Path or Query, since these use the frame it creates. A test that needs several firmwares calls
// TearDown between them; the framework's later call then finds empty pointers and does no harm.
class ReadersTest : public ::testing::Test {
 protected:
  void Start(const std::string& firmware) {
    simframe::Scene scene;
    std::string error;
    ASSERT_TRUE(simframe::ParseScene("model hid\nfirmware " + firmware + "\n1000 end\n", &scene, &error))
        << error;
    simframe::SimFrameOptions options;
    // The frame is given the fixture's own clock instead of one of its choosing.
    options.pacing = simframe::Pacing::kStepped;
    options.clock = &clock_;
    frame_ = std::make_shared<simframe::SimFrame>(scene, options);
    scope_ = std::make_unique<platform::ScopedDeviceBackends>(simframe::MakeSimBackends(frame_));
    // The library functions create their loaders internally, out of a test's reach, so the key and
    // the short timeouts are supplied through this hook.
    SetLoaderSetupForTesting([](CUnitProfileLoader& l) {
      l.SetKey(test::TestKey());
      l.SetTimeouts(test::ShortTimeouts());
    });
  }
  void TearDown() override {
    // The hook is process-wide and would otherwise carry over into tests that do not use this
    // fixture. The backends are withdrawn before the frame is released.
    SetLoaderSetupForTesting(nullptr);
    scope_.reset();
    frame_.reset();
  }
  // Writes straight into the simulated flash, bypassing the HID protocol, to prepare blocks and
  // tables the next query will read.
  void Flash(uint32_t address, const std::vector<uint8_t>& bytes) {
    frame_->WithFirmware([&](simframe::ProgramFirmware& fw) { fw.WriteFlash(address, bytes); });
  }
  std::wstring Path() const { return frame_->Identity().hid_command; }
  // A record filled with 0x5A, queried by path.
  int Query(DeviceParam* p) {
    // The pattern exposes fields a query left alone: an untouched 32-bit field reads 0x5A5A5A5A
    // and a 16-bit one 0x5A5A. The cast to void* keeps compilers from warning about memset on a
    // class type.
    std::memset(static_cast<void*>(p), 0x5A, sizeof *p);
    return QueryDeviceParamByPath(Path(), p);
  }

  // Declared before the frame that holds a pointer to it, so it is destroyed after the frame.
  platform::FakeClock clock_;
  std::shared_ptr<simframe::SimFrame> frame_;
  std::unique_ptr<platform::ScopedDeviceBackends> scope_;
};

TEST_F(ReadersTest, EachReaderReadsTheFramesBlock) {
  struct Row {
    const char* firmware;
    ParamReader reader;
  } rows[] = {
      {"10.05.03", &ReadParamsSecure},  {"13.01.00", &ReadParamsSecure},
      {"16.01.00", &ReadParamsChecked}, {"22.20.07", &ReadParamsChecked},
      {"17.01.00", &ReadParamsPaced},   {"30.01.00", &ReadParamsPaced},
      {"03.01.0f", &ReadParamsDefault}, {"03.01.10", &ReadParamsDefault},
      {"05.02.00", &ReadParamsDefault},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.firmware);
    Start(row.firmware);
    uint16_t type = 0;
    // The scan stops at the first dot, so "10.05.03" gives 0x10, that is 16 and not 10.
    std::sscanf(row.firmware, "%hx", &type);
    EXPECT_EQ(ReaderFor(static_cast<uint8_t>(type)), row.reader);
    DeviceParam p;
    ASSERT_EQ(Query(&p), 1);
    EXPECT_EQ(p.x_board_count, 2);
    EXPECT_EQ(p.y_board_count, 1);
    EXPECT_EQ(p.x_board[0], 93);
    EXPECT_EQ(p.x_board[1], 92);
    // With an X count of 2 the third slot keeps the fill pattern: slots past the count are not
    // written.
    EXPECT_EQ(p.x_board[2], 0x5A5A5A5A);
    EXPECT_EQ(p.y_board[0], 104);
    EXPECT_EQ(p.x_offset, 12);
    EXPECT_EQ(p.y_offset, 34);
    EXPECT_EQ(p.firmware_word >> 8, type);
    EXPECT_EQ(p.identifier, 0);  // the simulated serial has no unit 13
    EXPECT_EQ(p.reserved, 0x5A5A);
    // Removes this row's frame before the next Start installs another.
    TearDown();
  }
}

// The second argument is the last field of the firmware text, in hexadecimal there: "0f" is 15,
// just below the limit for type 0x03, and "10" is 16, the first value in the list. Type 0x18 is in
// it even at 0.
TEST_F(ReadersTest, ListLDecidesWhereType03Reads) {
  EXPECT_FALSE(InListL(0x03, 15));
  EXPECT_TRUE(InListL(0x03, 16));
  EXPECT_TRUE(InListL(0x18, 0));
  EXPECT_FALSE(InListL(0x29, 0));
  // With minor 15 the block at 0x0800F000 is not read even when one is there.
  Start("03.01.0f");
  // This decoy has counts 1 and 1, while the frame's own block has 2 and 1, so the X count alone
  // tells which block was read.
  Flash(0x0800F000, Block(1, 1, 0x0800F800));
  DeviceParam p;
  ASSERT_EQ(Query(&p), 1);
  EXPECT_EQ(p.x_board_count, 2);  // the frame's block at 0x08003E00
  EXPECT_EQ(p.y_board_count, 1);
}

TEST_F(ReadersTest, SecureTypeFallsBackToTheSecondCopy) {
  Start("10.05.03");
  // A single byte is enough: it overwrites the 0xDD at the start of the block, and the reader
  // turns to the copy at 0x08020800.
  Flash(0x08008000, {0x00});  // the primary copy is not valid
  // The second copy names the frame's original table, which holds 93, 92 and 104. Counts of 1 and
  // 2 split it differently, so X gets 93 and Y gets 92 and 104, proving that the counts came from
  // this copy.
  Flash(0x08020800, Block(1, 2, 0x08008800));
  DeviceParam p;
  ASSERT_EQ(Query(&p), 1);
  EXPECT_EQ(p.x_board_count, 1);
  EXPECT_EQ(p.y_board_count, 2);
  EXPECT_EQ(p.x_board[0], 93);
  EXPECT_EQ(p.y_board[0], 92);
  EXPECT_EQ(p.y_board[1], 104);
}

TEST_F(ReadersTest, ATableBeginningWithFFIsReadAgainWhereTheBlockSays) {
  Start("10.05.03");
  Flash(0x08008000, Block(1, 1, 0x08030000));
  // Two entries of 12 bytes, all FF, stand where the secure reader looks first. The block's own
  // address field points to 0x08030000, and only a second read there can yield 300 and 301.
  Flash(0x08008800, std::vector<uint8_t>(24, 0xFF));
  Flash(0x08030000, Table(2, 300));
  DeviceParam p;
  ASSERT_EQ(Query(&p), 1);
  EXPECT_EQ(p.x_board[0], 300);
  EXPECT_EQ(p.y_board[0], 301);
}

TEST_F(ReadersTest, Type07OrdersItsEntries) {
  Start("07.01.00");
  Flash(0x0800F000, Block(4, 6, 0x0800F800));
  // Values are 100 plus the entry's position in flash, so each result shows where it came from. X
  // takes positions 6, 5, 0, 1 and Y takes 4, 3, 2, 7, 8, 9.
  Flash(0x0800F800, Table(10, 100));
  DeviceParam p;
  ASSERT_EQ(Query(&p), 1);
  EXPECT_EQ(std::vector<int32_t>(p.x_board, p.x_board + 4), (std::vector<int32_t>{106, 105, 100, 101}));
  EXPECT_EQ(std::vector<int32_t>(p.y_board, p.y_board + 6),
            (std::vector<int32_t>{104, 103, 102, 107, 108, 109}));
}

TEST_F(ReadersTest, XCountZero) {
  {  // a default type fails and writes only the ids
    Start("03.01.0f");
    // An X count of 0 makes the query return 0 here, yet the two firmware words are already filled
    // in: "03.01.0f" gives 0x0301 and 0x0f. The counts and boards keep the fill pattern.
    Flash(0x08003E00, Block(0, 3, 0x08004000));
    DeviceParam p;
    EXPECT_EQ(Query(&p), 0);
    EXPECT_EQ(p.firmware_word, 0x0301);
    EXPECT_EQ(p.build_word, 0x0f);
    EXPECT_EQ(p.x_board_count, 0x5A5A5A5A);
    EXPECT_EQ(p.x_board[0], 0x5A5A5A5A);
    TearDown();
  }
  {  // type 0x16 gives one X value from bytes 108-111
    Start("16.01.00");
    // The same zero count succeeds on this type. Block() stored 555 at byte 108, and that value
    // lands in x_board[0] although x_board_count stays 0.
    Flash(0x08008000, Block(0, 1, 0x08008800));
    DeviceParam p;
    ASSERT_EQ(Query(&p), 1);
    EXPECT_EQ(p.x_board_count, 0);
    EXPECT_EQ(p.x_board[0], 555);
    EXPECT_EQ(p.x_board[1], 0x5A5A5A5A);
    EXPECT_EQ(p.y_board_count, 1);
    // Both counts are needed for a table: Y reads as missing entries, 0.
    EXPECT_EQ(p.y_board[0], 0);
  }
}

TEST_F(ReadersTest, ForgedCountsNeverWriteOutsideTheRecords) {
  Start("16.01.00");
  // An X count of 300 is refused before any count is stored, so the caller's record keeps its
  // pattern there; the firmware word is still written.
  Flash(0x08008000, Block(300, 1, 0x08008800));
  DeviceParam p;
  EXPECT_EQ(Query(&p), 0);
  EXPECT_EQ(p.x_board_count, 0x5A5A5A5A);
  EXPECT_EQ(p.firmware_word, 0x1601);

  // 65 entries do not fit the caller's 64 records: nothing written.
  Flash(0x08008000, Block(40, 25, 0x08008800));
  Flash(0x08008800, Table(65, 1));
  CUnitProfileLoader* h = OpenDeviceByPath(Path());
  ASSERT_NE(h, nullptr);
  // Both buffers are pre-filled so that the check after the failed call can show that the block
  // was not copied either.
  std::vector<uint8_t> block(144, 0x5A), records(768, 0x5A);
  EXPECT_EQ(QueryDeviceUserParam(h, block.data(), records.data()), 0);
  EXPECT_EQ(block[0], 0x5A);
  // 64 fit; fewer entries than counted read as zeros.
  Flash(0x08008000, Block(40, 24, 0x08008800));
  // The handle opened earlier sees the block just written, so the query reads the flash again
  // instead of repeating an older answer.
  EXPECT_EQ(QueryDeviceUserParam(h, block.data(), records.data()), 1);
  EXPECT_EQ(block[0], 0xDD);
  EXPECT_EQ(records[2], 1);
  // The table starts at 1, so the last record that fits, index 63 at byte 756, holds 64.
  EXPECT_EQ(records[63 * 12 + 2], 64);
  EXPECT_EQ(CloseDevice(h), 1);
}

TEST_F(ReadersTest, QueryUserParamCopiesBlockAndEntries) {
  Start("22.20.07");
  CUnitProfileLoader* h = OpenDeviceByPath(Path());
  ASSERT_NE(h, nullptr);
  std::vector<uint8_t> block(144, 0), records(768, 0x77);
  ASSERT_EQ(QueryDeviceUserParam(h, block.data(), records.data()), 1);
  // The expected bytes are read directly from the simulated flash, so the comparison does not
  // depend on the reader under test.
  frame_->WithFirmware([&](simframe::ProgramFirmware& fw) {
    EXPECT_EQ(block, fw.ReadFlash(fw.BlockAddress(), 144));
    EXPECT_EQ(std::vector<uint8_t>(records.begin(), records.begin() + 36), fw.ReadFlash(0x0800F800, 36));
  });
  // Two X boards and one Y board make three entries, 36 bytes; the byte after them keeps the fill,
  // so nothing beyond the counted entries is copied.
  EXPECT_EQ(records[36], 0x77);
  EXPECT_EQ(CloseDevice(h), 1);
  EXPECT_EQ(CloseDevice(nullptr), 0);
  EXPECT_EQ(QueryDeviceParam(nullptr, nullptr), 0);
  EXPECT_EQ(QueryDeviceUserParam(nullptr, block.data(), records.data()), 0);
}

TEST_F(ReadersTest, OpenBySerialIsExact) {
  Start("22.20.07");
  CUnitProfileLoader* h = OpenDeviceBySerial(u"KSIMH0000001");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(CloseDevice(h), 1);
  // The three wrong serials differ in letter case, by one extra character and by one missing
  // character, which rules out case-blind and prefix matches in either direction.
  EXPECT_EQ(OpenDeviceBySerial(u"ksimh0000001"), nullptr);
  EXPECT_EQ(OpenDeviceBySerial(u"KSIMH00000011"), nullptr);
  EXPECT_EQ(OpenDeviceBySerial(u"KSIMH000000"), nullptr);
  // The path differs from the simulated command path only in its last part, and that is enough for
  // the open to fail.
  EXPECT_EQ(OpenDeviceByPath(L"hid#vid_7a3c&pid_0001&mi_00&col02#9-1#none"), nullptr);
  EXPECT_EQ(QueryDeviceParamByPath(L"nothing", nullptr), 0);
}

TEST(OpenBySerialTest, ANonEmptyFirstListHidesTheOtherVendors) {
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  // The device belongs to the second vendor. With no first-vendor interface present, the search
  // goes on to it and finds the serial.
  auto other = hid->AddUsb(0x4B6D, 0x6E15, 0, 0, 0x8C, 0xB1, L"2-1");
  other->SetString(3, L"SERIAL000001");
  platform::DeviceBackendSet set;
  set.hid = hid;
  platform::ScopedDeviceBackends scope(set);
  SetLoaderSetupForTesting([](CUnitProfileLoader& l) { l.SetTimeouts(test::ShortTimeouts()); });
  CUnitProfileLoader* h = OpenDeviceBySerial(u"SERIAL000001");
  ASSERT_NE(h, nullptr);
  CloseDevice(h);
  // A frame of the first vendor with another serial: the second list is never made.
  auto first = hid->AddUsb(0x7A3C, 0x0001, 0, 0, 0x8C, 0x01, L"3-1");
  first->SetString(3, L"FIRST0000001");
  EXPECT_EQ(OpenDeviceBySerial(u"SERIAL000001"), nullptr);
  // A first-vendor interface of another usage page does not count.
  hid->Remove(first->Info().path);
  // The usage page is 0x0D instead of 0x8C, so the first list stays empty and the second vendor is
  // searched again.
  hid->AddUsb(0x7A3C, 0x0001, 1, 0, 0x0D, 0x01, L"3-1");
  h = OpenDeviceBySerial(u"SERIAL000001");
  EXPECT_NE(h, nullptr);
  CloseDevice(h);
  // This test does not use the fixture, so it has to clear the process-wide hook itself.
  SetLoaderSetupForTesting(nullptr);
}

TEST(EnumerateTest, DescriptionsAndProductFilter) {
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  hid->AddUsb(0x7A3C, 0x0001, 0, 0, 0x8C, 0x01, L"1-1");
  hid->AddUsb(0x7A3C, 0x0002, 0, 0, 0x8C, 0x02, L"1-2");
  platform::DeviceBackendSet set;
  set.hid = hid;
  platform::ScopedDeviceBackends scope(set);
  // A product or usage of 0 sets no limit, so both devices are listed. Below, product 0x0002 and
  // usage 1 each narrow the list to one.
  auto all = EnumerateHidDevices(0x7A3C, 0, 0);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].description, L"HID-compliant device");
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0x0002, 0).size(), 1u);
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0, 1).size(), 1u);
  EXPECT_TRUE(EnumerateHidDevices(0x4B6D, 0, 0).empty());
  // The interface is added again under its own path with an empty description, and the list must
  // then show the placeholder text instead of an empty one.
  platform::HidInterfaceInfo unnamed = hid->Find(all[0].path)->Info();
  unnamed.description.clear();
  hid->Add(unnamed);
  EXPECT_EQ(EnumerateHidDevices(0x7A3C, 0x0001, 0).at(0).description, L"(Unnamed HID device)");
}

TEST(LoaderLifecycleTest, CloseEndsAWorkerWaitingOnASilentDevice) {
  test::LoaderRig rig("22.20.07");
  // Returning true tells the rig that the report was handled, so its firmware does not see it and
  // no reply is pushed.
  rig.SetScript([](const test::Report&, test::LoaderRig&) { return true; });  // never answers
  Timeouts t = test::ShortTimeouts();
  // The worker may wait 60 seconds for an answer, but the caller gives up after 50 ms. The first
  // query therefore returns 0 with its worker still running, which is the state the close must
  // cope with.
  t.checked_answer_ms = 60000;
  t.operation_ms = 50;
  rig.loader->SetTimeouts(t);
  ASSERT_TRUE(rig.Open());
  DeviceParam p{};
  EXPECT_EQ(QueryDeviceParam(rig.loader.get(), &p), 0);  // the worker runs on
  EXPECT_EQ(QueryDeviceParam(rig.loader.get(), &p), 0);  // refused while it does
  // release() hands the loader over to CloseDevice; if the rig kept its pointer, its destructor
  // would reset the same object again. Without the cancel, joining could take the rest of the 60
  // seconds.
  EXPECT_EQ(CloseDevice(rig.loader.release()), 1);       // cancels and joins it
}

}  // namespace
}  // namespace unitprofile_readers_test
}  // namespace unitprofile

namespace unitprofile {
namespace unitprofile_readers_test {
namespace {

TEST(EnumerateTest, TheMappedPathComesFirstWhenItNamesAPresentInterface) {
  auto hid = std::make_shared<platform::FakeHidEnumerator>();
  auto command = hid->AddUsb(0x7A3C, 0x0001, 0, 2, 0x8C, 0x01, L"1-1");
  // Same vendor as the command interface but usage page 0x0D and usage 4, so the usage filter of 1
  // used below would leave it out. It can enter the list only through the published path.
  auto touch = hid->AddUsb(0x7A3C, 0x0001, 0, 1, 0x0D, 0x04, L"1-1");
  auto other = hid->AddUsb(0x1234, 0x0001, 0, 0, 0x8C, 0x01, L"2-1");
  auto topology = std::make_shared<platform::FakeDeviceTopology>();
  platform::DeviceBackendSet set;
  set.hid = hid;
  set.topology = topology;
  platform::ScopedDeviceBackends scope(set);
  struct Row {
    std::wstring published;
    bool first;
  } rows[] = {
      {touch->Info().path, true},   // any present interface of the ids, even one that is not a command interface
      {other->Info().path, false},  // another vendor's interface
      {L"/etc/passwd", false},      // no interface at all
  };
  for (const Row& row : rows) {
    // The published path is UTF-8 while interface paths are wide strings, hence the conversion.
    // Each row overwrites the previous row's entry under the same name.
    topology->SetPublishedPath("USBFileMapvid_7a3cpid_0000", platform::PublishedPathStatus::kFound,
                               platform::WideToUtf8(row.published));
    const auto list = EnumerateHidDevices(0x7A3C, 0, 1);
    // An accepted path is put in front of the normal result, giving two entries, touch and then
    // command. A rejected one leaves the command interface alone, so it is the last entry in
    // either case.
    ASSERT_EQ(list.size(), row.first ? 2u : 1u);
    EXPECT_EQ(list.back().path, command->Info().path);
    if (row.first) {
      EXPECT_EQ(list[0].path, row.published);
      EXPECT_EQ(list[0].description, L"USB File Map");
    }
  }
}

}  // namespace
}  // namespace unitprofile_readers_test
}  // namespace unitprofile
