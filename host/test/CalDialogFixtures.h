// Stand-ins around the position calibration window in tests: a view that records
// what the window asks it to show, and the main dialog's side of the bus, which
// records what the window publishes and answers its request for the frame.
#pragma once

#include <string>
#include <vector>

#include "foundation/MessageBusImpl.h"
#include "foundation/ToolProtocol.h"
#include "host/CalDialog.h"

namespace caltest {

class RecordingCalView : public host::ICalView {
 public:
  void ShowProgress(const std::string& title) override { calls.push_back("progress:" + title); }
  void SetProgressTitle(const std::string& title) override { calls.push_back("title:" + title); }
  void HideProgress() override { calls.push_back("hide-progress"); }
  void SetWaitCursor(bool) override {}
  void ShowWindow(int32_t x, int32_t y, int32_t w, int32_t h, bool full) override {
    calls.push_back("show:" + std::to_string(x) + "," + std::to_string(y) + "," + std::to_string(w) + "," +
                    std::to_string(h) + (full ? ",full" : ""));
  }
  void Repaint() override { ++repaints; }
  bool ChooseCandidate(const std::vector<TouchPointData>& candidates, const host::CalQuad&,
                       TouchPointData* chosen) override {
    chooser_runs.push_back(candidates);
    if (choose_index < 0 || static_cast<size_t>(choose_index) >= candidates.size()) return false;
    *chosen = candidates[static_cast<size_t>(choose_index)];
    return true;
  }
  void EndDialog(int r) override { result = r; }

  std::vector<std::string> calls;
  std::vector<std::vector<TouchPointData>> chooser_runs;
  int choose_index = -1;
  int repaints = 0;
  int result = 0;
};

// The main dialog's side of the bus: records what the window publishes.
class MainSide : public JY_KV_Service::IMessageListener {
 public:
  explicit MainSide(JY_KV_Service::MessageBusImpl& bus) : bus_(bus) {
    bus_.Register(this);
    for (const char* t : {kMsgRequestOpenDevice, kMsgReplyOfRequestOpenDevice, kMsgDeviceClosed, kMsgCalibrationDone}) {
      bus_.Subscribe(t);
    }
  }
  ~MainSide() override { bus_.Unregister(this); }
  int OnMessage(const BusMessage& message) override {
    received.push_back(message);
    return 0;
  }
  void Reply(JY_KV_Service::IMessageListener* tool, const std::wstring& serial, int32_t answer) {
    OpenDeviceReply r;
    r.frame = serial;
    r.answer = answer;
    r.data = 0;
    r.enable_auto_scale = 1;
    r.fps = 120;
    bus_.Publish(MakeOpenDeviceReply(this, bus_.TopicId(kMsgReplyOfRequestOpenDevice), tool, r));
  }
  void Closed(const std::wstring& serial, int32_t reason) {
    bus_.Publish(MakeFrameModeMessage(this, bus_.TopicId(kMsgDeviceClosed), serial, reason));
  }
  std::vector<BusMessage> Of(const char* topic) const {
    std::vector<BusMessage> out;
    for (const auto& m : received) {
      if (m.topic == bus_.TopicId(topic)) out.push_back(m);
    }
    return out;
  }
  std::vector<BusMessage> received;

 private:
  JY_KV_Service::MessageBusImpl& bus_;
};

}  // namespace caltest
