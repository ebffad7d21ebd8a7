// Recording fakes around the gesture server: translators that note what they are given
// (made by a recording factory), SDK clients, an input executor control, and scripted
// windows, processes and system answers.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "gestures/input/InputExecutor.h"
#include "gestures/sdk/SdkPorts.h"
#include "gestures/server/SystemPorts.h"
#include "gestures/translator/TranslatorFactory.h"

namespace servertest {

using namespace JY_KV_Service;

// Everything one translator was given, as text: "begin", "end", "g<code>", "p<kind>".
class RecordingTranslator : public GestureTranslator {
 public:
  // The initialisers follow the order of the fields, `copies_` before `name_`, because members are
  // built in declaration order whatever the list says.
  RecordingTranslator(std::string name, int copied_from = 0) : copies_(copied_from), name_(std::move(name)) {}
  // The entry carries the window handle too, so a begin on window 7 is noted as "begin:7".
  void Begin(platform::WindowHandle window) override { Note("begin:" + std::to_string(window)); }
  void End() override { Note("end"); }
  void OnGesture(const GestureEvent& event) override { Note("g" + std::to_string(event.code)); }
  void OnTouchPoint(const PointItem& item, double) override { Note("p" + std::to_string(item.kind)); }
  std::string GetName() const override { return name_; }

  // Returns a copy made under the lock, so a test can walk through it while another thread goes on
  // noting calls.
  std::vector<std::string> Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The gesture codes seen, in order.
  std::vector<int> Codes() const {
    std::vector<int> codes;
    for (const std::string& c : Calls()) {
      // The first letter alone tells the kinds apart: "begin:7", "end" and "p1" are skipped, and
      // "g12" yields 12. A new kind of entry must not start with 'g' or 'p', or this method or
      // Points() would take it for its own.
      if (c[0] == 'g') codes.push_back(std::stoi(c.substr(1)));
    }
    return codes;
  }
  size_t Points() const {
    // One snapshot has to serve both iterators; calling Calls() for each would pair iterators from
    // two different vectors.
    const auto calls = Calls();
    return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c[0] == 'p'; }));
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    calls_.clear();
  }
  int copies_;  // 1 when made by CopyAs

 private:
  void Note(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::string name_;
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

// Shares ownership of each translator it makes, so these live at least as long as the factory,
// even after the code under test lets go of them.
class RecordingFactory : public TranslatorFactory {
 public:
  // Only the entry's name is used; the rest of the entry and the map have no effect on the result.
  std::shared_ptr<GestureTranslator> Create(const TranslatorEntry& entry, AppTranslatorMap*) override {
    auto made = std::make_shared<RecordingTranslator>(entry.name);
    std::lock_guard lock(mutex_);
    made_.push_back(made);
    return made;
  }
  std::shared_ptr<GestureTranslator> CopyAs(const GestureTranslator&, const std::string& name) override {
    // The source translator is not read: the new one starts with an empty call list, and only
    // `copies_` set to 1 sets it apart from one made by Create.
    auto made = std::make_shared<RecordingTranslator>(name, 1);
    std::lock_guard lock(mutex_);
    made_.push_back(made);
    return made;
  }
  // Hands out the same object on every call and leaves it out of Made(), which counts only Create
  // and CopyAs.
  std::shared_ptr<GestureTranslator> BuiltIn() override { return builtin_; }
  void ReleaseHeldInputs() override {
    std::lock_guard lock(mutex_);
    ++releases_;
  }
  int Releases() const {
    std::lock_guard lock(mutex_);
    return releases_;
  }
  size_t Made() const {
    std::lock_guard lock(mutex_);
    return made_.size();
  }

  std::shared_ptr<RecordingTranslator> builtin_ = std::make_shared<RecordingTranslator>("");

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<RecordingTranslator>> made_;
  int releases_ = 0;
};

// The cast is unchecked: `t` must be non-null and point to a RecordingTranslator, as the pointers
// from RecordingFactory do. The reference is valid only while some shared_ptr keeps the object
// alive.
inline RecordingTranslator& Rec(const std::shared_ptr<GestureTranslator>& t) {
  return static_cast<RecordingTranslator&>(*t);
}

// Unlike the translators and clients here, it has no lock, so its fields must not be read while
// another thread may be calling it.
class RecordingExecutor : public InputExecutorControl {
 public:
  void ApplySettings(const InputExecutorSettings& s) override {
    // Only the latest settings are kept; `applied` tells how many times they were given.
    settings = s;
    ++applied;
  }
  void SetEnabled(bool on) override { enabled = on; }
  bool IsEnabled() const override { return enabled; }
  int32_t InputInterval() const override { return settings.input_interval; }
  void HideCursor(bool hide, platform::WindowHandle) override { cursor_hidden = hide; }
  bool CloseTouchKeyboard() override {
    ++keyboard_closed;
    return true;
  }
  void SetAbsoluteExtraFlags(uint32_t flags) override { extra_flags = flags; }

  InputExecutorSettings settings;
  int applied = 0;
  bool enabled = true;
  bool cursor_hidden = true;
  int keyboard_closed = 0;
  // Starts with all bits set, so a call that passes 0 can be told from no call at all.
  uint32_t extra_flags = 0xFFFFFFFF;
};

class RecordingClient : public SdkClient {
 public:
  RecordingClient(int socket, int32_t flags, int32_t version) : socket_(socket), flags_(flags), version_(version) {}
  int Socket() const override { return socket_; }
  int32_t Flags() const override { return flags_; }
  int32_t Version() const override { return version_; }
  void SendPoint(const PointItem& item) override { Note("p" + std::to_string(item.kind) + ":" + std::to_string(item.id)); }
  void SendGesture(const GestureEvent& event) override { Note("g" + std::to_string(event.code)); }
  void SendScreenInfo(const ScreenInfo& info) override { Note("s" + std::to_string(info.event) + ":" + info.serial); }
  void SendResolution(int32_t w, int32_t h) override { Note("r" + std::to_string(w) + "x" + std::to_string(h)); }
  void SendUiReply(int32_t code, const std::vector<ExternalValue>& values) override {
    // Notes how many values came, not what they are: code 3 with two values gives "u3:2".
    Note("u" + std::to_string(code) + ":" + std::to_string(values.size()));
  }
  std::vector<std::string> Sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void Note(std::string s) {
    std::lock_guard lock(mutex_);
    sent_.push_back(std::move(s));
  }
  int socket_;
  int32_t flags_;
  int32_t version_;
  mutable std::mutex mutex_;
  std::vector<std::string> sent_;
};

// Windows by desktop pixel column: a window covers x in [from, to).
class FakeLocator : public WindowLocator {
 public:
  struct Window {
    platform::WindowHandle handle;
    int32_t from;
    int32_t to;
    uint32_t pid;
  };
  platform::WindowHandle Find(const std::string&, const std::string&) override { return platform::kNoWindow; }
  bool Contains(platform::WindowHandle, int32_t, int32_t) override { return false; }
  platform::WindowHandle WindowAt(int32_t x, int32_t) override {
    for (const Window& w : windows) {
      // The right edge is exclusive, so with windows [0, 100) and [100, 200) column 100 belongs to
      // the second. Where windows overlap, the one earlier in the list wins.
      if (x >= w.from && x < w.to) return w.handle;
    }
    return platform::kNoWindow;
  }
  platform::WindowHandle Foreground() override { return foreground; }
  uint32_t ProcessOf(platform::WindowHandle window) override {
    for (const Window& w : windows) {
      if (w.handle == window) return w.pid;
    }
    // `foreground_pid` counts only for a foreground window that is not in `windows`; a listed one
    // answers with its own pid. Any other handle gives 0.
    return window == foreground ? foreground_pid : 0;
  }
  std::vector<Window> windows;
  platform::WindowHandle foreground = platform::kNoWindow;
  uint32_t foreground_pid = 0;
};

class FakeProcesses : public ProcessQueries {
 public:
  struct Process {
    std::string exe;
    std::string path;
    std::string description;
    std::string version;
  };
  bool ExeName(uint32_t pid, std::string& name) override {
    // Counted before the lookup, so queries for unknown processes are included.
    ++exe_queries;
    auto it = processes.find(pid);
    if (it == processes.end()) return false;
    name = it->second.exe;
    return true;
  }
  bool ImagePath(uint32_t pid, std::string& path) override {
    auto it = processes.find(pid);
    // A listed process with an empty path fails here while ExeName still succeeds, which lets a
    // test script a process whose path can't be read.
    if (it == processes.end() || it->second.path.empty()) return false;
    path = it->second.path;
    return true;
  }
  bool FileDescription(uint32_t pid, std::string& description) override {
    auto it = processes.find(pid);
    if (it == processes.end()) return false;
    description = it->second.description;
    return true;
  }
  bool FileVersion(const std::string& path, std::string& version) override {
    // Searches by path, not pid. The map is ordered by pid, so if two processes share a path, the
    // lower pid's version is returned.
    for (const auto& [pid, p] : processes) {
      if (p.path == path) {
        version = p.version;
        return true;
      }
    }
    return false;
  }
  bool SetPriorityClass(int32_t priority_class) override {
    // Noted even when `priority_ok` makes the call fail, so refused attempts show up as well.
    priorities.push_back(priority_class);
    return priority_ok;
  }
  std::map<uint32_t, Process> processes;
  std::vector<int32_t> priorities;
  bool priority_ok = true;
  int exe_queries = 0;
};

class FakeSystem : public SystemInfoPort {
 public:
  bool OsVersion(uint32_t& major_out, uint32_t& minor_out) override {
    // On failure both outputs are left as the caller had them.
    if (!version_ok) return false;
    major_out = major;
    minor_out = minor;
    return true;
  }
  bool SendToRelay(const std::string& command, int32_t value) override {
    relay.emplace_back(command, value);
    return true;
  }
  uint32_t major = 10;
  uint32_t minor = 0;
  bool version_ok = true;
  std::vector<std::pair<std::string, int32_t>> relay;
};

}  // namespace servertest
