/*
 * Writes archives with ZipArchiveWriter and checks them in two ways: by letting unzip and Python's
 * zipfile read them back, and by comparing single header fields at computed byte offsets. The
 * fixture's WriteArchive adds a list of sources, saves a plain copy of their data and returns the
 * arguments with which kPythonCheck compares the two. A handle from Create is used through its
 * writer and then moved into CloseZipArchive, and the files are read back only once the archive is
 * closed, apart from one check that refused entries leave it empty. The tests at the end cover the
 * DOS time fields, the choice of stored names by extension and the process-wide archive password.
 */
#include "foundation/ZipArchiveWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/ArchivePassword.h"
#include "foundation/Crc32.h"
#include "foundation/test/OutsideTool.h"

namespace foundation_zip_archive_writer_test {
namespace {

using testtools::ReadBytes;
using testtools::RunPython;
using testtools::RunTool;
using testtools::TempDir;
using testtools::WriteBytes;

constexpr const char* kPassword = "Test1234";

// Lists every entry as Python's zipfile sees it and compares its extracted bytes
// with the file named for it: argv = archive, password, then name=path pairs.
constexpr const char* kPythonCheck = R"(
import sys, zipfile
archive, pwd = sys.argv[1], sys.argv[2]
expected = dict(a.split('=', 1) for a in sys.argv[3:])
with zipfile.ZipFile(archive) as z:
    if pwd:
        z.setpassword(pwd.encode())
    for i in z.infolist():
        data = z.read(i)
        same = data == open(expected[i.filename], 'rb').read()
        print(i.filename, i.flag_bits, i.compress_type, '%08x' % i.CRC, i.file_size, i.compress_size,
              'same' if same else 'differs')
    print('entries', len(z.infolist()))
)";

// Reads four bytes, lowest first, so 50 4B 03 04 gives 0x04034B50. The top byte is widened to
// unsigned before the shift, since a value of 0x80 or more moved up 24 bits does not fit in an
// int. There is no bounds check: the caller must know that at + 3 is inside the vector.
uint32_t U32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

// Builds repetitive text that deflates well, from numbered lines, and cuts it to exactly n bytes,
// so the last line may end in the middle. The same n gives the same bytes on each call.
std::vector<uint8_t> FrameText(size_t n) {
  std::string t;
  for (int i = 0; t.size() < n; ++i) t += "frame " + std::to_string(i) + " axis 0: 7F 80 81 7E 7F " + std::to_string(i % 13) + "\n";
  t.resize(n);
  return std::vector<uint8_t>(t.begin(), t.end());
}

// Keeps the low byte of each generator step. The fixed seed makes a failure repeatable, and the
// output has no pattern for deflate to shorten.
std::vector<uint8_t> Random(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// One entry to write and what the readers must report for it; method is the zip number, 0 for
// stored and 8 for deflated.
struct Source {
  std::string entry_name;  // as given to AddFile
  std::string zip_name;    // as it must appear in the archive
  std::vector<uint8_t> data;
  int method;
};

class ZipArchiveWriterTest : public ::testing::Test {
 protected:
  // Writes an archive of `sources` and returns the arguments for kPythonCheck.
  std::vector<std::string> WriteArchive(const std::string& archive, const std::string& password,
                                        const std::vector<Source>& sources) {
    // The helper returns a value, so a fatal ASSERT cannot be used here; a failed Create is
    // recorded and ends the helper with an empty argument list.
    auto handle = ZipArchiveWriter::Create(archive, password);
    EXPECT_TRUE(handle);
    if (!handle) return {};
    // The order is fixed by kPythonCheck: archive, password, then the name=path pairs. The
    // wrong-password check also relies on the password being at index 1.
    std::vector<std::string> args = {archive, password};
    for (size_t i = 0; i < sources.size(); ++i) {
      const auto& s = sources[i];
      EXPECT_EQ(handle->writer->AddFile(s.entry_name, s.data.data(), s.data.size()), 0u) << s.entry_name;
      // The copies are named by index (src0, src1 and so on) because entry names may hold
      // backslashes or differ only in case.
      const std::string copy = dir_.File("src" + std::to_string(i));
      WriteBytes(copy, s.data);
      args.push_back(s.zip_name + "=" + copy);
    }
    EXPECT_EQ(CloseZipArchive(std::move(handle)), 0u);
    EXPECT_EQ(ZipArchiveLastResult(), 0u);
    return args;
  }

  // The mix shows that the method follows the name and not the content: random bytes under .bin
  // are still deflated, while plain text under .GZ is stored. It also covers backslashes turned
  // into slashes, an unlisted extension, and a one-byte entry without an extension.
  std::vector<Source> Sources() {
    return {
        {"dump.log", "dump.log", FrameText(300000), 8},
        {"dir\\sub\\noise.bin", "dir/sub/noise.bin", Random(70000, 1), 8},
        {"dump.gz", "dump.gz", Random(40000, 2), 0},
        {"DUMP.GZ", "DUMP.GZ", FrameText(100), 0},
        {"dump.jyg", "dump.jyg", FrameText(5000), 8},
        {"dump", "dump", {'x'}, 8},
    };
  }

  TempDir dir_;
};

TEST_F(ZipArchiveWriterTest, OutsideReadersExtractEveryEntryWithThePassword) {
  const auto sources = Sources();
  const std::string archive = dir_.File("a.zip");
  const auto args = WriteArchive(archive, kPassword, sources);

  auto unzip = RunTool({"/usr/bin/unzip", "-t", "-P", kPassword, archive});
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;

  auto py = RunPython(kPythonCheck, args);
  ASSERT_EQ(py.status, 0) << py.output;
  std::istringstream lines(py.output);
  // The script prints one line per entry in directory order, which must be the order of adding.
  // Reading with >> works because none of these names holds a space.
  for (const auto& s : sources) {
    std::string name, crc, same;
    int flags = 0, method = 0;
    size_t size = 0, packed = 0;
    lines >> name >> flags >> method >> crc >> size >> packed >> same;
    SCOPED_TRACE(s.entry_name);
    EXPECT_EQ(name, s.zip_name);
    // 9 is bit 0 (1) plus bit 3 (8).
    EXPECT_EQ(flags, 9);  // encrypted, sizes in a data descriptor
    EXPECT_EQ(method, s.method);
    // Eight hex digits and the terminating zero, in the same %08x form that the script prints.
    char want_crc[9];
    std::snprintf(want_crc, sizeof(want_crc), "%08x", Crc32Update(0, s.data.data(), s.data.size()));
    EXPECT_EQ(crc, want_crc);
    EXPECT_EQ(size, s.data.size());
    // Only a stored entry has a predictable packed size: the data plus the 12-byte encryption
    // header, so 40000 bytes become 40012. A deflated size depends on the compressor.
    if (s.method == 0) {
      EXPECT_EQ(packed, s.data.size() + 12);
    }
    EXPECT_EQ(same, "same");
  }
  std::string word;
  size_t count = 0;
  // The script's last line is "entries 6"; reading it here also proves that the loop above
  // consumed exactly the lines before it.
  lines >> word >> count;
  EXPECT_EQ(count, sources.size());

  // A wrong password is refused by both readers.
  EXPECT_NE(RunTool({"/usr/bin/unzip", "-t", "-P", "Wrong999", archive}).status, 0);
  auto wrong = args;
  wrong[1] = "Wrong999";
  EXPECT_NE(RunPython(kPythonCheck, wrong).status, 0);
}

TEST_F(ZipArchiveWriterTest, WithoutPasswordEntriesArePlainWithRealHeaders) {
  const auto sources = Sources();
  const std::string archive = dir_.File("plain.zip");
  const auto args = WriteArchive(archive, "", sources);
  auto unzip = RunTool({"/usr/bin/unzip", "-t", archive});
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  auto py = RunPython(kPythonCheck, args);
  ASSERT_EQ(py.status, 0) << py.output;
  std::istringstream lines(py.output);
  for (const auto& s : sources) {
    std::string name, crc, same;
    // Starting at -1 matters if the output is too short: once a read has failed, later ones leave
    // their variables alone, and -1 matches neither expected flag value.
    int flags = -1, method = -1;
    size_t size = 0, packed = 0;
    lines >> name >> flags >> method >> crc >> size >> packed >> same;
    EXPECT_EQ(flags, s.method == 8 ? 2 : 0) << name;  // maximum compression, no descriptor
    EXPECT_EQ(same, "same") << name;
  }
  // The first local header carries the real CRC and sizes, and no descriptor follows.
  const auto bytes = ReadBytes(archive);
  const auto& first = sources[0].data;
  EXPECT_EQ(U32(bytes, 14), Crc32Update(0, first.data(), first.size()));
  const uint32_t packed = U32(bytes, 18);
  EXPECT_EQ(U32(bytes, 22), first.size());
  // The offset is the 30-byte fixed header, the 8 characters of "dump.log", the 17-byte time field
  // and the packed data. A descriptor in between would move the next signature away from this
  // place.
  EXPECT_EQ(U32(bytes, 30 + 8 + 17 + packed), 0x04034B50u) << "next entry follows the data directly";
}

// Checks the file from both ends: the local header forwards from byte 0, the end record backwards
// from the last byte. What lies between the two gives the packed size, which is then compared with
// the sizes the archive states.
TEST_F(ZipArchiveWriterTest, OneDeflatedEntryHasTheExactLayout) {
  const std::string archive = dir_.File("one.zip");
  const auto data = FrameText(20000);
  // The times taken before and after the write enclose the stored time, so the test needs no fixed
  // clock.
  const std::time_t before = std::time(nullptr);
  WriteArchive(archive, kPassword, {{"a\\b.log", "a/b.log", data, 8}});
  const std::time_t after = std::time(nullptr);
  const auto b = ReadBytes(archive);
  const size_t name_len = 7;

  // Local header.
  ASSERT_GT(b.size(), 30u + name_len + 17 + 12 + 16 + 46 + 22);
  EXPECT_EQ(U32(b, 0), 0x04034B50u);
  EXPECT_EQ(U16(b, 4), 20);
  EXPECT_EQ(U16(b, 6), 9);
  EXPECT_EQ(U16(b, 8), 8);
  const uint16_t dos_time = U16(b, 10), dos_date = U16(b, 12);
  // With a descriptor, the CRC and the packed size stay zero in the local header and follow after
  // the data. The unpacked size is filled in all the same.
  EXPECT_EQ(U32(b, 14), 0u);
  EXPECT_EQ(U32(b, 18), 0u);
  EXPECT_EQ(U32(b, 22), data.size());
  EXPECT_EQ(U16(b, 26), name_len);
  EXPECT_EQ(U16(b, 28), 17);
  EXPECT_EQ(std::string(b.begin() + 30, b.begin() + 30 + name_len), "a/b.log");
  size_t at = 30 + name_len;
  // The extended timestamp field: 4 bytes of tag and length, then 13 bytes made of one flag byte
  // and three 4-byte times, 17 in all. Flag value 7 sets the three bits for modification, access
  // and creation time, and all three hold the same moment.
  EXPECT_EQ(U16(b, at), 0x5455);
  EXPECT_EQ(U16(b, at + 2), 13);
  EXPECT_EQ(b[at + 4], 7);
  const uint32_t utc = U32(b, at + 5);
  EXPECT_GE(utc, static_cast<uint32_t>(before));  // true UTC, not local time as UTC
  EXPECT_LE(utc, static_cast<uint32_t>(after));
  EXPECT_EQ(U32(b, at + 9), utc);
  EXPECT_EQ(U32(b, at + 13), utc);
  const size_t data_at = at + 17;  // 12 encryption header bytes, then the data

  // End record, central header and descriptor, found from the end.
  const size_t end = b.size() - 22;
  EXPECT_EQ(U32(b, end), 0x06054B50u);
  EXPECT_EQ(U16(b, end + 4), 0);
  EXPECT_EQ(U16(b, end + 6), 0);
  EXPECT_EQ(U16(b, end + 8), 1);
  EXPECT_EQ(U16(b, end + 10), 1);
  // One central header: 46 fixed bytes, 7 for the name and 9 for the shorter time field, 62 in
  // all. The same sum counted back from the end record must give the offset that the record
  // stores.
  EXPECT_EQ(U32(b, end + 12), 46 + name_len + 9);
  const size_t central = U32(b, end + 16);
  EXPECT_EQ(central, end - (46 + name_len + 9));
  EXPECT_EQ(U16(b, end + 20), 0);

  const size_t descriptor = central - 16;
  // Counted from the start of the encryption header, so the packed size includes those 12 bytes.
  const uint32_t packed = static_cast<uint32_t>(descriptor - data_at);
  EXPECT_EQ(U32(b, descriptor), 0x08074B50u);
  const uint32_t crc = Crc32Update(0, data.data(), data.size());
  EXPECT_EQ(U32(b, descriptor + 4), crc);
  EXPECT_EQ(U32(b, descriptor + 8), packed);
  EXPECT_EQ(U32(b, descriptor + 12), data.size());

  // All the fixed central fields are widened to one type so that a single comparison covers them,
  // and a mismatch prints both lists in full.
  const std::vector<uint32_t> central_fields = {
      U32(b, central), U16(b, central + 4), U16(b, central + 6), U16(b, central + 8),
      U16(b, central + 10), U16(b, central + 12), U16(b, central + 14), U32(b, central + 16),
      U32(b, central + 20), U32(b, central + 24), U16(b, central + 28), U16(b, central + 30),
      U16(b, central + 32), U16(b, central + 34), U16(b, central + 36), U32(b, central + 38),
      U32(b, central + 42)};
  // Time and date must repeat the local header's values, while CRC and packed size are the real
  // ones here. The final 0 is the local header's offset, as the only entry starts at the beginning
  // of the file.
  const std::vector<uint32_t> want = {0x02014B50u, 0x0B17, 20, 9, 8, dos_time, dos_date, crc,
                                      packed, static_cast<uint32_t>(data.size()), name_len, 9, 0, 0, 0,
                                      0x80000000u, 0};
  EXPECT_EQ(central_fields, want);
  EXPECT_EQ(std::string(b.begin() + static_cast<long>(central) + 46, b.begin() + static_cast<long>(central) + 46 + name_len), "a/b.log");
  // The central time field holds only the modification time: 4 bytes of tag and length plus 5 of
  // content. Its flag byte is still 7, since it describes the times present in the local field.
  const size_t cx = central + 46 + name_len;
  EXPECT_EQ(U16(b, cx), 0x5455);
  EXPECT_EQ(U16(b, cx + 2), 5);
  EXPECT_EQ(b[cx + 4], 7);
  EXPECT_EQ(U32(b, cx + 5), utc);
}

// Streamed entries, with and without a password, among whole ones: both outside
// readers take every byte back; the plain one gets its real local header.
TEST_F(ZipArchiveWriterTest, StreamedEntriesReadBackWithAndWithoutPassword) {
  const std::vector<uint8_t> text = FrameText(500000);
  const std::vector<uint8_t> noise = Random(50000, 3);
  for (const std::string& password : {std::string(kPassword), std::string()}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    const std::string archive = dir_.File(password.empty() ? "streamed-plain.zip" : "streamed.zip");
    auto handle = ZipArchiveWriter::Create(archive, password);
    ASSERT_TRUE(handle);
    ZipArchiveWriter& w = *handle->writer;
    ASSERT_EQ(w.BeginEntry("stream.log"), 0u);
    // Both refusals come while stream.log is open and must not disturb it: the appends that follow
    // still succeed and the entry reads back whole.
    EXPECT_EQ(w.AddFile("other.bin", noise.data(), noise.size()), kZipBadArguments);  // one at a time
    EXPECT_EQ(w.BeginEntry("again.log"), kZipBadArguments);
    // 7001 does not divide 500000, so the text goes in as 71 full pieces and a last one of 2929
    // bytes, which tests the joins between uneven pieces.
    for (size_t at = 0; at < text.size(); at += 7001) {
      ASSERT_EQ(w.AppendEntry(text.data() + at, std::min<size_t>(7001, text.size() - at)), 0u);
    }
    ASSERT_EQ(w.EndEntry(), 0u);
    ASSERT_EQ(w.AddFile("noise.bin", noise.data(), noise.size()), 0u);
    // An entry without a single append is valid here, although AddFile refuses a length of zero.
    ASSERT_EQ(w.BeginEntry("empty.log"), 0u);
    ASSERT_EQ(w.EndEntry(), 0u);
    EXPECT_EQ(CloseZipArchive(std::move(handle)), 0u);

    std::vector<std::string> unzip = {"/usr/bin/unzip", "-t"};
    // Options must stand before the archive name, because unzip takes the words after it as member
    // names.
    if (!password.empty()) unzip.insert(unzip.end(), {"-P", password});
    unzip.push_back(archive);
    const auto tested = RunTool(unzip);
    EXPECT_EQ(tested.status, 0) << tested.output;
    WriteBytes(dir_.File("text"), text);
    WriteBytes(dir_.File("noise"), noise);
    WriteBytes(dir_.File("empty"), {});
    const auto py = RunPython(kPythonCheck, {archive, password, "stream.log=" + dir_.File("text"),
                                            "noise.bin=" + dir_.File("noise"), "empty.log=" + dir_.File("empty")});
    ASSERT_EQ(py.status, 0) << py.output;
    // Three entry lines and the closing count line.
    EXPECT_EQ(std::count(py.output.begin(), py.output.end(), '\n'), 4);
    EXPECT_EQ(py.output.find("differs"), std::string::npos) << py.output;
    if (password.empty()) {
      // BeginEntry is given only a name, so the CRC and size are not known until the data has
      // passed through. As the first entry, stream.log has its header at byte 0.
      const auto bytes = ReadBytes(archive);
      EXPECT_EQ(U32(bytes, 14), Crc32Update(0, text.data(), text.size()));
      EXPECT_EQ(U32(bytes, 22), text.size());
    }
  }
}

TEST_F(ZipArchiveWriterTest, RefusalsAndClosing) {
  const std::string archive = dir_.File("r.zip");
  auto handle = ZipArchiveWriter::Create(archive, kPassword);
  ASSERT_TRUE(handle);
  ZipArchiveWriter& w = *handle->writer;
  const uint8_t byte = 'x';
  EXPECT_EQ(w.AddFile("a.log", &byte, 0), kZipBadArguments);
  EXPECT_EQ(w.AddFile("a.log", nullptr, 1), kZipBadArguments);
  EXPECT_EQ(w.AddFile("", &byte, 1), kZipBadArguments);
  EXPECT_EQ(ZipArchiveLastResult(), kZipBadArguments);
  // Flushes all open C output streams, so that bytes still waiting in a buffer would show up in
  // the size check.
  std::fflush(nullptr);
  EXPECT_EQ(ReadBytes(archive).size(), 0u) << "a refused entry writes nothing";

  // The same data twice: the random encryption headers differ.
  const auto data = FrameText(1000);
  ASSERT_EQ(w.AddFile(std::string(300, 'n'), data.data(), data.size()), 0u);
  ASSERT_EQ(w.AddFile("second", data.data(), data.size()), 0u);
  EXPECT_EQ(w.Close(), 0u);
  const size_t closed_size = ReadBytes(archive).size();
  EXPECT_EQ(w.Close(), kZipClosed);
  EXPECT_EQ(w.AddFile("late", data.data(), data.size()), kZipClosed);
  EXPECT_EQ(ReadBytes(archive).size(), closed_size) << "closing twice writes nothing more";
  // Closing the handle after its writer was already closed counts as success, unlike a second
  // Close on the writer itself.
  EXPECT_EQ(CloseZipArchive(std::move(handle)), 0u);

  const auto b = ReadBytes(archive);
  EXPECT_EQ(U16(b, 26), 259) << "names are cut to 259 characters";
  // Compares the first 11 of the 12 encryption header bytes; the last one is the password check
  // byte and not a random one. They start after the fixed header, the cut name and the time field,
  // at 30 + 259 + 17 = 306.
  const std::vector<uint8_t> first_header(b.begin() + 30 + 259 + 17, b.begin() + 30 + 259 + 17 + 11);
  // Six bytes before the end of the file lies the end record's central directory offset. From
  // there the sum skips the first central header (46 + 259 + 9 = 314 bytes), and offset 42 of the
  // second one holds the position of its local header.
  const size_t second_local = U32(b, U32(b, b.size() - 6) + 46 + 259 + 9 + 42);
  ASSERT_EQ(U32(b, second_local), 0x04034B50u);
  const std::vector<uint8_t> second_header(b.begin() + static_cast<long>(second_local) + 30 + 6 + 17,
                                           b.begin() + static_cast<long>(second_local) + 30 + 6 + 17 + 11);
  EXPECT_NE(first_header, second_header);

  // A handle of another kind is refused with its own code, even though it has no writer set.
  auto other = std::make_unique<ZipArchiveHandle>();
  other->kind = 1;
  EXPECT_EQ(CloseZipArchive(std::move(other)), kZipWrongHandle);
  EXPECT_FALSE(ZipArchiveWriter::Create(dir_.File("missing/folder/x.zip")));
  EXPECT_EQ(ZipArchiveLastResult(), kZipCannotCreate);
}

// Names outside ASCII: kept whole up to 259 characters, cut before a character and
// never inside one, and marked UTF-8 (flag bit 11) so readers show them as written.
TEST_F(ZipArchiveWriterTest, NonAsciiNamesAreCutOnCharactersAndMarkedUtf8) {
  std::string name210;  // 206 characters of two, three and four bytes, then ".log"
  const char* const kChars[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};  // e-acute, euro, emoji
  for (int i = 0; i < 206; ++i) name210 += kChars[i % 3];
  name210 += ".log";
  std::string umlauts300;
  for (int i = 0; i < 300; ++i) umlauts300 += "\xC3\xBC";
  const std::string a258(258, 'a');
  struct Case {
    std::string given, stored;
  };
  const std::vector<Case> cases = {
      {name210, name210},                                                  // 210 characters, 621 bytes
      {umlauts300, umlauts300.substr(0, 2 * 259)},                         // cut after 259 characters
      {a258 + "\xF0\x9F\x98\x80" "b", a258 + "\xF0\x9F\x98\x80"},          // the 259th is four bytes
      {a258 + "\xC3\xA9\xC3\xA9", a258 + "\xC3\xA9"},
  };
  // Names are passed to Python as hex digits, so the comparison does not depend on how the command
  // line is decoded. The loop variable is unsigned because a negative char would print as ffffffc3
  // instead of c3.
  auto hex = [](const std::string& s) {
    std::string out;
    char buf[3];
    for (unsigned char c : s) {
      std::snprintf(buf, sizeof(buf), "%02x", c);
      out += buf;
    }
    return out;
  };
  const auto data = FrameText(3000);
  for (const std::string& password : {std::string(kPassword), std::string()}) {
    SCOPED_TRACE(password.empty() ? "plain" : "encrypted");
    const std::string archive = dir_.File(password.empty() ? "u-plain.zip" : "u-enc.zip");
    auto handle = ZipArchiveWriter::Create(archive, password);
    ASSERT_TRUE(handle);
    for (const auto& c : cases) ASSERT_EQ(handle->writer->AddFile(c.given, data.data(), data.size()), 0u);
    ASSERT_EQ(CloseZipArchive(std::move(handle)), 0u);

    std::vector<std::string> args = {archive, password};
    for (const auto& c : cases) args.push_back(hex(c.stored));

    std::vector<std::string> unzip_args = {"/usr/bin/unzip", "-t"};
    if (!password.empty()) unzip_args.insert(unzip_args.end(), {"-P", password});
    unzip_args.push_back(archive);
    auto unzip = RunTool(unzip_args);
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    EXPECT_NE(unzip.output.find("No errors detected"), std::string::npos) << unzip.output;

    // Python's zipfile through the central directory: names equal, bit 11 set, data good.
    auto py = RunPython(R"(
import sys, zipfile
archive, pwd, want = sys.argv[1], sys.argv[2], [bytes.fromhex(h).decode('utf-8') for h in sys.argv[3:]]
with zipfile.ZipFile(archive) as z:
    if pwd:
        z.setpassword(pwd.encode())
    infos = z.infolist()
    print('names', [i.filename for i in infos] == want)
    print('utf8', all(i.flag_bits & 0x800 for i in infos))
    print('data', all(len(z.read(i)) == 3000 for i in infos))
)", args);
    // The names line compares whole lists, so it also fails on a missing entry, an extra one or a
    // changed order.
    EXPECT_EQ(py.output, "names True\nutf8 True\ndata True\n");

    // Only the plain archive can be walked this way. Encrypted entries have a zero packed size in
    // the local header, so the scan could not find where the next one starts.
    if (password.empty()) {
      // A streaming read: local headers one after the other, no central directory.
      auto stream = RunPython(R"(
import sys, struct, zlib
b = open(sys.argv[1], 'rb').read()
at, names = 0, []
while struct.unpack_from('<I', b, at)[0] == 0x04034B50:
    _, _, flags, method, _, _, crc, packed, size, nlen, xlen = struct.unpack_from('<IHHHHHIIIHH', b, at)
    names.append(b[at + 30:at + 30 + nlen].decode('utf-8'))
    start = at + 30 + nlen + xlen
    out = zlib.decompress(b[start:start + packed], -15) if method == 8 else b[start:start + packed]
    assert flags & 0x800 and zlib.crc32(out) == crc and len(out) == size
    at = start + packed
print('stream', names == [bytes.fromhex(h).decode('utf-8') for h in sys.argv[3:]])
)", args);
      EXPECT_EQ(stream.output, "stream True\n");
    }
  }
}

TEST_F(ZipArchiveWriterTest, WriteFailureStandsAndIsReportedByClose) {
  // Writes to this device fail as if the disk were full, although opening it succeeds. Systems
  // without it skip the test.
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  auto handle = ZipArchiveWriter::Create("/dev/full", kPassword);
  ASSERT_TRUE(handle);
  // The entry is large so that the failure appears in AddFile itself; a few bytes could wait in a
  // buffer until the close.
  const auto data = Random(100000, 3);
  EXPECT_EQ(handle->writer->AddFile("x.gz", data.data(), data.size()), kZipWriteFailed);
  // After the first failure, a later call gets a different code, which tells a standing error from
  // a new one.
  EXPECT_EQ(handle->writer->AddFile("y.gz", data.data(), data.size()), kZipErrorStands);
  EXPECT_NE(CloseZipArchive(std::move(handle)), 0u);
}

// 65535 is the largest number the 16-bit entry counts in the end record can hold. The entry after
// that is refused, and the refusal must leave the archive intact: closing succeeds and the earlier
// entries can still be read.
TEST_F(ZipArchiveWriterTest, At65535EntriesTheArchiveIsFull) {
  const std::string archive = dir_.File("full.zip");
  auto handle = ZipArchiveWriter::Create(archive, "");
  ASSERT_TRUE(handle);
  const uint8_t byte = 'z';
  for (int i = 0; i < 65535; ++i) {
    ASSERT_EQ(handle->writer->AddFile(std::to_string(i) + ".gz", &byte, 1), 0u) << i;
  }
  EXPECT_EQ(handle->writer->AddFile("one-too-many.gz", &byte, 1), kZipBadArguments);
  EXPECT_EQ(CloseZipArchive(std::move(handle)), 0u);
  auto py = RunPython("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); print(len(z.infolist()), z.testzip())",
                      {archive});
  // testzip returns None when it finds no entry with a bad CRC.
  EXPECT_EQ(py.output, "65535 None\n");
}

TEST(ZipTimes, DosTimeAndDate) {
  std::tm t{};
  t.tm_year = 2019 - 1900;
  t.tm_mon = 4;
  t.tm_mday = 1;
  t.tm_hour = 10;
  t.tm_min = 20;
  t.tm_sec = 31;
  // Hours start at bit 11, minutes at bit 5, and seconds are kept in steps of two, so 31 becomes
  // 15: 20480 + 640 + 15 = 21135. In the date, years count from 1980 and tm_mon from zero, so 4 is
  // stored as 5: 19968 + 160 + 1 = 20129.
  EXPECT_EQ(ZipDosTime(t), 10 * 2048 + 20 * 32 + 15);
  EXPECT_EQ(ZipDosDate(t), (2019 - 1980) * 512 + 5 * 32 + 1);
}

TEST(ZipStoresName, ByExtensionWithoutCase) {
  for (const char* stored : {"dump.gz", "dump.GZ", "a.Z", "a.z", "x.zip", "x.ZOO", "x.arc", "x.lzh", "x.arj", "x.tgz"}) {
    EXPECT_TRUE(ZipStoresName(stored)) << stored;
  }
  // Only the last extension of the file name itself counts, and it must match in full: a .gz
  // before .log or in a folder name does not, and neither does .zipx.
  for (const char* deflated : {"dump.jyg", "dump", "dump.gz.log", "dir.gz/file", "x.zipx"}) {
    EXPECT_FALSE(ZipStoresName(deflated)) << deflated;
  }
}

// The password is shared by the whole process, so the first check holds only if no earlier test
// has left another one set.
TEST(ArchivePassword, DefaultIsEightLettersAndDigitsAndCanBeSet) {
  const std::string p = ArchivePassword();
  EXPECT_EQ(p.size(), 8u);
  // isalnum is undefined for negative values, hence the cast.
  for (char c : p) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)));
  SetArchivePassword("Other123");
  EXPECT_EQ(ArchivePassword(), "Other123");
  // Puts the default back, so that tests running later in the same process do not see "Other123".
  SetArchivePassword(kDefaultArchivePassword);
}

}  // namespace
}  // namespace foundation_zip_archive_writer_test
