/*
 * Tests reading zip archives from memory, a path or a descriptor, and unpacking entries to a
 * buffer, a file or a descriptor. A test opens a handle, may set a base folder for file output,
 * queries entries with GetZipItem, unpacks them with UnzipItem and closes the handle. Inputs are
 * stored test archives, archives made by the project's writer or by Python, and copies with bytes
 * altered at known header offsets. Damage is placed so that one particular check has to catch it,
 * while files outside the base folder and half-written output are looked for afterwards.
 */
#include "foundation/ZipArchiveReader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/ZipArchiveWriter.h"
#include "foundation/test/OutsideTool.h"

namespace foundation_zip_archive_reader_test {
namespace {

using testtools::ReadBytes;
using testtools::TempDir;
using testtools::WriteBytes;
namespace fs = std::filesystem;

std::string Vector(const std::string& name) { return std::string(KAVREL_TEST_DATA) + "/zip/" + name; }

// Numbers 1 to `last`, one per line. Seq(3000) has 9 lines of 2 bytes, 90 of 3, 900 of 4 and 2001
// of 5, together 13893 bytes.
std::string Seq(int last) {
  std::string s;
  for (int i = 1; i <= last; ++i) s += std::to_string(i) + "\n";
  return s;
}

std::string ReadText(const std::string& path) {
  const auto b = ReadBytes(path);
  return std::string(b.begin(), b.end());
}

// Entry 0 of `h` is refused as corrupt and the entry asked for is left as it was.
void ExpectFirstEntryCorrupt(ZipArchiveHandle* h) {
  ZipEntry e;
  // A marker name, so that a refused call which still filled in part of the entry is noticed.
  std::strcpy(e.name, "untouched");
  EXPECT_EQ(GetZipItem(h, 0, &e), kZipCorrupt);
  EXPECT_STREQ(e.name, "untouched");
}

// Reads a little-endian value, the byte order of zip headers. The top byte is widened to unsigned
// before the shift, since shifting it as an int could reach the sign bit.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
// Writes the lowest byte first, the inverse of U32: 0xFFFFFF00 is stored as 00 FF FF FF.
void Put32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// Offset of the central record of entry 0 (from the end record).
size_t CentralOf(const std::vector<uint8_t>& b) {
  // Searches backwards from the last place where a 22-byte end record fits. The condition
  // decrements before the body runs, so the first offset tried is size - 22, and offset 0 is still
  // included. Needs at least 22 bytes, because the start is computed unsigned.
  for (size_t i = b.size() - 22 + 1; i-- > 0;) {
    // The signature is "PK" followed by 5 and 6. The offset of the central directory lies 16 bytes
    // into the record.
    if (U32(b, i) == 0x06054B50) return U32(b, i + 16);
  }
  return 0;
}

// Every entry of an archive read into memory, by safe name. Fails the test on any
// result other than kZipOk.
std::vector<std::pair<std::string, std::string>> ReadAll(ZipArchiveHandle* h) {
  std::vector<std::pair<std::string, std::string>> out;
  ZipEntry count;
  // Index -1 asks for the archive as a whole, and the number of entries comes back in `index`.
  EXPECT_EQ(GetZipItem(h, -1, &count), kZipOk);
  for (int i = 0; i < count.index; ++i) {
    ZipEntry e;
    EXPECT_EQ(GetZipItem(h, i, &e), kZipOk) << i;
    std::string data(static_cast<size_t>(e.uncompressed_size), '\0');
    if (e.uncompressed_size > 0) {
      // The buffer has exactly the entry's size, so a single call must finish with kZipOk and not
      // kZipMore.
      EXPECT_EQ(UnzipItem(h, i, data.data(), data.size(), kZipMemory), kZipOk) << e.name;
    }
    out.emplace_back(e.name, data);
  }
  return out;
}

using Entries = std::vector<std::pair<std::string, std::string>>;

// An archive in the test data with what it must unpack to, in archive order. A null password means
// that none is given.
struct VectorCase {
  const char* file;
  const char* password;
  Entries entries;
};

TEST(ZipArchiveReader, ReadsEveryVectorFromMemoryPathAndDescriptor) {
  const std::string hello = "hello, archive\n";
  const std::string abc = "abcdefghijklmnopqrstuvwxy";
  const std::vector<VectorCase> cases = {
      {"comment2000.zip", nullptr, {{"hello.txt", hello}}},
      {"stream.zip", nullptr, {{"-", Seq(500)}}},
      {"stored.zip", nullptr, {{"hello.txt", hello}, {"25.txt", abc}}},
      {"password.zip", "secret", {{"numbers.txt", Seq(3000)}, {"hello.txt", hello}}},
      {"cipher-crc.zip", "Pw0rd123", {{"numbers.txt", Seq(3000)}}},
      {"cipher-descriptor.zip", "Pw0rd123", {{"numbers.txt", Seq(3000)}}},
      {"twentyfive.zip", nullptr, {{"25.txt", abc}}},
  };
  for (const VectorCase& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string path = Vector(c.file);
    const auto bytes = ReadBytes(path);
    auto m = OpenZip(bytes.data(), bytes.size(), kZipMemory, c.password);
    ASSERT_TRUE(m);
    // Names, contents and order are compared at once, so the three kinds of source must give
    // identical results.
    EXPECT_EQ(ReadAll(m.get()), c.entries);
    EXPECT_EQ(CloseZip(std::move(m)), kZipOk);

    auto p = OpenZip(path.c_str(), 0, kZipFileName, c.password);
    ASSERT_TRUE(p);
    EXPECT_EQ(ReadAll(p.get()), c.entries);
    CloseZip(std::move(p));

    // A descriptor whose position is past the start: the archive is still found.
    const int fd = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ::lseek(fd, 7, SEEK_SET);
    // For a descriptor the source argument is a pointer to the int, not the number itself.
    auto d = OpenZip(&fd, 0, kZipDescriptor, c.password);
    ASSERT_TRUE(d);
    EXPECT_EQ(ReadAll(d.get()), c.entries);
    // The descriptor belongs to the test, which closes it only after the archive handle is gone.
    CloseZip(std::move(d));
    ::close(fd);
  }
}

TEST(ZipArchiveReader, SmallBufferGivesMoreMoreThenOk) {
  const auto bytes = ReadBytes(Vector("twentyfive.zip"));
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  std::string got;
  // The entry has 25 bytes and the buffer 10, so the calls yield 10, 10 and 5 bytes. Each call
  // continues where the previous one stopped, and only the one that completes the entry returns
  // kZipOk.
  const uint32_t expected[] = {kZipMore, kZipMore, kZipOk};
  for (uint32_t want : expected) {
    char buffer[10];
    size_t produced = 0;
    EXPECT_EQ(UnzipItem(h.get(), 0, buffer, sizeof buffer, kZipMemory, &produced), want);
    EXPECT_EQ(ZipReaderLastResult(), want);
    got.append(buffer, produced);
  }
  EXPECT_EQ(got, "abcdefghijklmnopqrstuvwxy");
  CloseZip(std::move(h));
}

TEST(ZipArchiveReader, WrongPasswordIsRefusedAndLeavesNoFile) {
  TempDir dir;
  for (const char* file : {"cipher-crc.zip", "cipher-descriptor.zip", "password.zip"}) {
    SCOPED_TRACE(file);
    const auto bytes = ReadBytes(Vector(file));
    // The cast gives both list elements the type const char*, which the loop needs to deduce its
    // list. Null covers an encrypted entry opened with no password at all.
    for (const char* password : {"wrong", static_cast<const char*>(nullptr)}) {
      auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, password);
      ASSERT_TRUE(h);
      // Larger than the 13893 bytes of numbers.txt, so a short buffer cannot be the reason for a
      // result other than kZipOk.
      std::vector<char> buffer(64 * 1024);
      EXPECT_EQ(UnzipItem(h.get(), 0, buffer.data(), buffer.size(), kZipMemory), kZipPassword);
      ASSERT_EQ(SetZipBaseFolder(h.get(), dir.path()), kZipOk);
      EXPECT_EQ(UnzipItem(h.get(), 0, const_cast<char*>("out.txt"), 0, kZipFileName), kZipPassword);
      EXPECT_FALSE(fs::exists(dir.File("out.txt")));
      CloseZip(std::move(h));
    }
  }
}

TEST(ZipArchiveReader, ClimbingNamesStayInsideTheBaseFolder) {
  TempDir dir;
  const std::string base = dir.File("base");
  const std::string outside = dir.File("outside");
  fs::create_directories(base);
  fs::create_directories(outside);
  // Links already in the folder: one folder link, one file link; neither may be followed.
  fs::create_directory_symlink(outside, base + "/ok");
  WriteBytes(outside + "/victim", testtools::Bytes("keep"));
  // x1 is also the name of an archive entry. Unpacking must replace the link itself, whereas
  // writing through it would change the victim file outside.
  fs::create_symlink(outside + "/victim", base + "/x1");

  auto h = OpenZip(Vector("traversal.zip").c_str(), 0, kZipFileName, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(SetZipBaseFolder(h.get(), base), kZipOk);
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {"Windows/x.dll", kZipOk}, {"temp/a.txt", kZipOk}, {"x1", kZipOk}, {"x2", kZipOk},
      {"etc/x3", kZipOk},        {"x4", kZipOk},         {"ok/inner.txt", kZipNoFile},
  };
  for (int i = 0; i < static_cast<int>(expected.size()); ++i) {
    ZipEntry e;
    // GetZipItem already returns the cleaned name, and that name is then passed on as the output
    // path. The last entry fails because its folder `ok` is a link.
    ASSERT_EQ(GetZipItem(h.get(), i, &e), kZipOk);
    EXPECT_EQ(std::string(e.name), expected[i].first);
    EXPECT_EQ(UnzipItem(h.get(), i, e.name, 0, kZipFileName), expected[i].second) << e.name;
    if (expected[i].second == kZipOk) {
      // symlink_status looks at the path itself, so x1 passes only if the link has become a real
      // file.
      EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(base + "/" + e.name))) << e.name;
      EXPECT_EQ(ReadText(base + "/" + e.name).rfind("data of ", 0), 0u);
    }
  }
  CloseZip(std::move(h));
  EXPECT_EQ(ReadText(outside + "/victim"), "keep");
  // The outside folder must still hold just the victim, and the parent just the two folders made
  // above. A file that climbed out would raise one of these counts.
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST(ZipArchiveReader, SafeNames) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..\\..\\Windows\\x.dll", "Windows/x.dll"}, {"C:\\temp\\a.txt", "temp/a.txt"},
      {"..\\x", "x"},   {"../x", "x"},   {"/etc/x", "etc/x"},    {"a/../../x", "x"},
      {"a/./b//c", "a/b/c"}, {"\\\\server\\share\\f", "server/share/f"}, {"..", ""},
      {"dir/", "dir"},  {"a\\..\\b", "b"}, {"C:/../x", "x"},
  };
  // Both kinds of slash separate parts, and drive letters and leading slashes disappear. In
  // "a/../../x" the first ".." removes a, the second finds nothing left to remove, and x remains.
  // A name made only of ".." becomes empty.
  for (const auto& [name, safe] : cases) EXPECT_EQ(ZipSafeName(name), safe) << name;
}

TEST(ZipArchiveReader, FolderEntriesMakeFolders) {
  TempDir dir;
  auto h = OpenZip(Vector("folder.zip").c_str(), 0, kZipFileName, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(SetZipBaseFolder(h.get(), dir.path()), kZipOk);
  ZipEntry count;
  ASSERT_EQ(GetZipItem(h.get(), -1, &count), kZipOk);
  ASSERT_EQ(count.index, 3);
  for (int i = 0; i < count.index; ++i) {
    ZipEntry e;
    ASSERT_EQ(GetZipItem(h.get(), i, &e), kZipOk);
    // The archive has three entries and this is the only file, so the other two must carry the
    // directory attribute.
    const bool folder = std::string(e.name) != "tree/sub/f.txt";
    EXPECT_EQ((e.attributes & kZipAttributeDirectory) != 0, folder) << e.name;
    EXPECT_EQ(UnzipItem(h.get(), i, e.name, 0, kZipFileName), kZipOk);
    int fd = -1;  // a folder entry to a descriptor writes nothing
    if (folder) {
      // Since -1 is not an open descriptor, an attempt to write to it would fail, so kZipOk shows
      // that none was made.
      EXPECT_EQ(UnzipItem(h.get(), i, &fd, 0, kZipDescriptor), kZipOk);
    }
  }
  CloseZip(std::move(h));
  EXPECT_TRUE(fs::is_directory(dir.File("tree/sub")));
  EXPECT_EQ(ReadText(dir.File("tree/sub/f.txt")), "x");
}

TEST(ZipArchiveReader, AlteredHeadOpensButItsFirstEntryIsCorrupt) {
  auto bytes = ReadBytes(Vector("stored.zip"));
  // Destroys the signature of the first local header only. Opening relies on the directory at the
  // end, so the archive still opens, reports two entries and gives access to the second.
  for (int i = 0; i < 4; ++i) bytes[i] ^= 0xA7;
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ExpectFirstEntryCorrupt(h.get());
  ZipEntry e;
  EXPECT_EQ(GetZipItem(h.get(), 1, &e), kZipOk);
  EXPECT_STREQ(e.name, "25.txt");
  EXPECT_EQ(GetZipItem(h.get(), -1, &e), kZipOk);
  EXPECT_EQ(e.index, 2);
  // With two entries, 2 is the first index past the end, and -2 lies just below the special value
  // -1.
  EXPECT_EQ(GetZipItem(h.get(), 2, &e), kZipArgs);
  EXPECT_EQ(GetZipItem(h.get(), -2, &e), kZipArgs);
  CloseZip(std::move(h));
}

TEST(ZipArchiveReader, ChangedCrcIsCorruptAndLeavesNoFile) {
  auto bytes = ReadBytes(Vector("stored.zip"));
  const size_t central = CentralOf(bytes);
  // The CRC is at offset 14 of the local header and 16 of the central record. Both copies get the
  // same wrong value, so the headers still agree and the error can only show once the data has
  // been read.
  const uint32_t crc = U32(bytes, 14) ^ 1;
  Put32(bytes, 14, crc);
  Put32(bytes, central + 16, crc);
  TempDir dir;
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(SetZipBaseFolder(h.get(), dir.path()), kZipOk);
  EXPECT_EQ(UnzipItem(h.get(), 0, const_cast<char*>("hello.txt"), 0, kZipFileName), kZipCorrupt);
  EXPECT_FALSE(fs::exists(dir.File("hello.txt")));
  char buffer[10];
  // The text has 15 bytes. The first call hands out 10 before the checksum can be judged, and the
  // second reaches the end and finds the mismatch. Callers must therefore not rely on earlier
  // pieces until kZipOk arrives.
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, sizeof buffer, kZipMemory), kZipMore);
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, sizeof buffer, kZipMemory), kZipCorrupt);
  EXPECT_EQ(UnzipItem(h.get(), 1, const_cast<char*>("25.txt"), 0, kZipFileName), kZipOk);
  CloseZip(std::move(h));
}

TEST(ZipArchiveReader, EntryTimesAndAttributes) {
  // DOS time 2024-05-17 13:37:20 taken as local time.
  std::tm t{};
  t.tm_year = 124;
  t.tm_mon = 4;
  t.tm_mday = 17;
  t.tm_hour = 13;
  t.tm_min = 37;
  t.tm_sec = 20;
  // Lets mktime work out whether summer time applied, as the stored time has no zone.
  t.tm_isdst = -1;
  // Entry times count 100-nanosecond steps from 1601. The constant is the distance from there to
  // 1970, and a second is 10000000 steps.
  const uint64_t dos = static_cast<uint64_t>(std::mktime(&t)) * 10000000ull + 116444736000000000ull;
  auto h = OpenZip(Vector("traversal.zip").c_str(), 0, kZipFileName, nullptr);
  ASSERT_TRUE(h);
  ZipEntry e;
  ASSERT_EQ(GetZipItem(h.get(), 0, &e), kZipOk);
  EXPECT_EQ(e.modification_time, dos);
  EXPECT_EQ(e.access_time, dos);
  EXPECT_EQ(e.uncompressed_size, 27);
  CloseZip(std::move(h));

  // The writer's "UT" times are the true seconds; its entries are plain files.
  TempDir dir;
  const std::string path = dir.File("w.zip");
  auto w = ZipArchiveWriter::Create(path, "");
  // Taken before the file is added. The subtraction below is unsigned, so an entry time earlier
  // than this would wrap to a huge number and fail the two second limit.
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(w->writer->AddFile("a.txt", "abc", 3), kZipOk);
  ASSERT_EQ(CloseZipArchive(std::move(w)), kZipOk);
  auto r = OpenZip(path.c_str(), 0, kZipFileName, nullptr);
  ASSERT_TRUE(r);
  ASSERT_EQ(GetZipItem(r.get(), 0, &e), kZipOk);
  const uint64_t ut = e.modification_time;
  EXPECT_EQ(ut % 10000000, 0u);
  EXPECT_LE((ut - 116444736000000000ull) / 10000000 - static_cast<uint64_t>(before), 2u);
  EXPECT_EQ(e.creation_time, ut);
  EXPECT_EQ(e.attributes, 0u);  // made on NTFS (host 11): DOS bits, none set
  ASSERT_EQ(SetZipBaseFolder(r.get(), dir.File("out")), kZipOk);
  ASSERT_EQ(UnzipItem(r.get(), 0, e.name, 0, kZipFileName), kZipOk);
  struct stat st {};
  ASSERT_EQ(::stat(dir.File("out/a.txt").c_str(), &st), 0);
  // Unpacking to a path also gives the file the entry's modification time, converted back to
  // seconds since 1970.
  EXPECT_EQ(static_cast<uint64_t>(st.st_mtime), (ut - 116444736000000000ull) / 10000000);
  EXPECT_EQ(st.st_mode & 07777, 0644u & ~static_cast<unsigned>(::umask(::umask(0))));
  CloseZip(std::move(r));
}

TEST(ZipArchiveReader, WriterArchivesReadBackByteEqual) {
  TempDir dir;
  std::string text;
  // Over 100000 bytes of repetitive text that compresses well, in contrast to the noise below.
  for (int i = 0; text.size() < 100000; ++i) text += "LEDX " + std::to_string(i) + "\t17\t255\n";
  std::vector<uint8_t> noise(40000);
  uint32_t x = 12345;
  // A fixed seed makes the noise the same on each run. Bits from 16 upwards are used, because the
  // low bits of such a generator repeat after short periods.
  for (auto& b : noise) b = static_cast<uint8_t>((x = x * 1103515245 + 12345) >> 16);
  const Entries entries = {{"record.log", text},
                           {"packed.gz", std::string(noise.begin(), noise.end())},
                           {"n\xC3\xA4me/\xE6\x97\xA5.txt", "utf-8 name"},
                           {"one.bin", "1"}};
  for (const std::string password : {"", "Kv7rQ2xM"}) {
    SCOPED_TRACE(password);
    // The password length keeps the two archives apart as w0.zip and w8.zip.
    const std::string path = dir.File("w" + std::to_string(password.size()) + ".zip");
    auto w = ZipArchiveWriter::Create(path, password);
    ASSERT_TRUE(w);
    for (const auto& [name, data] : entries) ASSERT_EQ(w->writer->AddFile(name, data.data(), data.size()), kZipOk);
    ASSERT_EQ(CloseZipArchive(std::move(w)), kZipOk);
    // The writer takes an empty string for no password, while the reader is given null.
    auto r = OpenZip(path.c_str(), 0, kZipFileName, password.empty() ? nullptr : password.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(ReadAll(r.get()), entries);
    CloseZip(std::move(r));
  }
}

TEST(ZipArchiveReader, HandlesArgumentsAndBadSources) {
  TempDir dir;
  EXPECT_FALSE(OpenZip(nullptr, 0, kZipMemory, nullptr));
  EXPECT_EQ(ZipReaderLastResult(), kZipArgs);
  const auto bytes = ReadBytes(Vector("stored.zip"));
  // 4 is not a known kind of source. The same source bytes open with kZipMemory further down, so
  // the kind alone causes the refusal.
  EXPECT_FALSE(OpenZip(bytes.data(), bytes.size(), 4, nullptr));
  EXPECT_EQ(ZipReaderLastResult(), kZipArgs);
  EXPECT_FALSE(OpenZip(dir.File("missing.zip").c_str(), 0, kZipFileName, nullptr));
  EXPECT_EQ(ZipReaderLastResult(), kZipNoFile);
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A pipe cannot be repositioned, which reading the directory at the end of an archive requires.
  EXPECT_FALSE(OpenZip(&pipe_fds[0], 0, kZipDescriptor, nullptr));
  EXPECT_EQ(ZipReaderLastResult(), kZipSeek);
  ::close(pipe_fds[0]);
  ::close(pipe_fds[1]);

  // Every prefix of an archive (the end record cut off) and a bare end record.
  for (size_t n = 0; n < bytes.size(); ++n) {
    auto h = OpenZip(bytes.data(), n, kZipMemory, nullptr);
    EXPECT_FALSE(h) << n;
  }
  // An end record alone: the signature and 18 zero bytes, 22 in total. It is a valid archive with
  // no entries, so it opens, but index 0 is already out of range.
  const std::vector<uint8_t> empty = {0x50, 0x4B, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  auto h = OpenZip(empty.data(), empty.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ZipEntry e;
  EXPECT_EQ(GetZipItem(h.get(), -1, &e), kZipOk);
  EXPECT_EQ(e.index, 0);
  EXPECT_EQ(GetZipItem(h.get(), 0, &e), kZipArgs);
  char buffer[4];
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, 4, kZipMemory), kZipArgs);
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, 4, 7), kZipArgs);
  EXPECT_EQ(GetZipItem(nullptr, 0, &e), kZipArgs);
  CloseZip(std::move(h));

  // A writer's handle is refused; the reader's is refused by the writer.
  auto w = ZipArchiveWriter::Create(dir.File("w.zip"), "");
  // Reader and writer share a handle type, so the mode has to be checked at run time. Each side
  // reports the mix-up with its own code.
  EXPECT_EQ(GetZipItem(w.get(), -1, &e), kZipWrongMode);
  EXPECT_EQ(CloseZip(std::move(w)), kZipWrongMode);
  auto r = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  EXPECT_EQ(CloseZipArchive(std::move(r)), kZipWrongHandle);
  EXPECT_EQ(CloseZip(nullptr), kZipArgs);
}

TEST(ZipArchiveReader, SizesPastTheSourceAreCorrupt) {
  auto bytes = ReadBytes(Vector("stored.zip"));
  const size_t central = CentralOf(bytes);
  // Central and local sizes agree but reach past the source.
  Put32(bytes, 18, 0xFFFFFF00u);
  // The compressed size is at offset 18 of the local header and 20 of the central record. Changing
  // just one would be caught as a disagreement between them, before the check against the source
  // length is reached.
  Put32(bytes, central + 20, 0xFFFFFF00u);
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ZipEntry e;
  EXPECT_EQ(GetZipItem(h.get(), 0, &e), kZipCorrupt);
  char buffer[64];
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, sizeof buffer, kZipMemory), kZipCorrupt);
  // A declared size above the data: the entry ends early.
  auto more = ReadBytes(Vector("twentyfive.zip"));
  const size_t c2 = CentralOf(more);
  // Offset 22 of the local header and 24 of the central record hold the uncompressed size. The
  // data inflates to 25 bytes, so a declared 26 runs out of input one byte early.
  Put32(more, 22, 26);
  Put32(more, c2 + 24, 26);
  auto h2 = OpenZip(more.data(), more.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h2);
  EXPECT_EQ(UnzipItem(h2.get(), 0, buffer, sizeof buffer, kZipMemory), kZipFlate);
  // A declared size below the data: inflating stops there, and the CRC shows it.
  Put32(more, 22, 20);
  Put32(more, c2 + 24, 20);
  auto h3 = OpenZip(more.data(), more.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h3);
  size_t produced = 0;
  // Twenty of the 25 bytes are produced, and their checksum differs from the one stored for the
  // full text. The count is reported even though the call fails.
  EXPECT_EQ(UnzipItem(h3.get(), 0, buffer, sizeof buffer, kZipMemory, &produced), kZipCorrupt);
  EXPECT_EQ(produced, 20u);
}


// An archive made by Python's zipfile: one deflated entry "a.txt" holding `text`,
// and an archive comment of `comment` bytes.
std::vector<uint8_t> PythonArchive(const TempDir& dir, const std::string& text, int comment) {
  // The comment length is part of the file name, so calls with different lengths can share one
  // folder.
  const std::string path = dir.File("py" + std::to_string(comment) + ".zip");
  const testtools::ToolResult r = testtools::RunTool(
      {testtools::kPython, "-c",
       "import sys, zipfile\n"
       "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
       "    z.writestr('a.txt', sys.argv[2])\n"
       "    z.comment = b'c' * int(sys.argv[3])\n",
       path, text, std::to_string(comment)});
  // Text, path and length reach the script as arguments, so they need no quoting inside its
  // source.
  EXPECT_EQ(r.status, 0) << r.output;
  return ReadBytes(path);
}

TEST(ZipArchiveReader, EndRecordIsFoundBehindEveryLegalCommentLength) {
  TempDir dir;
  // 65514 and longer put the record more than 65535 bytes from the end.
  for (int comment : {0, 2000, 65513, 65514, 65520, 65535}) {
    // The record itself takes 22 bytes, so a comment of 65513 puts its start exactly 65535 bytes
    // from the end, and 65514 makes that 65536. A search limited to 65535 bytes would miss the
    // longer ones.
    const std::vector<uint8_t> bytes = PythonArchive(dir, "hello\n", comment);
    auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
    ASSERT_TRUE(h) << comment;
    const Entries entries = ReadAll(h.get());
    EXPECT_EQ(entries, (Entries{{"a.txt", "hello\n"}})) << comment;
  }
}

TEST(ZipArchiveReader, LocalNameOtherThanTheCentralOneIsRefused) {
  TempDir dir;
  std::vector<uint8_t> bytes = PythonArchive(dir, "payload\n", 0);
  // The local name starts right behind the 30-byte local header of entry 0.
  ASSERT_EQ(std::string(bytes.begin() + 30, bytes.begin() + 35), "a.txt");
  // Changes the local header's name only, and the central record still says a.txt. The length
  // stays the same, so no other offset moves.
  bytes[30] = 'b';
  WriteBytes(dir.File("renamed.zip"), bytes);
  // unzip takes the archive for what it is (it reads the central name) ...
  const testtools::ToolResult listed = testtools::RunTool({"/usr/bin/unzip", "-l", dir.File("renamed.zip")});
  EXPECT_NE(listed.output.find("a.txt"), std::string::npos) << listed.output;
  // ... but the two names disagree, so the entry is refused under either.
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ExpectFirstEntryCorrupt(h.get());
  char buffer[64];
  // Asking for the data directly, without looking at the entry's description first, must run the
  // same name check.
  EXPECT_EQ(UnzipItem(h.get(), 0, buffer, sizeof buffer, kZipMemory), kZipCorrupt);
  ASSERT_EQ(SetZipBaseFolder(h.get(), dir.File("out")), kZipOk);
  char target[] = "a.txt";
  EXPECT_EQ(UnzipItem(h.get(), 0, target, 0, kZipFileName), kZipCorrupt);
  EXPECT_FALSE(fs::exists(dir.File("out/a.txt")));
}

TEST(ZipArchiveReader, WritingStopsAtTheLimit) {
  TempDir dir;
  const std::string text = Seq(3000);  // 13893 bytes
  const std::vector<uint8_t> bytes = PythonArchive(dir, text, 0);
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  ASSERT_EQ(SetZipBaseFolder(h.get(), dir.File("out")), kZipOk);
  char target[] = "a.txt";
  // Starts at 1 so that the 0 expected below must have been written by the call.
  size_t produced = 1;
  // One byte short of the entry: refused before anything is written.
  EXPECT_EQ(UnzipItem(h.get(), 0, target, 0, kZipFileName, &produced, text.size() - 1), kZipWrite);
  EXPECT_EQ(produced, 0u);
  EXPECT_FALSE(fs::exists(dir.File("out/a.txt")));
  const int fd = ::open(dir.File("sink").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(fd, 0);
  // With a limit of 100 the file stays empty instead of receiving 100 bytes. The declared size is
  // thus compared with the limit before output begins, for descriptors as for paths.
  EXPECT_EQ(UnzipItem(h.get(), 0, const_cast<int*>(&fd), 0, kZipDescriptor, &produced, 100), kZipWrite);
  ::close(fd);
  EXPECT_EQ(fs::file_size(dir.File("sink")), 0u);
  // Exactly the entry's size is enough.
  EXPECT_EQ(UnzipItem(h.get(), 0, target, 0, kZipFileName, &produced, text.size()), kZipOk);
  EXPECT_EQ(produced, text.size());
  EXPECT_EQ(ReadText(dir.File("out/a.txt")), text);
}


TEST(ZipArchiveReader, LinkedBaseFolderIsRefused) {
  TempDir dir;
  const std::vector<uint8_t> bytes = PythonArchive(dir, "data\n", 0);
  fs::create_directory(dir.File("elsewhere"));
  fs::create_directory_symlink(dir.File("elsewhere"), dir.File("base"));
  auto h = OpenZip(bytes.data(), bytes.size(), kZipMemory, nullptr);
  ASSERT_TRUE(h);
  char target[] = "a.txt";
  // With or without a trailing separator, the link is not followed.
  for (const std::string& base : {dir.File("base"), dir.File("base/"), dir.File("base//")}) {
    // Setting the base succeeds even for a link, so the refusal comes only when an entry is
    // unpacked. A trailing slash matters because the system would otherwise resolve the link to
    // the folder behind it.
    ASSERT_EQ(SetZipBaseFolder(h.get(), base), kZipOk);
    EXPECT_EQ(UnzipItem(h.get(), 0, target, 0, kZipFileName), kZipNoFile) << base;
  }
  // The result code alone would not show a file left behind the link, so the target folder is
  // checked as well.
  EXPECT_TRUE(fs::is_empty(dir.File("elsewhere")));
  // A missing base is made (as a real folder) and used.
  ASSERT_EQ(SetZipBaseFolder(h.get(), dir.File("new/base")), kZipOk);
  // Neither "new" nor "new/base" exists beforehand, so the missing parent must be made too. The
  // handle is still usable after the three refusals.
  EXPECT_EQ(UnzipItem(h.get(), 0, target, 0, kZipFileName), kZipOk);
  EXPECT_EQ(ReadText(dir.File("new/base/a.txt")), "data\n");
}

}  // namespace
}  // namespace foundation_zip_archive_reader_test
