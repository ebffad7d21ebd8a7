// The Send Log dialog's address check and attachment rules.
#include "host/SendReport.h"

#include <gtest/gtest.h>

namespace host_send_report_test {
namespace {

TEST(SendReportTest, AddressListCheck) {
  const struct {
    const char* list;
    bool valid;
  } cases[] = {
      {"a@b.c", true},          // the shortest address
      {"  a@b.c  ", true},      // spaces around it
      {"@b.c", false},          // begins with "@"
      {"a@.c", false},          // "." right behind "@"
      {"a@b.", false},          // ends with "."
      {"a@bc", false},          // no "." behind "@"
      {"a.b@c", false},         // the only "." is before "@"
      {"", true},               // nothing after the last separator
      {"   ", true},
      {"a@b.c;d@e.f", true},    // ";" counts as ","
      {"a@b.c,", true},         // one trailing comma
      {"a@b.c,,d@e.f", false},  // two commas in a row
      {",a@b.c", false},        // an empty piece before a comma
      {"a@b.c, x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.valid, host::IsValidAddressList(c.list)) << "'" << c.list << "'";
}

TEST(SendReportTest, SubjectAndSeparators) {
  EXPECT_EQ("[Log touch data]: from Ann at a@b.c,d@e.f",
            host::ReportSubject("[Log touch data]:", "Ann", host::CommaSeparated("a@b.c;d@e.f")));
}

TEST(SendReportTest, AttachmentsRefuseProgramsDuplicatesAndRemoveIgnoringCase) {
  EXPECT_FALSE(host::IsAttachableFile("/tmp/tool.EXE"));
  EXPECT_FALSE(host::IsAttachableFile("/tmp/tool.exe"));
  EXPECT_TRUE(host::IsAttachableFile("/tmp/tool.exe.log"));
  EXPECT_TRUE(host::IsAttachableFile("/tmp/notes"));

  std::vector<std::string> list = {"/log/A.log", "/log/b.data.gz", "/log/c.jyg"};
  EXPECT_FALSE(host::AddAttachment(list, "/LOG/a.log"));   // an entry begins with it
  EXPECT_FALSE(host::AddAttachment(list, "/log/b.data"));  // a prefix of an entry
  EXPECT_TRUE(host::AddAttachment(list, "/log/d.log"));
  EXPECT_TRUE(host::RemoveAttachment(list, "/LOG/A.LOG"));
  EXPECT_EQ((std::vector<std::string>{"/log/d.log", "/log/b.data.gz", "/log/c.jyg"}), list);
  EXPECT_FALSE(host::RemoveAttachment(list, "/log/none"));
}

}  // namespace
}  // namespace host_send_report_test
