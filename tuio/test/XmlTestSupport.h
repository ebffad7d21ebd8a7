// Golden files and the outside XML checker for the XML packet tests.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace xmltest {

inline std::string ReadGolden(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// True when xmllint reads `text` as a well-formed document.
inline bool XmllintAccepts(const std::string& text) {
  char path[] = "/tmp/kavrel-xml-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0) return false;
  const bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  const int status = written ? std::system(("xmllint --noout " + std::string(path) + " 2>/dev/null").c_str()) : -1;
  unlink(path);
  return status == 0;
}

}  // namespace xmltest
