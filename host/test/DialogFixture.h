// The main dialog logic headless: a manual loop with a fake clock, the fake helper
// link, the recording view and dialogs, a fake session and fake device queries.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/ErrorLogImpl.h"
#include "foundation/EventRecords.h"
#include "foundation/ToolProtocol.h"
#include "foundation/UIStringImpl.h"
#include "host/KavrelServerDlg.h"
#include "host/test/FrameFixtures.h"
#include "host/test/HostTestHome.h"
#include "platform/Alert.h"
#include "platform/Process.h"

namespace dlgtest {

using host::Bytes;
using host::CKavrelServerDlg;
namespace frames = host::frames;

// Looked up by index so that tests compare with the text the program itself shows.
inline std::string Ui(int index) { return JY_KV_Service::UIStringImpl::Instance()->A(index); }

// Builds a message as name bytes, one NUL, then the payload: Message("GetParam") is 9 bytes, and
// the payload would start at offset 9.
inline Bytes Message(const std::string& name, const Bytes& payload = {}) {
  Bytes b(name.begin(), name.end());
  b.push_back(0);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// The values follow the serial in the order given, so the list must match the field order the
// receiver reads.
inline Bytes SerialInts(const std::wstring& serial, std::initializer_list<int32_t> values) {
  Bytes b;
  host::AppendWide(b, serial);
  for (int32_t v : values) host::AppendInt32(b, v);
  return b;
}

class ToolListener : public JY_KV_Service::IMessageListener {
 public:
  int OnMessage(const BusMessage& message) override {
    received.push_back(message);
    return 0;
  }
  std::vector<BusMessage> received;
};

// The queries capture this and read the vectors and the map when called, so a test can change
// supported_ after the dialog is built and the next call sees it.
class KavrelServerDlgTest : public hosttest::HostTestHome {
 protected:
  void SetUp() override {
    HostTestHome::SetUp();
    queries_.list_supported = [this] { return supported_; };
    queries_.list_unsupported = [this] { return unsupported_; };
    queries_.list_touch_hid = [] { return std::vector<std::wstring>(); };
    queries_.list_all_hid = [this] { return all_hid_; };
    queries_.list_non_usb = [] { return std::vector<std::wstring>(); };
    // A path without an entry gives an empty serial instead of failing.
    queries_.serial_of_path = [this](const std::wstring& path) {
      auto it = serials_.find(path);
      return it == serials_.end() ? std::wstring() : it->second;
    };
    queries_.prime_strings = [](const std::wstring&) {};
    queries_.request_bulk_check = [this](const std::wstring& path) { checks_.push_back(path); };
    // One frame is listed at the start; /dev/j has a serial ready but stays out of every list
    // until a test adds it.
    supported_ = {L"/dev/k"};
    serials_[L"/dev/k"] = L"SN1";
    serials_[L"/dev/j"] = L"SN2";
  }
  void TearDown() override {
    // Destroyed first, while the log and the test's folders are still there for whatever its
    // destructor does.
    dlg_.reset();
    ErrorLogImpl::Instance().StopLog();  // an option block with "log" 1 starts it
    HostTestHome::TearDown();
  }

  // Only builds the dialog; Init is left to the caller, so a test can arrange the fakes in
  // between.
  void Make(bool client_mode = false, std::string program = "") {
    host::HostSettings settings;
    settings.client_mode = client_mode;
    settings.watch_devices = false;
    settings.helper_program = program.empty() ? Home("KavrelHelper") : program;
    dlg_ = std::make_unique<CKavrelServerDlg>(host::TrayParts{loop_, view_, dialogs_, link_, session_, bus_},
                                              settings, queries_);
  }
  void Start(bool client_mode = false) {
    Make(client_mode);
    dlg_->Init();
    loop_.RunPending();
  }
  // Runs the queued work as well, so the effects of the message can be checked on return.
  void Deliver(const Bytes& message) {
    link_.Deliver(message);
    loop_.RunPending();
  }
  // Started, and the frame at /dev/k reported open and described.
  void StartOpen() {
    Start();
    Deliver(hosttest::LoadFrame("in_GetParam"));
    Deliver(hosttest::LoadFrame("in_OpenUSB_ok"));
    Deliver(hosttest::LoadFrame("in_GetHardwareProperty"));
    // Drops what was sent while opening, so a test sees just the messages its own steps cause.
    link_.ClearSent();
  }
  // Reads the file again on each call and returns the texts without their stamps.
  std::vector<std::string> Records() const {
    std::vector<std::string> texts;
    for (const auto& r : foundation::ParseEventRecords(hosttest::ReadText(Home("Report/common.sqm")))) {
      texts.push_back(r.text);
    }
    return texts;
  }
  // Compares whole texts, so the line end must be given too; a part of a record does not match.
  bool Recorded(const std::string& text) const {
    const auto r = Records();
    return std::find(r.begin(), r.end(), text) != r.end();
  }
  std::vector<std::string> AlertTexts() const {
    std::vector<std::string> texts;
    for (const auto& a : alerts_.Alerts()) texts.push_back(a.text);
    return texts;
  }

  host::ManualLoop loop_;
  host::RecordingTrayView view_;
  host::RecordingTrayDialogs dialogs_;
  host::FakeHelperLink link_;
  platform::FakeSessionWatcher session_;
  JY_KV_Service::MessageBusImpl bus_;
  platform::RecordingAlertSink alerts_;
  // Must follow alerts_: members are destroyed in reverse order, so the scope ends before its sink
  // does.
  platform::ScopedAlertSink alert_scope_{alerts_};
  host::DeviceQueries queries_;
  std::vector<std::wstring> supported_;
  std::vector<std::wstring> unsupported_;
  std::vector<std::wstring> all_hid_;
  std::map<std::wstring, std::wstring> serials_;
  std::vector<std::wstring> checks_;
  std::unique_ptr<CKavrelServerDlg> dlg_;
};

}  // namespace dlgtest
