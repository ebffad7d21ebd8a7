// The log replayer: the events of a replay, stopping and restarting, and report-data
// packages (extracted once per path and size from an in-memory copy, never written).
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "airext/AneReply.h"
#include "airext/LogReplayer.h"
#include "airext/test/AirExtRig.h"
#include "device/protocol/RecordingArchive.h"
#include "foundation/ZipArchiveWriter.h"
#include "medic/ReportPackage.h"

namespace airext_log_replayer_test {

using airext_test::EventRecorder;
using airext_test::LogOfFrames;
using airext_test::ReadText;
using airext_test::WriteText;
using JY_ANE::LogReplayer;
using testtools::TempDir;

// Event codes as the replays below show them: 2 comes once per frame, 4 carries the verdict after
// the last frame, and 3 closes a replay, whether it finished or was stopped.
constexpr int32_t kFrame = 2, kCancel = 3, kPcb = 4;

// Member order matters: members are destroyed in reverse, so the replayer goes before the recorder
// its callback points to and before the folder that holds its logs.
struct Fixture {
  TempDir dir;
  EventRecorder events;
  LogReplayer replayer;
  std::string base;
  JY_ANE::DeviceProperties properties;
  Fixture() { replayer.SetEventCallback(&EventRecorder::Callback, &events); }
  int Replay(const std::string& name) { return replayer.ReplayLogFile(name, &base, &properties); }
};

TEST(LogReplayer, EachBlockIsOneFrameEventThenVerdictAndEnd) {
  Fixture f;
  WriteText(f.dir.File("run.log"), LogOfFrames(7));
  ASSERT_EQ(f.Replay(f.dir.File("run.log")), 0);
  EXPECT_EQ(f.base, "run");
  EXPECT_EQ(f.properties.X, 4);
  // Replay returns before the events are complete, so the lists are compared only once the closing
  // event has arrived.
  ASSERT_TRUE(f.events.WaitFor(kCancel));
  std::vector<int32_t> want(7, kFrame);
  // The verdict comes before the end event: seven frames at 0 to 6, the verdict at 7 and the end
  // at 8.
  want.push_back(kPcb);
  want.push_back(kCancel);
  EXPECT_EQ(f.events.Codes(), want);
  const auto events = f.events.Events();
  ASSERT_EQ(events[0].values.size(), 2u);
  EXPECT_EQ(*events[0].values[0].IfString(), "run");
  EXPECT_FALSE(events[0].values[1].IfString()->empty());  // the LED text
  EXPECT_EQ(events[7].values.size(), 5u);                  // name and the four verdict values
  EXPECT_EQ(events[8].values.size(), 1u);
  f.replayer.StopReplay();
}

TEST(LogReplayer, StopEndsWithoutVerdictAndRestartEndsTheOldFirst) {
  Fixture f;
  // Long enough that the replay should still be running when the second one starts; with a few
  // frames it could finish by itself and deliver a verdict.
  WriteText(f.dir.File("long.log"), LogOfFrames(2000));
  WriteText(f.dir.File("short.log"), LogOfFrames(2));
  ASSERT_EQ(f.Replay(f.dir.File("long.log")), 0);
  ASSERT_TRUE(f.events.WaitFor(kFrame));
  ASSERT_EQ(f.Replay(f.dir.File("short.log")), 0);  // ends the first replay
  // The verdict identifies the new replay, since a stopped one gives none, whereas an end event
  // comes from both.
  ASSERT_TRUE(f.events.WaitFor(kPcb));
  f.events.WaitFor(kCancel);
  const auto events = f.events.Events();
  // The list's size stands for "old end not seen yet". Any event of the short replay met while it
  // still has that value arrived too early, and if it never changes the check after the loop
  // fails.
  size_t old_cancel = events.size();
  for (size_t i = 0; i < events.size(); ++i) {
    if (*events[i].values[0].IfString() == "long") {
      EXPECT_NE(events[i].code, kPcb);
      if (events[i].code == kCancel) old_cancel = i;
    } else if (old_cancel == events.size()) {
      ADD_FAILURE() << "an event of the new replay came before the old one ended";
    }
  }
  EXPECT_LT(old_cancel, events.size());
  f.replayer.StopReplay();
  f.replayer.StopReplay();  // idle: nothing happens
}

TEST(LogReplayer, NamesWithoutAUsableReader) {
  Fixture f;
  WriteText(f.dir.File("capture.log"), LogOfFrames(1));
  const struct {
    const char* name;
    int want;
  } cases[] = {{"capture.jyg.gz", 5}, {"capture.txt", 5}, {"capture", 5}, {"missing.log", 3}};
  // None of these files exists, yet the first three give 5 and not 3: the name is judged before
  // the disk is touched.
  for (const auto& c : cases) EXPECT_EQ(f.Replay(f.dir.File(c.name)), c.want) << c.name;
  // A refused replay sends no events, not even an end event.
  EXPECT_TRUE(f.events.Codes().empty());
}

// A package as the diagnostics program writes it: the recording and a report.
std::string WritePackage(const TempDir& dir, const std::string& serial, bool with_recording) {
  std::vector<std::string> files;
  const std::string recording = dir.File(serial + ".jyg");
  if (with_recording) {
    EXPECT_EQ(device::WriteRecordingArchive(recording, LogOfFrames(3)), 0u);
    files.push_back(recording);
  }
  WriteText(dir.File("KavrelMedic.report"), "report\n");
  files.push_back(dir.File("KavrelMedic.report"));
  const std::string package = dir.File(serial + ".jyrd");
  JY_ANE::PackReportDataTo(package, files);
  // With the loose recording gone, a replay can only get its frames from the package. The loose
  // report stays beside it.
  if (with_recording) std::filesystem::remove(recording);
  return package;
}

// Lists direct subfolders only, by name, so the packages and reports lying next to them do not
// count.
std::vector<std::string> FoldersIn(const std::string& dir) {
  std::vector<std::string> folders;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.is_directory()) folders.push_back(entry.path().filename().string());
  }
  return folders;
}

TEST(LogReplayer, PackageIsExtractedOncePerPathAndSizeAndNeverWritten) {
  Fixture f;
  const std::string package = WritePackage(f.dir, "ab12", true);
  const std::string before = ReadText(package);
  ASSERT_EQ(f.Replay(package), 0);
  EXPECT_EQ(f.base, "ab12");
  ASSERT_TRUE(f.events.WaitFor(kCancel));
  EXPECT_EQ(f.events.Codes(), (std::vector<int32_t>{kFrame, kFrame, kFrame, kPcb, kCancel}));
  ASSERT_EQ(f.Replay(package), 0);
  f.replayer.StopReplay();
  // The counter is needed besides the folder count: folder names carry the time to the second, so
  // two extractions within one second could share a folder.
  EXPECT_EQ(f.replayer.Extractions(), 1);
  EXPECT_EQ(ReadText(package), before);  // still masked, byte for byte
  const std::vector<std::string> folders = FoldersIn(f.dir.path());
  ASSERT_EQ(folders.size(), 1u);
  // rfind with position 0 is a prefix test: it yields 0 only if the name starts with "ab12_".
  EXPECT_EQ(folders[0].rfind("ab12_", 0), 0u);
  EXPECT_TRUE(std::filesystem::exists(f.dir.File(folders[0] + "/KavrelMedic.report")));
}

TEST(LogReplayer, PackageWithoutRecordingGivesFiveAndAPlainFolder) {
  Fixture f;
  const std::string package = WritePackage(f.dir, "cd34", false);
  // The report is still extracted; 5 only says there was no recording to replay. With no recording
  // to name the folder, the prefix is "jyrd_".
  EXPECT_EQ(f.Replay(package), 5);
  const std::vector<std::string> folders = FoldersIn(f.dir.path());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].rfind("jyrd_", 0), 0u);
}

TEST(LogReplayer, EntriesStayInsideTheFolderAndUnsafeNamesDoNotNameIt) {
  Fixture f;
  std::vector<uint8_t> recording;
  {
    ASSERT_EQ(device::WriteRecordingArchive(f.dir.File("r.jyg"), LogOfFrames(1)), 0u);
    recording = testtools::ReadBytes(f.dir.File("r.jyg"));
    std::filesystem::remove(f.dir.File("r.jyg"));
  }
  // The package sits one level down so that both ways out stay inside the temporary folder: from
  // the extraction folder one ".." leads to pkg and two lead to its parent, and both places are
  // checked below.
  std::filesystem::create_directory(f.dir.File("pkg"));
  const std::string package = f.dir.File("pkg/evil.jyrd");
  {
    auto archive = ZipArchiveWriter::Create(package, "");
    ASSERT_TRUE(archive);
    archive->writer->AddFile("../../escape.txt", reinterpret_cast<const uint8_t*>("x"), 1);
    // Still a valid recording, so the replay succeeds under a name that is not used for the
    // folder.
    archive->writer->AddFile("../name with space.jyg", recording.data(), recording.size());
    CloseZipArchive(std::move(archive));
  }
  ASSERT_EQ(f.Replay(package), 0);
  f.replayer.StopReplay();
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("escape.txt")));
  EXPECT_FALSE(std::filesystem::exists(f.dir.File("pkg/escape.txt")));
  const std::vector<std::string> folders = FoldersIn(f.dir.File("pkg"));
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_EQ(folders[0].rfind("jyrd_", 0), 0u);  // the entry's name is not a safe piece
  // The entry is not dropped: its leading ".." parts are, and the file lands directly in the
  // extraction folder.
  EXPECT_TRUE(std::filesystem::exists(f.dir.File("pkg/" + folders[0] + "/escape.txt")));
}

TEST(LogReplayer, ExtractionStopsAtTheEntryCap) {
  Fixture f;
  const std::string package = f.dir.File("many.jyrd");
  {
    auto archive = ZipArchiveWriter::Create(package, "");
    ASSERT_TRUE(archive);
    // 44 entries beyond the limit, each with its own name so that none overwrites another and the
    // files on disk can be counted against the limit.
    for (int i = 0; i < JY_ANE::kMaxExtractedEntries + 44; ++i) {
      archive->writer->AddFile("e" + std::to_string(i) + ".txt", reinterpret_cast<const uint8_t*>("x"), 1);
    }
    CloseZipArchive(std::move(archive));
  }
  std::vector<uint8_t> image;
  ASSERT_TRUE(JY_ANE::OpenReportDataArchive(package, &image));
  // The empty result means that no recording was found; the folder has been filled all the same.
  EXPECT_EQ(JY_ANE::ExtractReportDataArchive(package, image), "");
  const std::vector<std::string> folders = FoldersIn(f.dir.path());
  ASSERT_EQ(folders.size(), 1u);
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(f.dir.File(folders[0]))) files += entry.is_regular_file();
  EXPECT_EQ(files, static_cast<size_t>(JY_ANE::kMaxExtractedEntries));
}

uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (uint32_t{b[at + 3]} << 24));
}
// Overwrites four bytes low byte first, as ZIP stores numbers. The length stays the same, so the
// offsets elsewhere in the archive remain valid.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// A plain package of `entries` (name, bytes), written by the suite's ZIP writer.
void WritePlainPackage(const std::string& path, const std::vector<std::pair<std::string, std::string>>& entries) {
  auto archive = ZipArchiveWriter::Create(path, "");
  ASSERT_TRUE(archive);
  for (const auto& [name, data] : entries) {
    archive->writer->AddFile(name, reinterpret_cast<const uint8_t*>(data.data()), data.size());
  }
  CloseZipArchive(std::move(archive));
}

// Adds up real file sizes at any depth, as a measure independent of what the tally reports.
uint64_t BytesUnder(const std::string& folder) {
  uint64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) total += entry.file_size();
  }
  return total;
}

// As a signed number 0xC0000000 is -1073741824, which would pass a test of "not more than what is
// left". Read unsigned it is 3221225472, far above the 65536 allowed here, so the entry has to be
// skipped.
TEST(LogReplayer, EntryDeclaringMoreThanTheCapLeftIsSkippedWhateverItsSign) {
  Fixture f;
  const std::string package = f.dir.File("lying.jyrd");
  // 1 MiB that deflates to about a kilobyte, declared as 0xC0000000 bytes: a negative
  // number to a signed reading, 3 GiB to the format.
  WritePlainPackage(package, {{"lie.bin", std::string(1 << 20, 'x')}, {"after.txt", "ok"}});
  std::vector<uint8_t> bytes = testtools::ReadBytes(package);
  // Shows that the entry really was compressed, so the real and the declared size both differ from
  // what is stored.
  ASSERT_LT(bytes.size(), 8192u);
  ASSERT_EQ(U32(bytes, 0), 0x04034B50u);
  // The size stands in the local header and again in the central record. Both are changed, so the
  // outcome does not depend on which one is read.
  Put32(bytes, 22, 0xC0000000u);  // the local header's uncompressed size
  size_t central = 0;
  for (size_t i = bytes.size() - 22 + 1; i-- > 0;) {
    if (U32(bytes, i) == 0x06054B50u) {
      central = U32(bytes, i + 16);
      break;
    }
  }
  ASSERT_EQ(U32(bytes, central), 0x02014B50u);
  Put32(bytes, central + 24, 0xC0000000u);
  testtools::WriteBytes(package, bytes);

  std::vector<uint8_t> image;
  ASSERT_TRUE(JY_ANE::OpenReportDataArchive(package, &image));
  JY_ANE::ExtractTally tally;
  const uint64_t cap = 64 << 10;
  EXPECT_EQ(JY_ANE::ExtractReportDataArchive(package, image, cap, &tally), "");
  EXPECT_EQ(tally.skipped, 1);
  EXPECT_EQ(tally.failed, 0);  // nothing was even tried
  // A skipped entry does not end the extraction: "after.txt" behind it still fits and is written.
  EXPECT_EQ(tally.entries, 1);
  EXPECT_LE(tally.bytes, cap);
  const std::vector<std::string> folders = FoldersIn(f.dir.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string out = f.dir.File(folders[0]);
  EXPECT_FALSE(std::filesystem::exists(out + "/lie.bin"));
  EXPECT_EQ(ReadText(out + "/after.txt"), "ok");
  EXPECT_LE(BytesUnder(out), cap);
}

TEST(LogReplayer, ExtractionStopsAtTheByteCap) {
  Fixture f;
  const std::string package = f.dir.File("heavy.jyrd");
  std::vector<std::pair<std::string, std::string>> entries;
  for (char c : {'a', 'b', 'c', 'd'}) entries.emplace_back(std::string(1, c) + ".bin", std::string(40 << 10, c));
  WritePlainPackage(package, entries);
  std::vector<uint8_t> image;
  ASSERT_TRUE(JY_ANE::OpenReportDataArchive(package, &image));
  JY_ANE::ExtractTally tally;
  // After two files 80 KiB are used and 20 are left. The third and fourth need 40 each, so both
  // are skipped whole and no partial file is written.
  const uint64_t cap = 100 << 10;  // room for two entries and a half
  JY_ANE::ExtractReportDataArchive(package, image, cap, &tally);
  EXPECT_EQ(tally.entries, 2);
  EXPECT_EQ(tally.skipped, 2);
  EXPECT_EQ(tally.bytes, uint64_t{80 << 10});
  const std::vector<std::string> folders = FoldersIn(f.dir.path());
  ASSERT_EQ(folders.size(), 1u);
  const std::string out = f.dir.File(folders[0]);
  EXPECT_TRUE(std::filesystem::exists(out + "/a.bin"));
  EXPECT_TRUE(std::filesystem::exists(out + "/b.bin"));
  EXPECT_FALSE(std::filesystem::exists(out + "/c.bin"));
  EXPECT_EQ(BytesUnder(out), uint64_t{80 << 10});
}

TEST(LogReplayer, LinkInPlaceOfTheExtractionFolderIsRefused) {
  Fixture f;
  const std::string package = f.dir.File("linked.jyrd");
  // Holds no recording, so the extraction folder gets the "jyrd_" prefix that the links below use.
  WritePlainPackage(package, {{"note.txt", "data"}});
  std::filesystem::create_directory(f.dir.File("elsewhere"));
  // The folder's name carries the local time to the second: a link waits under every
  // name the next minute can give.
  const std::time_t now = std::time(nullptr);
  for (int s = 0; s < 60; ++s) {
    const std::time_t t = now + s;
    std::tm local{};
    localtime_r(&t, &local);
    char stamp[64];
    // Has to match the real folder name exactly: year counted from 2000, month from 1, and no zero
    // padding, so 09:07:03 ends in "_9_7_3".
    std::snprintf(stamp, sizeof stamp, "jyrd_%d_%d_%d_%d_%d_%d", local.tm_year + 1900 - 2000, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    std::filesystem::create_directory_symlink(f.dir.File("elsewhere"), f.dir.File(stamp));
  }
  std::vector<uint8_t> image;
  ASSERT_TRUE(JY_ANE::OpenReportDataArchive(package, &image));
  // Tried on its own first: a name already taken by a link gives an empty folder name, and the
  // link is not followed.
  EXPECT_EQ(JY_ANE::MakeReportExtractFolder(package, image), "");
  JY_ANE::ExtractTally tally;
  JY_ANE::ExtractReportDataArchive(package, image, JY_ANE::kMaxExtractedBytes, &tally);
  EXPECT_EQ(tally.entries, 0);
  // The links' target stays empty, which would show a write through a link even if the tally had
  // missed it.
  EXPECT_TRUE(std::filesystem::is_empty(f.dir.File("elsewhere")));
}

}  // namespace airext_log_replayer_test
