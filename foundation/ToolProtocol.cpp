#include "foundation/ToolProtocol.h"

BusMessage MakeFrameModeMessage(JY_KV_Service::IMessageListener* sender, int32_t topic,
                                const std::wstring& frame, int32_t mode) {
  BusMessage m(sender);
  m.topic = topic;
  m.Add<std::wstring>(frame).Add<int32_t>(mode);
  return m;
}

BusMessage MakeOpenDeviceReply(JY_KV_Service::IMessageListener* sender, int32_t topic,
                               JY_KV_Service::IMessageListener* addressee,
                               const OpenDeviceReply& reply) {
  BusMessage m(sender);
  m.topic = topic;
  m.addressee = addressee;
  m.Add<std::wstring>(reply.frame)
      .Add<int32_t>(reply.answer)
      .Add<int32_t>(reply.data)
      .Add<int32_t>(reply.enable_auto_scale)
      .Add<int32_t>(reply.fps)
      .Add<bool>(reply.is_hc_mode)
      .Add<bool>(reply.is_hf_table_mode);
  return m;
}

bool ReadFrameModeMessage(const BusMessage& message, std::wstring* frame, int32_t* mode) {
  const auto* f = message.Item<std::wstring>(0);
  const auto* m = message.Item<int32_t>(1);
  if (!f || !m) return false;
  *frame = *f;
  *mode = *m;
  return true;
}

bool ReadOpenDeviceReply(const BusMessage& message, OpenDeviceReply* reply) {
  const auto* frame = message.Item<std::wstring>(0);
  const int32_t* ints[4];
  for (size_t i = 0; i < 4; ++i) {
    ints[i] = message.Item<int32_t>(1 + i);
    if (!ints[i]) return false;
  }
  const auto* hc = message.Item<bool>(5);
  const auto* hf = message.Item<bool>(6);
  if (!frame || !hc || !hf) return false;
  reply->frame = *frame;
  reply->answer = *ints[0];
  reply->data = *ints[1];
  reply->enable_auto_scale = *ints[2];
  reply->fps = *ints[3];
  reply->is_hc_mode = *hc;
  reply->is_hf_table_mode = *hf;
  return true;
}

bool ReadStopPlatformMessage(const BusMessage& message, int32_t* state) {
  const auto* s = message.Item<int32_t>(0);
  if (!s) return false;
  *state = *s;
  return true;
}
