// Composite layout requested by an SDK client: join the attached frames into one
// composite screen, lay a composite's frames out on monitors, or dissolve one.
//
// The frames are handed over around every change of the running composite: they are
// closed and the tray program is told "CloseDeviceForConsole"; afterwards the tray
// program is asked with "OpenDeviceForConsole" to open them again (standalone the
// engine opens them itself).
//
// Locks: the settings lock is held while the configuration and the settings document
// change, and released before the wait for the tray program (the reader thread must be
// free to take its answer). The composite lock is taken alone, after the settings lock.
#include "foundation/ErrorLogImpl.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "device/hid/DeviceEnumeration.h"
#include "helper/ConsoleServer.h"
#include "platform/Displays.h"

namespace {

// The first HID filter values for the frame search in BuildCompositeFromAttachedScreens. Frames
// attached as bulk devices do not pass this filter; they are appended to the list afterwards.
constexpr uint16_t kTouchProduct = 1;
constexpr uint16_t kTouchUsagePage = 0x8C;
constexpr uint16_t kTouchUsage = 1;
constexpr uint32_t kConsoleAnswerWaitMs = 5000;

// The error prefix; the caller writes the line.
ErrorLogImpl& ErrorLine() {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  return ErrorLogImpl::Instance();
}

// A message of the tray program: its name and NUL, no payload.
template <size_t N>
void SendName(ConsoleServer& server, const char (&name)[N]) {
  // N counts the closing NUL of the literal, so "OpenDeviceForConsole" goes out as 21 bytes.
  server.Send(name, N);
}

// Without a primary display the answer is false, so callers fall back to the landscape
// arrangement. A square display counts as landscape too.
bool PrimaryIsPortrait() {
  const std::optional<platform::DisplayInfo> primary = platform::PrimaryDisplay();
  return primary && primary->width < primary->height;
}

}  // namespace

void ConsoleServer::SendOpenDeviceForConsole() {
  // The reset must come before the message: an answer arriving right after the send would
  // otherwise be wiped and the wait would run its full five seconds. The result of the wait is not
  // used, so callers go on after a timeout as well.
  console_answer_.Reset();
  SendName(*this, "OpenDeviceForConsole");
  console_answer_.Wait(kConsoleAnswerWaitMs);
}

// Fails before touching any frame when the displays cannot be listed. On success `record` holds
// the new composite and `created` is true.
bool ConsoleServer::BuildCompositeFromAttachedScreens(device::CompositeScreen& record, bool& created) {
  created = false;
  std::vector<int> displays;
  if (!ListDisplayIndices(displays)) {
    ErrorLogImpl::Instance().Write("GetActiveDisplayList failed\n");
    return false;
  }
  // From here on there is no early return: a failed build must still reach the reopening at the
  // end, or the frames closed here would stay closed.
  CloseSingleScreen();
  CloseCompositeMembers();
  if (connected_.load()) SendName(*this, "CloseDeviceForConsole");

  device::DeviceList frames;
  device::EnumerateHidDevices(device::kMakerVendorId, kTouchProduct, &frames, kTouchUsagePage, kTouchUsage);
  device::AppendBulkDevices(&frames);
  std::vector<std::wstring> serials;
  for (const device::DeviceListEntry& frame : frames) {
    std::wstring serial;
    // A frame whose serial cannot be read, or is empty, is left out. The order of the remaining
    // serials decides their place in the composite.
    if (screen_factory_->ReadDeviceSerial(frame.path, serial) == 0 && !serial.empty()) {
      serials.push_back(serial);
    }
  }

  bool result = false;
  {
    // BuildAutoComposite takes this lock again on the same thread, so the mutex has to be
    // recursive. The lock also covers the start below, so the configuration cannot change while
    // the composite screen takes it over.
    std::lock_guard settings_lock(SettingsMutex());
    if (BuildAutoComposite(displays, serials, *composite_config_, record)) {
      created = true;
      std::lock_guard lock(composite_mutex_);
      composite_screen_->SetConfiguration(*composite_config_);
      composite_screen_->Start();
      result = true;
    }
  }
  if (connected_.load()) {
    SendOpenDeviceForConsole();
  } else {
    OpenDevices();
  }
  return result;
}

bool ConsoleServer::BuildAutoComposite(const std::vector<int>& displays, const std::vector<std::wstring>& serials,
                                       device::CompositeScreenConfig& config, device::CompositeScreen& record) {
  // With two or more displays each frame needs its own, since displays[k] is read below: 3 frames
  // on 2 displays are refused, while 2 frames on 3 displays use the first two. A single display
  // takes any number of frames.
  if (displays.size() >= 2 && displays.size() < serials.size()) return false;
  if (serials.empty()) return false;  // a composite of no frame lays nothing out
  std::lock_guard settings_lock(SettingsMutex());
  // A frame may belong to one composite only, so each group that holds one of these serials is
  // removed first, from the configuration and from the saved settings, including any other frames
  // it had.
  for (const std::wstring& serial : serials) {
    int group = -1;
    if (!config.FindGroupOfSerial(serial, &group)) continue;
    config.RemoveComposite(group);
    if (kv_server_) kv_server_->RemoveCompositeScreen(group);
  }
  device::CompositeScreen built;
  // Taken after the removals, one above the largest id still reported: with 4 as the largest, the
  // new group is 5.
  built.group_id = config.LargestGroupId() + 1;
  built.total_row = 1;
  built.total_col = static_cast<int>(serials.size());
  built.display_monitor_mode = 0;
  const bool one_display = displays.size() == 1;
  const bool portrait = one_display && PrimaryIsPortrait();
  // Three frames make 1 row of 3 columns, but on a single portrait display 3 rows of 1 column.
  // With several displays the row form is kept whatever their shape.
  if (portrait) {
    built.total_row = static_cast<int>(serials.size());
    built.total_col = 1;
  }
  for (size_t k = 0; k < serials.size(); ++k) {
    device::PhysicalScreenConfig physical;
    physical.serial = serials[k];
    physical.virtual_digitizer_id = 0;
    physical.row_in_matrix = portrait ? static_cast<int>(k) : 0;
    physical.col_in_matrix = portrait ? 0 : static_cast<int>(k);
    // With several displays, frame k covers the whole of displays[k]. On one display these fields
    // keep their defaults and only row and column place the frame.
    if (!one_display) {
      physical.monitor_number = displays[k];
      physical.left_in_monitor = 0.0;
      physical.right_in_monitor = 1.0;
      physical.top_in_monitor = 0.0;
      physical.bottom_in_monitor = 1.0;
    }
    if (!built.screens.insert(physical).second) return false;  // one frame listed twice
  }
  if (!config.AddCompositeScreen(built)) return false;
  if (!kv_server_ || !kv_server_->SaveCompositeScreen(built)) return false;
  record = built;
  return true;
}

// Entry i of `bounds` belongs to entry i of `serials`. Only the group id of the passed record is
// used; the rest comes from the stored composite. Nothing is changed before the final
// ReplaceComposites, so every refusal leaves the old layout in place.
bool ConsoleServer::MapBoundsToMonitors(device::CompositeScreen record, const std::vector<std::wstring>& serials,
                                        const std::vector<JY_KV_Service::ScreenRect>& bounds) {
  device::CompositeScreen old;
  {
    std::lock_guard settings_lock(SettingsMutex());
    if (!composite_config_->FindComposite(record.group_id, &old)) return false;
  }
  record = old;
  std::vector<int> displays;
  if (!ListDisplayIndices(displays)) {
    ErrorLogImpl::Instance().Write("GetActiveDisplayList failed\n");
    // An empty list leads into the branch for several displays, where the listing is tried once
    // more before the request is refused.
    displays.clear();
  }
  if (displays.size() == 1) {
    record.ArrangeSerials(serials);
  } else {
    if (bounds.size() < serials.size()) {
      ErrorLine().Write("composite layout refused: %d bounds for %d frames\n", static_cast<int>(bounds.size()),
                        static_cast<int>(serials.size()));
      return false;
    }
    if (!ListDisplayIndices(displays)) {
      ErrorLine().Write("get active display list failed\n");
      return false;
    }
    struct Rect {
      int left, right, top, bottom;
    };
    std::vector<Rect> rects;
    // rects[i] must stay in step with displays[i], which is why one failed rectangle refuses the
    // layout instead of being skipped.
    for (int display : displays) {
      Rect r{};
      if (GetDisplayRect(display, r.left, r.right, r.top, r.bottom) == 0) {
        ErrorLine().Write("get display rect [%d] failed\n", display);
        return false;
      }
      rects.push_back(r);
    }
    std::vector<int> monitors;
    for (const JY_KV_Service::ScreenRect& bound : bounds) {
      // The centre of the bound picks the monitor: left 1920 and right 3840 give x = 2880. The sum
      // is made in 64 bits because two large int coordinates could overflow.
      const int x = static_cast<int>((static_cast<int64_t>(bound.left) + bound.right) / 2);
      const int y = static_cast<int>((static_cast<int64_t>(bound.top) + bound.bottom) / 2);
      int monitor = -1;
      for (size_t i = 0; i < rects.size(); ++i) {
        // Both edges count as inside, so a centre on an edge shared by two monitors goes to the
        // one listed first.
        if (x >= rects[i].left && x <= rects[i].right && y >= rects[i].top && y <= rects[i].bottom) {
          monitor = displays[i];
          break;
        }
      }
      if (monitor < 0) {
        ErrorLine().Write("bound not mapped to monitor: [%d,%d] -> [%d,%d]\n", bound.left, bound.top,
                          bound.right, bound.bottom);
        return false;
      }
      monitors.push_back(monitor);
    }
    record.ArrangeSerialsOnMonitors(serials, monitors);
  }
  return ReplaceComposites({old}, {record});
}

void ConsoleServer::DissolveCompositeOfSerial(const std::wstring& serial) {
  int group = -1;
  {
    std::lock_guard settings_lock(SettingsMutex());
    // The null target makes this a mere test that the group still has a composite.
    if (!composite_config_->FindGroupOfSerial(serial, &group) || !composite_config_->FindComposite(group, nullptr)) {
      return;
    }
  }
  DissolveComposite(group);
}

void ConsoleServer::DissolveComposite(int group_id) {
  std::vector<device::CompositeScreen> removed;
  {
    std::lock_guard settings_lock(SettingsMutex());
    device::CompositeScreen record;
    // For an unknown group the list stays empty, and ReplaceComposites then closes and changes
    // nothing.
    if (composite_config_->FindComposite(group_id, &record)) removed.push_back(record);
  }
  ReplaceComposites(removed, {});
}

// Removes the old records, adds the new ones and restarts the composite screen only if the running
// composite was among those removed. A failed step makes the result false, but the remaining steps
// still run.
bool ConsoleServer::ReplaceComposites(const std::vector<device::CompositeScreen>& removed,
                                      const std::vector<device::CompositeScreen>& added) {
  bool result = true;
  bool affected = false;
  {
    std::lock_guard settings_lock(SettingsMutex());
    for (const device::CompositeScreen& old : removed) {
      if (!affected) {
        std::lock_guard lock(composite_mutex_);
        affected = composite_screen_->HasMembers() && composite_screen_->CurrentComposite().group_id == old.group_id;
      }
      if (affected) {
        CloseCompositeMembers();
        if (connected_.load()) SendName(*this, "CloseDeviceForConsole");
      }
      if (!composite_config_->RemoveComposite(old.group_id)) result = false;
      if (!kv_server_ || !kv_server_->RemoveCompositeScreen(old.group_id)) result = false;
    }
    for (const device::CompositeScreen& record : added) {
      if (!composite_config_->AddCompositeScreen(record)) {
        result = false;
        // A record the configuration refuses is not saved either, so the two do not drift apart
        // here.
        continue;
      }
      if (!kv_server_ || !kv_server_->SaveCompositeScreen(record)) result = false;
    }
    // The restart waits until all removals and additions are done, so the composite screen sees
    // the finished configuration.
    if (affected) {
      std::lock_guard lock(composite_mutex_);
      composite_screen_->SetConfiguration(*composite_config_);
      composite_screen_->Start();
    }
  }
  if (!affected) return result;
  if (connected_.load()) {
    SendOpenDeviceForConsole();
    return result;
  }
  return OpenDevices();
}
