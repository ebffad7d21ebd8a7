// What the touch engine (helper/) needs of the gesture server object.
//
// The engine owns the settings document and the server; the server owns the gesture
// recogniser and its event queue and the gesture window server. Points reach it from the
// engine's point-handler workers (OnPoint, one whole point item each), screen reports
// from the device-information callback, option blocks from the pipe commands and the
// SDK user-interface commands.
//
// Threads: OnPoint runs on the point-handler workers; the other calls on the engine's
// command reader, a screen's thread or an SDK socket thread. Operations that read or
// change the settings document take the server's settings mutex.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "device/config/CompositeScreenConfig.h"
#include "foundation/OptionBlock.h"
#include "gestures/base/ExternalValue.h"
#include "gestures/base/GestureEvent.h"
#include "gestures/base/PointItem.h"
#include "gestures/base/ScreenInfo.h"
#include "gestures/config/DigitizerOptions.h"

class HelperSettings;

namespace JY_KV_Service {

// Told the application under the first touch of every sequence: (name, process id,
// context). The name is lower case; the process id is 0xFFFFFFFF when unknown.
using ApplicationFn = void (*)(const std::string& name, uint32_t pid, void* context);
// Runs one SDK "ui_command" request: (socket, command, arguments, context).
using UiCommandFn = void (*)(int socket, int32_t command, const std::vector<ExternalValue>& args,
                             void* context);
// Sees every gesture the queue plays, with the time it is played (clock milliseconds).
using GestureObserverFn = void (*)(const GestureEvent& event, uint32_t time_ms, void* context);

class IKVServer {
 public:
  virtual ~IKVServer() = default;

  // The settings document the server works on (owned by the engine).
  virtual HelperSettings& Settings() = 0;

  // Loads the gesture configuration from `gestureFile`, then from `settingsFile`, and
  // starts the recogniser. 0 on success; -1 at the first failing step.
  virtual int InitKVServer(const std::string& gestureFile, const std::string& settingsFile) = 0;
  // Fills a block handed in zeroed from the settings document; the touch output flag
  // follows its enable_touch.
  virtual void GetOptionBlock(OptionBlock& block) = 0;
  // Writes the block into the settings, saves them and reloads the gesture
  // configuration; true only when both the save and the reload succeeded.
  virtual bool SetOptionBlock(const OptionBlock& block) = 0;

  virtual void SetApplicationCallback(ApplicationFn callback, void* context) = 0;
  virtual void SetUiCommandCallback(UiCommandFn callback, void* context) = 0;
  virtual void SetGestureObserver(GestureObserverFn observer, void* context) = 0;

  // The point callback: one whole point item through the recogniser (whose point hook
  // is the window server). 1 when the point was left to system touch (or no recogniser
  // runs), 0 when a translator took it.
  virtual uint8_t OnPoint(const PointItem& item) = 0;

  // Sends "reply_to_ui" with the code and values (one array) to the client of one
  // socket, or to every SDK client that has sent a user-interface command. Nothing while
  // the SDK port is not listening.
  virtual void ReplyToUi(int socket, int32_t code, const std::vector<ExternalValue>& values) = 0;
  virtual void NotifyUi(int32_t code, const std::vector<ExternalValue>& values) = 0;

  // A screen reports itself (event 0) or goes (event 1). For an attached screen the
  // physical size is settled first and the size used written into `info`.
  virtual void OnScreenInfo(ScreenInfo& info) = 0;
  // Settles the physical size of a composite screen (millimetres, in and out).
  virtual void UseCompositePhysicalSize(int& width, int& height) = 0;
  // Display mode (0 virtual desktop, 1 primary display; 2 is stored as 1) and whether
  // absolute input addresses the primary display only.
  virtual void SetDisplayMode(int mode, int primaryOnly) = 0;
  // Writes the record as the composite_screen element of its group id (replacing that
  // element, or appending one when the group has none) and saves.
  virtual bool SaveCompositeScreen(const device::CompositeScreen& record) = 0;
  virtual bool SavePhysicalScreen(const device::PhysicalScreenConfig& record) = 0;
  // Removes the composite_screen elements of the group id and saves; false when there
  // was none or the save failed. A server that keeps no composite records: false.
  virtual bool RemoveCompositeScreen(int /*group_id*/) { return false; }
  // The four calibration target points (x, y pairs); false, `points` untouched, without
  // ui_config.
  virtual bool GetCalibrationExpectedPoints(int32_t (&points)[8]) = 0;
  // True without device_option; else true when the serial is listed there.
  virtual bool IsDeviceScaled(const std::wstring& serial) = 0;
  // Lists the serial under device_option (when that exists) and saves.
  virtual void SetDeviceScaled(const std::wstring& serial) = 0;
  virtual void ClearScreenInfos() = 0;
  // The application under (x, y) in touch units, or the foreground one; "" when none.
  virtual std::string GetAppAtPoint(int32_t x, int32_t y) = 0;

  // The engine's native touch test: true when system touch is not available.
  virtual void SetNativeTouchUnavailable(bool unavailable) = 0;
  virtual void SetGlobalGestureEnabled(bool enabled) = 0;
  // The process-wide touch output flag (enable_touch) the point handlers read.
  virtual bool TouchEnabled() const = 0;
  virtual void SetTouchEnabled(bool enabled) = 0;
  // The input executor's enabled flag (enable_mouse_key_simulation).
  virtual bool MouseKeyEnabled() const = 0;
  virtual void SetMouseKeyEnabled(bool enabled) = 0;
  // The digitizer option set of an application (the global set when it has none).
  virtual DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) = 0;
  // Releases every key and mouse button gestures still hold.
  virtual void ReleaseHeldInputs() = 0;
  // Stops the event queue, then the recogniser, then the window server (translators,
  // SDK port, touch keyboard, cursor). The engine calls it once, at its shutdown.
  virtual void Shutdown() = 0;
};

}  // namespace JY_KV_Service
