// The process log caught for one step of a test.
#pragma once

#include <string>

#include "TestFiles.h"
#include "foundation/ErrorLogImpl.h"

namespace helpertest {

// Runs `body` with a log file open and returns the log's text.
template <typename Body>
std::string WithLog(Body body) {
  TempFolder folder;
  ErrorLogImpl::Instance().StartLog(folder.path(), "t.log");
  body();
  const std::string path = ErrorLogImpl::Instance().FilePath();
  ErrorLogImpl::Instance().StopLog();
  return ReadText(path);
}

}  // namespace helpertest
