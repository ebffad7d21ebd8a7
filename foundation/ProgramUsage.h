// How every program of the suite answers "--help", "--version" and an option it does
// not know: usage or version on standard output and exit status 0, or one line
// naming the option and the usage line on standard error and exit status 2. The
// texts are made here; the program prints them.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The suite's version, as the touch engine reports it.
inline constexpr const char* kSuiteVersion = "4.2104.1.13479";

struct ProgramUsage {
  std::string program;  // "KavrelHelper"
  std::string synopsis;  // after "Usage: <program> "
  std::string details;   // the lines after the usage line, each ending with "\n"
};

struct UsageAnswer {
  int exit_code = -1;  // -1: run as asked
  std::string out;     // for standard output
  std::string err;     // for standard error
};

// Looks at `args` (argv without the program name): "--help" or "-h" gives the usage,
// "--version" the version line ("<program> <kSuiteVersion>"); otherwise the first
// argument `known` refuses is named as an unknown option. The first of these found
// wins; with none the program runs (exit_code -1).
UsageAnswer AnswerUsage(const std::vector<std::string>& args, const ProgramUsage& usage,
                        const std::function<bool(size_t index)>& known);

// The first thing a program's main does: when argv holds "--help", "-h" or
// "--version", prints the usage or the version line on standard output and returns 0,
// the program's exit status; nothing else runs. Otherwise prints nothing and returns
// -1; every other argument is left to the program's own command line, whatever it is.
int AnswerHelpOrVersion(int argc, char** argv, const ProgramUsage& usage);
