// Points the frame computed itself: each list becomes tracker fingers with stable
// touch ids, and the tracker reports downs, moves and ups through the output path.
#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstring>

#include "device/points/DevicePoint.h"
#include "device/protocol/ScanModeText.h"
#include "device/screen/BulkDataChannel.h"
#include "parser/CvScreen.h"
#include "records/FingerMotion.h"

// Turns one decoded point list per frame into the tracker's finger list. OnTouchPoints drives it:
// under the output lock it advances the running time, switches tracking to device mode if needed,
// converts the points, gives each contact a touch id and hands the result to the tracker. Two
// pieces of state link frames: device_id_map_ takes a device contact to its touch id, and
// stored_fingers_ keeps the last finger of each touch id. The map of stored fingers is refreshed
// after the tracker has updated, so the next frame measures motion against it. Scan mode changes
// are kept and logged only while recording.
static_assert(CCvScreen::kScanModeRecordSize == kScanModeRecordBytes);

namespace {

// Device positions and sizes are fractions of this range: with an active width of 1920, x = 16384
// lands at 960 plus x0.
constexpr float kDeviceRange = 32768.0f;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t Le32(const uint8_t* p) {
  // Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would shift
  // into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The frame information a list comes with (the fields the parser reads).
struct ListInfo {
  uint16_t average_light = 0;
  uint8_t point_mode = 0;  // 0 "7Axis", 1 "1.5mm", 2 "4K"
  uint8_t smoothed = 0;    // the device smoothed the points itself
};

// Null info leaves every field zero, which reads as mode 0 and not smoothed.
ListInfo ReadListInfo(const uint8_t* info) {
  ListInfo out;
  if (info == nullptr) return out;
  out.average_light = Le16(info);
  out.point_mode = info[2];
  out.smoothed = info[3];
  return out;
}

const char* PointModeName(uint8_t mode) {
  switch (mode) {
    case 0: return "7Axis";
    case 1: return "1.5mm";
    case 2: return "4K";
    default: return nullptr;
  }
}

}  // namespace

// The id written here is the device contact number, not a touch id; OnTouchPoints replaces it once
// the contact has been mapped.
void CCvScreen::MakeFingerFromDevicePoint(touchlib::CFinger& out, const device::DevicePoint& point,
                                          int32_t time) const {
  const ParserGeometry& g = geometry_;
  out = touchlib::CFinger();
  const float area_w = static_cast<float>(g.active_width);
  const float area_h = static_cast<float>(g.active_height);
  const float width = static_cast<float>(point.width) * area_w / kDeviceRange;
  const float height = static_cast<float>(point.height) * area_h / kDeviceRange;
  out.x = static_cast<float>(point.x) * area_w / kDeviceRange + static_cast<float>(g.x0);
  out.y = static_cast<float>(point.y) * area_h / kDeviceRange + static_cast<float>(g.y0);
  out.centroid_x = out.x;
  out.centroid_y = out.y;
  out.area = width * height;
  // The reported position is the centre of the box, so half the scaled size goes to each side: x =
  // 100 and width 6 give 97 to 103.
  out.box_left = out.x - width / 2;
  out.box_right = out.x + width / 2;
  out.box_top = out.y - height / 2;
  out.box_bottom = out.y + height / 2;
  // Degrees become radians, so 90 gives about 1.57.
  out.angle = static_cast<float>(point.angle) * 3.14159f / 180.0f;
  out.id = point.id;
  out.class_byte = point.flags;
  out.external_value = time;
  out.state = 1;
  out.report_state = 3;
  out.wait_count = 0;
}

// Points with status 0 are skipped, so the result may be shorter than the list and its indexes
// need not match; identify a finger by its id.
std::vector<touchlib::CFinger> CCvScreen::FingersFromDevicePoints(const device::DevicePoint* points,
                                                                  int count, int32_t time) const {
  std::vector<touchlib::CFinger> fingers;
  if (points == nullptr || count <= 0) return fingers;
  fingers.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    if (points[i].status == 0) continue;
    touchlib::CFinger f;
    MakeFingerFromDevicePoint(f, points[i], time);
    fingers.push_back(std::move(f));
  }
  return fingers;
}

void CCvScreen::StoreFingerMap() {
  if (!tracker_) {
    stored_fingers_.clear();
    return;
  }
  // The entries of ids still down are overwritten in place and the others removed: the
  // map ends as if refilled, without a new entry per finger each frame.
  std::bitset<touchlib::CBlobTracker::kIdCount> down;
  for (const touchlib::CFinger& f : tracker_->current_fingers()) {
    if (f.id < 0 || f.id >= touchlib::CBlobTracker::kIdCount) continue;
    stored_fingers_[f.id] = f;
    down.set(static_cast<size_t>(f.id));
  }
  // Every entry left is an id still down when the counts agree (the usual frame).
  if (stored_fingers_.size() == down.count()) return;
  // Example: the map holds 1, 2 and 5 and the tracker has 1 and 5. The sizes 3 and 2 differ, so 2
  // is erased.
  std::erase_if(stored_fingers_, [&down](const auto& entry) {
    return !down.test(static_cast<size_t>(entry.first));
  });
}

std::vector<touchlib::CFinger> CCvScreen::FingersFromStoredMap() const {
  std::vector<touchlib::CFinger> fingers;
  fingers.reserve(stored_fingers_.size());
  for (const auto& entry : stored_fingers_) fingers.push_back(entry.second);
  return fingers;
}

// Moves older stylus candidates up to now and leaves negative times alone: with now = 500, 420
// becomes 500, while -1 and 600 stay.
void CCvScreen::RaisePendingTimes(int32_t now) {
  std::lock_guard<std::mutex> lock(stylus_mutex_);
  for (PenEntry& e : stylus_candidates_) {
    if (e.time >= 0 && e.time < now) e.time = now;
  }
}

bool CCvScreen::DeviceSmoothingSupported() const {
  if (IsFirmwareLevel2()) return true;
  const unsigned m = FirmwareWord() >> 8;
  const unsigned b = BuildWord();
  const unsigned b12 = b & 0x0FFFu;
  // The low 12 bits normally decide, but for 0x31 the whole build word counts too: 0x1005 has low
  // bits 0x005, below 0x26, yet passes because it is at least 0x3EC.
  return (m == 0x19 && b12 >= 0x120) || m == 0x33 || (m == 0x31 && (b12 >= 0x26 || b >= 0x3EC)) ||
         (m == 0x24 && b12 >= 0x42);
}

void CCvScreen::LogDevicePointLine(int count, const uint8_t* info) {
  const ListInfo li = ReadListInfo(info);
  std::string mode_text;
  FormatScanModeText(scan_mode_record_.data(), &mode_text);
  char line[256];
  if (count == 0) {
    std::snprintf(line, sizeof(line), "%d %s [ptcnt: 0]\n", frame_counter_, mode_text.c_str());
  } else if (const char* name = PointModeName(li.point_mode)) {
    std::snprintf(line, sizeof(line), "%d %s, [ptcnt:%d, flag:%s, smoothed:%d, avgLight:%d]\n",
                  frame_counter_, mode_text.c_str(), count, name, li.smoothed, li.average_light);
  } else {
    // A mode without a name is printed as its number.
    std::snprintf(line, sizeof(line), "%d %s, [ptcnt:%d, flag:%d, smoothed:%d, avgLight:%d]\n",
                  frame_counter_, mode_text.c_str(), count, li.point_mode, li.smoothed,
                  li.average_light);
  }
  LogText(line);
}

int CCvScreen::OnTouchPoints(const uint8_t* points, int count, const uint8_t* info) {
  // A null pointer is accepted with a count of zero, since an empty list is how all contacts
  // lifting is reported.
  if (count < 0 || count > kDevicePointSlots || (count > 0 && points == nullptr)) {
    bad_point_list_.Log("device sent a point list of %d points; dropped", count);
    return 0;
  }
  // Taken before the checks, so the tracker is tested and used under the same hold.
  device::LockUnlessHeld output_lock(OutputMutex());
  if (!geometry_ready_.load() || !tracker_ || frame_gone_.load()) return 0;
  const ListInfo li = ReadListInfo(info);
  if (hardware_recording_) LogDevicePointLine(count, info);

  // The frame's time.
  frame_interval_ = MeasureFrameInterval();
  // The fraction is cut off: an interval of 0.837 adds 83.
  running_time_stamp_ += static_cast<int32_t>(frame_interval_ * 100.0f);
  if (!touch_present_) RaisePendingTimes(running_time_stamp_);
  touch_present_ = true;

  std::vector<device::DevicePoint> list(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    list[static_cast<size_t>(i)] = device::ReadDevicePoint(points + device::kDevicePointBytes * i);
  }

  // Entering device mode: touches tracked from the image keep their ids. Whoever
  // took tracking back to the image (the frame path, the flush) ended the previous
  // device period, which re-arms the empty-first-list rule.
  if (point_source_mode_ != 2 && in_device_mode_) {
    in_device_mode_ = false;
    first_list_seen_ = false;
  }
  if (point_source_mode_ != 2) {
    // The first empty list of a period does not switch modes, so image tracking keeps its fingers;
    // a second one, or any list with points, does.
    if (!first_list_seen_ && count == 0) {
      first_list_seen_ = true;
      return 0;
    }
    first_list_seen_ = true;
    point_source_mode_ = 2;
    in_device_mode_ = true;
    device_id_map_.fill(-1);
    if (!stored_fingers_.empty()) {
      const std::vector<touchlib::CFinger> stored = FingersFromStoredMap();
      const std::vector<touchlib::CFinger> fresh =
          FingersFromDevicePoints(list.data(), count, running_time_stamp_);
      touchlib::MatchList match;
      int32_t matched = 0;
      tracker_->MatchFingers(stored, fresh, match, matched);
      for (size_t i = 0; i < fresh.size(); ++i) {
        const int32_t m = i < match.size() ? match[i] : -1;
        const bool valid = m >= 0 && static_cast<size_t>(m) < stored.size();
        // The index is the contact number and the value the matched finger's touch id. If contact
        // 4 matches the stored finger with id 2, entry 4 becomes 2; unmatched contacts stay -1 and
        // get a new id below.
        device_id_map_[static_cast<size_t>(fresh[i].id)] = valid ? stored[static_cast<size_t>(m)].id : -1;
      }
    }
  }

  // A new point count: the stylus processor's pen widths and the smoothing flag.
  if (count != previous_point_count_) {
    // Working on a copy keeps the normal widths in stylus_config_, so they return when the count
    // changes again.
    StylusConfig copy = stylus_config_;
    single_point_flag_ = count == 1 && !resolution_mode2_ && (li.point_mode == 1 || li.point_mode == 2);
    if (single_point_flag_) {
      copy.max_pen_width = copy.max_pen_width_for_4K;
      copy.current_max_pen_width = copy.current_max_pen_width_for_4K;
    }
    const bool device_smoothed = li.smoothed != 0 && DeviceSmoothingSupported();
    // Either condition forces the flag on; otherwise multipoints_4k_ decides.
    smoothing_stage_.SetDevicePointFlag(device_smoothed || single_point_flag_ ? true
                                                                              : multipoints_4k_);
    stylus_processor_.SetConfig(copy);
    previous_point_count_ = count;
  }
  if (count == 0) device_id_map_.fill(-1);

  // The frame's fingers.
  std::vector<touchlib::CFinger> fingers;
  fingers.reserve(list.size());
  std::array<bool, kDeviceContactIds> seen{};
  for (const device::DevicePoint& point : list) {
    int32_t& entry = device_id_map_[point.id];
    // The first entry for a contact wins, even if it was a lift, and the duplicate leaves the id
    // mapping untouched.
    if (seen[point.id]) {
      bad_point_list_.Log("device sent contact %u twice in one list; the second dropped", point.id);
      continue;
    }
    seen[point.id] = true;
    touchlib::CFinger finger;
    MakeFingerFromDevicePoint(finger, point, running_time_stamp_);
    // A lifted or rejected contact loses its mapping and is left out of the frame; if it returns,
    // it starts as a new touch.
    if (point.status == 0 || tracker_->CheckBlob(finger) != 0) {
      entry = -1;
      continue;
    }
    if (entry == -1) {
      int32_t id = tracker_->id_bitmap().AcquireLowest();
      // An id past the range means none is free. The entry stays -1, so the contact tries again
      // with the next list.
      if (id >= touchlib::CBlobTracker::kIdCount) {
        tracker_->id_bitmap().Release(id);
        no_free_id_.Log("no free touch id for device contact %u; point dropped", point.id);
        continue;
      }
      entry = id;
      // Replaces the 3 set during conversion, marking a new touch that starts with the configured
      // wait count.
      finger.report_state = 1;
      finger.wait_count = tracker_->config().partial_down_wait_count;
    } else {
      const auto stored = stored_fingers_.find(entry);
      // Without a stored finger there is nothing to measure motion from, so the contact skips this
      // frame and gets a new id in the next list.
      if (stored == stored_fingers_.end()) {
        entry = -1;
        continue;
      }
      UpdateFingerMotion(finger, stored->second, frame_interval_);
    }
    finger.id = entry;
    fingers.push_back(std::move(finger));
  }
  if (fingers.empty() && count > 0 && hardware_recording_) LogText("all up here\n");

  // The order matters: the new fingers go in after the commit, and the map is stored last because
  // it copies the tracker's updated fingers.
  tracker_->CommitFrame();
  tracker_->SetFingers(fingers);
  tracker_->UpdateFingerIds();
  StoreFingerMap();
  // The end record goes out only if points were output, and clearing the flag keeps it to one per
  // such frame.
  if (points_output_) {
    OutputPoints(MakeFrameEndRecord(frame_counter_), kFrameEnd);
    points_output_ = false;
  }
  if (!tracker_->current_blobs().empty()) {
    RunFrameIdleHook();
  } else {
    // With nothing down, the next accepted list raises the pending stylus times again.
    touch_present_ = false;
  }
  // Sent once; later frames skip it while de_off_sent_ stays set.
  if (hc_mode_.load() && !de_off_sent_) {
    QueueCommandDEOff();
    de_off_sent_ = true;
  }
  return 0;
}

void CCvScreen::OnScanModeChange(const uint8_t* mode_record) {
  if (mode_record == nullptr || !hardware_recording_) return;
  if (mode_record[0] != Le32(scan_mode_record_.data())) {
    std::string text;
    FormatScanModeText(mode_record, &text);
    char head[32];
    std::snprintf(head, sizeof(head), "%d -> ", frame_counter_);
    LogText(std::string(head) + text + "\n");
  }
  // Copied after the comparison, which needs the previous record. The caller must supply at least
  // scan_mode_record_.size() bytes.
  std::memcpy(scan_mode_record_.data(), mode_record, scan_mode_record_.size());
}
