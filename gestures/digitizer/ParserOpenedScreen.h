// The opened frame the screen factory hands out: a parser screen on one device path.
//
// The parser screen runs the whole road for its frame (device runtime, touch image,
// tracker, output stages); this class only connects it to the engine: its touch events
// go to the point callback, its text log to the debug-text callback, and every
// property record it applies becomes a screen descriptor for the information handler.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "gestures/digitizer/OpenedScreen.h"

class CTCvScreen;

namespace JY_KV_Service {

class ParserOpenedScreen : public IOpenedScreen {
 public:
  ParserOpenedScreen();
  // Over a screen of the caller's making (a test's screen that watches its frames).
  explicit ParserOpenedScreen(std::unique_ptr<CTCvScreen> screen);
  ~ParserOpenedScreen() override;

  void Close() override;
  bool OpenDevice(const std::wstring& path) override;
  void ReadProperties() override;
  void ApplyOpenOptions(const ScreenOptions& options) override;
  bool IsOpen() const override;
  std::wstring Path() const override;
  bool ReadFacts(ScreenFacts& facts) const override;
  void SetPointCallback(TouchPointFn callback, void* context) override;
  void SetDebugTextCallback(DebugTextFn callback, void* context) override;
  void SetScreenInfoHandler(ScreenInfoFn handler, void* owner) override;
  void SetCalibration(const double (&matrix)[16]) override;
  void SetDigitizer(std::shared_ptr<IDigitizerDevice> device) override;
  void StoreDigitizer(std::shared_ptr<IDigitizerDevice> device) override;
  std::shared_ptr<IDigitizerDevice> Digitizer() const override;
  // The frame's raw-data logging switch (the bulk channel's log_raw_data_flag).
  bool RawDataLoggingOn() const override;
  void StartRawDataRecording(const std::string& base_path) override;
  void StopRawDataRecording() override;
  bool MeasureMaxLight() override;
  uint64_t FrameProcessingWakeCount() const override;

  CTCvScreen& Screen() { return *screen_; }

 private:
  static void OnEvent(const TouchPointData* event, void* context);
  static void OnText(const std::string& line, void* context);
  static void OnModelRecord(const uint8_t* record, void* context);

  std::unique_ptr<CTCvScreen> screen_;
  std::wstring path_;
  std::atomic<bool> open_{false};  // read on the frame's threads (OnModelRecord)
  mutable std::mutex callback_mutex_;  // the three callbacks and their contexts
  TouchPointFn point_callback_ = nullptr;
  void* point_context_ = nullptr;
  DebugTextFn text_callback_ = nullptr;
  void* text_context_ = nullptr;
  ScreenInfoFn info_handler_ = nullptr;
  void* info_owner_ = nullptr;
};

}  // namespace JY_KV_Service
