/*
 * Picks a log reader from the extension of a file name alone, without opening the file. The name
 * is cut at its last dot, and once more when that gave "gz"; what remains selects the reader
 * class, or leaves the reader null.
 */
#include "airext/ChooseLogReader.h"

#include <algorithm>
#include <cctype>

#include "airext/SimpleLogFileReader.h"
#include "airext/StringLogFileReader.h"

namespace JY_ANE {

namespace choose_log_reader {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace choose_log_reader

LogReaderChoice ChooseLogReader(const std::string& name) {
  using choose_log_reader::Lower;
  LogReaderChoice choice;
  size_t dot = name.rfind('.');
  if (dot == std::string::npos) return choice;
  std::string extension = Lower(name.substr(dot + 1));
  // "a.JYC.gz" gives "gz" first, then "jyc" with `compressed` set. "a.gz" has no second dot and
  // returns with a null reader and `compressed` still false.
  if (extension == "gz") {
    const std::string rest = name.substr(0, dot);
    dot = rest.rfind('.');
    if (dot == std::string::npos) return choice;
    extension = Lower(rest.substr(dot + 1));
    choice.compressed = true;
  }
  choice.extension = extension;
  if (extension == "log") {
    choice.reader = std::make_unique<SimpleLogFileReader>();
  } else if (extension == "jyc") {
    choice.reader = std::make_unique<JYCLogFileReader>();
  } else if (extension == "jyd") {
    choice.reader = std::make_unique<JYDLogFileReader>();
  } else if ((extension == "jyf" || extension == "jyg") && !choice.compressed) {
    // Reached only without ".gz": "a.jyf.gz" matches no branch and keeps a null reader.
    if (extension == "jyf") {
      choice.reader = std::make_unique<JYFLogFileReader>();
    } else {
      choice.reader = std::make_unique<JYGLogFileReader>();
    }
  } else if (extension == "jyrd") {
    // The named file itself is the archive, with or without ".gz" behind it.
    choice.report_archive = true;
    choice.reader = std::make_unique<JYGLogFileReader>();
  }
  return choice;
}

}  // namespace JY_ANE
