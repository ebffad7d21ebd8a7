// A loader on a fake HID interface whose device is scripted: by default the
// simulated frame's program-mode firmware answers, and a test may put its own
// handler in front of it.
#pragma once

#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/DeviceBackends.h"
#include "platform/FakeHid.h"
#include "platform/simframe/ProgramFirmware.h"
#include "unitprofile/UnitProfileLoader.h"

namespace unitprofile::test {

inline DeviceKey TestKey() {
  DeviceKey key{};
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
  return key;
}

inline Timeouts ShortTimeouts() {
  Timeouts t;
  t.operation_ms = 20000;
  t.send_ms = 2000;
  t.pause_ms = 0;
  t.answer_ms = 2000;
  // Generous: a loaded machine (sanitizers, parallel runs) may answer late; a test that
  // loses answers on purpose shortens it.
  t.checked_answer_ms = 2000;
  t.secure_answer_ms = 2000;
  t.write_long_ms = 1000;  // also how long a test that loses a write's last answer waits
  t.write_short_ms = 1000;
  t.unit_answer_ms = 2000;
  t.stream_send_ms = 2000;
  t.stream_answer_ms = 1000;
  return t;
}

// The bytes of a hex fixture in test/data ('#' starts a comment).
inline std::vector<uint8_t> HexFile(const std::string& name) {
  std::ifstream in(std::string(KAVREL_TEST_DATA) + "/" + name);
  std::vector<uint8_t> out;
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string w;
    while (words >> w) out.push_back(static_cast<uint8_t>(std::stoi(w, nullptr, 16)));
  }
  return out;
}

using Report = std::vector<uint8_t>;

struct LoaderRig {
  // Returns true when it handled the report (the firmware then does not see it).
  using Script = std::function<bool(const Report& written, LoaderRig& rig)>;

  explicit LoaderRig(const std::string& firmware = "22.20.07", uint16_t vendor = 0x7A3C,
                     uint16_t release = 0x0300, bool high_density = false)
      : fw(firmware, high_density) {
    hid = std::make_shared<platform::FakeHidEnumerator>();
    iface = hid->AddUsb(vendor, 0x0001, 0, 2, 0x8C, 0x01, L"1-1", release);
    iface->SetString(3, L"KSIMH0000001");
    iface->SetString(4, fw.String4());
    iface->SetWriteHandler([this](const Report& r) {
      Script s;
      {
        std::lock_guard lock(mutex);
        s = script;
      }
      if (s && s(r, *this)) return 0u;
      std::vector<simframe::FrameReport> replies;
      {
        std::lock_guard lock(mutex);
        fw.Handle(r, &replies);
        iface->SetString(4, fw.String4());
      }
      for (const auto& reply : replies) iface->PushInputReport(Report(reply.begin(), reply.end()));
      return 0u;
    });
    platform::DeviceBackendSet set;
    set.hid = hid;
    scope = std::make_unique<platform::ScopedDeviceBackends>(set);
    loader = std::make_unique<CUnitProfileLoader>();
    loader->SetTimeouts(ShortTimeouts());
    loader->SetKey(TestKey());
    loader->SetSeedSource([this] { return next_seed++; });
    loader->SetNotificationSink([this](const Notification& n) {
      std::lock_guard lock(mutex);
      if (n.code == kNotifyStatusText) texts.push_back(n.text);
      else codes.push_back({n.code, n.value});
    });
  }
  ~LoaderRig() { loader.reset(); }

  bool Open() { return loader->Open(iface->Info().path) == 0; }
  void SetScript(Script s) {
    std::lock_guard lock(mutex);
    script = std::move(s);
  }
  void Push(Report r) {
    r.resize(64, 0);
    iface->PushInputReport(std::move(r));
  }
  std::vector<std::string> Texts() {
    std::lock_guard lock(mutex);
    return texts;
  }
  bool Posted(const std::string& text) {
    for (const auto& t : Texts())
      if (t == text) return true;
    return false;
  }
  // Written reports whose first two bytes are (a, b).
  std::vector<Report> WrittenOf(uint8_t a, uint8_t b) {
    std::vector<Report> out;
    for (const Report& r : iface->Written())
      if (r.size() >= 2 && r[0] == a && r[1] == b) out.push_back(r);
    return out;
  }

  std::mutex mutex;
  simframe::ProgramFirmware fw;
  Script script;
  std::vector<std::string> texts;
  std::vector<std::pair<int, int64_t>> codes;  // the other notifications
  uint32_t next_seed = 100;
  std::shared_ptr<platform::FakeHidEnumerator> hid;
  std::shared_ptr<platform::FakeHidInterface> iface;
  std::unique_ptr<platform::ScopedDeviceBackends> scope;
  std::unique_ptr<CUnitProfileLoader> loader;
};

}  // namespace unitprofile::test
