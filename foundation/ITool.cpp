/*
 * Connects a tool to the message bus and routes each incoming message to a member function through
 * a table indexed by topic id. Construction registers and subscribes, destruction undoes both, and
 * replies to an open request are unpacked into a record before the tool's own handler runs.
 */
#include "foundation/ITool.h"

#include "foundation/ErrorLogImpl.h"
#include "foundation/ToolProtocol.h"

ITool::ITool(JY_KV_Service::MessageBusImpl& bus) : bus_(bus) { ConnectBus(); }

ITool::~ITool() {
  bus_.Unregister(this);
  bus_.Unsubscribe(kMsgRequestOpenDevice);
  bus_.Unsubscribe(kMsgReplyOfRequestOpenDevice);
  bus_.Unsubscribe(kMsgDeviceOpened);
  bus_.Unsubscribe(kMsgDeviceClosed);
}

void ITool::ConnectBus() {
  bus_.Register(this);
  request_topic_ = bus_.Subscribe(kMsgRequestOpenDevice);
  reply_topic_ = bus_.Subscribe(kMsgReplyOfRequestOpenDevice);
  opened_topic_ = bus_.Subscribe(kMsgDeviceOpened);
  closed_topic_ = bus_.Subscribe(kMsgDeviceClosed);
  // The table is sized after the four subscriptions, so that the ids they returned have slots.
  // Slots of other topics stay null.
  handlers_.assign(static_cast<size_t>(bus_.TopicIdBound()), nullptr);
  handlers_[static_cast<size_t>(request_topic_)] = &ITool::OnRequestOpenDevice;
  handlers_[static_cast<size_t>(reply_topic_)] = &ITool::UnpackOpenReply;
  handlers_[static_cast<size_t>(opened_topic_)] = &ITool::OnDeviceOpened;
  handlers_[static_cast<size_t>(closed_topic_)] = &ITool::OnDeviceClosed;
}

int ITool::DispatchBusMessage(const BusMessage& message) {
  // A topic outside the table or without a handler yields 0, the same result as a malformed reply.
  if (message.topic < 0 || static_cast<size_t>(message.topic) >= handlers_.size()) return 0;
  const Handler handler = handlers_[static_cast<size_t>(message.topic)];
  return handler ? (this->*handler)(message) : 0;
}

int ITool::UnpackOpenReply(const BusMessage& message) {
  OpenDeviceReply reply;
  // A reply that cannot be read returns before the record is touched, so the values of the last
  // good reply remain.
  if (!ReadOpenDeviceReply(message, &reply)) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("malformed reply of request open device dropped (%d items)\n",
                                   static_cast<int>(message.payload.size()));
    return 0;
  }
  reply_record_.data = reply.data;
  reply_record_.enable_auto_scale = reply.enable_auto_scale;
  reply_record_.fps = reply.fps;
  reply_record_.is_hc_mode = reply.is_hc_mode ? 1 : 0;
  reply_record_.is_hf_table_mode = reply.is_hf_table_mode ? 1 : 0;
  return OnReplyOfRequestOpenDevice(message);
}
