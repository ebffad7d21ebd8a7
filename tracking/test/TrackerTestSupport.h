// Blobs, a recording listener and a frame driver for the tracker tests.
#pragma once

#include <string>
#include <vector>

#include "tracking/BlobTracker.h"

namespace trackertest {

// A blob centred at (x, y) with a 10 x 10 box and a matching integer rect.
inline touchlib::CBlob BlobAt(float x, float y) {
  touchlib::CBlob b;
  b.x = b.centroid_x = x;
  b.y = b.centroid_y = y;
  b.box_left = x - 5;
  b.box_right = x + 5;
  b.box_top = y - 5;
  b.box_bottom = y + 5;
  // Positions that are not plain pixel values (the bad-input tests) get rect 0.
  auto pixel = [](float v) { return v > -1e6f && v < 1e6f ? static_cast<int32_t>(v) : 0; };
  b.rect_left = pixel(x) - 5;
  b.rect_right = pixel(x) + 5;
  b.rect_top = pixel(y) - 5;
  b.rect_bottom = pixel(y) + 5;
  b.area = 100;
  return b;
}

struct Point {
  float x;
  float y;
};

// Records every call as "D<id>", "M<id>" or "U<id>", with the full records kept.
class RecordingListener : public touchlib::ITouchListener {
 public:
  void OnFingerDown(touchlib::FingerEventRecord r) override { Add('D', r); }
  void OnFingerUpdate(touchlib::FingerEventRecord r) override { Add('M', r); }
  void OnFingerUp(touchlib::FingerEventRecord r) override { Add('U', r); }

  // The calls since the last Take, space-separated.
  std::string Take() {
    std::string out;
    for (const std::string& e : pending_) out += (out.empty() ? "" : " ") + e;
    pending_.clear();
    return out;
  }

  std::vector<char> kinds;
  std::vector<touchlib::FingerEventRecord> records;

 private:
  void Add(char kind, const touchlib::FingerEventRecord& r) {
    kinds.push_back(kind);
    records.push_back(r);
    pending_.push_back(std::string(1, kind) + std::to_string(r.id));
  }
  std::vector<std::string> pending_;
};

// One frame as the parser runs it.
inline void RunFrame(touchlib::CBlobTracker& tracker, const std::vector<Point>& points,
                     float frame_time = 1.0f, bool no_light = false) {
  tracker.SetNoLight(no_light);
  tracker.ClearFrameBlobs();
  touchlib::BlobList blobs;
  for (const Point& p : points) blobs.push_back(BlobAt(p.x, p.y));
  tracker.AddBlobs(blobs);
  tracker.RunMatch(frame_time);
  tracker.UpdateFingerIds();
  tracker.SetNoLight(false);
}

inline std::vector<int32_t> Ids(const touchlib::CBlobTracker& tracker) {
  std::vector<int32_t> ids;
  for (const touchlib::CFinger& f : tracker.current_fingers()) ids.push_back(f.id);
  return ids;
}

}  // namespace trackertest
