/*
 * Writes a device's raw data frames to disk in two ways: a recording of a set number of frames
 * into an archive stream, and an exception recording that keeps a sample and a count when values
 * reach a threshold. A start sets the thresholds, sizes the shared unpack buffers and builds a
 * header from the cached parameter blocks. RecordRawData then unpacks frames into those buffers
 * for the recording that runs. Buffers and streams are shared under text_mutex_, which is taken
 * after record_mutex_ or exception_mutex_. Raw axis output is started only once those locks are
 * released.
 */
#include "device/screen/UsbKVScreenWithLog.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <initializer_list>

#include "device/base/ByteReader.h"
#include "device/hid/DeviceEnumeration.h"
#include "device/protocol/RecordingArchive.h"
#include "foundation/ErrorLogImpl.h"
#include "foundation/ZipArchiveWriter.h"
#include "platform/Clock.h"
#include "platform/Paths.h"

namespace {

// The system's text for errno, without its line end.
std::string SystemErrorText(int error) {
  std::string text = FormatSystemError(error);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// Takes the address of the handle so that it can be nulled after gzclose; a second call on the
// same handle then does nothing.
void CloseStream(gzFile* stream) {
  if (*stream != nullptr) gzclose(*stream);
  *stream = nullptr;
}

bool IsOneOf(unsigned v, std::initializer_list<unsigned> set) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

UsbKVScreenWithLog::UsbKVScreenWithLog() = default;

UsbKVScreenWithLog::~UsbKVScreenWithLog() {
  // No reading thread may hand a frame to a recorder being torn down.
  UnregisterDeviceNotifications();
  Close();
  // A recording still running is finished and saved here, not discarded; the exception files are
  // closed after it.
  StopRecording();
  CloseRecordFiles();
  {
    std::lock_guard lock(hooks_mutex_);
    hooks_ = {};
  }
  std::lock_guard lock(block_mutex_);
  param_block_.reset();
  user_block_.reset();
  board_records_.reset();
}

// Does nothing here. RecordRawData calls it after a recording reaches its total, with
// record_mutex_ and text_mutex_ already released; StopRecording and DiscardRecording do not call
// it.
void UsbKVScreenWithLog::OnRecordCompleted(const std::string& /*serial*/) {}

// ---- Hooks and parameter blocks ----

void UsbKVScreenWithLog::SetDeviceParamHooks(const DeviceParamHooks& hooks) {
  std::lock_guard lock(hooks_mutex_);
  hooks_ = hooks;
}

// Returns a copy, so callers run the hooks without holding hooks_mutex_ and a concurrent
// SetDeviceParamHooks cannot change the set halfway through a sequence.
DeviceParamHooks UsbKVScreenWithLog::GetDeviceParamHooks() const {
  std::lock_guard lock(hooks_mutex_);
  return hooks_;
}

// Describes each side as a single board that carries all of that side's LEDs, for devices whose
// real board layout is not known.
DeviceParam UsbKVScreenWithLog::DefaultParamBlock() const {
  DeviceParam block;
  block.x_board_count = 1;
  block.y_board_count = 1;
  block.x_board[0] = Properties().x_led_count;
  block.y_board[0] = Properties().y_led_count;
  return block;
}

bool UsbKVScreenWithLog::UsesParamQueryHook() const {
  const unsigned m = HardwareType();
  if (m >= 0x03 && m <= 0x07) return true;
  if (IsOneOf(m, {0x10, 0x13, 0x12, 0x14, 0x18, 0x29, 0x22, 0x39})) return true;
  // These two types qualify only while the top four bits of the build word are zero: 0x0123
  // passes, 0x1123 does not.
  return IsOneOf(m, {0x09, 0x11}) && (BuildWord() & 0xF000) == 0;
}

// Each output may be null and is then skipped, which lets GetDeviceParamBlock ask for the
// parameter block alone. Takes no lock itself: when the cached blocks are passed in, the caller
// holds block_mutex_.
void UsbKVScreenWithLog::FillParamBlocksFromProperties(DeviceParam* param, UserParamBlock* user,
                                                       BoardRecords* boards) const {
  const auto& d = DescriptionBlock();
  const int x_boards = d[11];
  const int y_boards = d[12];
  if (param != nullptr) {
    param->firmware_word = FirmwareWord();
    param->build_word = BuildWord();
    param->x_offset = Properties().x_offset;
    param->y_offset = Properties().y_offset;
    param->x_board_count = x_boards;
    param->y_board_count = y_boards;
    // The description block lists the boards in the opposite order. With 3 X boards, x_board[0]
    // comes from d[17], x_board[1] from d[16] and x_board[2] from d[15].
    for (int i = 0; i < x_boards; ++i) param->x_board[i] = d[15 + (x_boards - 1 - i)];
    for (int i = 0; i < y_boards; ++i) param->y_board[i] = d[75 + (y_boards - 1 - i)];
  }
  if (user != nullptr) {
    using U = UserParamBlock;
    user->Set(U::kThresholdDark, d[404]);
    user->Set(U::kThresholdBright, d[409]);
    user->Set(U::kAdMode, 0);
    user->Set(U::kFps, device::Le16(d.data() + 379));
    user->Set(U::kLedRiseTime, device::Le16(d.data() + 381));
    user->Set(U::kSetupTime, device::Le16(d.data() + 383));
    for (U::Field f : {U::kDischargeTime, U::kAdHoldTime, U::kTransferStart, U::kXLength,
                       U::kYLength}) {
      user->Set(f, 0);
    }
    user->Set(U::kReverseX, d[405]);
    user->Set(U::kReverseY, d[405]);
    user->Set(U::kLeftMargin, d[378]);
    user->Set(U::kRightMargin, d[377]);
    user->Set(U::kTopMargin, d[376]);
    user->Set(U::kBottomMargin, d[375]);
  }
  if (boards != nullptr) {
    // X boards from the last one, then Y boards from the last one; the description
    // block bounds the Y side's tables.
    for (int b = 0; b < x_boards; ++b) {
      boards->Set(static_cast<size_t>(x_boards - 1 - b), d[255 + b], d[135 + b]);
    }
    for (int b = 0; b < y_boards && 315 + b < static_cast<int>(d.size()); ++b) {
      // Y records follow the X records, also reversed. With 3 X and 2 Y boards, b = 0 fills record
      // 4 and b = 1 fills record 3.
      boards->Set(static_cast<size_t>(x_boards + y_boards - 1 - b), d[315 + b], d[195 + b]);
    }
  }
}

// Serves the cached block when there is one; otherwise builds it from the defaults, then from the
// description block or the query hook, and caches the result. A null out only makes sure that the
// cache is filled. The hook and the device commands run without block_mutex_.
bool UsbKVScreenWithLog::GetDeviceParamBlock(DeviceParam* out) {
  {
    std::lock_guard lock(block_mutex_);
    if (param_block_) {
      // An X board count of 0 marks a cached block that holds no layout, so it is filled in place
      // before it is handed out. The user and board blocks are created on demand because they are
      // filled in the same pass.
      if (param_block_->x_board_count == 0) {
        if (IsHwType25OrForced()) {
          if (!user_block_) user_block_ = std::make_unique<UserParamBlock>();
          if (!board_records_) board_records_ = std::make_unique<BoardRecords>();
          FillParamBlocksFromProperties(param_block_.get(), user_block_.get(),
                                        board_records_.get());
        } else {
          *param_block_ = DefaultParamBlock();
        }
      }
      if (out != nullptr) *out = *param_block_;
      return true;
    }
  }
  DeviceParam block = DefaultParamBlock();
  if (IsHwType25OrForced()) {
    FillParamBlocksFromProperties(&block, nullptr, nullptr);
  } else {
    const DeviceParamHooks hooks = GetDeviceParamHooks();
    if (hooks.query_by_path != nullptr && UsesParamQueryHook()) {
      const std::wstring path = DevicePath();
      hooks.query_by_path(path.c_str(), &block);
    }
  }
  if (out != nullptr) *out = block;
  ResetBulkPipe();
  SendCommandBC();
  std::lock_guard lock(block_mutex_);
  param_block_ = std::make_unique<DeviceParam>(block);
  return true;
}

// Reads the parameter blocks through the hooks on a temporary handle, which is closed again before
// the device itself is opened. Bulk device paths skip the hooks.
int UsbKVScreenWithLog::OpenDevice(const std::wstring& path) {
  DeviceParam param;
  UserParamBlock user;
  BoardRecords boards;
  const DeviceParamHooks hooks = GetDeviceParamHooks();
  if (!device::IsBulkDevicePath(path) && hooks.open != nullptr) {
    if (void* handle = hooks.open(path.c_str())) {
      if (hooks.query_param != nullptr) hooks.query_param(handle, &param);
      if (hooks.query_user_param != nullptr) {
        hooks.query_user_param(handle, user.bytes.data(), boards.bytes.data());
      }
      if (hooks.close != nullptr) hooks.close(handle);
    }
  }
  {
    // The blocks are replaced even when no hook ran, so nothing read for an earlier device stays
    // in the cache. A parameter block left without X boards is filled later by
    // GetDeviceParamBlock.
    std::lock_guard lock(block_mutex_);
    param_block_ = std::make_unique<DeviceParam>(param);
    user_block_ = std::make_unique<UserParamBlock>(user);
    board_records_ = std::make_unique<BoardRecords>(boards);
  }
  return Open(path);
}

// ---- Buffers, thresholds and the header ----

RawDataGeometry UsbKVScreenWithLog::SizeRecordBuffers() {
  // Fixes the geometry for the recording and zeroes the buffers. Both recordings share them, so
  // the two start methods call this with text_mutex_ held, and before HeaderValues, which copies
  // geometry_.
  const DeviceProperties& p = Properties();
  geometry_ = RawDataGeometry{p.x_led_count, p.y_led_count, p.x_axis_count, p.y_axis_count};
  led_values_.assign(geometry_.LedCount(), 0);
  levels_.assign(geometry_.LevelCount(), 0);
  return geometry_;
}

// The thresholds lie at about 90 percent of full scale: 230 of 256 for one-byte values, 3686 of
// 4096 for values scaled by 16. The result tells the caller whether StartRawAxisData is needed,
// which must wait until the locks are released. Other hardware keeps the thresholds it had.
bool UsbKVScreenWithLog::SetExceptionThresholds() {
  if (IsNewerThanHw03Fw17()) {
    full_scale_ = 256;
    threshold_ = 230;
    return false;
  }
  if (HardwareType() == 0x03) {
    full_scale_ = 4096;
    threshold_ = 3686;
    return true;
  }
  return false;
}

bool UsbKVScreenWithLog::AppendFrameToRecord(const uint8_t* frame, int length) {
  return UnpackInto(geometry_, frame, length, led_values_, levels_);
}

// Unpacks into the caller's vectors with the geometry of the current properties, so the recorder's
// own geometry_ and buffers stay untouched.
bool UsbKVScreenWithLog::UnpackFrame(const uint8_t* frame, int length, std::vector<int>* led_values,
                                     std::vector<int>* levels) {
  const DeviceProperties& p = Properties();
  const RawDataGeometry g{p.x_led_count, p.y_led_count, p.x_axis_count, p.y_axis_count};
  led_values->assign(g.LedCount(), 0);
  levels->assign(g.LevelCount(), 0);
  return UnpackInto(g, frame, length, *led_values, *levels);
}

// Expects both vectors to be sized for g already, as their sizes decide how many bytes are read.
// Returns false only for a frame that is too short, and in that case before any value is written.
bool UsbKVScreenWithLog::UnpackInto(const RawDataGeometry& g, const uint8_t* frame, int length,
                                    std::vector<int>& led_values, std::vector<int>& level_values) {
  const size_t leds = led_values.size();
  const size_t levels = level_values.size();
  // A null frame or a length of zero or less counts as 0 bytes, so the size checks below turn it
  // away before the pointer is read.
  const size_t have = frame != nullptr && length > 0 ? static_cast<size_t>(length) : 0;
  if (IsNewerThanHw03Fw17()) {
    if (have < 12 + leds + levels) {
      short_frame_.Log("raw data frame of %zu bytes is shorter than the %zu the frame's "
                       "geometry needs; not recorded",
                       have, 12 + leds + levels);
      return false;
    }
    // Six bytes precede the LED values and six more separate them from the levels. With 100 LEDs
    // and 1000 levels the frame needs 1112 bytes, the LED values start at byte 6 and the levels at
    // byte 112.
    const uint8_t* p = frame + 6;
    for (size_t i = 0; i < leds; ++i) led_values[i] = *p++;
    p += 6;
    for (size_t i = 0; i < levels; ++i) level_values[i] = *p++;
    return true;
  }
  if (HardwareType() != 0x03) return true;  // older frames give nothing to record
  if (have < leds + levels) {
    short_frame_.Log("raw data frame of %zu bytes is shorter than the %zu the frame's "
                     "geometry needs; not recorded",
                     have, leds + levels);
    return false;
  }
  const uint8_t* p = frame;
  for (size_t i = 0; i < leds; ++i) led_values[i] = *p++;
  // Here the levels arrive axis by axis, X side first, and XLevel and YLevel give their place in
  // the buffer. The factor 16 brings a byte into the range of the 4096 full scale: 255 becomes
  // 4080.
  for (int a = 0; a < g.x_axes; ++a)
    for (int k = 0; k < g.x_leds; ++k) level_values[g.XLevel(k, a)] = *p++ * 16;
  for (int a = 0; a < g.y_axes; ++a)
    for (int k = 0; k < g.y_leds; ++k) level_values[g.YLevel(k, a)] = *p++ * 16;
  // From this build word on, the LED values need the same factor as the levels. IsExceptionalFrame
  // adds the two, so they must be on one scale.
  if (BuildWord() >= 8) {
    for (int& v : led_values) v *= 16;
  }
  return true;
}

// Collects what the record header needs. geometry_ must be set by SizeRecordBuffers first; a user
// or board block that is not cached leaves its default in the result.
RawDataHeaderValues UsbKVScreenWithLog::HeaderValues(const DeviceParam& param) {
  RawDataHeaderValues v;
  v.geometry = geometry_;
  v.param = param;
  {
    std::lock_guard lock(block_mutex_);
    if (user_block_) v.user = *user_block_;
    if (board_records_) v.boards = *board_records_;
  }
  v.hardware_word = HardwareWord();
  v.firmware_word = FirmwareWord();
  v.build_word = BuildWord();
  v.flag_byte = Properties().flag_byte;
  v.features = FeatureBytes();
  return v;
}

// Gives one scale value per level from the current light table. Wide tables hold two little-endian
// bytes per entry, so entry 3 is read from bytes 6 and 7. Entries past the end of the table stay
// 0.
std::vector<int> UsbKVScreenWithLog::ScaleValues(const RawDataGeometry& geometry) {
  const std::vector<uint8_t>& table = Lights().Current();
  const bool wide = IsHwType16or20() != 0;
  std::vector<int> scale(geometry.LevelCount(), 0);
  for (size_t i = 0; i < scale.size(); ++i) {
    if (wide) {
      if (2 * i + 1 < table.size()) scale[i] = device::Le16(table.data() + 2 * i);
    } else if (i < table.size()) {
      scale[i] = table[i];
    }
  }
  return scale;
}

// Tests only the middle axis of each side, index 2 of 5 or index 1 of 4. A frame is exceptional as
// soon as the level plus the LED's own value reaches the threshold at one LED. A side without axes
// is skipped.
bool UsbKVScreenWithLog::IsExceptionalFrame() const {
  const RawDataGeometry& g = geometry_;
  if (g.x_axes > 0) {
    const int m = (g.x_axes - 1) / 2;
    for (int k = 0; k < g.x_leds; ++k) {
      if (levels_[g.XLevel(k, m)] + led_values_[static_cast<size_t>(k)] >= threshold_) return true;
    }
  }
  if (g.y_axes > 0) {
    const int m = (g.y_axes - 1) / 2;
    for (int k = 0; k < g.y_leds; ++k) {
      // The Y LEDs' values are stored behind those of the X side, hence the offset by x_leds.
      if (levels_[g.YLevel(k, m)] + led_values_[static_cast<size_t>(g.x_leds + k)] >= threshold_)
        return true;
    }
  }
  return false;
}

// ---- The frame recording ----

void UsbKVScreenWithLog::StartRecording(const std::string& path, int total_count) {
  bool raw_axis = false;
  {
    std::lock_guard record(record_mutex_);
    if (recording_) return;
    std::lock_guard text(text_mutex_);
    record_path_ = path;
    record_stream_.reset();
    if (!path.empty()) {
      uint32_t started = kZipOk;
      record_stream_ = device::RecordingArchiveStream::Start(path, &started);
      if (!record_stream_) {
        ErrorLogImpl::Instance().Write("[ERROR]:");
        ErrorLogImpl::Instance().Write("raw data recording [%s] cannot be written: 0x%x\n", path.c_str(), started);
      }
    }
    seen_count_ = 0;
    skip_count_ = kSkipFrames;
    total_count_ = total_count;
    recorded_count_ = 0;
    raw_axis = SetExceptionThresholds();
    // Must come before the header is built, as HeaderValues copies the geometry set here.
    SizeRecordBuffers();
    DeviceParam param;
    GetDeviceParamBlock(&param);
    const std::string header = RawDataLogText::FormatRecordHeader(HeaderValues(param));
    if (record_stream_) record_stream_->Append(header);
    recording_ = true;
  }
  // Outside every lock of the recorder: it takes the output mutex, under which the
  // HID reader hands frames to RecordRawData.
  if (raw_axis) StartRawAxisData();
}

void UsbKVScreenWithLog::StopRecording() {
  std::lock_guard record(record_mutex_);
  if (!recording_) return;
  SaveRecording();
  ErrorLogImpl::Instance().Write("Stop Save Rawdata completed.\n");
  recording_ = false;
}

// Ends the recording like StopRecording, but drops the archive instead of finishing it, and leaves
// the last archive result as it was.
void UsbKVScreenWithLog::DiscardRecording() {
  std::lock_guard record(record_mutex_);
  if (!recording_) return;
  {
    std::lock_guard text(text_mutex_);
    if (record_stream_) record_stream_->Discard();
    record_stream_.reset();
  }
  ErrorLogImpl::Instance().Write("Discard Rawdata completed.\n");
  recording_ = false;
}

// Includes the skipped frames, and also frames that arrive while only the exception recording
// runs. StartRecording sets it back to 0.
int UsbKVScreenWithLog::SeenCount() const {
  std::lock_guard record(record_mutex_);
  return seen_count_;
}

bool UsbKVScreenWithLog::IsRecording() const {
  std::lock_guard record(record_mutex_);
  return recording_;
}

int UsbKVScreenWithLog::RecordedCount() const {
  std::lock_guard record(record_mutex_);
  return recorded_count_;
}

// Called with record_mutex_ held and takes text_mutex_ itself, so the caller must have released
// that one. Without a stream there is nothing to finish and the last result stays.
void UsbKVScreenWithLog::SaveRecording() {
  std::lock_guard text(text_mutex_);
  if (!record_stream_) return;
  last_archive_result_ = record_stream_->Finish();
  if (last_archive_result_ != kZipOk) {
    ErrorLogImpl::Instance().Write("[ERROR]:");
    ErrorLogImpl::Instance().Write("raw data recording [%s] not saved: 0x%x\n",
                                   record_path_.c_str(), last_archive_result_);
  }
  record_stream_.reset();
}

// Entry point for each incoming frame. While a frame recording runs, every path through its block
// ends the call, so the exception recording below sees frames only when no frame recording is
// active.
void UsbKVScreenWithLog::RecordRawData(const uint8_t* frame, int length) {
  // Nothing records (the usual case): no lock is taken. The frames seen meanwhile need
  // no count, as a recording starts its own from 0.
  if (!recording_.load(std::memory_order_relaxed) &&
      !exception_recording_.load(std::memory_order_relaxed)) {
    return;
  }
  bool completed = false;
  {
    std::unique_lock record(record_mutex_);
    // Checked again under the lock, since the test above runs without one and the recording may
    // have ended in between.
    if (recording_) {
      std::unique_lock text(text_mutex_);
      if (!AppendFrameToRecord(frame, length)) return;
      ++seen_count_;
      // Drops the first skip_count_ frames: with a skip of 10, frame 11 is the first one recorded.
      if (skip_count_ >= seen_count_) return;
      ++recorded_count_;
      if (record_stream_) record_stream_->Append(RawDataLogText::FormatFrameText(geometry_, led_values_, levels_));
      // Skipped frames count toward the total: with a total of 100 and a skip of 10, the recording
      // completes at the 90th recorded frame. A total no larger than the skip still records one
      // frame.
      if (recorded_count_ + skip_count_ < total_count_) return;
      // SaveRecording locks text_mutex_ itself, so it is released here, while record_mutex_ stays
      // held until the recording is marked as ended.
      text.unlock();
      SaveRecording();
      ErrorLogImpl::Instance().Write("RecordRawData completed.\n");
      recording_ = false;
      completed = true;
    } else {
      ++seen_count_;
    }
  }
  // By now record_mutex_ is released, so the handler may call the recorder's own methods, such as
  // StartRecording.
  if (completed) {
    OnRecordCompleted(device::NarrowFromWide(SerialText()));
    return;
  }

  std::lock_guard exception(exception_mutex_);
  if (!exception_recording_) return;
  std::lock_guard text(text_mutex_);
  const uint32_t now = platform::NowMs();
  if (!AppendFrameToRecord(frame, length)) return;
  // Frames are not examined until kArmDelayMs has passed since the start. The frame that arms the
  // recording writes the scale values once and is not examined itself.
  if (!armed_) {
    if (platform::ElapsedMs(now, period_start_) >= kArmDelayMs) {
      if (exception_archive_ != nullptr) {
        RawDataLogText::WriteScaleData(exception_archive_, geometry_, ScaleValues(geometry_));
      }
      armed_ = true;
    }
    return;
  }
  if (IsExceptionalFrame()) {
    // Only the first exceptional frame of a period is kept as its sample; later ones just raise
    // the count.
    if (sample_led_values_.empty()) {
      sample_led_values_ = led_values_;
      sample_levels_ = levels_;
    }
    ++exception_count_;
  }
  // A period closes only once it has a sample. After a long quiet stretch the next exceptional
  // frame is therefore written at once with a count of 1, and a new period starts from it.
  if (!sample_led_values_.empty() && platform::ElapsedMs(now, period_start_) > kSamplePeriodMs) {
    if (exception_archive_ != nullptr) {
      const std::string line =
          GetTimeStampString() + "\t count:" + std::to_string(exception_count_) + "\n";
      gzwrite(exception_archive_, line.data(), static_cast<unsigned>(line.size()));
    }
    if (dump_file_ != nullptr) {
      RawDataLogText::WriteShiftedText(
          RawDataLogText::FormatFrameText(geometry_, sample_led_values_, sample_levels_),
          dump_file_);
    }
    sample_led_values_.clear();
    sample_levels_.clear();
    exception_count_ = 0;
    period_start_ = now;
  }
}

// ---- The exception recording ----

std::string UsbKVScreenWithLog::ExceptionRecordBasePath() {
  // The result is a path without an extension; StartExceptionRecording appends ".jyg" for the dump
  // and ".exc.gz" for the archive.
  const std::string folder = platform::JoinPath(platform::DataDir(), "log");
  platform::MakeDirectories(folder);
  return platform::JoinPath(folder, GetTimeStampString());
}

void UsbKVScreenWithLog::StartExceptionRecording(const std::string& base_path) {
  bool raw_axis = false;
  {
    // Same lock order as in RecordRawData, exception_mutex_ before text_mutex_; reversing it in
    // one place could deadlock the two.
    std::lock_guard exception(exception_mutex_);
    if (exception_recording_) return;
    std::lock_guard text(text_mutex_);
    CloseStream(&dump_file_);
    ErrorLogImpl::Instance().Write(" record Except rawData\n");
    const std::string dump_path = base_path + ".jyg";
    dump_file_ = gzopen(dump_path.c_str(), "wb");
    if (dump_file_ == nullptr) {
      ErrorLogImpl::Instance().Write(" open file [%s] failed:%s\n", dump_path.c_str(),
                                     SystemErrorText(errno).c_str());
    }
    // The buffers and thresholds are set even without a dump: the archive may still
    // be written.
    raw_axis = SetExceptionThresholds();
    SizeRecordBuffers();
    if (dump_file_ != nullptr) {
      DeviceParam param;
      GetDeviceParamBlock(&param);
      RawDataLogText::WriteShiftedText(RawDataLogText::FormatRecordHeader(HeaderValues(param)),
                                       dump_file_);
    }
    CloseStream(&exception_archive_);
    const std::string archive_path = base_path + ".exc.gz";
    exception_archive_ = gzopen(archive_path.c_str(), "wb");
    if (exception_archive_ == nullptr) {
      ErrorLogImpl::Instance().Write(" open file [%s] failed:%s\n", archive_path.c_str(),
                                     SystemErrorText(errno).c_str());
    }
    sample_led_values_.clear();
    sample_levels_.clear();
    armed_ = false;
    exception_recording_ = true;
    exception_count_ = 0;
    // Both the arming delay and the first sample period are measured from this moment; arming does
    // not restart the clock.
    period_start_ = platform::NowMs();
  }
  if (raw_axis) StartRawAxisData();
}

void UsbKVScreenWithLog::CloseRecordFiles() {
  {
    // RecordRawData holds exception_mutex_ for as long as it works on a frame, so this waits for a
    // frame in progress, and later frames find the flag cleared.
    std::lock_guard exception(exception_mutex_);
    exception_recording_ = false;
  }
  std::lock_guard text(text_mutex_);
  CloseStream(&dump_file_);
  CloseStream(&exception_archive_);
}

bool UsbKVScreenWithLog::IsExceptionRecording() const {
  std::lock_guard exception(exception_mutex_);
  return exception_recording_;
}

bool UsbKVScreenWithLog::IsExceptionArmed() const {
  std::lock_guard exception(exception_mutex_);
  return armed_;
}

// full_scale_ and threshold_ are set by both start methods under text_mutex_, so the readers take
// that lock and not exception_mutex_.
int UsbKVScreenWithLog::ExceptionFullScale() const {
  std::lock_guard text(text_mutex_);
  return full_scale_;
}

int UsbKVScreenWithLog::ExceptionThreshold() const {
  std::lock_guard text(text_mutex_);
  return threshold_;
}
