// The password of the suite's raw-data ZIP archives.
//
// The archives' readers open them with the same text, so its default is fixed by the
// format; a program whose settings name another password sets it once at start-up.
// The password is never logged or shown.
#pragma once

#include <string>

inline constexpr const char* kDefaultArchivePassword = "Kv7rQ2xM";

// The password in force (the default until SetArchivePassword). Thread-safe.
std::string ArchivePassword();
void SetArchivePassword(const std::string& password);
