// What goes over the socket of one SDK client, chosen by the protocol version it
// announced:
//   0x100                 SocketClientSender_1  one "kavrel" per point, no screen information
//   other values < 0x200  SocketClientSender_2  "frame", 6 values a point
//   0x200 .. 0x203        SocketClientSender_3  "frame2", 8 values
//   0x204 .. 0x2FF        SocketClientSender_4  "frame3", 9 values
//   0x300 and above       SocketClientSender_5  "frame4", 11 values
// Point values: id, action code (0 down, 1 move, 2 up, else -1), x, y, width, height,
// then toolClass, pressure (double), auxInt, auxFloat (double), flags as far as the
// version takes them.
//
// The frame senders collect a frame's points from its begin item to its end item and
// send one message at the end. They keep at most kMaxFramePoints points: a client of
// version 0x101, 0 or below is never passed frame ends, so its collection would grow for
// ever; further points are dropped, logged once per sender.
//
// A sender is not thread-safe: its owner (SocketTranslator) calls it under its lock.
// Senders only build text and hand it to `server`; they never block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gestures/base/ExternalValue.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/PointItem.h"
#include "gestures/base/ScreenInfo.h"
#include "gestures/sdk/SdkPorts.h"

namespace JY_KV_Service {

class ISocketClientSender {
 public:
  virtual ~ISocketClientSender() = default;
  // "gesture" with the event's SDK form; a gesture without an SDK code is sent with code
  // -1 and no arguments.
  virtual void SendGesture(SdkSocketSend& server, int socket, const GestureEvent& event);
  virtual void OnTouchData(SdkSocketSend& server, int socket, const PointItem& item) = 0;
  virtual void SendScreenInfo(SdkSocketSend& server, int socket, const ScreenInfo& info) = 0;
};

class SocketClientSender_1 : public ISocketClientSender {
 public:
  // "kavrel" with the item's six values.
  void OnTouchData(SdkSocketSend& server, int socket, const PointItem& item) override;
  // Nothing: this version is not told about screens.
  void SendScreenInfo(SdkSocketSend& server, int socket, const ScreenInfo& info) override;
};

class SocketClientSender_2 : public ISocketClientSender {
 public:
  static constexpr size_t kMaxFramePoints = 1024;

  // Frame begin: frame number = the item's id, frame value = its x. Frame end: the frame
  // message is sent and the points emptied (number and value stay). Else AddPoint.
  void OnTouchData(SdkSocketSend& server, int socket, const PointItem& item) override;
  // "information" for an attached screen (event 0), then "unitprofile" for every event.
  void SendScreenInfo(SdkSocketSend& server, int socket, const ScreenInfo& info) override;
  // Appends the item's point values (one array) to the frame.
  virtual void AddPoint(const PointItem& item);
  // The frame message: frame number, frame value, one array of the points' arrays.
  virtual std::string BuildFrameMessage() const;

  int32_t FrameNumber() const { return frameNumber_; }
  int32_t FrameValue() const { return frameValue_; }
  size_t PointCount() const { return points_.size(); }

 protected:
  // Appends `values` as one point, within the bound.
  void AppendPoint(std::vector<ExternalValue> values);
  std::string BuildFrame(const char* name) const;

 private:
  int32_t frameNumber_ = -1;
  int32_t frameValue_ = 0;
  std::vector<ExternalValue> points_;
  bool overflowLogged_ = false;
};

class SocketClientSender_3 : public SocketClientSender_2 {
 public:
  void AddPoint(const PointItem& item) override;
  std::string BuildFrameMessage() const override;
};

class SocketClientSender_4 : public SocketClientSender_2 {
 public:
  void AddPoint(const PointItem& item) override;
  std::string BuildFrameMessage() const override;
};

class SocketClientSender_5 : public SocketClientSender_2 {
 public:
  void AddPoint(const PointItem& item) override;
  std::string BuildFrameMessage() const override;
};

// The sender of a protocol version (table above).
std::unique_ptr<ISocketClientSender> MakeSocketClientSender(int32_t version);

}  // namespace JY_KV_Service
