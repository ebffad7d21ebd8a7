/*
 * Drives the HID loader against a simulated frame and checks both the bytes it sends and the texts
 * and codes it posts. A test builds a LoaderRig, sets up its strings, flash, key or misbehaviour,
 * opens the loader and runs one transfer. What was written to the interface then shows which steps
 * were reached. Scripts can answer a report in the frame's place, and some tests feed input
 * reports straight to the loader with no transfer running.
 */
#include "unitprofile/HidLoader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/Clock.h"
#include "unitprofile/test/LoaderRig.h"

namespace unitprofile {
namespace unitprofile_hid_loader_test {
namespace {

using test::LoaderRig;
using test::Report;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

std::vector<uint8_t> ReadHexFile(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name);
  std::vector<uint8_t> out;
  std::string line;
  while (std::getline(in, line)) {
    // Cuts a comment off the line. Without a '#', find returns npos and substr keeps the whole
    // line.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) out.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
  }
  return out;
}

TEST(HidLoaderTest, VersionWordFromReleaseNumberOrString4) {
  // The rows cover both sides of the 0x200 limit. 0x0150 is taken as the version itself, 0x0200
  // already needs string 4, and a missing string leaves both numbers 0.
  struct Row {
    uint16_t release;
    const wchar_t* string4;  // null: none
    uint16_t version, minor;
  } rows[] = {
      {0x0150, nullptr, 0x0150, 0},
      {0x0200, L"16.2A.05", 0x162A, 5},
      {0x0300, L"10.05.03", 0x1005, 3},
      {0x0300, nullptr, 0, 0},
  };
  for (const Row& row : rows) {
    LoaderRig rig("22.20.07", 0x7A3C, row.release);
    // The strings must be in place before Open, which reads them once.
    if (row.string4) rig.iface->SetString(4, row.string4);
    else rig.iface->RemoveString(4);
    ASSERT_TRUE(rig.Open());
    EXPECT_EQ(rig.loader->VersionWord(), row.version) << std::hex << row.release;
    EXPECT_EQ(rig.loader->MinorNumber(), row.minor);
  }
}

TEST(HidLoaderTest, OpenFailsForAMissingPath) {
  LoaderRig rig;
  EXPECT_NE(rig.loader->Open(L"hid#vid_7a3c&pid_0001&mi_00#9-9#nothing"), 0u);
  EXPECT_FALSE(rig.loader->IsOpen());
}

TEST(HidLoaderTest, WorkModeLettersAndTheirTexts) {
  // The letter is the low byte of unit 14 in string 4. In 0x0150 the low byte is 0x50, 'P', and
  // the high byte is what makes the frame count as high density. Letters without a text of their
  // own, such as 'F' and 'M', are still returned as they are.
  struct Row {
    wchar_t unit14;
    uint8_t letter;
    bool high_density;
    const char* text;
  } rows[] = {
      {L'C', 'C', false, "Touch screen firmware crashed!"},
      {L'D', 'D', false, "Work under debug mode!"},
      {L'E', 'E', false, "Touch screen firmware upadte error!"},
      {L'K', 'K', false, "Touch screen work OK!"},
      {L'L', 'L', false, "Work under lock mode!"},
      {0x0150, 'P', true, "Work under program mode!"},
      {L'T', 'T', false, "Touch screen firmware not Installed!"},
      {L'F', 'F', false, "Work mode unknown!"},
      {L'M', 'M', false, "Work mode unknown!"},
  };
  for (const Row& row : rows) {
    LoaderRig rig;
    ASSERT_TRUE(rig.Open());
    std::wstring s4 = L"22.20.07";
    // Pads with zeros to 14 units so that the pushed character becomes unit 14, counted from 0.
    s4.resize(14, L'\0');
    s4.push_back(row.unit14);
    // Set after Open, so the test also shows that the query reads the string anew.
    rig.iface->SetString(4, s4);
    EXPECT_EQ(rig.loader->QueryWorkMode(), row.letter);
    EXPECT_EQ(rig.loader->HighDensity(), row.high_density);
    EXPECT_EQ(rig.Texts().back(), row.text);
  }
  LoaderRig rig;
  ASSERT_TRUE(rig.Open());
  rig.iface->SetString(4, L"22.20.07");  // too short for unit 14
  EXPECT_EQ(rig.loader->QueryWorkMode(), 0);
  EXPECT_EQ(rig.Texts().back(), "Work mode unknown!");
  // A loader that was never opened answers 'U' and not 0, so a caller can tell it from an
  // unreadable mode.
  CHidLoader closed;
  EXPECT_EQ(closed.QueryWorkMode(), 'U');
}

TEST(HidLoaderTest, CommandReportsByteExact) {
  const auto enter = CHidLoader::ProgramModeRequest(5);
  const auto leave = CHidLoader::LeaveRequest(5);
  // The same seed gives the same filler for both requests. A byte is drawn for positions 0 to 2 as
  // well, although the command covers them; skipping those draws would shift the rest of the
  // comparison.
  CRandom filler(5);
  for (size_t i = 0; i < 64; ++i) {
    const uint8_t f = filler.NextByte();
    if (i < 3) continue;
    EXPECT_EQ(enter[i], f) << i;
    EXPECT_EQ(leave[i], f) << i;
  }
  EXPECT_EQ(Report(enter.begin(), enter.begin() + 3), (Report{0x10, 0x01, 0x01}));
  EXPECT_EQ(Report(leave.begin(), leave.begin() + 3), (Report{0x10, 0x01, 0x00}));

  const auto key = CHidLoader::KeyReport(test::TestKey());
  // Two command bytes, the 32 key bytes (the test key counts from 0 to 31) and 30 zeros make up
  // the 64.
  Report expected{0x10, 0x06};
  for (int i = 0; i < 32; ++i) expected.push_back(static_cast<uint8_t>(i));
  expected.resize(64, 0);
  EXPECT_EQ(Report(key.begin(), key.end()), expected);

  // The kind and the sequence number follow the command, and the rest is 0xFF, not zero as in the
  // key report.
  const auto dump = CHidLoader::DumpRequest(1, 7);
  Report d(64, 0xFF);
  d[0] = 0x10, d[1] = 0x02, d[2] = 1, d[3] = 7;
  EXPECT_EQ(Report(dump.begin(), dump.end()), d);
}

TEST(HidLoaderTest, SecureRequestMatchesTheGoldenFile) {
  std::array<uint8_t, kSecureHeaderBytes> header{};
  ASSERT_TRUE(CHidLoader::BuildSecureHeader(test::TestKey(), 7, 0x08008000, 36, &header));
  const auto request = CHidLoader::SecureRequest(9, header);
  EXPECT_EQ(Report(request.begin(), request.end()), ReadHexFile("secure_request.hex"));
  EXPECT_TRUE(CHidLoader::HeaderNamesAddress(test::TestKey(), header, 0x08008000));
  EXPECT_FALSE(CHidLoader::HeaderNamesAddress(test::TestKey(), header, 0x08008004));
  DeviceKey other = test::TestKey();
  // One changed key bit is enough for the deciphered header to name another address, so the check
  // also catches a wrong key.
  other[0] ^= 1;
  EXPECT_FALSE(CHidLoader::HeaderNamesAddress(other, header, 0x08008000));
}

TEST(HidLoaderTest, CollectedReportsStayInsideTheBuffer) {
  LoaderRig rig;
  ASSERT_TRUE(rig.Open());
  CHidLoader& l = *rig.loader;
  // Secure data: 02 01 stores 48 bytes at 48 + 4 x counter; 02 05 resets the counter.
  l.PrepareTransferForTesting(36, 4 * 36 + 96);
  Report data(64, 0xAB);
  data[0] = 0x02, data[1] = 0x01;
  l.OnInputReport(data.data(), 64);
  Report reset(64, 0);
  reset[0] = 0x02, reset[1] = 0x05;
  l.OnInputReport(reset.data(), 64);
  EXPECT_EQ(l.LastReport()[1], 0x05);
  Report second(64, 0xCD);
  second[0] = 0x02, second[1] = 0x01;
  // The second report must land at byte 48 again. Had the counter run on, it would have been
  // stored at 96, which is expected to keep the 0xFF fill.
  l.PrepareTransferForTesting(36, 4 * 36 + 96);  // dumping again (the reset raised the event)
  l.OnInputReport(second.data(), 64);
  auto buffer = l.TransferBuffer();
  EXPECT_EQ(buffer[48], 0xCD);
  EXPECT_EQ(buffer[96], 0xFF);

  // A forged count of words larger than the buffer: nothing written past it.
  l.PrepareTransferForTesting(1000, 100);
  for (int i = 0; i < 40; ++i) l.OnInputReport(data.data(), 64);
  buffer = l.TransferBuffer();
  ASSERT_EQ(buffer.size(), 100u);
  EXPECT_EQ(buffer[48], 0xAB);  // one report fitted
  EXPECT_EQ(buffer[95], 0xAB);
  EXPECT_EQ(buffer[96], 0xFF);

  // Plain chunks: an index at or past the unit count is not stored, but kept.
  l.PrepareTransferForTesting(3, 180);
  Report chunk(64, 0x11);
  chunk[0] = 0x02, chunk[1] = 0x06, chunk[2] = 0x00, chunk[3] = 3;
  l.OnInputReport(chunk.data(), 64);
  EXPECT_EQ(l.LastReport()[3], 3);
  buffer = l.TransferBuffer();
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xFF; }));
  chunk[3] = 2;
  l.OnInputReport(chunk.data(), 64);
  EXPECT_EQ(l.TransferBuffer()[120], 0x11);
  // Short chunks: 4 bytes carry nothing; 3 bytes or fewer neither.
  l.PrepareTransferForTesting(3, 180);
  for (size_t n : {1u, 3u, 4u}) l.OnInputReport(chunk.data(), n);
  buffer = l.TransferBuffer();
  EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xFF; }));
}

TEST(HidLoaderTest, PlainDumpsUseLengthOver60PlusOneChunks) {
  // The fake clock keeps the time in the finish text at 0.00 s, so the text can be compared
  // exactly.
  platform::FakeClock clock;
  platform::ScopedClockOverride use_clock(clock);
  // 144 / 60 + 1 and 120 / 60 + 1 are both 3. The second length is an exact multiple of 60 and
  // still asks for the extra chunk, so both dumps use a buffer of 180 bytes.
  for (uint32_t length : {144u, 120u}) {
    LoaderRig rig("17.01.00");
    ASSERT_TRUE(rig.Open());
    std::vector<uint8_t> out(length, 0);
    ASSERT_TRUE(rig.loader->DumpRangePaced(0x08004400, length, out.data())) << length;
    EXPECT_EQ(rig.loader->TransferBuffer().size(), 180u);
    // The request carries a kind and no address, so the data comes from where this frame keeps its
    // block, 0x08003000, and not from the address passed in.
    EXPECT_EQ(out, rig.fw.ReadFlash(0x08003000, length));
    // The frame's block is 144 bytes: 3 chunks, then the end report.
    const auto requests = rig.WrittenOf(0x10, 0x02);
    ASSERT_EQ(requests.size(), 4u);
    for (size_t s = 0; s < requests.size(); ++s) {
      EXPECT_EQ(requests[s][2], 0) << "kind 0 for 0x08004400";
      EXPECT_EQ(requests[s][3], s);
    }
    EXPECT_TRUE(rig.Posted("Start dumping ..."));
    EXPECT_EQ(rig.Texts().back(), "Dump finish in  0.00 s (0.01 KBytes)");  // 3 units x 4 / 1024
    // The completion code reports the 180 bytes of the buffer, not the length the caller asked
    // for.
    const std::vector<std::pair<int, int64_t>> codes{{kNotifyTransferStart, 0}, {kNotifyDumpComplete, 180},
                                                     {kNotifyTransferEnd, 0}};
    EXPECT_EQ(rig.codes, codes);
  }
}

TEST(HidLoaderTest, DumpArgumentsAreChecked) {
  LoaderRig rig;
  uint8_t out[8];
  EXPECT_FALSE(rig.loader->DumpRangeChecked(0x08020800, 8, out));  // not open
  ASSERT_TRUE(rig.Open());
  EXPECT_FALSE(rig.loader->DumpRangeChecked(0x08020800, 8, nullptr));
  EXPECT_FALSE(rig.loader->DumpRangeChecked(0x08020800, 0, out));
  // Four bytes below 0x08100000 a length of 8 runs over the end. The arguments are tested before
  // anything is sent, which the empty list of written reports confirms.
  EXPECT_FALSE(rig.loader->DumpRangeChecked(0x080FFFFC, 8, out));
  EXPECT_TRUE(rig.iface->Written().empty());
}

TEST(HidLoaderTest, CheckedDumpSurvivesTwoLostRepliesAndFailsOnTheThird) {
  // Two lost answers are made good by repeated requests, and the third ends the dump.
  for (int lost : {2, 3}) {
    LoaderRig rig;
    ASSERT_TRUE(rig.Open());
    Timeouts t = test::ShortTimeouts();
    // Set explicitly because the test waits this long for each lost answer, about 600 ms in the
    // passing case.
    t.checked_answer_ms = 300;  // each lost answer costs this wait
    rig.loader->SetTimeouts(t);
    rig.fw.Faults().lose_answers = lost;
    uint8_t out[144] = {};
    const bool ok = rig.loader->DumpRangeChecked(0x08020800, 144, out);
    EXPECT_EQ(ok, lost == 2);
    if (ok) {
      const auto flash = rig.fw.ReadFlash(rig.fw.BlockAddress(), 144);
      EXPECT_TRUE(std::equal(flash.begin(), flash.end(), out));
    } else {
      EXPECT_TRUE(rig.Posted("Dump device response Timeout"));
      EXPECT_EQ(out[0], 0) << "a failed read leaves the output untouched";
      EXPECT_EQ(rig.codes.back(), std::make_pair(int{kNotifyTransferEnd}, int64_t{-1}));
    }
  }
}

TEST(HidLoaderTest, CheckedDumpRepeatsASequenceNumberForOtherKinds) {
  LoaderRig rig;
  ASSERT_TRUE(rig.Open());
  // Returning true tells the rig that the script has handled the report; false leaves it to the
  // simulated frame.
  rig.SetScript([](const Report& r, LoaderRig& self) {
    if (r[0] != 0x10 || r[1] != 0x02) return false;
    self.Push({0x02, 0x07, 0x00, r[3]});  // kind 1's answer to a kind 0 request
    return true;
  });
  uint8_t out[144];
  EXPECT_FALSE(rig.loader->DumpRangeChecked(0x08020800, 144, out));
  const auto requests = rig.WrittenOf(0x10, 0x02);
  // The first request and its repeats all carry sequence number 0, because the number moves on
  // only after an answer of the right kind.
  ASSERT_EQ(requests.size(), 1u + kCheckedRepeatLimit);
  for (const Report& r : requests) EXPECT_EQ(r[3], 0);
  EXPECT_TRUE(rig.Posted("Dump device response Timeout"));
}

TEST(HidLoaderTest, SecureReadOf145BytesAsks37WordsAndDeciphersTenPieces) {
  LoaderRig rig("10.05.03");
  ASSERT_TRUE(rig.Open());
  // The pattern covers all ten pieces, 160 bytes, though only the first 145 are compared.
  std::vector<uint8_t> pattern(160);
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i * 7 + 1);
  rig.fw.WriteFlash(0x08010000, pattern);
  std::vector<uint8_t> out(145, 0);
  // 145 bytes round up to 37 words, or 148 bytes, and these need ten 16-byte pieces.
  ASSERT_TRUE(rig.loader->ReadSecure(0x08010000, 145, out.data()));
  EXPECT_TRUE(std::equal(out.begin(), out.end(), pattern.begin()));
  // 37 words in the header; the 10th piece (bytes 144-159) was deciphered too.
  const auto request = rig.WrittenOf(0x10, 0x02).back();
  // In the request, bytes 16-31 are the chaining value in clear and bytes 32-47 the enciphered
  // piece with address and word count. The simulator's own cipher opens it, so the check does not
  // rely on the library's code.
  std::array<uint8_t, 16> chain;
  std::copy_n(request.begin() + 16, 16, chain.begin());
  std::array<uint8_t, 16> piece;
  std::copy_n(request.begin() + 32, 16, piece.begin());
  simframe::FrameKey key;
  const DeviceKey k = test::TestKey();
  std::copy(k.begin(), k.end(), key.begin());
  ASSERT_TRUE(simframe::FrameCbc(key, chain, piece.data(), 16, false));
  EXPECT_EQ(Le32(&piece[0]), 0x08010000u);
  EXPECT_EQ(Le32(&piece[4]), 37u);
  const auto buffer = rig.loader->TransferBuffer();
  // The buffer has 4 x 37 + 96 = 244 bytes. The ten pieces start at byte 48 and end at 208, so the
  // last one fits although it is longer than the words asked for.
  ASSERT_EQ(buffer.size(), 4u * 37 + 96);
  // The key went first, after program mode was reached.
  ASSERT_EQ(rig.WrittenOf(0x10, 0x06).size(), 1u);
}

TEST(HidLoaderTest, TwoSecureReadsSendDifferentHeadersForTheSameRange) {
  LoaderRig rig("10.05.03");
  ASSERT_TRUE(rig.Open());
  uint8_t a[16], b[16];
  ASSERT_TRUE(rig.loader->ReadSecure(0x08008000, 16, a));
  ASSERT_TRUE(rig.loader->ReadSecure(0x08008000, 16, b));
  EXPECT_TRUE(std::equal(a, a + 16, b));
  const auto requests = rig.WrittenOf(0x10, 0x02);
  ASSERT_EQ(requests.size(), 2u);
  // Compared from byte 16 on, so a different sequence number in the command bytes cannot make the
  // test pass by itself.
  EXPECT_NE(Report(requests[0].begin() + 16, requests[0].end()),
            Report(requests[1].begin() + 16, requests[1].end()));
}

TEST(HidLoaderTest, SecureReadRangesOutsideTheFlashFailWithNothingSent) {
  struct Row {
    uint32_t address, length;
  } rows[] = {{kFlashStart - 4, 4}, {kFlashStart, kSecureReadMax + 1}, {kFlashEnd - 16, 32}};
  for (const Row& row : rows) {
    LoaderRig rig("10.05.03");
    ASSERT_TRUE(rig.Open());
    std::vector<uint8_t> out(row.length);
    EXPECT_FALSE(rig.loader->ReadSecure(row.address, row.length, out.data()));
    EXPECT_TRUE(rig.iface->Written().empty()) << std::hex << row.address;
  }
}

TEST(HidLoaderTest, SecureReadFailures) {
  {  // a key the frame does not hold: the frame refuses the header
    LoaderRig rig("10.05.03");
    DeviceKey other = test::TestKey();
    // One changed bit in the frame's copy of the key is enough for it to refuse the header. The
    // output must stay untouched.
    other[5] ^= 0x40;
    simframe::FrameKey frame_key;
    std::copy(other.begin(), other.end(), frame_key.begin());
    rig.fw.SetConfiguredKey(frame_key);
    ASSERT_TRUE(rig.Open());
    uint8_t out[16] = {};
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 16, out));
    EXPECT_TRUE(rig.Posted("Dump device fail"));
    EXPECT_EQ(out[0], 0);
  }
  {  // a wrong final report
    LoaderRig rig("10.05.03");
    // The data arrives as usual here; the wrong closing report alone must make the read fail.
    rig.fw.Faults().wrong_final = true;
    ASSERT_TRUE(rig.Open());
    uint8_t out[144] = {};
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 144, out));
    EXPECT_TRUE(rig.Posted("Dump device fail"));
  }
  {  // the frame does not enter program mode
    LoaderRig rig("10.05.03");
    // The mode change comes before the key, so when it fails no key report may have been written.
    rig.fw.Faults().ignore_mode = true;
    ASSERT_TRUE(rig.Open());
    uint8_t out[16];
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 16, out));
    EXPECT_TRUE(rig.Posted("Fail to enter program mode!"));
    EXPECT_TRUE(rig.WrittenOf(0x10, 0x06).empty());
  }
  {  // no answer to the key report
    LoaderRig rig("10.05.03");
    // The script takes the key report and gives no answer, so the loader has to run into its time
    // limit.
    rig.SetScript([](const Report& r, LoaderRig&) { return r[0] == 0x10 && r[1] == 0x06; });
    ASSERT_TRUE(rig.Open());
    rig.loader->SetTimeouts([] {
      Timeouts t = test::ShortTimeouts();
      // Only the wait for the key answer is cut to 50 ms; after it no dump request may follow.
      t.answer_ms = 50;
      return t;
    }());
    uint8_t out[16];
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 16, out));
    EXPECT_TRUE(rig.WrittenOf(0x10, 0x02).empty());
  }
}

TEST(HidLoaderTest, TheKeyGoesOnlyToAFramesCommandInterface) {
  {  // no key configured: no key report, plain dumps still work
    LoaderRig rig("10.05.03");
    // Without a key the secure read stops before the key report, while the checked dump at the end
    // still works because it needs none.
    rig.loader->SetKey(std::nullopt);
    ASSERT_TRUE(rig.Open());
    uint8_t out[144];
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 16, out));
    EXPECT_TRUE(rig.Posted("Fail to set default key!"));
    EXPECT_TRUE(rig.WrittenOf(0x10, 0x06).empty());
    EXPECT_TRUE(rig.loader->DumpRangeChecked(0x08020800, 144, out));
  }
  {  // another vendor's interface opens, but gets no key
    // The interface can be opened whatever its vendor number is, but with 0x1234 the key must not
    // leave the loader, neither through EnterProgramMode nor through a secure read.
    LoaderRig rig("10.05.03", 0x1234);
    ASSERT_TRUE(rig.Open());
    uint8_t out[16];
    EXPECT_FALSE(EnterProgramMode(*rig.loader));
    EXPECT_FALSE(rig.loader->ReadSecure(0x08008000, 16, out));
    EXPECT_TRUE(rig.WrittenOf(0x10, 0x06).empty());
    EXPECT_TRUE(rig.Posted("Fail to set default key!"));
  }
}

TEST(HidLoaderTest, StrongEntryTriesTwiceAndReadsString26) {
  LoaderRig rig("10.05.03");
  rig.fw.Faults().ignore_mode = true;
  ASSERT_TRUE(rig.Open());
  EXPECT_FALSE(rig.loader->EnsureProgramModeStrong());
  // One request and one repeat, both ignored by the frame, before the entry gives up.
  EXPECT_EQ(rig.WrittenOf(0x10, 0x01).size(), 2u);
  EXPECT_TRUE(rig.Posted("fail to enter program mode"));
  // The same loader must succeed once the frame obeys again, so a failed entry leaves no state
  // that blocks the next.
  rig.fw.Faults().ignore_mode = false;
  EXPECT_TRUE(rig.loader->EnsureProgramModeStrong());
  EXPECT_TRUE(rig.loader->LeaveProgramMode());
  // 'K' is the normal working mode, which shows that the letter is updated on leaving and does not
  // stay at 'P'.
  EXPECT_EQ(rig.loader->WorkModeLetter(), 'K');
}

}  // namespace
}  // namespace unitprofile_hid_loader_test
}  // namespace unitprofile
