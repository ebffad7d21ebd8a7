// What the service worker reaches of the frame feed and of the relay keeper, as two
// interfaces; touchsvc/ServiceFeed.h and touchsvc/RelayKeeper.h build them.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/ServiceHost.h"

// Result codes of OpenServiceScreen.
inline constexpr int kScreenOpened = 0;
inline constexpr int kScreenAlreadyOpen = 4;
inline constexpr int kScreenOpenFailed = 5;
inline constexpr int kScreenNoMemory = 7;
inline constexpr int kScreenNoDevice = 8;

// The frame side of the service: opened and closed only on the worker's thread, except
// ReopenRequested, FilterDeviceEvent (control thread) and the HID pass (ServiceMain).
class IServiceFeed {
 public:
  virtual ~IServiceFeed() = default;
  // Opens the frame (closing it first when open). 0, 4, 5, 7 or 8.
  virtual int OpenServiceScreen() = 0;
  virtual void CloseServiceScreen() = 0;
  virtual bool IsScreenOpen() const = 0;
  // Set by the bulk-read notification when the frame must be opened afresh.
  virtual bool ReopenRequested() const = 0;
  virtual size_t ListServiceTouchDevices() = 0;
  virtual void PrimeTouchInterfaces() = 0;
  // The HID pass ServiceMain runs once.
  virtual void RunHidPass() = 0;
  // The device-event filter: the event code to queue (0 open, 1 close) for a device
  // event, or nothing.
  virtual std::optional<int32_t> FilterDeviceEvent(uint32_t event_type,
                                                   const platform::ServiceDeviceEvent* event) = 0;
  // The bulk-read callback in the notification centre: added at worker start,
  // removed at worker exit.
  virtual void AddBulkReadCallback() = 0;
  virtual void RemoveBulkReadCallback() = 0;
  // The stored transform, applied at each later open (worker thread).
  virtual void SetCalibrationTable(const std::array<double, 16>&) {}
};

// The relay keeper: every call on the worker's thread except ClearLogoffFlag (control thread).
class IRelayKeeper {
 public:
  virtual ~IRelayKeeper() = default;
  // The relay program's path (set once at worker start).
  virtual void SetRelayPath(const std::string&) {}
  virtual void CreateNotePipe() = 0;
  virtual void KeepRelayRunning() = 0;
  // Stops the relay the keeper started and closes the note pipe (worker exit).
  virtual void StopRelayProgram() = 0;
  virtual void ClearLogoffFlag() = 0;
};
