/*
 * Keeps the cursors, blobs and rectangles of a TUIO session and writes them as bundles to a set of
 * UDP sockets. A frame runs from InitFrame, which takes the time and a new mark, through add,
 * update and remove calls to the commit of a profile. Those calls raise the profile's changed flag
 * and mark items; the commit lists the held items as alive and adds a set for the marked ones.
 * Bundles go through a writer to SendDatagram and so to each socket. Commits send nothing before a
 * successful Open, because they check frame_buffer_.
 */
#include "tuio/TuioSender.h"

#include <algorithm>
#include <functional>
#include <cstdio>

#include "foundation/ErrorLogImpl.h"
#include "tuio/TuioWireFormat.h"

namespace TUIO {

using JY_KV_Service::IpEndpoint;

TuioSender::~TuioSender() { Close(); }

bool TuioSender::Open(const std::vector<Target>& targets, bool send_with_sendto) {
  SessionTime::RestartSessionClock();
  for (const Target& target : targets) {
    IpEndpoint endpoint;
    JY_KV_Service::ResolveHostName(target.first, &endpoint.address);
    endpoint.port = target.second;
    std::string error;
    std::unique_ptr<JY_KV_Service::UdpSocket> socket;
    if (send_with_sendto) {
      socket = JY_KV_Service::UdpTransmitSocketBySendTo::Create(endpoint, &error);
    } else {
      socket = JY_KV_Service::UdpTransmitSocket::Create(endpoint, &error);
    }
    if (!socket) {
      std::fprintf(stdout, "Error Message: %s\n", error.c_str());
      std::fflush(stdout);
      ErrorLogImpl::Instance().Write("[ERROR]:");
      ErrorLogImpl::Instance().Write("tuio target %s:%d: %s", target.first.c_str(), target.second,
                                     error.c_str());
      // One target that fails undoes the sockets already made for the targets before it, so the
      // sender never serves part of the list.
      open_ = false;
      sockets_.clear();
      return false;
    }
    sockets_.push_back(std::move(socket));
  }
  // The old writer points into the old frame_buffer_, so it goes before the buffer is replaced;
  // FrameWriter makes a new one on first use.
  frame_writer_.reset();
  frame_buffer_ = std::make_unique<char[]>(kMaxDatagramSize);
  full_buffer_ = std::make_unique<char[]>(kMaxDatagramSize);
  open_ = true;
  frame_time_ = SessionTime::Now();
  // Both counters are raised before use: the first item gets session id 0 and the first InitFrame
  // gives frame 0.
  session_id_ = -1;
  frame_number_ = -1;
  cursor_changed_ = blob_changed_ = rect_changed_ = false;
  // Counting from the current second holds the first idle alive message back until the session
  // clock reaches a later second.
  last_cursor_keepalive_second_ = frame_time_.seconds;
  last_rect_second_ = frame_time_.seconds;
  SendEmptyBundle(kCursorProfile);
  SendEmptyBundle(kObjectProfile);
  SendEmptyBundle(kRectProfile);
  last_blob_time_ = frame_time_;
  SendEmptyBundle(kBlobProfile);
  return true;
}

void TuioSender::Close() {
  // The closing bundles need the buffer and the sockets, so they go out before anything is
  // released. After a failed Open the sockets are gone and this step is skipped.
  if (frame_buffer_ && !sockets_.empty()) {
    SendEmptyBundle(kCursorProfile);
    SendEmptyBundle(kObjectProfile);
    SendEmptyBundle(kRectProfile);
    SendEmptyBundle(kBlobProfile);
  }
  sockets_.clear();
  frame_writer_.reset();
  frame_buffer_.reset();
  full_buffer_.reset();
  cursors_.clear();
  cursor_ids_.Clear();
  objects_.clear();
  blobs_.clear();
  blob_ids_.Clear();
  rects_.clear();
  updated_rects_.clear();
  open_ = false;
}

void TuioSender::SendDatagram(const char* data, size_t size) {
  for (const auto& socket : sockets_) socket->Send(data, size);
}

// Callers check frame_buffer_ first: the writer is made once and keeps the pointer it is given, so
// one made over a null buffer would stay in use after a later check.
TuioBundleWriter& TuioSender::FrameWriter() {
  if (!frame_writer_) {
    frame_writer_ = std::make_unique<TuioBundleWriter>(
        frame_buffer_.get(), kMaxDatagramSize,
        [this](const char* data, size_t size) { SendDatagram(data, size); });
  }
  return *frame_writer_;
}

void TuioSender::SendEmptyBundle(const char* profile) {
  if (!frame_buffer_) return;
  TuioBundleWriter& writer = FrameWriter();
  writer.Begin(profile, {}, 0, -1);
  writer.End();
}

void TuioSender::WriteAliveOnly(const char* profile, std::span<const int32_t> ids) {
  if (!frame_buffer_) return;
  TuioBundleWriter& writer = FrameWriter();
  writer.Begin(profile, ids, 0, frame_number_);
  writer.End();
}

// The count is taken before the new item goes in, so the item that fills the last place is still
// accepted. The log flag is shared by the profiles and not reset, so a second full profile is
// refused without a line.
bool TuioSender::HasRoomFor(size_t held, const char* profile) {
  if (held < kMaxItemsPerProfile) return true;
  if (!capacity_logged_) {
    capacity_logged_ = true;
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("tuio %s holds %zu items already, further items are dropped\n",
                                   profile, kMaxItemsPerProfile);
  }
  return false;
}

// The changed flags are left alone here, so a removal made after the last commit is still reported
// by the next one.
void TuioSender::InitFrame() {
  frame_time_ = SessionTime::Now();
  ++frame_number_;
  ++frame_mark_;  // every item's mark now names an earlier frame
  updated_rects_.clear();
}

// ---- cursors ----

TuioCursor* TuioSender::AddCursor(float x, float y) {
  if (!HasRoomFor(cursors_.size(), kCursorProfile)) return nullptr;
  // The pool sees the count without the new cursor. Session ids come from one counter shared with
  // blobs and rectangles: a cursor, a blob and a rectangle added in turn after Open get 0, 1 and
  // 2.
  const int32_t id = cursor_ids_.Choose(cursors_.size(), x, y);
  cursors_.push_back(std::make_unique<TuioCursor>(frame_time_, ++session_id_, id, x, y));
  MarkUpdated(cursors_.back().get());
  cursor_changed_ = true;
  return cursors_.back().get();
}

void TuioSender::UpdateCursor(TuioCursor* cursor, float x, float y) {
  if (cursor == nullptr || IsUpdated(cursor)) return;
  MarkUpdated(cursor);
  cursor->UpdateComputed(frame_time_, x, y);
  cursor_changed_ = true;
}

void TuioSender::NoteCursorUpdated(TuioCursor* cursor) {
  if (cursor == nullptr) return;
  // No IsUpdated test here, unlike UpdateCursor: the caller may move a cursor several times in a
  // frame, and the set written at the commit carries its latest state.
  MarkUpdated(cursor);
  cursor_changed_ = true;
}

void TuioSender::RemoveCursor(TuioCursor* cursor) {
  if (cursor == nullptr) return;
  // The search compares addresses without reading through the pointer, so a cursor no longer held
  // is simply ignored.
  auto it = std::find_if(cursors_.begin(), cursors_.end(),
                         [cursor](const auto& held) { return held.get() == cursor; });
  if (it == cursors_.end()) return;
  // Ownership is taken out before the erase, which would otherwise destroy the cursor. Release
  // then receives it together with a list that no longer contains it.
  std::unique_ptr<TuioCursor> removed = std::move(*it);
  cursors_.erase(it);
  ForgetUpdated(removed.get());
  removed->Remove(frame_time_);
  cursor_changed_ = true;
  cursor_ids_.Release(std::move(removed), cursors_);
}

// Call this after the frame's updates and before CommitCursorFrame: marking the stopped cursor is
// what gets its set into that commit.
void TuioSender::StopUntouchedCursors() {
  for (const auto& cursor : cursors_) {
    if (!IsUpdated(cursor.get()) && cursor->IsMoving()) {
      MarkUpdated(cursor.get());
      cursor->Stop(frame_time_);
      cursor_changed_ = true;
    }
  }
}

// With cursors of session ids 3, 5 and 7 of which only 5 was updated, alive names 3, 5 and 7 and
// one set follows, for 5. A removed cursor is reported by its absence from alive.
void TuioSender::WriteCursorBundle(TuioBundleWriter& writer, int32_t frame, bool all) {
  std::vector<int32_t>& ids = alive_ids_;
  ids.clear();
  for (const auto& cursor : cursors_) ids.push_back(cursor->GetSessionId());
  writer.Begin(kCursorProfile, ids, kCursorSetBudget, frame);
  for (const auto& cursor : cursors_) {
    if (all || IsUpdated(cursor.get())) writer.AddSet(*cursor);
  }
  writer.End();
}

void TuioSender::CommitCursorFrame() {
  if (!frame_buffer_) {
    cursor_changed_ = false;
    return;
  }
  if (cursor_changed_) {
    TuioBundleWriter& writer = FrameWriter();
    WriteCursorBundle(writer, frame_number_, false);
  } else if (frame_time_.seconds > last_cursor_keepalive_second_) {
    // A changed frame does not move this second. If it stands at 10 and cursors change until
    // second 14, the first idle frame in 14 sends alive at once, and the next idle one waits for
    // 15.
    last_cursor_keepalive_second_ = frame_time_.seconds;
    std::vector<int32_t>& ids = alive_ids_;
    ids.clear();
    for (const auto& cursor : cursors_) ids.push_back(cursor->GetSessionId());
    WriteAliveOnly(kCursorProfile, ids);
  }
  cursor_changed_ = false;
}

// ---- blobs ----

TuioBlob* TuioSender::AddBlob(float x, float y, float angle, float width, float height,
                              float area) {
  if (!HasRoomFor(blobs_.size(), kBlobProfile)) return nullptr;
  const int32_t id = blob_ids_.Choose(blobs_.size(), x, y);
  blobs_.push_back(std::make_unique<TuioBlob>(frame_time_, ++session_id_, id, x, y, angle, width,
                                              height, area));
  MarkUpdated(blobs_.back().get());
  blob_changed_ = true;
  return blobs_.back().get();
}

void TuioSender::UpdateBlob(TuioBlob* blob, float x, float y, float angle, float width,
                            float height, float area) {
  // The first position of a frame wins; a blob added in this frame also counts as updated and
  // keeps its starting values.
  if (blob == nullptr || IsUpdated(blob)) return;
  MarkUpdated(blob);
  blob->UpdateComputed(frame_time_, x, y, angle, width, height, area);
  blob_changed_ = true;
}

void TuioSender::NoteBlobUpdated(TuioBlob* blob) {
  if (blob == nullptr) return;
  MarkUpdated(blob);
  blob_changed_ = true;
}

void TuioSender::RemoveBlob(TuioBlob* blob) {
  if (blob == nullptr) return;
  auto it = std::find_if(blobs_.begin(), blobs_.end(),
                         [blob](const auto& held) { return held.get() == blob; });
  if (it == blobs_.end()) return;
  std::unique_ptr<TuioBlob> removed = std::move(*it);
  blobs_.erase(it);
  ForgetUpdated(removed.get());
  removed->Remove(frame_time_);
  blob_changed_ = true;
  blob_ids_.Release(std::move(removed), blobs_);
}

void TuioSender::WriteBlobBundle(TuioBundleWriter& writer, int32_t frame) {
  std::vector<int32_t> ids;
  for (const auto& blob : blobs_) ids.push_back(blob->GetSessionId());
  writer.Begin(kBlobProfile, std::move(ids), kBlobSetBudget, frame);
  for (const auto& blob : blobs_) {
    if (IsUpdated(blob.get())) writer.AddSet(*blob);
  }
  writer.End();
}

// Blobs have no idle message: a frame without a change sends nothing for this profile.
void TuioSender::CommitBlobFrame() {
  if (blob_changed_ && frame_buffer_) {
    TuioBundleWriter& writer = FrameWriter();
    WriteBlobBundle(writer, frame_number_);
    last_blob_time_ = frame_time_;
  }
  blob_changed_ = false;
}

// ---- rectangles ----

void TuioSender::AddRect(const TuioRect& rect) {
  TuioRect stamped = rect;
  stamped.SetTime(frame_time_);
  stamped.session_id = ++session_id_;
  // A touch id already held keeps its rectangle and session id. Testing that first also keeps a
  // duplicate from logging a full profile.
  if (rects_.count(rect.id) == 0 && HasRoomFor(rects_.size(), kRectProfile)) {
    rects_.emplace(rect.id, stamped);
    updated_rects_.insert(rect.id);
  }
  rect_changed_ = true;
}

void TuioSender::UpdateRect(const TuioRect& rect, bool always) {
  auto it = rects_.find(rect.id);
  if (it == rects_.end()) {
    AddRect(rect);
    return;
  }
  TuioRect& held = it->second;
  // Two records for one id in a frame with x 0.2 and then 0.3 send 0.2, or 0.3 when always is set.
  if (always || updated_rects_.count(rect.id) == 0) {
    updated_rects_.insert(rect.id);
    // The assignment overwrites the whole record, so the session id is saved and put back;
    // otherwise the peer would see a different touch.
    const int32_t session_id = held.session_id;
    held = rect;
    held.session_id = session_id;
    held.SetTime(frame_time_);
  }
  rect_changed_ = true;
}

void TuioSender::RemoveRect(int32_t touch_id) {
  // Both containers use the touch id as key, so they are cleared together. An unknown id leaves
  // the changed flag as it was.
  updated_rects_.erase(touch_id);
  if (rects_.erase(touch_id) > 0) rect_changed_ = true;
}

void TuioSender::RemoveAllRects() {
  rects_.clear();
  updated_rects_.clear();
  rect_changed_ = true;
}

void TuioSender::WriteRectBundle(TuioBundleWriter& writer, int32_t frame) {
  std::vector<int32_t> ids;
  for (const auto& [touch_id, rect] : rects_) ids.push_back(rect.session_id);
  writer.Begin(kRectProfile, std::move(ids), kRectSetBudget, frame);
  for (const auto& [touch_id, rect] : rects_) {
    if (updated_rects_.count(touch_id) != 0) writer.AddSet(rect);
  }
  writer.End();
}

void TuioSender::CommitRectFrame() {
  if (!frame_buffer_) {
    rect_changed_ = false;
    return;
  }
  if (rect_changed_) {
    TuioBundleWriter& writer = FrameWriter();
    WriteRectBundle(writer, frame_number_);
    // A changed frame counts as a sign of life here, unlike for cursors, so the idle alive message
    // waits for a later second than the last bundle.
    last_rect_second_ = frame_time_.seconds;
  } else if (frame_time_.seconds > last_rect_second_) {
    last_rect_second_ = frame_time_.seconds;
    std::vector<int32_t> ids;
    for (const auto& [touch_id, rect] : rects_) ids.push_back(rect.session_id);
    WriteAliveOnly(kRectProfile, std::move(ids));
  }
  rect_changed_ = false;
}

// ---- closing ----

void TuioSender::WriteObjectBundle(TuioBundleWriter& writer, int32_t frame) {
  std::vector<int32_t> ids;
  for (const auto& object : objects_) ids.push_back(object->GetSessionId());
  writer.Begin(kObjectProfile, std::move(ids), kObjectSetBudget, frame);
  for (const auto& object : objects_) writer.AddSet(*object);
  writer.End();
}

void TuioSender::SendFullMessages() {
  if (!full_buffer_) return;
  // A separate writer over full_buffer_ leaves the frame writer and its buffer untouched. Blobs
  // have no bundle here; their closing one comes from Close.
  TuioBundleWriter writer(full_buffer_.get(), kMaxDatagramSize,
                          [this](const char* data, size_t size) { SendDatagram(data, size); });
  WriteCursorBundle(writer, -1, true);
  WriteObjectBundle(writer, -1);
  WriteRectBundle(writer, frame_number_);
}

}  // namespace TUIO
