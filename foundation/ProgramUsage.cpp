/*
 * AnswerUsage scans the arguments and makes the reply without printing. AnswerHelpOrVersion runs
 * the same scan with a callback that accepts everything, so no unknown-option reply can arise, and
 * prints what comes back.
 */
#include "foundation/ProgramUsage.h"

#include <cstdio>

UsageAnswer AnswerUsage(const std::vector<std::string>& args, const ProgramUsage& usage,
                        const std::function<bool(size_t index)>& known) {
  const std::string usage_line = "Usage: " + usage.program + " " + usage.synopsis + "\n";
  UsageAnswer answer;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--help" || args[i] == "-h") {
      answer.exit_code = 0;
      answer.out = usage_line + usage.details;
      return answer;
    }
    if (args[i] == "--version") {
      answer.exit_code = 0;
      answer.out = usage.program + " " + kSuiteVersion + "\n";
      return answer;
    }
    // The order of arguments decides: a refused option before "--help" gives status 2, after it
    // status 0. The callback gets the index, so it can judge an argument by its position.
    if (!known(i)) {
      answer.exit_code = 2;
      answer.err = usage.program + ": unknown option '" + args[i] + "'\n" + usage_line +
                   "Try '" + usage.program + " --help' for more information.\n";
      return answer;
    }
  }
  return answer;
}

int AnswerHelpOrVersion(int argc, char** argv, const ProgramUsage& usage) {
  // With argc 0 there is no program name to skip, and the list is empty.
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + (argc > 0 ? argc : 0));
  const UsageAnswer answer = AnswerUsage(args, usage, [](size_t) { return true; });
  if (answer.exit_code < 0) return -1;
  std::fputs(answer.out.c_str(), stdout);
  std::fflush(stdout);
  return answer.exit_code;
}
