// Pens that report pressure through their own receiver: a USB HID receiver or pens
// paired over Bluetooth LE. The stylus device manager looks for them on its own
// thread, keeps one UsbStylusDevice open for the first USB receiver and one for each
// Bluetooth LE pen, and hands every report, as read, to all registered
// IStylusDataListeners (ScreenListeners.h), in registration order.
//
// When it looks: once at start and whenever the device watcher reports a HID
// interface arriving or going. A receiver listed but not open (its open failed), or
// no watcher to subscribe to, keeps it looking once a second; a receiver whose reader
// ended by itself is cleaned up (and opened again while listed) by a pass one second
// later, as the pass it would have waited for. Otherwise the thread sleeps.
//
// Locks: the device mutex guards the receiver and the pen map and is never held
// while a receiver is opened, closed or joined, so IsOpen (asked by screens while
// they hold their output mutex) never waits for a reader. The listener mutex is held
// while listeners run on a reader thread: a listener must not add or remove
// listeners from inside OnStylusData.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/points/ScreenListeners.h"
#include "platform/Event.h"
#include "platform/Thread.h"

namespace platform {
class DeviceWatcher;
class HidDevice;
}

// One open stylus receiver with its reader thread.
class UsbStylusDevice {
 public:
  using DataCallback = void (*)(const uint8_t* data, int length, void* context);

  UsbStylusDevice() = default;
  virtual ~UsbStylusDevice();
  UsbStylusDevice(const UsbStylusDevice&) = delete;
  UsbStylusDevice& operator=(const UsbStylusDevice&) = delete;

  // Opens `path` for reading, shared, and starts the reader unless one runs. False
  // when the path cannot be opened or the reader cannot start (then closed again).
  bool Open(const std::wstring& path);
  // Ends the reader's pending read, joins it, closes the device, empties the path and
  // clears the callback. Fine when closed; the object can be opened again.
  void Close();
  // True while the device handle is held; the reader drops it when a read fails.
  bool IsValid() const { return valid_.load(); }
  // Set after Open; called on the reader thread for every non-empty report.
  void SetDataCallback(DataCallback callback, void* context);
  // Set before Open and kept by Close; called on the reader thread when the reader
  // ends by itself (a failed read), after the handle has gone, never when Close
  // stops it.
  using EndedCallback = void (*)(void* context);
  void SetEndedCallback(EndedCallback callback, void* context);
  std::wstring Path() const;

 private:
  void ReaderLoop();

  mutable std::mutex mutex_;  // guards device_ and path_
  std::shared_ptr<platform::HidDevice> device_;
  std::atomic<bool> valid_{false};
  platform::Thread reader_;
  std::atomic<bool> stop_flag_{false};
  std::atomic<DataCallback> callback_{nullptr};
  std::atomic<void*> context_{nullptr};
  std::atomic<EndedCallback> ended_callback_{nullptr};
  std::atomic<void*> ended_context_{nullptr};
  std::wstring path_;
};

class StylusDeviceManager {
 public:
  static constexpr uint32_t kPassIntervalMs = 1000;

  // Makes an idle manager; Start begins its thread. (GetStylusDevice gives the
  // process's one, started.)
  StylusDeviceManager();
  ~StylusDeviceManager();  // Shutdown
  StylusDeviceManager(const StylusDeviceManager&) = delete;
  StylusDeviceManager& operator=(const StylusDeviceManager&) = delete;

  // Starts the manager thread when not running; false when it cannot start (the
  // manager then stays shut down and finds no receivers).
  bool Start();
  // Wakes and joins the thread (which closes every receiver on its way out) and
  // empties the listener list. Safe to call more than once.
  void Shutdown();
  // True from a successful Start until Shutdown has joined the thread. Any thread
  // may ask; Start and Shutdown themselves are called from one thread at a time.
  bool IsRunning() const { return running_.load(); }

  void AddListener(IStylusDataListener* listener);
  // Removes the first equal entry by moving the last one into its place.
  void RemoveListener(IStylusDataListener* listener);
  bool IsOpen() const;

  // One pass of the manager thread (clean-up, USB receivers, Bluetooth LE pens), run
  // on the calling thread. For tests; not while the thread runs.
  void RunPassForTesting() { RunPass(); }
  std::vector<std::wstring> OpenPathsForTesting() const;
  // Passes run so far (by the thread or by hand).
  uint64_t PassCountForTesting() const { return passes_.load(); }
  // How long the thread waits for its next pass while it waits: kPassIntervalMs, or
  // platform::kInfinite when only a device event wakes it; 0 while it is not waiting.
  uint32_t WaitingMsForTesting() const { return waiting_ms_.load(); }

 private:
  static void Dispatch(const uint8_t* data, int length, void* context);
  static void ReaderEnded(void* context);
  void ThreadLoop();
  // Waits for the next pass; false when stopped.
  bool WaitForPass();
  void RunPass();
  void CloseAll();
  void Unsubscribe();

  // Set by the watcher (a device event) and by Shutdown; a reader that ended sets
  // it too, without device_event_.
  platform::Event wake_event_;
  std::atomic<bool> device_event_{false};
  // The watcher whose HID events wake the thread (from Start to Shutdown); no
  // subscription (0) keeps the thread looking every pass interval.
  std::shared_ptr<platform::DeviceWatcher> watcher_;
  uint64_t subscription_ = 0;
  bool retry_ = false;  // the thread's own: a receiver listed but not open
  std::atomic<uint64_t> passes_{0};
  std::atomic<uint32_t> waiting_ms_{0};
  platform::Thread thread_;
  std::atomic<bool> stop_flag_{false};
  std::atomic<bool> running_{false};
  mutable std::mutex device_mutex_;
  UsbStylusDevice usb_receiver_;
  std::map<std::wstring, std::unique_ptr<UsbStylusDevice>> ble_pens_;
  std::mutex listener_mutex_;
  std::vector<IStylusDataListener*> listeners_;
};

// The process's stylus device manager, made and started on first use. Programs call
// ShutdownStylusDevice before they return from main; its destructor does so otherwise.
StylusDeviceManager& GetStylusDevice();
// Shuts the process's manager down when it was made (it is not made for this).
void ShutdownStylusDevice();
// The process's manager when GetStylusDevice has made it, else null; never makes
// (nor starts) one. The manager lives until static destruction.
StylusDeviceManager* FindStylusDevice();
