// The checks and texts of the Send Log dialog (the tray program's and the diagnostics'),
// without its window.
#pragma once

#include <string>
#include <vector>

namespace foundation {

// One mail address as the dialog accepts it: not empty or blank, an "@" with a
// non-blank character before it, a "." after it with at least one character
// between them, and a non-blank character after that ".".
bool IsValidAddress(const std::string& address);

// A list of addresses separated by "," or ";": every piece before a separator must
// be valid; the rest after the last one must be valid unless it is empty or blank.
bool IsValidAddressList(const std::string& list);

// ";" replaced by ",".
std::string CommaSeparated(const std::string& list);

// The mail's subject: "S from R at A".
std::string ReportSubject(const std::string& subject, const std::string& reporter, const std::string& addresses);

// Whether "..." may add `path` to the attachments: not a program ("exe" extension,
// any case).
bool IsAttachableFile(const std::string& path);

// Adds `path` unless an entry already begins with it (case ignored); true when added.
bool AddAttachment(std::vector<std::string>& attachments, const std::string& path);

// Removes the first entry equal to `path` (case ignored) by moving the last entry
// into its place; true when one was removed.
bool RemoveAttachment(std::vector<std::string>& attachments, const std::string& path);

}  // namespace foundation
