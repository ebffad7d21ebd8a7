/*
 * Runs the relay's dialog: it fills the controls, keeps the settings and turns choices and
 * messages into a published mapping. Pipe commands are read on a thread of their own and handed to
 * the loop by PostMessage, so WindowProc acts on them there. Publish stores each new RelayMapping
 * as one object in mapping_, from which the other methods read it. OnInitDialog must come first;
 * OnDestroy closes the touch input, saves the settings and stops the reader, and does so once
 * whichever way the dialog ends.
 */
#include "relay/CKavrelRelayDlg.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "foundation/ErrorLogImpl.h"
#include "foundation/ServerPipeRead.h"
#include "foundation/SystemServices.h"
#include "foundation/SystemUtilities.h"
#include "platform/InputSender.h"
#include "platform/SystemShutdown.h"
#include "platform/UinputDevices.h"
#include "relay/RelayCommandLine.h"
#include "tuio/TuioSourceRelay.h"

namespace relay {

namespace {

constexpr const char* kDisplayVirtual = "Virtual Desktop";
constexpr const char* kDisplayPrimary = "Primary Display";
constexpr const char* kDisplaySingle = "Single Display#%d";
constexpr const char* kOrientationAuto = "Auto Detect";
constexpr const char* kOrientationNames[4] = {"Landscape", "Portrait", "Landscape ( flipped )",
                                              "Portrait ( flipped )"};
// Together with the next constant this lets 5 lines through to the error sink per 10 s; the log is
// not limited by it.
constexpr uint32_t kErrorWindowMs = 10000;
constexpr int kErrorsPerWindow = 5;

// Changes A to Z only; other bytes, such as those of UTF-8 letters, stay as they are, whatever the
// locale.
std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string SingleDisplayText(int64_t number) {
  char text[48];
  // Needs 27 bytes at most: 15 for the words, 11 for a number with its sign and 1 for the NUL.
  std::snprintf(text, sizeof(text), kDisplaySingle, static_cast<int>(number));
  return text;
}

std::string SelectedText(const foundation::IControlView& view, int id) {
  const int selection = view.ComboSelection(id);
  const std::vector<std::string> items = view.ComboItems(id);
  // With no selection, or an index past the list, the text of the control itself counts.
  if (selection < 0 || static_cast<size_t>(selection) >= items.size()) return view.GetText(id);
  return items[static_cast<size_t>(selection)];
}

}  // namespace

// Replaces the caller's pointer even on failure, when it becomes null; PipeReader takes that null
// as the sign to try again.
bool CreateRelayPipe(std::shared_ptr<platform::PipeServer>& pipe, const std::string& name) {
  pipe = CreateInboundMessagePipe(name, platform::PipeScope::kUser);
  return pipe != nullptr;
}

// The loop and the view must not be null and must outlive the dialog, which keeps references to
// them. The other initialisers read setup_, so it has to be declared ahead of those members.
CKavrelRelayDlg::CKavrelRelayDlg(RelaySetup setup)
    : setup_(std::move(setup)),
      loop_(*setup_.loop),
      view_(*setup_.view),
      clock_(setup_.clock ? *setup_.clock : platform::SystemClock()),
      silent_(setup_.silent) {
  if (setup_.pipe_name.empty()) setup_.pipe_name = kRelayPipeName;
  if (setup_.note_pipe_name.empty()) setup_.note_pipe_name = kRelayNotePipeName;
  // Room for a full frame is set aside once, so filling these up to that size allocates nothing.
  frame_events_.reserve(kMaxContactsPerFrame);
  active_ids_.reserve(kMaxContactsPerFrame);
  contacts_.reserve(kMaxContactsPerFrame);
}

// alive_ is cleared first, so that calls still waiting in the loop do nothing. The reader must be
// joined before its std::thread is destroyed, or the program would terminate; after OnDestroy the
// second stop finds nothing to join.
CKavrelRelayDlg::~CKavrelRelayDlg() {
  *alive_ = false;
  if (initialised_) OnDestroy();
  StopPipeReader();
  tuio_.reset();
}

std::vector<platform::DisplayInfo> CKavrelRelayDlg::DisplayList() const {
  return setup_.displays ? setup_.displays->List() : platform::CurrentDisplays().List();
}

bool CKavrelRelayDlg::OnInitDialog() {
  // Set before anything is started, so the destructor cleans up from here on.
  initialised_ = true;
  loop_.SetTimerHandler([this](int id) { WindowProc(kTimer, id, 0); });
  view_.SetTitle(kRelayTitle);
  // Display choices: the two fixed ones, then one per display found now.
  view_.ClearCombo(kIdDisplayCombo);
  view_.AddComboItem(kIdDisplayCombo, kDisplayPrimary);
  view_.AddComboItem(kIdDisplayCombo, kDisplayVirtual);
  displays_found_ = DisplayList();
  for (size_t i = 0; i < displays_found_.size(); ++i) {
    // Displays are numbered from 1 on screen but from 0 in the settings: displayNumber 0 is shown
    // as "Single Display#1".
    view_.AddComboItem(kIdDisplayCombo, SingleDisplayText(static_cast<int32_t>(i + 1)));
  }
  view_.ClearCombo(kIdOrientationCombo);
  view_.AddComboItem(kIdOrientationCombo, kOrientationAuto);
  for (const char* name : kOrientationNames) view_.AddComboItem(kIdOrientationCombo, name);

  StartPipeReader();

  OsVersionInfo version;
  // Accepts 6.2 and up: 6.1 fails on the minor version, 10.0 passes on the major one.
  const bool new_enough = GetOsVersionInfo(&version) &&
                          (version.major_version > 6 || (version.major_version == 6 && version.minor_version >= 2));
  if (!new_enough) {
    view_.SetTitle(kRelayOldSystemTitle);
    injection_available_.store(false);  // no injection: frames are collected and dropped
  } else {
    // A hook in the setup, when given, replaces the check of the platform.
    const bool ready = setup_.injection_ready ? setup_.injection_ready()
                                              : platform::UinputWritable() && platform::SystemInputAllowed();
    if (!ready && !platform::SystemInputAllowed()) {
      // Off by the caller's choice (KAVREL_SYSTEM_INPUT=off): the platform says so once.
      ErrorLogImpl::Instance().Write("init touch injection failed:%d\n", platform::kInjectNotAvailable);
    } else if (!ready) {
      ErrorLogImpl::Instance().Write("[ERROR]:init touch injection failed:%d\n", platform::kInjectNotAvailable);
      ReportError("init touch injection failed:" + std::to_string(platform::kInjectNotAvailable));
    }
  }

  LoadSettings();
  // Needs the loaded settings, and comes before the touch input is opened so that the first touch
  // already finds a mapping.
  ApplyDisplayMode();
  view_.Show(kIdAutoSetNote, settings_.isAutoSetDisplay != 0);
  if (setup_.open_tuio) OpenTuio();
  view_.ShowWindow(!silent_);
  return true;
}

void CKavrelRelayDlg::LoadSettings() { settings_ = LoadRelaySettings(); }

void CKavrelRelayDlg::SaveSettings() { SaveRelaySettings(settings_); }

// Screen type 2 forces 0 ahead of both the automatic and the chosen orientation. An empty result
// means that no display was found, which Publish takes as "keep the last one".
std::optional<int32_t> CKavrelRelayDlg::QueryOrientation() {
  if (settings_.lastScreenType == 2) return 0;
  if (!settings_.isAutoOrientation) return settings_.customizedOrientation;
  const std::vector<platform::DisplayInfo> displays = DisplayList();
  if (displays.empty()) {
    ErrorLogImpl::Instance().Write("[ERROR]:GetDisplayOrientation fail:%s\n", "no display");
    return std::nullopt;
  }
  // The first display in the list decides, whichever display the mapping uses.
  return displays.front().orientation;
}

int32_t CKavrelRelayDlg::CurrentOrientation() { return QueryOrientation().value_or(0); }

void CKavrelRelayDlg::Publish(std::optional<int32_t> orientation) {
  // A value outside 0..3 is dropped and the last one kept, because orientation_ is later an index
  // into the four names.
  if (orientation && *orientation >= 0 && *orientation <= 3) orientation_ = *orientation;
  // A new object replaces the old one as a whole. Whoever loaded the earlier pointer goes on with
  // one consistent set of values, never half of each.
  mapping_.store(std::make_shared<const RelayMapping>(ComputeRelayMapping(
      DisplayList(), settings_.displayMode, settings_.displayNumber, orientation_, settings_)));
}

void CKavrelRelayDlg::ShowMapping(bool orientation_too) {
  const auto m = mapping_.load();
  // Nothing has been published yet.
  if (!m) return;
  char area[96];
  // Shows two corners, not a size: origin (1920,0) with 1280 x 720 gives "(1920,0)->(3200,720)".
  std::snprintf(area, sizeof(area), "(%d,%d)->(%d,%d)", m->area.origin_x, m->area.origin_y,
                m->area.origin_x + m->area.width, m->area.origin_y + m->area.height);
  view_.SetText(kIdAreaEdit, area);
  if (orientation_too) view_.SetText(kIdOrientationEdit, kOrientationNames[orientation_]);
}

// For changes of the settings made in code: besides publishing, it writes the settings back into
// the controls, which RefreshDisplayGeometry leaves alone.
void CKavrelRelayDlg::ApplyDisplayMode() {
  Publish(QueryOrientation());
  UpdateControls();
  ShowMapping(true);
}

void CKavrelRelayDlg::RefreshDisplayGeometry() {
  Publish(QueryOrientation());
  ShowMapping(true);
}

void CKavrelRelayDlg::UpdateControls() {
  view_.SetText(kIdLeftOffset, std::to_string(settings_.leftOffset));
  view_.SetText(kIdTopOffset, std::to_string(settings_.topOffset));
  view_.SetText(kIdWidthDelta, std::to_string(settings_.widthDelta));
  view_.SetText(kIdHeightDelta, std::to_string(settings_.heightDelta));
  std::string display = settings_.displayMode == 0   ? kDisplayVirtual
                        : settings_.displayMode == 1 ? kDisplayPrimary
                                                     : SingleDisplayText(static_cast<int64_t>(settings_.displayNumber) + 1);
  // The saved display may not be connected now. With displayNumber 3 and two displays, "Single
  // Display#4" is not in the list and is added, so the selection still shows the setting.
  int index = view_.FindComboItem(kIdDisplayCombo, display);
  if (index < 0) index = view_.AddComboItem(kIdDisplayCombo, display);
  view_.SelectComboItem(kIdDisplayCombo, index);
  int orientation = 0;
  if (!settings_.isAutoOrientation) {
    // The mask keeps the index within the four names, so a stored 5 reads as 1. A name not found
    // falls back to item 0, "Auto Detect".
    orientation = view_.FindComboItem(kIdOrientationCombo, kOrientationNames[settings_.customizedOrientation & 3]);
    if (orientation < 0) orientation = 0;
  }
  view_.SelectComboItem(kIdOrientationCombo, orientation);
  view_.SetCheck(kIdAutoSetDisplay, settings_.isAutoSetDisplay ? 1 : 0);
  // While the display is set automatically, relay commands choose it and the user cannot.
  view_.Enable(kIdDisplayCombo, !settings_.isAutoSetDisplay);
}

void CKavrelRelayDlg::OnOffsetChanged(int id) {
  const int32_t value = LeadingInt32(view_.GetText(id));
  switch (id) {
    case kIdLeftOffset: settings_.leftOffset = value; break;
    case kIdTopOffset: settings_.topOffset = value; break;
    case kIdWidthDelta: settings_.widthDelta = value; break;
    case kIdHeightDelta: settings_.heightDelta = value; break;
    // Any other control changes no setting, and nothing is published.
    default: return;
  }
  Publish(std::nullopt);  // the next touch takes the new values
}

// Goes by the text of the choice, not its position, as UpdateControls may add items. Text that
// names no display leaves the settings as they were.
void CKavrelRelayDlg::ReadDisplayChoice() {
  const std::string text = Lower(SelectedText(view_, kIdDisplayCombo));
  if (text == Lower(kDisplayPrimary)) {
    settings_.displayMode = 1;
  } else if (text == Lower(kDisplayVirtual)) {
    settings_.displayMode = 0;
  } else if (const std::string prefix = "single display#"; text.rfind(prefix, 0) == 0) {
    const std::string number = text.substr(prefix.size());
    // The number must start with a digit or a sign. "single display#3" gives index 2; "#0" gives
    // -1, which the range check refuses.
    if (!number.empty() && ((number[0] >= '0' && number[0] <= '9') || number[0] == '-' || number[0] == '+')) {
      const int64_t index = static_cast<int64_t>(LeadingInt32(number)) - 1;
      if (index >= 0 && index <= kRelayMaxDisplayIndex) {
        settings_.displayMode = 2;
        settings_.displayNumber = static_cast<int32_t>(index);
      }
    }
  }
}

void CKavrelRelayDlg::ReadOrientationChoice() {
  const std::string text = Lower(SelectedText(view_, kIdOrientationCombo));
  if (text == Lower(kOrientationAuto)) {
    settings_.isAutoOrientation = 1;
    return;
  }
  // Text that matches none of the names changes nothing.
  for (int i = 0; i < 4; ++i) {
    if (text == Lower(kOrientationNames[i])) {
      settings_.isAutoOrientation = 0;
      settings_.customizedOrientation = i;
    }
  }
}

void CKavrelRelayDlg::OnDisplayChoiceChanged() {
  ReadDisplayChoice();
  // The choice of display does not alter the orientation, so the last one is kept and its field is
  // not rewritten.
  Publish(std::nullopt);
  ShowMapping(false);
}

void CKavrelRelayDlg::OnOrientationChoiceChanged() {
  ReadOrientationChoice();
  // Asks again, since switching to automatic needs the display's present orientation.
  Publish(QueryOrientation());
  ShowMapping(true);
}

void CKavrelRelayDlg::OnAutoSetDisplayClicked() {
  settings_.isAutoSetDisplay = view_.GetCheck(kIdAutoSetDisplay) != 0 ? 1 : 0;
  view_.Enable(kIdDisplayCombo, !settings_.isAutoSetDisplay);
  view_.Show(kIdAutoSetNote, settings_.isAutoSetDisplay != 0);
}

// The posted call may run after the dialog is gone. It holds only a weak pointer to the flag, so
// it is dropped both when the flag is false and when it no longer exists.
void CKavrelRelayDlg::PostMessage(uint32_t message, int64_t wparam, int64_t lparam) {
  std::weak_ptr<bool> alive = alive_;
  loop_.Post([this, alive, message, wparam, lparam] {
    if (auto a = alive.lock(); a && *a) WindowProc(message, wparam, lparam);
  });
}

void CKavrelRelayDlg::OnRelayCommand(int32_t code, int32_t value) {
  switch (code) {
    case kRelayDisplay:
      // Once shown by a command, the relay no longer counts as silent.
      if (silent_) silent_ = false;
      view_.ShowWindow(true);
      break;
    case kRelayQuit:
      OnOK();
      break;
    case kRelaySetDisplay:
      // Display commands from the pipe apply only while automatic setting is on; otherwise the
      // user's choice stands.
      if (!settings_.isAutoSetDisplay) break;
      if (value < 0 || value > 2) {
        ErrorLogImpl::Instance().Write("[ERROR]:setdisplay %d is no display mode, ignored\n", value);
        break;
      }
      // A repeated value recomputes nothing, but the note is still hidden below.
      if (value != settings_.displayMode) {
        settings_.displayMode = value;
        ApplyDisplayMode();
      }
      view_.Show(kIdAutoSetNote, false);
      break;
    case kRelaySetSingleDisplay:
      if (!settings_.isAutoSetDisplay) break;
      if (value < 0 || value > kRelayMaxDisplayIndex) {
        ErrorLogImpl::Instance().Write("[ERROR]:setsingledisplay %d is no display index, ignored\n", value);
        break;
      }
      // Both parts must match to skip the work: index 1 is a change when the mode was not 2, even
      // if displayNumber is already 1.
      if (settings_.displayMode != 2 || value != settings_.displayNumber) {
        settings_.displayMode = 2;
        settings_.displayNumber = value;
        ApplyDisplayMode();
      }
      view_.Show(kIdAutoSetNote, false);
      break;
    case kRelaySetAutoSet:
      // The check box is set first because the click handler reads the new state back from it.
      view_.SetCheck(kIdAutoSetDisplay, value != 0 ? 1 : 0);
      OnAutoSetDisplayClicked();
      break;
    case kRelayNotifyScreenType:
      // The type matters to QueryOrientation, so a change needs a new mapping.
      if (value != settings_.lastScreenType) {
        settings_.lastScreenType = value;
        ApplyDisplayMode();
      }
      break;
    default:
      break;
  }
}

int64_t CKavrelRelayDlg::WindowProc(uint32_t message, int64_t wparam, int64_t lparam) {
  // After OnDestroy, messages still queued must not touch the settings, which are already saved.
  if (destroyed_) return 0;
  switch (message) {
    case kRelayMessage:
      OnRelayCommand(static_cast<int32_t>(wparam), static_cast<int32_t>(lparam));
      return 0;
    case kQueryEndSession:
      // lparam is a set of flags, so the logoff bit is tested, not compared. The note goes out
      // before the answer 1.
      if (lparam & kEndSessionLogoff) WriteLogoffNote();
      return 1;
    case kDisplayChange:
      // The mapping is brought up to date at once, but the input is closed and the relay ends when
      // the timer fires.
      RefreshDisplayGeometry();
      CloseTuio();
      loop_.SetTimer(kTimerClose, kCloseDelayMs);
      return 0;
    case kTimer:
      if (wparam == kTimerClose) {
        // Stopped before OnOK so that it cannot fire a second time.
        loop_.KillTimer(kTimerClose);
        OnOK();
      }
      return 0;
    case kDeviceChange: {
      if (wparam != kDeviceNodesChanged) return 0;
      const auto m = mapping_.load();
      const std::vector<platform::DisplayInfo> displays = DisplayList();
      if (!m || displays.empty()) return 0;
      const platform::DesktopBox box = platform::BoxOfDisplays(displays);
      // Compares the sizes of the first display and of the whole desktop with those in the
      // mapping; when all four agree, the mapping is kept.
      if (displays.front().width != m->area.width || displays.front().height != m->area.height ||
          box.width != m->virtual_width || box.height != m->virtual_height) {
        RefreshDisplayGeometry();
      }
      return 0;
    }
    default:
      return 0;
  }
}

void CKavrelRelayDlg::OnSessionEnd() {
  const bool shutdown = setup_.shutting_down ? setup_.shutting_down() : platform::SystemPreparingForShutdown();
  // The order matters: quitting sets destroyed_, after which WindowProc would drop the session
  // message and no logoff note would be written. On a shutdown the flag is 0 and no note is sent.
  PostMessage(kQueryEndSession, 0, shutdown ? 0 : kEndSessionLogoff);
  PostMessage(kRelayMessage, kRelayQuit, 0);
}

void CKavrelRelayDlg::WriteLogoffNote() {
  auto pipe = platform::OpenPipe(setup_.note_pipe_name, platform::PipeDirection::kInbound, nullptr,
                                 setup_.note_pipe_scope);
  if (!pipe) return;  // no service listens
  pipe->Write(kRelayLogoffNote, sizeof(kRelayLogoffNote), false);  // 13 bytes with the NUL
  pipe->Close();
}

void CKavrelRelayDlg::OnOK() {
  if (destroyed_) return;
  // Saves and stops everything while the view is still there to be read, and only then ends the
  // dialog.
  OnDestroy();
  view_.EndDialog();
}

void CKavrelRelayDlg::OnDestroy() {
  if (destroyed_) return;
  // Set ahead of the work, so a call that comes back here during the clean-up returns at once.
  destroyed_ = true;
  CloseTuio();
  // The two lists are read once more so that the saved settings match what they show. This must
  // precede SaveSettings; the offsets are already stored by OnOffsetChanged.
  ReadOrientationChoice();
  ReadDisplayChoice();
  SaveSettings();
  StopPipeReader();
  loop_.KillTimer(kTimerClose);
  injection_available_.store(false);
}

void CKavrelRelayDlg::OpenTuio() {
  // CloseTuio keeps the object, so opening again reuses it.
  if (!tuio_) tuio_ = std::make_unique<TuioSourceRelay>();
  tuio_->XmlServer().SetCoordMode(1);
  tuio_->UdpServer().SetCoordMode(1);
  tuio_->XmlClient().SetCoordMode(1);
  tuio_->UdpClient().SetCoordMode(1);
  // The callbacks are in place before Open, so that no early touch is lost. Of the four
  // connections only the UDP client is opened here.
  tuio_->XmlClient().SetCallback(&CKavrelRelayDlg::TuioCallback, this);
  tuio_->UdpClient().SetCallback(&CKavrelRelayDlg::TuioCallback, this);
  tuio_->UdpClient().SetSourceHost("127.0.0.1");
  // A failure is logged and reported, but the dialog goes on without touches.
  if (tuio_->UdpClient().Open(2, "127.0.0.1", settings_.port) != 0) {
    ErrorLogImpl::Instance().Write("[ERROR]:TUIO input on 127.0.0.1:%d could not be opened\n", settings_.port);
    ReportError("TUIO input on 127.0.0.1:" + std::to_string(settings_.port) +
                " could not be opened (port in use?); no touches arrive");
  }
}

void CKavrelRelayDlg::CloseTuio() {
  if (!tuio_) return;
  tuio_->UdpClient().Close();
  tuio_->XmlClient().Close();
}

int CKavrelRelayDlg::TuioLocalPort() const { return tuio_ ? tuio_->UdpClient().LocalPort() : 0; }

// A plain function for the callback interface; user is the dialog that OpenTuio passed as this. A
// null in either argument drops the event.
void CKavrelRelayDlg::TuioCallback(const TouchPointData* event, void* user) {
  if (event != nullptr && user != nullptr) static_cast<CKavrelRelayDlg*>(user)->OnTuioEvent(*event);
}

void CKavrelRelayDlg::StartPipeReader() {
  if (reader_.joinable()) return;
  // Failing here is not final: the thread starts anyway and tries again about every 100 ms.
  if (!CreateRelayPipe(pipe_, setup_.pipe_name)) {
    ErrorLogImpl::Instance().Write("[ERROR]:create relay pipe %s failed\n", setup_.pipe_name.c_str());
  }
  // Must come before the thread starts, or a stop left set by an earlier StopPipeReader would end
  // it at once.
  stop_.Reset();
  reader_ = std::thread([this] { PipeReader(); });
}

void CKavrelRelayDlg::StopPipeReader() {
  if (!reader_.joinable()) return;
  stop_.Set();
  reader_.join();
  // Only after the join may the pipe be taken down, since the reader uses pipe_ without a lock.
  if (pipe_) {
    pipe_->Disconnect();
    pipe_->Close();
    pipe_.reset();
  }
}

void CKavrelRelayDlg::PipeReader() {
  // The wait is both the pause between polls and the stop signal: it ends the loop once stop_ is
  // set.
  while (!stop_.Wait(100)) {
    if (!pipe_) {
      CreateRelayPipe(pipe_, setup_.pipe_name);
      continue;
    }
    // Takes messages until none is left, so several commands that arrived together do not each
    // wait 100 ms.
    for (;;) {
      const ServicePipeRead read = ReadServerPipeMessage(*pipe_, kRelayMessageBuffer);
      if (read.kind == ServicePipeRead::Kind::kNone) break;
      switch (read.kind) {
        case ServicePipeRead::Kind::kNone:
          break;
        case ServicePipeRead::Kind::kMessage:
          if (const auto command = ParseRelayPipeCommand(read.bytes)) {
            // The command is not run on this thread; settings and controls are left to the loop.
            PostMessage(kRelayMessage, command->code, command->value);
          } else {
            ErrorLogImpl::Instance().Write("[ERROR]:relay pipe: a message of %zu bytes names no command, dropped\n",
                                           read.bytes.size());
          }
          break;
        case ServicePipeRead::Kind::kOverlong:
          ErrorLogImpl::Instance().Write("[ERROR]:relay pipe: a message of %zu bytes is too long, dropped\n",
                                         read.total);
          break;
        case ServicePipeRead::Kind::kBroken:
          // Drops the broken peer; the pipe itself is kept for the next one.
          pipe_->Disconnect();
          break;
        case ServicePipeRead::Kind::kRefused:
          ErrorLogImpl::Instance().Write("[ERROR]:relay pipe: refused a peer of user %ld\n", read.peer_uid);
          break;
      }
    }
  }
}

void CKavrelRelayDlg::ReportError(const std::string& line) {
  if (!setup_.error_sink) return;
  {
    std::lock_guard lock(error_mutex_);
    const uint32_t now = clock_.NowMs();
    // The unsigned difference stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x00000100 gives 512. A count of 0 starts the first window.
    if (errors_in_window_ == 0 || static_cast<uint32_t>(now - error_window_start_) >= kErrorWindowMs) {
      error_window_start_ = now;
      errors_in_window_ = 0;
    }
    // The fifth line still passes and the sixth is dropped, until a new window begins.
    if (++errors_in_window_ > kErrorsPerWindow) return;
  }
  // Called after the lock is released, so a slow sink does not hold up other threads that report
  // errors.
  setup_.error_sink(line);
}

}  // namespace relay
