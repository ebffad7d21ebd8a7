/*
 * Checks the scrambled file reader against a Python codec that shares only the key and header
 * strings of each scheme with the C++ side. Plain bytes are written to a temporary folder,
 * scrambled by Python, then read back through ScrambledFileRead and ScrambledFileReadText and
 * compared with the start. Files without a valid scrambled header must come through unchanged. The
 * last test turns the direction round: the command-line tool encodes, and Python decodes. The
 * tests run Python and the tool as outside programs, so both must be there at run time.
 */
#include "foundation/ScrambledFileReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/ScrambleSchemes.h"
#include "foundation/test/OutsideTool.h"

namespace foundation_scrambled_file_reader_test {
namespace {

using testtools::Bytes;
using testtools::ReadBytes;
using testtools::RunPython;
using testtools::RunTool;
using testtools::TempDir;
using testtools::WriteBytes;

// An encoder and decoder written from the file format alone, independent of ours.
constexpr const char* kPythonCodec = R"(
import sys
key, header, mode, src, dst = sys.argv[1].encode(), sys.argv[2].encode(), sys.argv[3], sys.argv[4], sys.argv[5]
data = open(src, 'rb').read()
if mode == 'encode':
    out = bytes(h ^ key[i] for i, h in enumerate(header))
    out += bytes(b ^ key[i % len(key)] for i, b in enumerate(data))
else:
    n = len(header)
    if bytes(c ^ key[i] for i, c in enumerate(data[:n])) != header:
        sys.exit('not scrambled with this key')
    out = bytes(b ^ key[i % len(key)] for i, b in enumerate(data[n:]))
open(dst, 'wb').write(out)
)";

// Key and header travel as command-line arguments, so the script needs no copy of either.
// ASSERT_EQ returns from this helper only: after a failed run the calling test still carries on.
void PythonCodec(int scheme, const std::string& mode, const std::string& in, const std::string& out) {
  const ScrambleScheme& s = kScrambleSchemes[scheme];
  auto r = RunPython(kPythonCodec, {std::string(s.key), std::string(s.header), mode, in, out});
  ASSERT_EQ(r.status, 0) << r.output;
}

// Reads in the two steps a caller uses: a null buffer asks for the size, then the same length
// variable goes back in as the room available. Both calls must report the same count.
std::vector<uint8_t> ReadThroughReader(const std::string& path) {
  size_t length = 0;
  size_t measured = ScrambledFileRead(path, nullptr, &length);
  EXPECT_EQ(measured, length);
  // The spare byte keeps the vector from being empty when the body is, so data() is not null and
  // the second call is a read, not another measurement.
  std::vector<char> buffer(length + 1, 'x');
  EXPECT_EQ(ScrambledFileRead(path, buffer.data(), &length), measured);
  buffer[length] = '\0';
  // Drops the spare byte again, so the result compares equal to the plain bytes.
  return std::vector<uint8_t>(buffer.begin(), buffer.begin() + static_cast<long>(length));
}

// Since 7 and 256 have no common factor, any 256 elements in a row hold every byte value once: 3,
// 10, 17 and so on, with 255 at index 36 and 6 after it. The first 0 comes at index 219, so
// shorter vectors contain none.
std::vector<uint8_t> AllByteValues(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + 3);
  return v;
}

struct Case {
  const char* name;
  std::vector<uint8_t> plain;
};

TEST(ScrambledFileReader, DecodesFilesOfAnIndependentEncoderByteForByte) {
  // The binary case is 26 * 27 * 3 + 5 = 2111 bytes, more than eight rounds of the 256 byte
  // values.
  const std::vector<Case> cases = {
      {"empty body", {}},
      {"xml", Bytes("<?xml version=\"1.0\"?>\n<config><parser name=\"a\"/></config>\n")},
      // Longer than both keys several times over, every byte value including 0.
      {"binary", AllByteValues(26 * 27 * 3 + 5)},
  };
  TempDir dir;
  for (int scheme = 0; scheme < 2; ++scheme) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " scheme " + std::to_string(scheme));
      WriteBytes(dir.File("plain"), c.plain);
      PythonCodec(scheme, "encode", dir.File("plain"), dir.File("file.jyx"));
      auto scrambled = ReadBytes(dir.File("file.jyx"));
      // The header adds 17 bytes and the body keeps its length, so the empty body gives a file of
      // exactly 17 bytes.
      ASSERT_EQ(scrambled.size(), c.plain.size() + 17);
      EXPECT_EQ(FindScrambleScheme(scrambled.data(), scrambled.size()), scheme);
      EXPECT_EQ(ReadThroughReader(dir.File("file.jyx")), c.plain);
      // The expected string is built from iterators, so the 0 bytes of the binary case count as
      // content and do not end it.
      EXPECT_EQ(ScrambledFileReadText(dir.File("file.jyx")), std::string(c.plain.begin(), c.plain.end()));
    }
  }
}

TEST(ScrambledFileReader, PassesOtherFilesThroughUnchanged) {
  TempDir dir;
  const ScrambleScheme& s0 = kScrambleSchemes[0];
  std::vector<uint8_t> damaged;
  // Builds a correct scrambled header of scheme 0 first, so that the damage below is the only
  // thing wrong with it.
  for (size_t i = 0; i < 17; ++i) damaged.push_back(static_cast<uint8_t>(s0.header[i] ^ s0.key[i]));
  // One flipped bit in the last of the 17 bytes: a check that stopped at 16 would still take this
  // for a scrambled file.
  damaged[16] ^= 1;
  damaged.push_back('x');
  std::vector<uint8_t> short_header(damaged.begin(), damaged.begin() + 16);  // one byte short
  short_header[15] = static_cast<uint8_t>(s0.header[15] ^ s0.key[15]);
  const std::vector<Case> cases = {
      {"plain xml", Bytes("<?xml version=\"1.0\"?>\n<service/>\n")},
      {"damaged header", damaged},
      {"shorter than a header", short_header},
      {"empty", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(dir.File("f"), c.plain);
    EXPECT_EQ(FindScrambleScheme(c.plain.data(), c.plain.size()), -1);
    EXPECT_EQ(ReadThroughReader(dir.File("f")), c.plain);
  }
}

TEST(ScrambledFileReader, MissingFileReadsEmpty) {
  TempDir dir;
  // Starts at 99 so that the 0 expected below must have been written by the call.
  size_t length = 99;
  EXPECT_EQ(ScrambledFileRead(dir.File("missing.jyx"), nullptr, &length), 0u);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(ScrambledFileReadText(dir.File("missing.jyx")), "");
  uint8_t byte = 0;
  // ReadWholeFile treats a missing file differently from ScrambledFileRead: it returns 0 but does
  // not touch the length.
  length = 7;
  EXPECT_EQ(ReadWholeFile(dir.File("missing.jyx"), &byte, &length), 0u);
  EXPECT_EQ(length, 7u);  // left alone
}

TEST(ScrambledFileReader, SmallBufferGetsOnlyItsLengthAndLargerBufferIsZeroFilled) {
  TempDir dir;
  const auto plain = AllByteValues(40);
  WriteBytes(dir.File("plain"), plain);
  PythonCodec(1, "encode", dir.File("plain"), dir.File("f.jyx"));

  std::vector<char> buffer(64, '#');
  // On entry length is the room offered: 10 of the 40 decoded bytes fit, and the '#' at index 10
  // shows that nothing was written past them.
  size_t length = 10;
  EXPECT_EQ(ScrambledFileRead(dir.File("f.jyx"), buffer.data(), &length), 10u);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 10),
            std::vector<uint8_t>(plain.begin(), plain.begin() + 10));
  EXPECT_EQ(buffer[10], '#');

  // A caller whose measure is stale (the file shrank) never sees leftover bytes.
  length = 50;
  // The return value is the 50 bytes filled, not the 40 the file holds: indexes 0 to 39 are
  // content, 40 to 49 zeros, and 50 keeps its '#'. The plain bytes contain no 0, so the fill
  // cannot be confused with content.
  EXPECT_EQ(ScrambledFileRead(dir.File("f.jyx"), buffer.data(), &length), 50u);
  EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 40), plain);
  EXPECT_EQ(std::string(buffer.begin() + 40, buffer.begin() + 50), std::string(10, '\0'));
  EXPECT_EQ(buffer[50], '#');
}

TEST(JyxTool, EncodesForTheIndependentDecoderAndDecodesBack) {
  const std::string tool = KAVREL_JYXTOOL;
  TempDir dir;
  const auto plain = AllByteValues(1000);
  WriteBytes(dir.File("in.xml"), plain);
  ASSERT_EQ(RunTool({tool, "encode", dir.File("in.xml"), dir.File("out.jyx")}).status, 0);
  // Pins the tool's output to scheme 0: the script exits with an error if the header does not
  // match that key.
  PythonCodec(0, "decode", dir.File("out.jyx"), dir.File("py.xml"));
  EXPECT_EQ(ReadBytes(dir.File("py.xml")), plain);
  ASSERT_EQ(RunTool({tool, "decode", dir.File("out.jyx"), dir.File("back.xml")}).status, 0);
  EXPECT_EQ(ReadBytes(dir.File("back.xml")), plain);

  // Refuses to scramble twice, and reports bad usage and unreadable input.
  EXPECT_EQ(RunTool({tool, "encode", dir.File("out.jyx"), dir.File("x")}).status, 2);
  EXPECT_EQ(RunTool({tool, "encode", dir.File("nothing"), dir.File("x")}).status, 2);
  EXPECT_EQ(RunTool({tool, "scramble", dir.File("in.xml"), dir.File("x")}).status, 1);
}

}  // namespace
}  // namespace foundation_scrambled_file_reader_test
