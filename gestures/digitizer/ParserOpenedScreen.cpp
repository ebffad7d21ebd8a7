#include "gestures/digitizer/ParserOpenedScreen.h"

#include <algorithm>

#include "device/base/TrackedMutex.h"
#include "device/screen/BulkDataChannel.h"
#include "gestures/digitizer/ScreenFactory.h"
#include "parser/TCvScreen.h"
#include "platform/Text.h"

namespace JY_KV_Service {

ParserOpenedScreen::ParserOpenedScreen() : ParserOpenedScreen(std::make_unique<CTCvScreen>()) {}

ParserOpenedScreen::ParserOpenedScreen(std::unique_ptr<CTCvScreen> screen) : screen_(std::move(screen)) {
  screen_->SetOutputCallback(&ParserOpenedScreen::OnEvent, this);
  screen_->SetTextLogCallback(&ParserOpenedScreen::OnText, this);
  screen_->SetPropertyCallback(&ParserOpenedScreen::OnModelRecord, this);
}

ParserOpenedScreen::~ParserOpenedScreen() { Close(); }

void ParserOpenedScreen::Close() {
  if (!screen_) return;
  screen_->Close();
  screen_->ReleaseParser();
  open_ = false;
}

bool ParserOpenedScreen::OpenDevice(const std::wstring& path) {
  screen_->InitParser();
  if (screen_->OpenDevice(path) != 0) {
    screen_->ReleaseParser();
    return false;
  }
  path_ = path;
  open_ = true;
  return true;
}

void ParserOpenedScreen::ReadProperties() { screen_->ReadProperties(); }

void ParserOpenedScreen::ApplyOpenOptions(const ScreenOptions& options) { screen_->SetParam(options); }

// A bulk-only frame has no HID handle: it is open while its bulk channel runs, once
// its description (all there is to report of it) has come.
bool ParserOpenedScreen::IsOpen() const {
  return open_ && (screen_->IsOpen() || (screen_->IsBulkOnly() && screen_->ChannelRunning() &&
                                         screen_->DescriptionReceived()));
}

std::wstring ParserOpenedScreen::Path() const { return path_; }

bool ParserOpenedScreen::ReadFacts(ScreenFacts& facts) const {
  if (!IsOpen()) return false;
  // The frame's threads apply its property records under the screen's output mutex;
  // its model record reaches OnModelRecord with that mutex already held.
  device::LockUnlessHeld lock(screen_->OutputMutex());
  const CTCvScreen& s = *screen_;
  facts.serial = platform::WideToUtf8(s.SerialText());
  if (facts.serial.empty()) facts.serial = s.Properties().SerialText();
  facts.width_mm = s.Geometry().phys_x;
  facts.height_mm = s.Geometry().phys_y;
  facts.orientation = s.Choices().orientation;
  // The descriptor's version words: bytes 26-27 carry the firmware word (its high
  // byte is the hardware type), bytes 24-25 the build word, byte 30 the property
  // flag byte of the description (0xFF until the description has been applied).
  facts.firmware_word = s.FirmwareWord();
  facts.build_word = s.BuildWord();
  facts.resolution_byte = s.PropertiesValid() ? s.Properties().flag_byte : 0xFF;
  facts.firmware_level1 = s.IsFirmwareLevel1() != 0;
  int mode = 0;
  facts.resolution_mode = s.GetResolutionMode(&mode) ? mode : -1;
  std::copy(s.FeatureBytes().begin(), s.FeatureBytes().end(), facts.firmware_info.begin());
  facts.model_series = s.GetModelSeriesName();
  return true;
}

void ParserOpenedScreen::SetPointCallback(TouchPointFn callback, void* context) {
  std::lock_guard lock(callback_mutex_);
  point_callback_ = callback;
  point_context_ = context;
}

void ParserOpenedScreen::SetDebugTextCallback(DebugTextFn callback, void* context) {
  std::lock_guard lock(callback_mutex_);
  text_callback_ = callback;
  text_context_ = context;
}

void ParserOpenedScreen::SetScreenInfoHandler(ScreenInfoFn handler, void* owner) {
  std::lock_guard lock(callback_mutex_);
  info_handler_ = handler;
  info_owner_ = owner;
}

void ParserOpenedScreen::SetCalibration(const double (&matrix)[16]) {
  screen_->SetScreenCalibration(matrix, 16);
}

void ParserOpenedScreen::SetDigitizer(std::shared_ptr<IDigitizerDevice> device) {
  screen_->SetDigitizer(std::move(device));
}

void ParserOpenedScreen::StoreDigitizer(std::shared_ptr<IDigitizerDevice> device) {
  screen_->StoreDigitizer(std::move(device));
}

std::shared_ptr<IDigitizerDevice> ParserOpenedScreen::Digitizer() const { return screen_->Digitizer(); }

bool ParserOpenedScreen::RawDataLoggingOn() const {
  return BulkChannelSettings::FromRegistry().log_raw_data_flag != 0;
}

void ParserOpenedScreen::StartRawDataRecording(const std::string& base_path) {
  // The frame's own computation stays off in HC mode while raw data is recorded: the
  // frame is told so now rather than at its next device point list.
  if (screen_->HcMode()) screen_->QueueCommandDEOff();
  screen_->StartExceptionRecording(base_path);
}

void ParserOpenedScreen::StopRawDataRecording() {
  if (screen_->IsRecording()) screen_->StopRecording();
  screen_->CloseRecordFiles();
}

bool ParserOpenedScreen::MeasureMaxLight() { return IsOpen() && screen_->MeasureMaxLight(); }

uint64_t ParserOpenedScreen::FrameProcessingWakeCount() const {
  return screen_->Channel().ProcessingWakeCount();
}

void ParserOpenedScreen::OnEvent(const TouchPointData* event, void* context) {
  auto* self = static_cast<ParserOpenedScreen*>(context);
  TouchPointFn callback;
  void* callback_context;
  {
    std::lock_guard lock(self->callback_mutex_);
    callback = self->point_callback_;
    callback_context = self->point_context_;
  }
  if (callback != nullptr && event != nullptr) callback(*event, callback_context);
}

void ParserOpenedScreen::OnText(const std::string& line, void* context) {
  auto* self = static_cast<ParserOpenedScreen*>(context);
  DebugTextFn callback;
  void* callback_context;
  {
    std::lock_guard lock(self->callback_mutex_);
    callback = self->text_callback_;
    callback_context = self->text_context_;
  }
  if (callback != nullptr) callback(line, callback_context);
}

void ParserOpenedScreen::OnModelRecord(const uint8_t*, void* context) {
  auto* self = static_cast<ParserOpenedScreen*>(context);
  ScreenInfoFn handler;
  void* owner;
  {
    std::lock_guard lock(self->callback_mutex_);
    handler = self->info_handler_;
    owner = self->info_owner_;
  }
  ScreenFacts facts;
  if (handler == nullptr || !self->ReadFacts(facts)) return;
  handler(ScreenFactory::BuildScreenDescriptor(facts), owner);
}

}  // namespace JY_KV_Service
