// The pipe message fixtures of host/test/data/frames: hex bytes with '#' comments.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hosttest {

// A file that cannot be opened gives an empty vector, not an error.
inline std::vector<uint8_t> LoadFrame(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/frames/" + name + ".hex");
  std::vector<uint8_t> bytes;
  std::string line;
  while (std::getline(in, line)) {
    // Without a '#', find returns npos and substr keeps the whole line; a line of comment alone
    // adds no bytes.
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string word;
    while (words >> word) bytes.push_back(static_cast<uint8_t>(std::stoul(word, nullptr, 16)));
  }
  return bytes;
}

}  // namespace hosttest
