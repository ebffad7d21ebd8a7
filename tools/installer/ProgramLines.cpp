/*
 * Takes one line from text to exit code: the words are cut once, sorted by the first of them, and
 * either handed whole to a tool form or turned into a path and started as a child process.
 * ClassifyLine decides for ResolveProgram as well as for ExecuteProgramLine, so both agree on
 * which first words are refused and which are tools. No state is kept between lines.
 */
#include "tools/installer/ProgramLines.h"

#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <optional>

#include "platform/Event.h"
#include "platform/Process.h"
#include "tools/installer/InstallerCommandLine.h"

namespace installer {
namespace {

bool HasFolder(const std::string& word) { return word.find_first_of("/\\") != std::string::npos; }

bool EndsWithIgnoringCase(const std::string& text, const std::string& suffix) {
  // The suffix has to be given in lower case, since only the text is lowered.
  return text.size() >= suffix.size() && AsciiLower(text.substr(text.size() - suffix.size())) == suffix;
}

}  // namespace

LineKind ClassifyLine(const std::vector<std::string>& words) {
  if (words.empty() || words[0].empty() || HasFolder(words[0])) return LineKind::kRefused;
  const std::string lower = AsciiLower(words[0]);
  if (lower == "sc.exe") return LineKind::kServiceTool;
  if (lower == "devcon.exe") return LineKind::kDeviceTool;
  return LineKind::kProgram;
}

std::string ResolveProgram(const std::string& first_word, const std::string& program_folder) {
  // An empty folder would leave a bare name, which stat and access would look up in the working
  // folder.
  if (ClassifyLine({first_word}) != LineKind::kProgram || program_folder.empty()) return {};
  const std::string name = WithoutExeSuffix(first_word);
  // Tested after the suffix is cut, so "a.cmd.exe" is refused just like "a.cmd".
  if (name.empty() || name == "." || name == ".." || EndsWithIgnoringCase(name, ".cmd")) return {};
  const std::string path = program_folder + name;
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) return {};
  return path;
}

int ExecuteProgramLine(const std::string& line, const SystemToolContext& context) {
  std::vector<std::string> words = SplitProgramWords(line);
  switch (ClassifyLine(words)) {
    case LineKind::kRefused: return -1;
    case LineKind::kServiceTool: return RunServiceTool(words, context);
    case LineKind::kDeviceTool: return RunDeviceTool(words, context);
    case LineKind::kProgram: break;
  }
  const std::string path = ResolveProgram(words[0], context.program_folder);
  if (path.empty()) return -1;
  words[0] = path;
  std::unique_ptr<platform::Process> process = platform::Process::StartWithNullStreams(words);
  if (!process) return -1;
  process->Wait(platform::kInfinite);
  const std::optional<int> code = process->ExitCode();
  return code ? *code : 0;
}

}  // namespace installer
