/*
 * Checks a registry kept in XML files, one per hive, by creating keys, writing values and reading
 * them back through other key objects or from the raw file. Every test works in a temporary folder
 * set as an override before it and cleared after it, so the hives start out empty. A key object
 * refers to its key by place and does not hold the data: changes made through another object or
 * another process show up in it, and it reports kNotFound once its key is deleted. Failures are
 * judged by the result code and by the file or output variable staying unchanged.
 */
#include "platform/Registry.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace platform_registry_test {
namespace {

using platform::RegistryHive;
using platform::RegistryKey;
using platform::RegistryResult;

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "kavrel-reg-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real folder name afterwards and has
    // to be a writable string.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    platform::SetRegistryFolderForTesting(folder_);
  }
  void TearDown() override {
    // The override is cleared before the folder goes, so it never names a deleted folder.
    platform::SetRegistryFolderForTesting("");
    std::filesystem::remove_all(folder_);
  }
  std::string folder_;
};

TEST_F(RegistryTest, ValuesRoundTripWithTheirTypes) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, "software\\ondrel", &key), RegistryResult::kOk);
  // Tabs, a newline, double spaces, markup characters and non-ASCII text are what an XML file
  // could lose or alter if they were not escaped and read back with care.
  const std::string text = "line one\n\ttab  two spaces <&> \"quoted\" 中文";
  // The zero byte in front would cut the value to nothing if it were handled as a C string.
  const std::vector<uint8_t> bytes = {0x00, 0xFF, 0x10, 0xAB};
  EXPECT_EQ(key.WriteDword("max_buffer_length", 0x10000), RegistryResult::kOk);
  EXPECT_EQ(key.WriteDword("max", 0xFFFFFFFFu), RegistryResult::kOk);
  EXPECT_EQ(key.WriteString("text", text), RegistryResult::kOk);
  EXPECT_EQ(key.WriteBinary("blob", bytes), RegistryResult::kOk);
  EXPECT_EQ(key.WriteBinary("empty", {}), RegistryResult::kOk);

  RegistryKey again;  // opened afresh, key names without regard to case
  ASSERT_EQ(RegistryKey::Open(RegistryHive::kLocalMachine, "SOFTWARE\\Ondrel", &again), RegistryResult::kOk);
  uint32_t dword = 0;
  EXPECT_EQ(again.ReadDword("max_buffer_length", &dword), RegistryResult::kOk);
  EXPECT_EQ(dword, 0x10000u);
  EXPECT_EQ(again.ReadDword("max", &dword), RegistryResult::kOk);
  EXPECT_EQ(dword, 0xFFFFFFFFu);
  std::string read_text;
  EXPECT_EQ(again.ReadString("text", &read_text), RegistryResult::kOk);
  EXPECT_EQ(read_text, text);
  std::vector<uint8_t> read_bytes;
  EXPECT_EQ(again.ReadBinary("blob", &read_bytes), RegistryResult::kOk);
  EXPECT_EQ(read_bytes, bytes);
  // read_bytes still holds the blob from the read before, so an empty result shows that the output
  // was replaced and that an empty value counts as present.
  EXPECT_EQ(again.ReadBinary("empty", &read_bytes), RegistryResult::kOk);
  EXPECT_TRUE(read_bytes.empty());

  // Value names are exact; types are checked; the output is left alone on failure.
  dword = 7;
  // Key names ignore case but value names do not, so this is a missing value. The 7 must survive
  // both failed reads.
  EXPECT_EQ(again.ReadDword("MAX_BUFFER_LENGTH", &dword), RegistryResult::kNotFound);
  EXPECT_EQ(again.ReadDword("text", &dword), RegistryResult::kWrongType);
  EXPECT_EQ(dword, 7u);
  // Writing another type replaces the value.
  EXPECT_EQ(again.WriteString("max", "now text"), RegistryResult::kOk);
  EXPECT_EQ(again.ReadDword("max", &dword), RegistryResult::kWrongType);
}

TEST_F(RegistryTest, HivesAreSeparateAndCreateReusesExistingKeys) {
  RegistryKey machine, user, user_again;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, "software\\ondrel", &machine), RegistryResult::kOk);
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "Software\\Ondrel", &user), RegistryResult::kOk);
  ASSERT_EQ(machine.WriteDword("v", 1), RegistryResult::kOk);
  ASSERT_EQ(user.WriteDword("v", 2), RegistryResult::kOk);
  // A third spelling of the same path finds the existing key. Had Create made a new one, the value
  // 2 written above would be missing.
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "SOFTWARE\\ONDREL", &user_again), RegistryResult::kOk);
  uint32_t v = 0;
  EXPECT_EQ(user_again.ReadDword("v", &v), RegistryResult::kOk);  // the same key, value kept
  EXPECT_EQ(v, 2u);
  EXPECT_EQ(machine.ReadDword("v", &v), RegistryResult::kOk);
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(std::filesystem::exists(folder_ + "/HKLM.xml"));
  // The user's hive must have exactly mode 0600: readable and writable by its owner and by nobody
  // else.
  EXPECT_EQ(std::filesystem::status(folder_ + "/HKCU.xml").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // The key pointer may be null when only the result matters, as in a test for existence.
  EXPECT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "software\\other", nullptr), RegistryResult::kNotFound);
}

TEST_F(RegistryTest, DeletingValuesAndKeys) {
  RegistryKey key, child;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "a\\b", &key), RegistryResult::kOk);
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "a\\b\\c", &child), RegistryResult::kOk);
  ASSERT_EQ(key.WriteDword("x", 1), RegistryResult::kOk);
  ASSERT_EQ(child.WriteDword("y", 2), RegistryResult::kOk);
  EXPECT_EQ(key.DeleteValue("x"), RegistryResult::kOk);
  // Deleting a second time is reported as kNotFound, not passed over as success.
  EXPECT_EQ(key.DeleteValue("x"), RegistryResult::kNotFound);
  EXPECT_EQ(key.ReadDword("x", nullptr), RegistryResult::kNotFound);

  // Deleting takes the whole subtree along, here a\b and a\b\c, while the parent a stays. The path
  // ignores case here too.
  EXPECT_EQ(RegistryKey::DeleteKey(RegistryHive::kCurrentUser, "A\\B"), RegistryResult::kOk);
  EXPECT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "a\\b\\c", nullptr), RegistryResult::kNotFound);
  EXPECT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "a", nullptr), RegistryResult::kOk);
  // Writing through an object whose key was deleted must not bring the key back.
  EXPECT_EQ(child.WriteDword("y", 3), RegistryResult::kNotFound);  // its key is gone
  EXPECT_EQ(RegistryKey::DeleteKey(RegistryHive::kCurrentUser, "a\\b"), RegistryResult::kNotFound);
  // The empty path stands for the root of the hive, which cannot be deleted; the result is
  // kAccessDenied, not kNotFound.
  EXPECT_EQ(RegistryKey::DeleteKey(RegistryHive::kCurrentUser, ""), RegistryResult::kAccessDenied);
}

TEST_F(RegistryTest, SubkeyNamesByIndexInTheOrderKept) {
  RegistryKey agent, leaf;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, "agent\\S-1-5-21-7", &leaf), RegistryResult::kOk);
  // Created second although it sorts before S-1-5-21-7, so the indexes below show creation order
  // and not alphabetical order.
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, "agent\\S-1-5-18", nullptr), RegistryResult::kOk);
  ASSERT_EQ(RegistryKey::Open(RegistryHive::kLocalMachine, "Agent", &agent), RegistryResult::kOk);
  // Values lie in the same key but must not be counted as subkeys: index 2 is still past the end.
  ASSERT_EQ(agent.WriteDword("not a key", 1), RegistryResult::kOk);
  std::string name = "unchanged";
  EXPECT_EQ(agent.SubkeyName(0, &name), RegistryResult::kOk);
  EXPECT_EQ(name, "S-1-5-21-7");
  EXPECT_EQ(agent.SubkeyName(1, &name), RegistryResult::kOk);
  EXPECT_EQ(name, "S-1-5-18");
  EXPECT_EQ(agent.SubkeyName(2, &name), RegistryResult::kNotFound);
  EXPECT_EQ(leaf.SubkeyName(0, &name), RegistryResult::kNotFound);
  // Both failed calls left the last name found in place.
  EXPECT_EQ(name, "S-1-5-18");
  ASSERT_EQ(RegistryKey::DeleteKey(RegistryHive::kLocalMachine, "agent"), RegistryResult::kOk);
  // The object outlives its key here as well, and a lookup through it fails cleanly.
  EXPECT_EQ(agent.SubkeyName(0, &name), RegistryResult::kNotFound);
}

TEST_F(RegistryTest, MalformedFilesAreReportedAndNeverOverwritten) {
  const std::string file = folder_ + "/HKCU.xml";
  // The temporary stream is destroyed at the end of the statement, so the text is in the file
  // before the key is opened.
  std::ofstream(file) << "<registry><key name=\"a\">";  // cut short
  RegistryKey key;
  EXPECT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "a", &key), RegistryResult::kBadData);
  // Create has to refuse too. If it took an unreadable hive for an empty one, its write would wipe
  // out whatever the file still holds.
  EXPECT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "b", &key), RegistryResult::kBadData);
  std::stringstream kept;
  kept << std::ifstream(file).rdbuf();
  EXPECT_EQ(kept.str(), "<registry><key name=\"a\">");

  // Nesting too deep for the XML reader, hidden behind comments: refused, kept.
  std::string deep = "<registry>";
  // Each level opens a key and follows it with a comment containing a closing tag. Counting tags
  // without regard to comments would find the keys balanced, while the real nesting is 100000
  // deep.
  for (int i = 0; i < 100000; ++i) deep += "<key name=\"a\"><!-- </key> -->";
  std::ofstream(file, std::ios::trunc) << deep;
  EXPECT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "a", &key), RegistryResult::kBadData);
  EXPECT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "b", &key), RegistryResult::kBadData);
  std::stringstream kept_deep;
  kept_deep << std::ifstream(file).rdbuf();
  EXPECT_EQ(kept_deep.str(), deep);

  std::ofstream(file, std::ios::trunc)
      << "<registry><key name=\"a\"><value name=\"d\" type=\"dword\" data=\"99999999999\"/>"
         "<value name=\"n\" type=\"dword\" data=\"-1\"/><value name=\"b\" type=\"binary\" data=\"0g\"/>"
         "</key></registry>";
  // The file is well formed, so the key opens; bad data is found only when the single value is
  // read. 99999999999 is above the 32-bit limit of 4294967295, -1 is negative, and "0g" is not a
  // pair of hex digits.
  ASSERT_EQ(RegistryKey::Open(RegistryHive::kCurrentUser, "a", &key), RegistryResult::kOk);
  uint32_t v = 0;
  std::vector<uint8_t> bytes;
  EXPECT_EQ(key.ReadDword("d", &v), RegistryResult::kBadData);
  EXPECT_EQ(key.ReadDword("n", &v), RegistryResult::kBadData);
  EXPECT_EQ(key.ReadBinary("b", &bytes), RegistryResult::kBadData);
}

// Reads in binary mode, so that two calls compare the file byte for byte.
std::string FileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Names and texts a hive cannot hold are refused and the hive stays as it was;
// whatever is accepted reads back unchanged, also for an outside XML reader.
TEST_F(RegistryTest, WritesThatCannotBeStoredAreRefusedAndTheHiveKept) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, "software\\ondrel", &key), RegistryResult::kOk);
  ASSERT_EQ(key.WriteString("good", "kept"), RegistryResult::kOk);
  const std::string hive = platform::RegistryHiveFile(RegistryHive::kCurrentUser);
  // Taken after "good" is stored, so every refused write below is compared with a hive that has
  // content to lose.
  const std::string before = FileText(hive);

  const char* const bad[] = {
      "cut \xC3",             // a lead byte without its continuation
      "\x80 alone",           // a continuation byte first
      "over\xC0\xAFlong",     // an overlong '/'
      "sur\xED\xA0\x80gate",  // U+D800
      "\xF4\x90\x80\x80",     // above U+10FFFF
      "\xFF",
      "bell\x07",            // control characters XML cannot hold
      "\x1F",
      "\xEF\xBF\xBE",  // U+FFFE
      "\xEF\xBF\xBF",  // U+FFFF
  };
  // Each text is tried in every place it could enter the file: as string value, as value name for
  // two types, and as key name. The file must be identical after each round, not merely still
  // readable.
  for (const char* text : bad) {
    SCOPED_TRACE(::testing::PrintToString(std::string(text)));
    EXPECT_EQ(key.WriteString("value", text), RegistryResult::kBadData);
    EXPECT_EQ(key.WriteString(text, "value"), RegistryResult::kBadData);
    EXPECT_EQ(key.WriteDword(text, 1), RegistryResult::kBadData);
    EXPECT_EQ(RegistryKey::Create(RegistryHive::kCurrentUser, std::string("software\\") + text, nullptr),
              RegistryResult::kBadData);
    EXPECT_EQ(FileText(hive), before);
  }
  std::string read;
  EXPECT_EQ(key.ReadString("good", &read), RegistryResult::kOk);
  EXPECT_EQ(read, "kept");

  // The edges that are allowed, and texts TinyXML treats specially: each either reads
  // back exactly or is refused, and the hive always stays readable.
  const std::string allowed[] = {"\xF0\x9F\x98\x80", "\xEF\xBF\xBD", "\xF4\x8F\xBF\xBF", "\xE2\x80\xA8",
                                 "tab\tcr\rlf\n", "\xC2\x80"};
  for (const std::string& text : allowed) {
    SCOPED_TRACE(::testing::PrintToString(text));
    // The text serves as both name and value, so both ways of storing it are covered. The carriage
    // return is a delicate one: XML readers turn a raw one into a line feed, so it comes back only
    // if it was stored escaped.
    ASSERT_EQ(key.WriteString(text, text), RegistryResult::kOk);
    EXPECT_EQ(key.ReadString(text, &read), RegistryResult::kOk);
    EXPECT_EQ(read, text);
  }
  // These look like character references. Stored carelessly, "&#x41;" would come back as "A".
  // Refusing such a text is accepted, but storing it and returning something else is not.
  for (const std::string text : {"&#x41;", "a&#x", "&#x110000;", "&#x0;", "&amp;#x41;"}) {
    SCOPED_TRACE(text);
    const RegistryResult r = key.WriteString("special", text);
    if (r == RegistryResult::kOk) {
      EXPECT_EQ(key.ReadString("special", &read), RegistryResult::kOk);
      EXPECT_EQ(read, text);
    } else {
      EXPECT_EQ(r, RegistryResult::kBadData);
    }
    // Read after either outcome, because one badly stored text could make the whole hive
    // unreadable and not just its own value.
    EXPECT_EQ(key.ReadString("good", &read), RegistryResult::kOk);
  }
  // An XML reader independent of the one under test gives a second opinion, where it is installed.
  if (std::filesystem::exists("/usr/bin/xmllint")) {
    EXPECT_EQ(std::system(("/usr/bin/xmllint --noout " + hive).c_str()), 0);
  }
  // Refused writes must not leave a half-finished temporary file in the folder either.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

TEST_F(RegistryTest, FolderComesFromTheEnvironmentWithoutOverride) {
  // The override set by SetUp would hide the environment, so it is dropped first. The variables
  // are then set and removed one by one to show which of them decides the folder.
  platform::SetRegistryFolderForTesting("");
  setenv("KAVREL_REGISTRY_DIR", folder_.c_str(), 1);
  EXPECT_EQ(platform::RegistryHiveFile(RegistryHive::kLocalMachine), folder_ + "/HKLM.xml");
  unsetenv("KAVREL_REGISTRY_DIR");
  setenv("KAVREL_HOME", "/tmp/kavrel-home", 1);
  EXPECT_EQ(platform::RegistryFolder(RegistryHive::kCurrentUser), "/tmp/kavrel-home/registry/");
  unsetenv("KAVREL_HOME");
  setenv("XDG_CONFIG_HOME", "/tmp/cfg", 1);
  // The test run may have set this variable itself. It is remembered because the last checks need
  // it unset, and put back at the end if it was not empty.
  const char* root = std::getenv("KAVREL_TEST_ROOT");
  const std::string kept_root = root != nullptr ? root : "";
  setenv("KAVREL_TEST_ROOT", "/tmp/kavrel-root", 1);
  EXPECT_EQ(platform::RegistryFolder(RegistryHive::kLocalMachine), "/tmp/kavrel-root/registry/");
  unsetenv("KAVREL_TEST_ROOT");
  // With the other variables gone, XDG_CONFIG_HOME decides for the user's hive only; the machine
  // hive falls back to its fixed system folder.
  EXPECT_EQ(platform::RegistryFolder(RegistryHive::kCurrentUser), "/tmp/cfg/kavrel/");
  EXPECT_EQ(platform::RegistryFolder(RegistryHive::kLocalMachine), "/var/lib/kavrel/registry/");
  if (!kept_root.empty()) setenv("KAVREL_TEST_ROOT", kept_root.c_str(), 1);
}

// Two processes change the same key at once; the lock must keep every change.
TEST_F(RegistryTest, ChangesFromTwoProcessesAllArriveAndAreSeenByTheOther) {
  RegistryKey key;
  ASSERT_EQ(RegistryKey::Create(RegistryHive::kLocalMachine, "software\\shared", &key), RegistryResult::kOk);
  constexpr int kEach = 40;
  // The key is opened before the fork, so each process continues with its own copy of the same
  // object.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // A failed gtest check in the child would not reach the parent, so results are gathered in ok
  // and passed on as the exit code. _exit also keeps the child from returning into TearDown, which
  // would delete the folder while the parent is still writing.
  if (child == 0) {
    bool ok = true;
    for (int i = 0; i < kEach; ++i) ok &= key.WriteDword("child" + std::to_string(i), static_cast<uint32_t>(i)) == RegistryResult::kOk;
    ok &= key.WriteString("from child", "hello parent") == RegistryResult::kOk;
    _exit(ok ? 0 : 1);
  }
  // Runs while the child writes its own 40 values. Without a lock, one process could store a state
  // it read before the other's change and so lose that change.
  for (int i = 0; i < kEach; ++i)
    EXPECT_EQ(key.WriteDword("parent" + std::to_string(i), static_cast<uint32_t>(i)), RegistryResult::kOk);
  int status = 0;
  // Waiting for the child comes before the reads, so that all its writes are done by then.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  for (int i = 0; i < kEach; ++i) {
    // 999 lies outside the written range of 0 to 39, so an output that was never filled in is
    // noticed.
    uint32_t v = 999;
    EXPECT_EQ(key.ReadDword("child" + std::to_string(i), &v), RegistryResult::kOk) << i;
    EXPECT_EQ(v, static_cast<uint32_t>(i));
    EXPECT_EQ(key.ReadDword("parent" + std::to_string(i), &v), RegistryResult::kOk) << i;
  }
  std::string text;
  EXPECT_EQ(key.ReadString("from child", &text), RegistryResult::kOk);
  EXPECT_EQ(text, "hello parent");
  // No temporary file is left behind.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(entry.path().string().find(".tmp."), std::string::npos) << entry.path();
}

}  // namespace
}  // namespace platform_registry_test
