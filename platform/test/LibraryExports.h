// The dynamic symbols a shared library defines, as "nm -D --defined-only" lists them.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <set>
#include <string>

namespace platformtest {

// Expects the shared library at `path` to define exactly the dynamic symbols `names`
// (and nm to succeed on it).
inline void ExpectDefinesExactly(const std::string& path, const std::set<std::string>& names) {
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(("nm -D --defined-only " + path).c_str(), "r"), pclose);
  ASSERT_TRUE(nm);
  std::set<std::string> defined;
  std::array<char, 512> line{};
  while (fgets(line.data(), line.size(), nm.get())) {
    std::string text(line.data());
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    defined.insert(text.substr(text.rfind(' ') + 1));
  }
  EXPECT_EQ(pclose(nm.release()), 0);
  EXPECT_EQ(defined, names);
}

}  // namespace platformtest
