/*
 * Implements the window, process and system ports on top of the platform layer and the foundation
 * helpers. The classes hold no data: window questions go to the current window query at the time
 * of each call, so a query installed later is picked up. Process ids pass through Nameable before
 * they are narrowed to int. Callers reach the objects through three accessors that return
 * process-wide instances.
 */
#include "gestures/server/SystemPorts.h"

#include <limits>

#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "platform/Thread.h"

namespace JY_KV_Service {
namespace {

// A process id the system can name (ids above INT32_MAX, such as "unknown", are not).
bool Nameable(uint32_t pid) { return pid != 0 && pid <= static_cast<uint32_t>(std::numeric_limits<int>::max()); }

class PlatformWindowLocator final : public WindowLocator {
 public:
  platform::WindowHandle Find(const std::string& class_name, const std::string& title) override {
    return platform::CurrentWindowQuery().Find(class_name, title);
  }
  // A window covered by another at this pixel gives false, since WindowAt then names the other
  // one.
  bool Contains(platform::WindowHandle window, int32_t x, int32_t y) override {
    // Without window rectangles: the window counts when it is the one at the point.
    return window != platform::kNoWindow && platform::CurrentWindowQuery().WindowAt(x, y) == window;
  }
  platform::WindowHandle WindowAt(int32_t x, int32_t y) override {
    return platform::CurrentWindowQuery().WindowAt(x, y);
  }
  platform::WindowHandle Foreground() override { return platform::CurrentWindowQuery().ForegroundWindow(); }
  uint32_t ProcessOf(platform::WindowHandle window) override {
    return platform::CurrentWindowQuery().WindowProcessId(window);
  }
};

class PlatformProcessQueries final : public ProcessQueries {
 public:
  // An empty name counts as a failure, so true means that there is a name to use. The early clear
  // keeps a caller's old text from surviving a refused process id.
  bool ExeName(uint32_t pid, std::string& name) override {
    name.clear();
    if (!Nameable(pid)) return false;
    return GetProcessExeName(static_cast<int>(pid), name) && !name.empty();
  }
  bool ImagePath(uint32_t pid, std::string& path) override {
    return Nameable(pid) && GetProcessImagePath(static_cast<int>(pid), path);
  }
  bool FileDescription(uint32_t pid, std::string& description) override {
    return Nameable(pid) && GetProcessFileDescription(static_cast<int>(pid), description);
  }
  bool FileVersion(const std::string& path, std::string& version) override {
    return GetFileVersionString(path, version);
  }
  // Higher niceness means less processor time, so idle gets 19 and realtime -10. Unix systems
  // usually demand privileges for negative values, so 128 and 256 can fail where 64 succeeds.
  bool SetPriorityClass(int32_t priority_class) override {
    // idle, normal, high and realtime as niceness.
    switch (priority_class) {
      case 64: return platform::SetProcessNice(19);
      case 32: return platform::SetProcessNice(0);
      case 128: return platform::SetProcessNice(-5);
      case 256: return platform::SetProcessNice(-10);
      default: return false;
    }
  }
};

class PlatformSystemInfo final : public SystemInfoPort {
 public:
  // The outputs are written after the query succeeds; on false they keep the caller's values.
  bool OsVersion(uint32_t& major, uint32_t& minor) override {
    OsVersionInfo info;
    if (!GetOsVersionInfo(&info)) return false;
    major = info.major_version;
    minor = info.minor_version;
    return true;
  }
  bool SendToRelay(const std::string& command, int32_t value) override { return SendToRelayPipe(command, value); }
};

}  // namespace

WindowLocator& SystemWindowLocator() {
  static PlatformWindowLocator locator;
  return locator;
}

ProcessQueries& SystemProcessQueries() {
  static PlatformProcessQueries queries;
  return queries;
}

SystemInfoPort& SystemInfo() {
  static PlatformSystemInfo info;
  return info;
}

}  // namespace JY_KV_Service
