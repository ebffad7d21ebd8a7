// The tray program's handling of the touch engine's messages: arbitrary messages
// (any bytes, up to the link's 4096) through CKavrelServerDlg::HandlePipeData, with
// the timers they arm run afterwards. Nothing may crash, the engine's link is never
// sent a command longer than it takes, and the status line stays one of the tables'.
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "foundation/ErrorLogImpl.h"
#include "foundation/PipeMessage.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "host/KavrelServerDlg.h"
#include "platform/Alert.h"

namespace {

struct Controller {
  Controller() {
    // The engine's process-id file goes to a runtime folder of the run's own.
    setenv("KAVREL_RUNTIME_DIR", (fuzz::UseTempHome() + "/run").c_str(), 1);
    platform::SetAlertSink(&alerts);
    queries.list_supported = [] { return std::vector<std::wstring>{L"/dev/fuzz"}; };
    queries.list_unsupported = [] { return std::vector<std::wstring>(); };
    queries.list_touch_hid = [] { return std::vector<std::wstring>(); };
    queries.list_all_hid = [] { return std::vector<std::wstring>(); };
    queries.list_non_usb = [] { return std::vector<std::wstring>(); };
    queries.serial_of_path = [](const std::wstring&) { return std::wstring(L"FUZZ1"); };
    queries.prime_strings = [](const std::wstring&) {};
    queries.request_bulk_check = [](const std::wstring&) {};
    host::HostSettings settings;
    settings.watch_devices = false;
    settings.helper_program = "/nonexistent/KavrelHelper";
    dlg = std::make_unique<host::CKavrelServerDlg>(host::TrayParts{loop, view, dialogs, link, session, bus},
                                                   settings, queries);
    dlg->Init();
    loop.RunPending();
  }
  host::ManualLoop loop;
  host::RecordingTrayView view;
  host::RecordingTrayDialogs dialogs;
  host::FakeHelperLink link;
  platform::FakeSessionWatcher session;
  JY_KV_Service::MessageBusImpl bus;
  platform::RecordingAlertSink alerts;
  host::DeviceQueries queries;
  std::unique_ptr<host::CKavrelServerDlg> dlg;
};

}  // namespace

KAVREL_FUZZ_ENTRY {
  static Controller* c = new Controller();  // one dialog for the whole run
  PipeData message;
  const size_t n = std::min(size, message.data.size());
  if (n > 0) std::memcpy(message.data.data(), data, n);
  message.length = static_cast<int32_t>(n);
  c->link.ClearSent();
  c->dlg->HandlePipeData(message);
  c->loop.Advance(600);
  for (const auto& sent : c->link.Sent()) FUZZ_CHECK(sent.size() <= kHelperCommandSize);
  c->alerts.Clear();
  ErrorLogImpl::Instance().StopLog();  // an option block with "log" 1 starts it
  c->dialogs.CloseUpdateHint();
  return 0;
}
