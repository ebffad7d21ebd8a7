// The part of a TUIO input that both transports share: it listens to the TUIO items
// of a source and turns them into touch events, one frame per TUIO frame.
//
// Every frame lists every touch still down: touches that did not change come again
// as moves at their last position. Cursors are keyed by cursor id, blobs by blob id
// and rectangles by session id; rectangles get small touch ids from an IdBitmap.
// Tagged objects are not used. Positions and sizes are in 0..32768 units; a source's
// value outside 0..1 is held at the nearest edge.
#pragma once

#include <cstdint>
#include <map>
#include <set>

#include "records/TouchEventRecords.h"
#include "tuio/IJYTuioClient.h"
#include "records/IdBitmap.h"
#include "tuio/TuioCoordTraslator.h"
#include "tuio/TuioListener.h"

namespace JY_KV_Service {

class TuioClientWrapper : public IJYTuioClient, public TUIO::TuioListener {
 public:
  TuioClientWrapper() = default;
  // Forgets every touch without delivering anything.
  ~TuioClientWrapper() override = default;

  void SetCallback(TuioTouchCallback callback, void* user) override;
  void SetCoordMode(int mode) override;
  void SetAcceptRange(bool enable, const double range[4]) override;
  void SetCursorSize(double width, double height) override;

  void AddObject(const TUIO::TuioObject&) override {}
  void UpdateObject(const TUIO::TuioObject&) override {}
  void RemoveObject(const TUIO::TuioObject&) override {}
  void AddCursor(const TUIO::TuioCursor& cursor) override;
  void UpdateCursor(const TUIO::TuioCursor& cursor) override;
  void RemoveCursor(const TUIO::TuioCursor& cursor) override;
  void AddRect(const TUIO::TuioRect& rect) override;
  void UpdateRect(const TUIO::TuioRect& rect) override;
  void RemoveRect(const TUIO::TuioRect& rect) override;
  void AddBlob(const TUIO::TuioBlob& blob) override;
  void UpdateBlob(const TUIO::TuioBlob& blob) override;
  void RemoveBlob(const TUIO::TuioBlob& blob) override;
  // Delivers the frame: begin, every touch in ascending key order, end.
  void Refresh(const TUIO::SessionTime& frame_time) override;
  // Lifts every touch (ups without a frame), then delivers an empty frame.
  void Disconnected() override;

 private:
  bool InRange(float x, float y) const;
  TouchPointData CursorEvent(const TUIO::TuioCursor& cursor, int32_t kind) const;
  TouchPointData BlobEvent(const TUIO::TuioBlob& blob, int32_t kind) const;
  TouchPointData RectEvent(const TUIO::TuioRect& rect, int32_t touch_id, int32_t kind) const;
  void Record(int32_t key, const TouchPointData& event);
  void Deliver(const TouchPointData& event) const;

  int32_t frame_counter_ = 0;
  TuioTouchCallback callback_ = nullptr;
  void* user_ = nullptr;
  std::set<int32_t> accepted_;
  std::map<int32_t, TouchPointData> touches_;
  IdBitmap rect_ids_;
  std::map<int32_t, int32_t> rect_touch_ids_;  // rectangle session id -> touch id
  TuioCoordTraslator translator_;
  int coord_mode_ = 0;
  bool accept_range_ = false;
  double range_[4] = {0, 0, 0, 0};  // x minimum, y minimum, x maximum, y maximum
  double cursor_width_ = 0;
  double cursor_height_ = 0;
};

}  // namespace JY_KV_Service
