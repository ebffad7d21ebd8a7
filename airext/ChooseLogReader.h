// The log reader for a file name, by its extension (compared without regard to
// case): "log", "jyc", "jyd" (each also under ".gz"), "jyf", "jyg"; "jyrd" (a report
// data archive) takes the ".jyg" reader for the log extracted from it.
#pragma once

#include <memory>
#include <string>

#include "airext/ILogFileReader.h"

namespace JY_ANE {

struct LogReaderChoice {
  std::unique_ptr<ILogFileReader> reader;  // null: no reader takes the name (result 5)
  std::string extension;                   // lower case, without ".gz"
  bool compressed = false;                 // the name ends in ".gz"
  bool report_archive = false;             // ".jyrd": open the log extracted from it
};

LogReaderChoice ChooseLogReader(const std::string& name);

}  // namespace JY_ANE
