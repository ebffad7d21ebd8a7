/*
 * Carries out the program steps and the restore sequence of a brand on one process-wide guard.
 * Remembered paths, service flags and links sit in arrays indexed by brand, while the status text
 * is shared by all of them. Terminating keeps the main program's path in memory and in the
 * registry; restoring takes the one in memory first and falls back on the registry. A registry key
 * that cannot be opened or written is logged, and the sequence goes on.
 */
#include "procguard/JYProcGuardImpl.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "foundation/ErrorLogImpl.h"
#include "foundation/SpinLockedSingleton.h"
#include "foundation/XmlAttributeReaders.h"
#include "platform/Registry.h"

namespace JYProcGuard {
namespace {

JY_KV_Service::SpinLockedSingleton<JYProcGuardImpl> g_guard;
// The settings of the next guard made (tests); null: the suite's.
std::unique_ptr<JYProcGuardSettings> g_next_settings;

// Each size counts the terminating NUL, so a status holds at most 4095 bytes and a hint 1023; a
// hint with its frame therefore fits in a status.
constexpr size_t kStatusBytes = 4096;
constexpr size_t kAdviceBytes = 1024;
constexpr size_t kValueBytes = 1024;

}  // namespace

// Without a NUL, find gives npos and the other two bounds decide: 2000 plain bytes are cut to
// 1023, while "/a", NUL, "b" gives "/a".
std::string RestoreValueText(const std::string& stored) {
  return stored.substr(0, std::min({stored.find('\0'), stored.size(), kValueBytes - 1}));
}

JYProcGuardImpl& JYProcGuardImpl::Instance() {
  return *g_guard.Get([] {
    JYProcGuardSettings settings = g_next_settings ? *g_next_settings : JYProcGuardSettings{};
    return std::unique_ptr<JYProcGuardImpl>(new JYProcGuardImpl(std::move(settings)));
  });
}

// The old guard goes first, closing its links. The settings stay in place after the next
// Instance() copies them.
void JYProcGuardImpl::ResetForTesting(JYProcGuardSettings settings) {
  g_guard.ResetForTesting();
  g_next_settings = std::make_unique<JYProcGuardSettings>(std::move(settings));
}

JYProcGuardImpl::JYProcGuardImpl(JYProcGuardSettings settings) : settings_(std::move(settings)) {}

JYProcGuardImpl::~JYProcGuardImpl() {
  for (auto& link : links_) {
    if (link) link->Close();
    link.reset();
  }
}

// Formats into a local buffer before assigning, so an argument may point into the present status
// text. Longer text is cut.
void JYProcGuardImpl::SetStatus(const char* format, ...) {
  char text[kStatusBytes] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  status_ = text;
}

void JYProcGuardImpl::SetAdviceHint(const char* format, ...) {
  char text[kAdviceBytes] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  SetStatus("\t[AdviceHint:\n%s]\n", text);
}

std::string JYProcGuardImpl::ProgramFolder() const {
  return settings_.program_folder.empty() ? GetModuleDirectory() : settings_.program_folder;
}

void JYProcGuardImpl::ReadRestoreValue(const std::string& value, std::string& out) {
  platform::RegistryKey key;
  platform::RegistryResult result =
      platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, kRestoreKey, &key);
  if (result != platform::RegistryResult::kOk) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("open %s fail:%s\n", kRestoreKey, platform::ToString(result));
    return;
  }
  std::string text;
  result = key.ReadString(value, &text);
  // A failed read is not logged and leaves `out` as it was; Restore then goes on with an empty
  // path.
  if (result != platform::RegistryResult::kOk) return;
  out = RestoreValueText(text);
}

void JYProcGuardImpl::WriteRestoreValue(const std::string& value, const std::string& text) {
  platform::RegistryKey key;
  platform::RegistryResult result =
      platform::RegistryKey::Create(platform::RegistryHive::kCurrentUser, kRestoreKey, &key);
  if (result == platform::RegistryResult::kOk) result = key.WriteString(value, text);
  if (result != platform::RegistryResult::kOk) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("write %s of %s fail:%s\n", value.c_str(), kRestoreKey,
                                   platform::ToString(result));
  }
}

// Each brand has room for one path, so the search ends at the first main program found running.
// The companion's path goes to `scratch` and is dropped: a restore starts only the main program.
bool JYProcGuardImpl::TerminatePrograms(Brand brand, bool same_folder) {
  const ProcGuardBrand& row = settings_.brands[Index(brand)];
  std::string& remembered = paths_[Index(brand)];
  const std::string folder = ProgramFolder();
  for (const std::string& name : row.main_programs) {
    bool found = false;
    if (same_folder) {
      QuitAndRememberByPath(folder + name, remembered, &found);
    } else {
      // The brands' names are common words on Linux: only a program of a folder of the
      // suite is the brand's.
      const std::vector<int> pids = SuiteProcessesByName(name, row);
      found = !pids.empty();
      if (found) QuitAndRemember(pids, remembered);
    }
    if (found) break;
  }
  // When nothing was found and nothing is remembered, the registry keeps its value, which may be
  // the path an earlier process left for its restore.
  if (!remembered.empty()) WriteRestoreValue(row.path_value, remembered);
  std::string scratch;
  if (same_folder) return TerminateByPath(folder + row.companion_program, {}, scratch);
  const std::vector<int> companions = SuiteProcessesByName(row.companion_program, row);
  return companions.empty() || TerminatePids(companions, {}, scratch);
}

bool JYProcGuardImpl::TerminateJYPrograms() { return TerminatePrograms(Brand::kJY, false); }
bool JYProcGuardImpl::TerminateRMPrograms() { return TerminatePrograms(Brand::kRM, false); }
bool JYProcGuardImpl::TerminateRLPrograms() { return TerminatePrograms(Brand::kRL, false); }
bool JYProcGuardImpl::TerminateRMProgramsInSameFolder() { return TerminatePrograms(Brand::kRM, true); }
bool JYProcGuardImpl::TerminateRLProgramsInSameFolder() { return TerminatePrograms(Brand::kRL, true); }

bool JYProcGuardImpl::RestoreProgram(const std::string& image) {
  if (image.empty()) return true;
  const size_t slash = image.find_last_of('/');
  // The program runs in its own folder: "/opt/kv/velow" gives "/opt/kv".
  const std::string folder = slash == std::string::npos ? std::string() : image.substr(0, slash);
  int error = 0;
  if (Start(image, "/s", folder, &error)) return true;
  SetStatus("shell execute:[%s] fail:%d->%s\n", image.c_str(), error, std::strerror(error));
  SetAdviceHint("KavrelHost:[%s] restore fail.\nYou can start it manually.\n", image.c_str());
  return false;
}

// The claim is released before the service is started. Only the program's start decides the
// result; an empty path counts as success.
bool JYProcGuardImpl::Restore(Brand brand) {
  const ProcGuardBrand& row = settings_.brands[Index(brand)];
  ReleaseDevice(links_[Index(brand)]);
  bool flag = flags_[Index(brand)];
  RestoreService(row.restarted_service, flag, row.flag_value);
  flags_[Index(brand)] = flag;
  std::string path = paths_[Index(brand)];
  if (path.empty()) ReadRestoreValue(row.path_value, path);
  const bool started = RestoreProgram(path);
  // Forgotten even when the start failed, so a second restore finds no path, starts nothing and
  // returns true.
  paths_[Index(brand)].clear();
  WriteRestoreValue(row.path_value, "");
  return started;
}

}  // namespace JYProcGuard
