/*
 * Runs ReadForceTableFile over small fixtures and compares each accepted file with the section
 * count, grid size and values written beside its name; a refused file must leave the caller's
 * pointer as it was. The other tests write a deeply nested document to a temporary folder and
 * build file paths from serials under a temporary KAVREL_HOME.
 */
#include "tracking/ForceTableFile.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tracking_force_table_file_test {
namespace {

std::string Fixture(const std::string& name) { return std::string(KAVREL_TEST_DATA) + "/ftd/" + name; }

// rows and cols are checked against each section of a set, so a fixture listed here needs one grid
// size throughout. None of this is read when ok is false, hence the {} of refused files.
struct Expected {
  int section_count;
  int rows, cols;
  std::vector<std::pair<float, std::vector<float>>> sections;  // basic, values
};

struct Case {
  const char* file;
  bool ok;
  Expected expected;
};

TEST(ForceTableFileTest, ReadsTheCaseTable) {
  const Case cases[] = {
      // version 2: one section in the calibration element; a seventh value is ignored
      {"v2_2x3_extra_param.ftd", true, {1, 2, 3, {{0.25f, {1.5f, 2, 3, 4, 5, 6.125f}}}}},
      {"v2_2x3_five_params.ftd", false, {}},
      // version 3: the first section_count sections in document order
      {"v3_count2_three_sections.ftd", true, {2, 1, 2, {{0.5f, {1, 2}}, {1.5f, {3, 4}}}}},
      {"v3_count2_one_section.ftd", false, {}},
      {"v3_count0.ftd", true, {0, 0, 0, {}}},
      {"v3_count0_no_section.ftd", false, {}},
      {"v5_one_section.ftd", true, {1, 1, 1, {{0.75f, {2.5f}}}}},
      // a count the set cannot hold is refused
      {"v3_count256.ftd", false, {}},
      {"v3_count_negative.ftd", false, {}},
      {"v3_missing_basic.ftd", false, {}},
      {"v3_param_without_val.ftd", false, {}},
      {"v3_no_calibration.ftd", false, {}},  // names are case-sensitive
      {"v2_rows0_needs_param.ftd", false, {}},
      {"v2_no_col.ftd", false, {}},
      {"no_version.ftd", false, {}},
      {"v1.ftd", false, {}},
      {"malformed.ftd", false, {}},
      {"does_not_exist.ftd", false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Starting from an existing set, not from null, shows whether a refusal replaced or released
    // it.
    auto set = std::make_unique<ForceTableSet>();
    ForceTableSet* before = set.get();
    ASSERT_EQ(ReadForceTableFile(Fixture(c.file), &set), c.ok);
    if (!c.ok) {
      EXPECT_EQ(set.get(), before);  // the caller's set is left alone
      continue;
    }
    ASSERT_TRUE(set);
    EXPECT_EQ(set->section_count, c.expected.section_count);
    // Has to stop the test on a mismatch, because the loop below indexes the expected sections
    // with the same i.
    ASSERT_EQ(set->sections.size(), c.expected.sections.size());
    for (size_t i = 0; i < set->sections.size(); ++i) {
      const ForceTableSection& section = set->sections[i];
      EXPECT_EQ(section.rows, c.expected.rows);
      EXPECT_EQ(section.cols, c.expected.cols);
      EXPECT_FLOAT_EQ(section.basic, c.expected.sections[i].first);
      EXPECT_EQ(section.values, c.expected.sections[i].second);
    }
  }
}

TEST(ForceTableFileTest, DeeplyNestedFileIsRefused) {
  char tmpl[] = "/tmp/kavrel-ftd-XXXXXX";
  const std::string folder = mkdtemp(tmpl);
  const std::string path = folder + "/deep.ftd";
  std::string deep = "<force version=\"3\">";
  // Each piece opens one more level and none is closed. The quoted "/>" is attribute text: a scan
  // that ignored quotes would take the element for self-closed and miss the depth.
  for (int i = 0; i < 100000; ++i) deep += "<a b='/>'>";
  // The temporary stream is closed at the end of this statement, so the text is written out before
  // the read.
  std::ofstream(path) << deep;
  std::unique_ptr<ForceTableSet> set;
  EXPECT_FALSE(ReadForceTableFile(path, &set));
  EXPECT_EQ(set, nullptr);
  std::filesystem::remove_all(folder);
}

TEST(ForceTableFileTest, PathIsBuiltOnlyFromSafeSerials) {
  char tmpl[] = "/tmp/kavrel-ftd-XXXXXX";
  const std::string home = mkdtemp(tmpl);
  setenv("KAVREL_HOME", home.c_str(), 1);
  EXPECT_EQ(ForceTableFilePath("AB12-x_9"), home + "/Reserved/AB12-x_9.ftd");
  for (const char* serial : {"", "../AB12", "AB/12", "AB 12", "AB12.", "..", "AB\\12", "\xc3\xa9"})
    EXPECT_EQ(ForceTableFilePath(serial), "") << serial;
  unsetenv("KAVREL_HOME");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tracking_force_table_file_test
