// The system questions of the gesture window server, as ports: which window lies under
// a point and which process owns it, what a process is (its program, its image, its
// version texts), the process priority, the system version and the relay program's
// pipe. The defaults answer from the platform layer; tests install fakes.
#pragma once

#include <cstdint>
#include <string>

#include "platform/WindowQuery.h"

namespace JY_KV_Service {

class WindowLocator {
 public:
  virtual ~WindowLocator() = default;
  // A window of this class and title; kNoWindow when none.
  virtual platform::WindowHandle Find(const std::string& class_name, const std::string& title) = 0;
  // True when the window's rectangle contains the desktop pixel (x, y).
  virtual bool Contains(platform::WindowHandle window, int32_t x, int32_t y) = 0;
  // The window under the desktop pixel (x, y); kNoWindow when none.
  virtual platform::WindowHandle WindowAt(int32_t x, int32_t y) = 0;
  virtual platform::WindowHandle Foreground() = 0;
  // The owning process; 0 when the window does not exist.
  virtual uint32_t ProcessOf(platform::WindowHandle window) = 0;
};

class ProcessQueries {
 public:
  virtual ~ProcessQueries() = default;
  // The program file name of process `pid`; false (name empty) when it cannot be read.
  virtual bool ExeName(uint32_t pid, std::string& name) = 0;
  // The full path of its program; false when it cannot be read.
  virtual bool ImagePath(uint32_t pid, std::string& path) = 0;
  virtual bool FileDescription(uint32_t pid, std::string& description) = 0;
  virtual bool FileVersion(const std::string& path, std::string& version) = 0;
  // The configured priority class (32 normal, 64 idle, 128 high, 256 realtime); false
  // when the system refuses it.
  virtual bool SetPriorityClass(int32_t priority_class) = 0;
};

class SystemInfoPort {
 public:
  virtual ~SystemInfoPort() = default;
  // The system version; false when it cannot be read.
  virtual bool OsVersion(uint32_t& major, uint32_t& minor) = 0;
  // Sends a command with its value to the relay program's pipe; false when not sent.
  virtual bool SendToRelay(const std::string& command, int32_t value) = 0;
};

// The platform's answers (process-wide objects).
WindowLocator& SystemWindowLocator();
ProcessQueries& SystemProcessQueries();
SystemInfoPort& SystemInfo();

}  // namespace JY_KV_Service
