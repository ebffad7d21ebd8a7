// Wrappers that make a TUIO item printable as the set MESSAGE of the XML form
// (TuioXmlPacket). Each owns its item.
#pragma once

#include <cstdint>
#include <string>

#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioRect.h"

namespace TUIO {

class TuioMsg {
 public:
  virtual ~TuioMsg() = default;
  // The held item's session id.
  virtual int32_t GetId() const = 0;
  // The item's set MESSAGE element.
  virtual std::string ToXml() const = 0;
};

class TuioMsgCursor : public TuioMsg {
 public:
  explicit TuioMsgCursor(const TuioCursor& cursor) : cursor_(cursor) {}
  int32_t GetId() const override { return cursor_.GetSessionId(); }
  std::string ToXml() const override;
  TuioCursor& Cursor() { return cursor_; }

 private:
  TuioCursor cursor_;
};

class TuioMsgBlob : public TuioMsg {
 public:
  explicit TuioMsgBlob(const TuioBlob& blob) : blob_(blob) {}
  int32_t GetId() const override { return blob_.GetSessionId(); }
  std::string ToXml() const override;
  TuioBlob& Blob() { return blob_; }

 private:
  TuioBlob blob_;
};

class TuioMsgRect : public TuioMsg {
 public:
  explicit TuioMsgRect(const TuioRect& rect) : rect_(rect) {}
  int32_t GetId() const override { return rect_.session_id; }
  std::string ToXml() const override;
  TuioRect& Rect() { return rect_; }

 private:
  TuioRect rect_;
};

}  // namespace TUIO
