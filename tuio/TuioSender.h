// Turns the touch points of one TUIO output server into TUIO bundles over UDP.
//
// The sender holds the items it announces (cursors, blobs, rectangles; objects are
// never filled), gives them session ids and cursor or blob ids, and at the end of
// each frame writes the bundles of the profiles that changed to every target.
// Not thread-safe: its owner drives it from one thread.
#pragma once

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "tuio/SessionTime.h"
#include "tuio/TuioBlob.h"
#include "tuio/TuioBundleWriter.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioIdPool.h"
#include "tuio/TuioObject.h"
#include "tuio/TuioRect.h"
#include "tuio/UdpSocket.h"

namespace TUIO {

class TuioSender {
 public:
  using Target = std::pair<std::string, int>;  // host name or address, port

  TuioSender() = default;
  // Sends the closing bundles (an empty "alive" and "fseq" -1 for every profile, when
  // it was opened with a target) and frees everything.
  ~TuioSender();
  TuioSender(const TuioSender&) = delete;
  TuioSender& operator=(const TuioSender&) = delete;

  // Restarts the session clock, makes one socket per target (sendto sockets when
  // `send_with_sendto`, else connected ones) and sends the empty bundles. False, with
  // "Error Message: " and the error on standard output, when a socket cannot be made;
  // the sender then stays closed without sockets.
  bool Open(const std::vector<Target>& targets, bool send_with_sendto);
  bool IsConnected() const { return open_; }

  // Starts a frame: the frame time becomes the session time now, the frame number
  // goes up by one.
  void InitFrame();
  SessionTime GetFrameTime() const { return frame_time_; }
  int32_t GetFrameNumber() const { return frame_number_; }

  // Cursors. The pointers stay valid until the cursor is removed or the sender goes.
  // AddCursor returns nullptr when the profile already holds its maximum of items.
  // A cursor is moved at most once per frame: UpdateCursor does nothing for a cursor
  // already added or updated since InitFrame. NoteCursorUpdated marks a cursor the
  // caller has moved itself. Every cursor added or updated in the frame gets its
  // "set" at the commit, however close in time the frames come.
  TuioCursor* AddCursor(float x, float y);
  void UpdateCursor(TuioCursor* cursor, float x, float y);
  void NoteCursorUpdated(TuioCursor* cursor);
  void RemoveCursor(TuioCursor* cursor);
  void StopUntouchedCursors();
  void CommitCursorFrame();

  // Blobs, the same way.
  TuioBlob* AddBlob(float x, float y, float angle, float width, float height, float area);
  void UpdateBlob(TuioBlob* blob, float x, float y, float angle, float width, float height,
                  float area);
  void NoteBlobUpdated(TuioBlob* blob);
  void RemoveBlob(TuioBlob* blob);
  void CommitBlobFrame();

  // Rectangles, kept by the touch id of their record.
  void AddRect(const TuioRect& rect);
  void UpdateRect(const TuioRect& rect, bool always);
  void RemoveRect(int32_t touch_id);
  void RemoveAllRects();
  void CommitRectFrame();

  // The bundles sent once when the output server stops: every cursor and object
  // with "fseq" -1, then the rectangle frame bundle.
  void SendFullMessages();

  const std::list<std::unique_ptr<TuioCursor>>& Cursors() const { return cursors_; }
  const std::list<std::unique_ptr<TuioBlob>>& Blobs() const { return blobs_; }
  const std::map<int32_t, TuioRect>& Rects() const { return rects_; }

 private:
  void Close();
  void SendDatagram(const char* data, size_t size);
  void SendEmptyBundle(const char* profile);
  void WriteCursorBundle(TuioBundleWriter& writer, int32_t frame, bool all);
  void WriteObjectBundle(TuioBundleWriter& writer, int32_t frame);
  void WriteBlobBundle(TuioBundleWriter& writer, int32_t frame);
  void WriteRectBundle(TuioBundleWriter& writer, int32_t frame);
  void WriteAliveOnly(const char* profile, std::span<const int32_t> ids);
  bool HasRoomFor(size_t held, const char* profile);
  // Marks an item as updated in this frame; false when it already was.
  bool MarkUpdated(TuioContainer* item) {
    if (item->UpdateMark() == frame_mark_) return false;
    item->SetUpdateMark(frame_mark_);
    return true;
  }
  bool IsUpdated(const TuioContainer* item) const { return item->UpdateMark() == frame_mark_; }
  void ForgetUpdated(TuioContainer* item) { item->SetUpdateMark(0); }
  // The writer of the frame buffer, kept with its memory while the buffer lives.
  TuioBundleWriter& FrameWriter();

  std::vector<std::unique_ptr<JY_KV_Service::UdpSocket>> sockets_;
  std::unique_ptr<char[]> frame_buffer_;
  std::unique_ptr<char[]> full_buffer_;
  std::unique_ptr<TuioBundleWriter> frame_writer_;  // writes into frame_buffer_
  std::vector<int32_t> alive_ids_;                  // a bundle's ids, kept with its memory
  bool open_ = false;

  std::list<std::unique_ptr<TuioCursor>> cursors_;
  TuioIdPool<TuioCursor> cursor_ids_;
  std::list<std::unique_ptr<TuioObject>> objects_;
  std::list<std::unique_ptr<TuioBlob>> blobs_;
  TuioIdPool<TuioBlob> blob_ids_;
  std::map<int32_t, TuioRect> rects_;

  int32_t session_id_ = -1;
  int32_t frame_number_ = -1;
  SessionTime frame_time_;
  bool cursor_changed_ = false;
  bool blob_changed_ = false;
  bool rect_changed_ = false;
  int32_t last_cursor_keepalive_second_ = 0;
  int32_t last_rect_second_ = 0;
  SessionTime last_blob_time_;
  bool capacity_logged_ = false;
  // What was added or updated since InitFrame gets a "set" at the commit: a cursor
  // or blob carries the number of the frame in which it was last marked, and
  // InitFrame moves to a new number. Frames can follow each other within one
  // millisecond of session time, so this is counted per frame rather than read from
  // the items' times.
  uint64_t frame_mark_ = 1;  // never 0, the mark of an item never marked
  std::set<int32_t> updated_rects_;  // touch ids
};

}  // namespace TUIO
