/*
 * Turns touch points, gestures and screen information into invoke texts and passes them to
 * SendToSocket. The framed senders share one path: OnTouchData stores the begin item's values,
 * hands points to the virtual AddPoint, and at the end item sends what the virtual
 * BuildFrameMessage returns. Senders of higher versions override just those two methods, so
 * collecting, bounding and clearing stay in SocketClientSender_2.
 */
#include "gestures/sdk/SocketClientSender.h"

#include <charconv>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"
#include "gestures/sdk/SdkMessages.h"

namespace JY_KV_Service {

void ISocketClientSender::SendGesture(SdkSocketSend& server, int socket, const GestureEvent& event) {
  server.SendToSocket(socket, BuildGestureMessage(event));
}

void SocketClientSender_1::OnTouchData(SdkSocketSend& server, int socket, const PointItem& item) {
  server.SendToSocket(socket, BuildInvoke("kavrel", FormatPointItemXml(item)));
}

void SocketClientSender_1::SendScreenInfo(SdkSocketSend&, int, const ScreenInfo&) {}

void SocketClientSender_2::OnTouchData(SdkSocketSend& server, int socket, const PointItem& item) {
  switch (item.kind) {
    case 4:
      // The begin item is kept as two values, not as a point, and leaves points_ alone; the end
      // item empties it.
      frameNumber_ = item.id;
      frameValue_ = item.x;
      return;
    case 5:
      // The message is built from points_, so it has to go out before the clear. A frame without
      // points is still sent, with an empty array.
      server.SendToSocket(socket, BuildFrameMessage());
      points_.clear();
      return;
    default:
      AddPoint(item);
      return;
  }
}

void SocketClientSender_2::SendScreenInfo(SdkSocketSend& server, int socket, const ScreenInfo& info) {
  if (info.event == 0) server.SendToSocket(socket, BuildInformationMessage(info));
  server.SendToSocket(socket, BuildUnitProfileMessage(info));
}

void SocketClientSender_2::AppendPoint(std::vector<ExternalValue> values) {
  // Tested before appending, so the 1024th point is stored and the 1025th dropped. The next end
  // item makes room again, but overflowLogged_ stays set.
  if (points_.size() >= kMaxFramePoints) {
    if (!overflowLogged_) {
      overflowLogged_ = true;
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write(" sdk client: frame holds %zu points without an end, further points dropped\n",
                                     points_.size());
    }
    return;
  }
  points_.emplace_back(std::move(values));
}

void SocketClientSender_2::AddPoint(const PointItem& item) { AppendPoint(PointItemToValues(item)); }

std::string SocketClientSender_2::BuildFrame(const char* name) const {
  std::string arguments;
  arguments.reserve(64 + points_.size() * 640);
  WriteExternalValue(ExternalValue(frameNumber_), arguments);
  WriteExternalValue(ExternalValue(frameValue_), arguments);
  arguments += "<array>";
  char id[24];
  for (size_t i = 0; i < points_.size(); ++i) {
    arguments += "<property id=\"";
    // to_chars writes no terminating zero, hence the append up to end. Ids restart at 0 in every
    // frame.
    const auto [end, error] = std::to_chars(id, id + sizeof id, i);
    if (error == std::errc()) arguments.append(id, end);
    arguments += "\">";
    WriteExternalValue(points_[i], arguments);
    arguments += "</property>";
  }
  arguments += "</array>";
  return BuildInvoke(name, arguments);
}

std::string SocketClientSender_2::BuildFrameMessage() const { return BuildFrame("frame"); }

void SocketClientSender_3::AddPoint(const PointItem& item) {
  std::vector<ExternalValue> values = PointItemToValues(item);
  // Extra values follow those of PointItemToValues, so the earlier positions stay the same in each
  // format.
  values.emplace_back(item.pointClass);
  values.emplace_back(static_cast<double>(item.extraValue));
  AppendPoint(std::move(values));
}

std::string SocketClientSender_3::BuildFrameMessage() const { return BuildFrame("frame2"); }

void SocketClientSender_4::AddPoint(const PointItem& item) {
  std::vector<ExternalValue> values = PointItemToValues(item);
  values.emplace_back(item.pointClass);
  values.emplace_back(static_cast<double>(item.extraValue));
  values.emplace_back(item.extraInt);
  AppendPoint(std::move(values));
}

std::string SocketClientSender_4::BuildFrameMessage() const { return BuildFrame("frame3"); }

void SocketClientSender_5::AddPoint(const PointItem& item) {
  std::vector<ExternalValue> values = PointItemToValues(item);
  values.reserve(11);
  values.emplace_back(item.pointClass);
  values.emplace_back(static_cast<double>(item.extraValue));
  values.emplace_back(item.extraInt);
  values.emplace_back(static_cast<double>(item.angle));
  values.emplace_back(item.status);
  AppendPoint(std::move(values));
}

std::string SocketClientSender_5::BuildFrameMessage() const { return BuildFrame("frame4"); }

std::unique_ptr<ISocketClientSender> MakeSocketClientSender(int32_t version) {
  // 0x100 has to be tested first because it is also below 0x200. Later tests rely on the earlier
  // ones: 0x204 fails the 0x203 test and gets SocketClientSender_4.
  if (version == 0x100) return std::make_unique<SocketClientSender_1>();
  if (version < 0x200) return std::make_unique<SocketClientSender_2>();
  if (version <= 0x203) return std::make_unique<SocketClientSender_3>();
  if (version <= 0x2FF) return std::make_unique<SocketClientSender_4>();
  return std::make_unique<SocketClientSender_5>();
}

}  // namespace JY_KV_Service
