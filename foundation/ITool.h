// The base of tool windows that borrow a frame from the tray program.
//
// A tool connects to the bus when it is built: it registers, subscribes the four
// device topics and routes each received message by topic id to its handler
// (request, reply, opened, closed). Messages of other topics (the bus delivers
// every message to every listener) are ignored. The reply to the tool's request is
// unpacked into `reply_record_` before OnReplyOfRequestOpenDevice runs.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/MessageBusImpl.h"

// The option values of the tray program's reply, kept by the tool.
struct OpenReplyRecord {
  int32_t size = 56;
  int32_t data = 0;
  int32_t enable_auto_scale = 0;
  int32_t fps = 0;
  uint8_t is_hc_mode = 0;
  uint8_t is_hf_table_mode = 0;
  uint8_t reserved[38] = {};
};
static_assert(sizeof(OpenReplyRecord) == 56);

class ITool : public JY_KV_Service::IMessageListener {
 public:
  explicit ITool(JY_KV_Service::MessageBusImpl& bus = JY_KV_Service::MessageBusImpl::Instance());
  // Unregisters and unsubscribes the four topics.
  ~ITool() override;
  ITool(const ITool&) = delete;
  ITool& operator=(const ITool&) = delete;

  int OnMessage(const BusMessage& message) override { return DispatchBusMessage(message); }

  virtual int OnRequestOpenDevice(const BusMessage&) { return 0; }
  virtual int OnReplyOfRequestOpenDevice(const BusMessage&) { return 0; }
  virtual int OnDeviceOpened(const BusMessage&) { return 0; }
  virtual int OnDeviceClosed(const BusMessage&) { return 0; }

  // Calls the handler of the message's topic and returns its result; 0 when the
  // topic has no handler or its id lies outside the table.
  int DispatchBusMessage(const BusMessage& message);
  // Stores the reply's option values (items 2 to 6) and calls
  // OnReplyOfRequestOpenDevice. A reply whose items are missing or of another kind
  // is logged and dropped (result 0, the record unchanged).
  int UnpackOpenReply(const BusMessage& message);

  const OpenReplyRecord& ReplyRecord() const { return reply_record_; }

 protected:
  JY_KV_Service::MessageBusImpl& bus_;
  int32_t request_topic_ = -1;
  int32_t reply_topic_ = -1;
  int32_t opened_topic_ = -1;
  int32_t closed_topic_ = -1;
  OpenReplyRecord reply_record_;
  bool waiting_for_close_ = false;  // the tray program is closing the frame for this tool

 private:
  using Handler = int (ITool::*)(const BusMessage&);
  void ConnectBus();

  std::vector<Handler> handlers_;  // by topic id; null: no handler
};
