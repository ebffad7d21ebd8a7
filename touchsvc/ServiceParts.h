// What the service worker reaches of the frame feed and of the relay keeper, as two
// interfaces, with the stand-ins the service runs until those parts are built: the
// stand-in feed finds no frame (every open answers 8, said once in the log), the
// stand-in keeper keeps nothing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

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
};

// The relay keeper: every call on the worker's thread except ClearLogoffFlag (control thread).
class IRelayKeeper {
 public:
  virtual ~IRelayKeeper() = default;
  virtual void CreateNotePipe() = 0;
  virtual void KeepRelayRunning() = 0;
  // Stops the relay the keeper started and closes the note pipe (worker exit).
  virtual void StopRelayProgram() = 0;
  virtual void ClearLogoffFlag() = 0;
};

class StandInServiceFeed : public IServiceFeed {
 public:
  int OpenServiceScreen() override;
  void CloseServiceScreen() override {}
  bool IsScreenOpen() const override { return false; }
  bool ReopenRequested() const override { return false; }
  size_t ListServiceTouchDevices() override { return 0; }
  void PrimeTouchInterfaces() override {}
  void RunHidPass() override {}
  std::optional<int32_t> FilterDeviceEvent(uint32_t event_type,
                                           const platform::ServiceDeviceEvent* event) override;
  void AddBulkReadCallback() override {}
  void RemoveBulkReadCallback() override {}

 private:
  std::atomic<bool> said_{false};
};

class StandInRelayKeeper : public IRelayKeeper {
 public:
  void CreateNotePipe() override {}
  void KeepRelayRunning() override {}
  void StopRelayProgram() override {}
  void ClearLogoffFlag() override { logoff_noted_.store(false); }
  bool LogoffNoted() const { return logoff_noted_.load(); }

 private:
  std::atomic<bool> logoff_noted_{false};
};
