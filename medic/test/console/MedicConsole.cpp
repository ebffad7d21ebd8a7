// medic_console: a test host of the diagnostics routines (not shipped).
//
//   medic_console diagnose|usb|reset [--admission-tries N] [--usb-seconds N]
//
// Installs the frame of KAVREL_SIMFRAME (or uses the real back ends), starts the bulk
// device registry and the report log, and runs one routine on the first supported
// frame with a view that prints what the dialog would show and a hint that answers
// OK. The report is printed at the end. With a simulated frame the routine starts once
// the frame's warm-up is over, so that what its scene sets at time 0 holds for every
// frame the routine sees.
//
// Exit status: diagnose 0 passed, 1 a problem found, 2 cancelled or no frame; usb and
// reset 0 passed, 1 failed; 2 also for a bad command line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "device/base/SimFrameInstall.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/registry/BulkDeviceRegistry.h"
#include "medic/DeviceJobs.h"
#include "medic/HardwareDiagnosis.h"
#include "medic/MedicDialogState.h"
#include "medic/MedicView.h"
#include "medic/ReportLog.h"
#include "platform/DeviceBackends.h"
#include "platform/Text.h"

namespace {

using namespace JY_ANE;

int Usage() {
  std::fprintf(stderr,
               "usage: medic_console diagnose|usb|reset [--admission-tries N] [--usb-seconds N]\n");
  return 2;
}

// Prints what the user would see; otherwise records like the test view.
class PrintingView : public RecordingMedicView {
 public:
  void SetText(int id, const std::string& text) override {
    RecordingMedicView::SetText(id, text);
    if (id == kIdNotes) std::printf("[advice] %s\n", text.c_str());
    if (id == kIdTouchDataLabel) std::printf("[step] %s\n", text.c_str());
  }
  void SetStepImage(int id, StepImage image) override {
    RecordingMedicView::SetStepImage(id, image);
    std::printf("[image %d] %s\n", id, image == StepImage::kPass ? "pass" : "fail");
  }
  platform::AlertResult MessageBox(const platform::AlertRequest& request) override {
    std::printf("[message] %s: %s\n", request.caption.c_str(), request.text.c_str());
    return RecordingMedicView::MessageBox(request);
  }
};

class FirstFramePort : public IDeviceJobPort {
 public:
  explicit FirstFramePort(DeviceRecord record) : record_(std::move(record)) {}
  bool FindDeviceBySerial(const std::string& serial, DeviceRecord* out) override {
    if (serial != platform::WideToUtf8(record_.serial)) return false;
    *out = record_;
    return true;
  }
  bool HasDevices() override { return true; }

 private:
  DeviceRecord record_;
};

// The dialog's removal notification: a job on the frame that went away ends as
// cancelled.
class RemovalForwarder : public IOnlyBulkDeviceListener {
 public:
  explicit RemovalForwarder(MedicDialogState& state) : state_(state) {}
  void OnBulkDeviceArrived(const std::wstring&) override {}
  void OnBulkDeviceRemoved(const std::wstring& path) override {
    if (state_.OnDeviceRemoved(path)) std::printf("[removed] %s\n", platform::WideToUtf8(path).c_str());
  }

 private:
  MedicDialogState& state_;
};

bool ParseCount(const char* text, int* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || v < 1 || v > 100000) return false;
  *out = static_cast<int>(v);
  return true;
}

// The first supported frame and its identity; false when there is none.
bool FindFrame(DeviceRecord* record) {
  BulkDeviceRegistry& registry = GetBulkDeviceRegistry();
  for (int tries = 0; tries < 20; ++tries) {
    registry.WaitUntilSettled(500);
    std::vector<std::wstring> paths;
    if (device::ListSupportedDevicePaths(&paths) > 0) {
      BulkDeviceIdentity identity;
      if (registry.GetIdentity(paths.front(), &identity)) {
        record->path = paths.front();
        record->serial = platform::Utf8ToWide(identity.serial);
        record->hardware_word = identity.firmware_word;
        record->firmware_word = identity.build_word;
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The warm-up's frames are made as fast as the reader takes them (a lossless frame), so
// on a busy machine it lasts longer than its 3 s: the limit only ends a run that hangs.
// False when the scene did not start within it.
bool WaitForSceneTime() {
  const auto frame = device::InstalledSimFrame();
  if (!frame) return true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (frame->SceneTimeMs() < 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return frame->SceneTimeMs() >= 0;
}

int Run(const std::string& command, const MedicTuning& tuning) {
  DeviceRecord record;
  if (!FindFrame(&record)) {
    std::fprintf(stderr, "medic_console: no supported frame found\n");
    return command == "diagnose" ? kDiagnoseCancelled : 1;
  }
  std::printf("[frame] %s %s\n", platform::WideToUtf8(record.serial).c_str(),
              platform::WideToUtf8(record.path).c_str());
  if (!WaitForSceneTime()) {
    std::fprintf(stderr, "medic_console: the scene did not start within 150 s\n");
    return command == "diagnose" ? kDiagnoseCancelled : 1;
  }
  PrintingView view;
  FirstFramePort port(record);
  MedicDialogState state(view, port, tuning);
  const std::string serial = platform::WideToUtf8(record.serial);
  view.SelectComboItem(kIdSerialCombo, view.AddComboItem(kIdSerialCombo, serial));
  RemovalForwarder removal(state);
  GetBulkDeviceRegistry().AddListener(&removal);
  int result;
  if (command == "diagnose") {
    DeviceRecord job;
    result = kDiagnoseCancelled;
    if (state.BeginDeviceJob(&job)) {
      result = DiagnoseHardware(state, job.path, serial);
      state.EndDeviceJob();
    }
  } else if (command == "usb") {
    result = RunUsbConnectionCheck(state) ? 0 : 1;
  } else {
    result = RunResetTouchScreenData(state) ? 0 : 1;
  }
  GetBulkDeviceRegistry().RemoveListener(&removal);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command != "diagnose" && command != "usb" && command != "reset") return Usage();
  MedicTuning tuning;
  for (int i = 2; i < argc; ++i) {
    const std::string option = argv[i];
    if (i + 1 >= argc) return Usage();
    if (option == "--admission-tries") {
      if (!ParseCount(argv[++i], &tuning.device_ready_waits)) return Usage();
    } else if (option == "--usb-seconds") {
      if (!ParseCount(argv[++i], &tuning.usb_check_seconds)) return Usage();
    } else {
      return Usage();
    }
  }

  device::InstallSimFrameFromEnvironment();
  GetBulkDeviceRegistry().Start();
  ReportLogImpl::Instance()->StartLog();
  const int result = Run(command, tuning);

  GetBulkDeviceRegistry().Stop();
  ReportLogImpl* report = ReportLogImpl::Instance();
  const std::string path = report->Path();
  report->CloseFile();
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::printf("[report %s]\n", path.c_str());
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) std::fwrite(buffer, 1, n, stdout);
    std::fclose(f);
  }
  std::fflush(stdout);
  ReportLogImpl::Destroy();
  platform::ShutdownDeviceBackends();
  return result;
}
