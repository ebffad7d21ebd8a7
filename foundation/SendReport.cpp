/*
 * Checks the mail addresses and attachments of a log report and builds its subject. Address lists
 * are first brought to commas by CommaSeparated, then split and handed piece by piece to
 * IsValidAddress. The attachment functions change the caller's vector in place and compare lowered
 * copies, so entries keep the case they were added with.
 */
#include "foundation/SendReport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace foundation {

namespace {

bool Blank(char c) { return c == ' '; }

std::string Lower(std::string text) {
  // tolower is undefined for negative values, so bytes above 127 must arrive as unsigned char.
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

bool IsValidAddress(const std::string& address) {
  // 1.
  const size_t first = address.find_first_not_of(' ');
  if (first == std::string::npos) return false;
  // 2.
  const size_t at = address.find('@');
  if (at == std::string::npos) return false;
  // 3.
  const size_t dot = address.find('.', at);
  if (dot == std::string::npos) return false;
  // 4.
  const size_t last = address.find_last_not_of(' ');
  return first < at && dot > at + 1 && dot < last && !Blank(address[last]);
}

bool IsValidAddressList(const std::string& list) {
  const std::string text = CommaSeparated(list);
  size_t start = 0;
  for (;;) {
    const size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;
    if (!IsValidAddress(text.substr(start, comma - start))) return false;
    start = comma + 1;
  }
  const std::string rest = text.substr(start);
  if (rest.find_first_not_of(' ') == std::string::npos) return true;
  return IsValidAddress(rest);
}

std::string CommaSeparated(const std::string& list) {
  std::string text = list;
  std::replace(text.begin(), text.end(), ';', ',');
  return text;
}

std::string ReportSubject(const std::string& subject, const std::string& reporter, const std::string& addresses) {
  return subject + " from " + reporter + " at " + addresses;
}

bool IsAttachableFile(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return Lower(extension) != ".exe";
}

bool AddAttachment(std::vector<std::string>& attachments, const std::string& path) {
  const std::string lowered = Lower(path);
  for (const std::string& entry : attachments) {
    // rfind with position 0 tests only the start of the entry.
    if (Lower(entry).rfind(lowered, 0) == 0) return false;
  }
  attachments.push_back(path);
  return true;
}

bool RemoveAttachment(std::vector<std::string>& attachments, const std::string& path) {
  const std::string lowered = Lower(path);
  for (size_t i = 0; i < attachments.size(); ++i) {
    if (Lower(attachments[i]) != lowered) continue;
    // Order is not kept: removing "a" from a, b, c leaves c, b.
    attachments[i] = attachments.back();
    attachments.pop_back();
    return true;
  }
  return false;
}

}  // namespace foundation
