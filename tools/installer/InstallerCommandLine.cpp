/*
 * Cuts the installer's command lines into words and compares names without regard to ASCII case.
 * There are two cutters with different rules: SplitCommandLine keeps empty arguments and treats
 * quotes as ordinary characters, whereas SplitProgramWords merges whitespace and honours double
 * quotes.
 */
#include "tools/installer/InstallerCommandLine.h"

#include <cstring>

namespace installer {

bool IsCommandLineSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool SplitCommandLine(const char* line, SplitLine* out) {
  if (line == nullptr) return false;
  // The scan stops one byte past the limit, enough to detect a line that is too long without
  // reading it to its end. On either failure `out` is left untouched.
  const size_t length = ::strnlen(line, kMaxCommandLine + 1);
  if (length > kMaxCommandLine) return false;
  const std::string text(line, length);
  out->word.clear();
  out->args.clear();
  size_t space = 0;
  while (space < text.size() && !IsCommandLineSpace(text[space])) ++space;
  out->word = text.substr(0, space);
  if (space == text.size()) return true;
  // Pieces after the first whitespace character, each ended by the next one.
  size_t start = space + 1;
  // "-x a  b " gives the word "-x" and the arguments "a", "" and "b": the second of the two spaces
  // ends an empty piece, and the final space adds none.
  for (size_t i = start; i < text.size(); ++i) {
    if (IsCommandLineSpace(text[i])) {
      out->args.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  if (start < text.size()) out->args.push_back(text.substr(start));
  return true;
}

std::vector<std::string> SplitProgramWords(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (char c : line) {
    if (c == '"') {
      quoted = !quoted;
      // A quote alone starts a word, so "" yields an empty one. An unclosed quote runs to the end
      // of the line.
      in_word = true;
    } else if (!quoted && IsCommandLineSpace(c)) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word += c;
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) { return AsciiLower(a) == AsciiLower(b); }

std::string WithoutExeSuffix(const std::string& name) {
  if (name.size() >= 4 && AsciiLower(name.substr(name.size() - 4)) == ".exe") return name.substr(0, name.size() - 4);
  return name;
}

}  // namespace installer
