// The relay's dialog: its controls, the commands of the pipe, the display choice, the
// end after a display change and at the end of a session, and the settings it keeps.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "RelayDialogFixture.h"
#include "foundation/SystemUtilities.h"
#include "platform/Pipe.h"
#include "relay/RelayCommandLine.h"

namespace relay_dialog_test {
namespace {

using platform::RegistryHive;
using relay::kIdAreaEdit;
using relay::kIdAutoSetDisplay;
using relay::kIdAutoSetNote;
using relay::kIdDisplayCombo;
using relay::kIdOrientationCombo;
using relay::kIdOrientationEdit;
using relay::kRelayMessage;

class RelayDialogTest : public relaytest::DialogFixture {
 protected:
  // The text of the selected entry. It is empty when nothing is selected or the index lies past
  // the items, so a wrong selection fails the comparison instead of reading out of range.
  std::string Selected(int id) {
    const int s = view_.ComboSelection(id);
    const auto items = view_.ComboItems(id);
    return s >= 0 && s < static_cast<int>(items.size()) ? items[s] : "";
  }
};

TEST_F(RelayDialogTest, StartFillsTheControlsFromTheSettingsAndTheDisplays) {
  // Written before Start, because the dialog fills its controls from the stored settings when it
  // initialises.
  WriteDword(RegistryHive::kCurrentUser, "LeftOffset", 12);
  Start();
  EXPECT_EQ(view_.Title(), "KavrelRelay");
  EXPECT_EQ(view_.ComboItems(kIdDisplayCombo),
            (std::vector<std::string>{"Primary Display", "Virtual Desktop", "Single Display#1", "Single Display#2"}));
  EXPECT_EQ(view_.ComboItems(kIdOrientationCombo),
            (std::vector<std::string>{"Auto Detect", "Landscape", "Portrait", "Landscape ( flipped )",
                                      "Portrait ( flipped )"}));
  EXPECT_EQ(Selected(kIdDisplayCombo), "Primary Display");
  EXPECT_EQ(Selected(kIdOrientationCombo), "Auto Detect");
  EXPECT_EQ(view_.GetText(relay::kIdLeftOffset), "12");
  EXPECT_EQ(view_.GetText(kIdAreaEdit), "(0,0)->(1920,1080)");
  EXPECT_EQ(view_.GetText(kIdOrientationEdit), "Landscape");
  // Auto-set is on when nothing is stored, and it locks the display combo: the choice then belongs
  // to the commands of the pipe.
  EXPECT_EQ(view_.GetCheck(kIdAutoSetDisplay), 1);
  EXPECT_FALSE(view_.IsEnabled(kIdDisplayCombo));
  EXPECT_TRUE(view_.IsShown(kIdAutoSetNote));
  EXPECT_TRUE(view_.IsWindowVisible());
}

// The steps build on each other: each command finds the mode, display number and auto-set state
// the earlier ones left, so their order matters.
TEST_F(RelayDialogTest, CommandsActOnTheDialog) {
  relay::RelaySetup setup = MakeSetup();
  setup.silent = true;
  auto& dlg = Start(std::move(setup));
  EXPECT_FALSE(view_.IsWindowVisible());
  dlg.WindowProc(kRelayMessage, relay::kRelayDisplay, 0);
  EXPECT_TRUE(view_.IsWindowVisible());
  EXPECT_FALSE(dlg.Silent());

  // Value 0 is the mode for the virtual desktop: 1920 + 1280 wide and as high as the taller
  // display. The auto-set note is hidden in this mode even though auto-set is still on.
  dlg.WindowProc(kRelayMessage, relay::kRelaySetDisplay, 0);
  EXPECT_EQ(dlg.Settings().displayMode, 0);
  EXPECT_EQ(view_.GetText(kIdAreaEdit), "(0,0)->(3200,1080)");
  EXPECT_FALSE(view_.IsShown(kIdAutoSetNote));
  dlg.WindowProc(kRelayMessage, relay::kRelaySetDisplay, 7);  // no mode: ignored
  EXPECT_EQ(dlg.Settings().displayMode, 0);

  // The command counts displays from 0 and the combo from 1, so 1 selects Single Display#2. Its
  // right edge is 1920 + 1280 = 3200.
  dlg.WindowProc(kRelayMessage, relay::kRelaySetSingleDisplay, 1);
  EXPECT_EQ(Selected(kIdDisplayCombo), "Single Display#2");
  EXPECT_EQ(view_.GetText(kIdAreaEdit), "(1920,0)->(3200,1024)");
  // A display that does not exist maps the primary, and the combo names it still.
  dlg.WindowProc(kRelayMessage, relay::kRelaySetSingleDisplay, 5);
  EXPECT_EQ(Selected(kIdDisplayCombo), "Single Display#6");
  EXPECT_EQ(view_.GetText(kIdAreaEdit), "(0,0)->(1920,1080)");
  // No display index at all: refused, the choice stays.
  for (int32_t bad : {INT32_MAX, 256, -1, INT32_MIN}) {
    // Unlike 5, which is kept although no such display is attached, these values must leave the
    // stored number alone. INT32_MAX also checks that the step from index to label cannot
    // overflow.
    dlg.WindowProc(kRelayMessage, relay::kRelaySetSingleDisplay, bad);
    EXPECT_EQ(dlg.Settings().displayNumber, 5) << bad;
    EXPECT_EQ(Selected(kIdDisplayCombo), "Single Display#6") << bad;
  }

  dlg.WindowProc(kRelayMessage, relay::kRelaySetAutoSet, 0);
  EXPECT_EQ(view_.GetCheck(kIdAutoSetDisplay), 0);
  EXPECT_TRUE(view_.IsEnabled(kIdDisplayCombo));
  EXPECT_FALSE(view_.IsShown(kIdAutoSetNote));
  dlg.WindowProc(kRelayMessage, relay::kRelaySetDisplay, 1);  // not obeyed with autoset off
  dlg.WindowProc(kRelayMessage, relay::kRelaySetSingleDisplay, 0);
  // Still the mode and number from before auto-set was turned off, so neither of the two commands
  // got through.
  EXPECT_EQ(dlg.Settings().displayMode, 2);
  EXPECT_EQ(dlg.Settings().displayNumber, 5);
  dlg.WindowProc(kRelayMessage, relay::kRelaySetAutoSet, 1);
  EXPECT_TRUE(view_.IsShown(kIdAutoSetNote));

  // Screen type 2 forces the landscape orientation over the customised one.
  view_.SelectComboItem(kIdOrientationCombo, 2);
  // Selecting in the recording view does not call the dialog, so the handler is called by hand.
  // Entry 2 is Portrait, which is orientation 1, since Auto Detect takes entry 0.
  dlg.OnOrientationChoiceChanged();
  EXPECT_EQ(view_.GetText(kIdOrientationEdit), "Portrait");
  dlg.WindowProc(kRelayMessage, relay::kRelayNotifyScreenType, 2);
  EXPECT_EQ(dlg.Settings().lastScreenType, 2);
  EXPECT_EQ(view_.GetText(kIdOrientationEdit), "Landscape");

  dlg.WindowProc(kRelayMessage, relay::kRelayQuit, 0);
  EXPECT_TRUE(dlg.Ended());
  EXPECT_TRUE(view_.DialogEnded());
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "DisplayMode"), 2u);
  // The registry holds the display number one higher than the dialog does: index 5 is stored as 6,
  // which leaves 0 free for no display chosen.
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "DisplayNumber"), 6u);
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "IsAutoOrientation"), 0u);
  // Screen type 2 overrode the orientation in use but not the customised one, so Portrait is what
  // gets saved.
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "CustomizedOrientation"), 1u);
  EXPECT_EQ(ReadDword(RegistryHive::kCurrentUser, "LastScreenType"), 2u);
}

TEST_F(RelayDialogTest, ControlsChangeTheMappingAndTypedOffsetsTakeTheirLeadingNumber) {
  WriteDword(RegistryHive::kCurrentUser, "IsAutoSetDisplay", 0);
  auto& dlg = Start();
  struct Case {
    const char* text;
    int32_t value;
  };
  // Digits count up to the first other character, and text without a leading number gives 0. A
  // number too large for 32 bits stops at 2147483647 instead of wrapping round.
  for (const Case& c : {Case{"25px", 25}, Case{"", 0}, Case{"-3", -3}, Case{"x9", 0}, Case{"99999999999", 2147483647}}) {
    view_.SetText(relay::kIdLeftOffset, c.text);
    dlg.OnOffsetChanged(relay::kIdLeftOffset);
    // Mapping() is asked again after each change, because a snapshot never changes and one taken
    // earlier would still show the old offset.
    EXPECT_EQ(dlg.Mapping()->left_offset, c.value) << c.text;
  }
  // The entry is looked up by its text, since the single displays follow the two fixed entries:
  // Single Display#2 is entry 3 but display number 1.
  view_.SelectComboItem(kIdDisplayCombo, view_.FindComboItem(kIdDisplayCombo, "Single Display#2"));
  dlg.OnDisplayChoiceChanged();
  EXPECT_EQ(dlg.Settings().displayMode, 2);
  EXPECT_EQ(dlg.Settings().displayNumber, 1);
  EXPECT_EQ(dlg.Mapping()->area.origin_x, 1920);
  view_.SelectComboItem(kIdDisplayCombo, view_.FindComboItem(kIdDisplayCombo, "Virtual Desktop"));
  dlg.OnDisplayChoiceChanged();
  EXPECT_EQ(dlg.Mapping()->area.width, 3200);
}

TEST_F(RelayDialogTest, ADisplayChangeClosesTheRelay200MsLater) {
  auto& dlg = Start();
  // The list has to change before the message is handled, because the dialog reads the displays
  // again at that point.
  SetDisplays({{0, 0, 1280, 720, 0}});
  dlg.PostMessage(relay::kDisplayChange, 0, 0);
  loop_.RunPending();
  EXPECT_EQ(dlg.Mapping()->area.width, 1280);  // refreshed at once
  // The manual clock moves only by Advance, so 199 and then 1 more pin the delay to exactly 200 ms
  // without any real waiting.
  loop_.Advance(199);
  EXPECT_FALSE(dlg.Ended());
  loop_.Advance(1);
  EXPECT_TRUE(dlg.Ended());
  EXPECT_TRUE(view_.DialogEnded());
}

TEST_F(RelayDialogTest, ALogOffTellsTheServiceAndAShutdownDoesNot) {
  // The server end exists before either dialog ends, so that a note has somewhere to go.
  auto note = platform::CreatePipeServer(kRelayNotePipeName, platform::PipeDirection::kInbound);
  ASSERT_NE(note, nullptr);
  // The shutdown round comes first, so a connection found there could not be left over from the
  // log-off round.
  for (const bool shutdown : {true, false}) {
    shutting_down_ = shutdown;
    // Ends the dialog of the round before, so that two never run side by side.
    dlg_.reset();
    auto& dlg = Start();
    dlg.OnSessionEnd();
    loop_.RunPending();
    EXPECT_TRUE(dlg.Ended());
    std::vector<uint8_t> buffer(64);
    // No wait when no note is expected; the log-off round allows time for the note to arrive.
    platform::PipeResult connected = note->Connect(shutdown ? 0 : 2000);
    if (shutdown) {
      EXPECT_FALSE(connected.ok());
      continue;
    }
    ASSERT_TRUE(connected.ok());
    const platform::PipeResult read = note->Read(buffer.data(), buffer.size(), 2000);
    ASSERT_TRUE(read.ok());
    // Comparing whole vectors checks the length too: exactly 13 bytes must have been read.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + read.bytes),
              std::vector<uint8_t>(kRelayLogoffNote, kRelayLogoffNote + 13));
  }
}

TEST_F(RelayDialogTest, ThePipeReaderPostsTheFirstCommandAndDropsWhatNamesNone) {
  auto& dlg = Start();
  // Opens a fresh connection for each message. A failed ASSERT here leaves only the lambda, not
  // the test.
  auto send = [](const std::vector<uint8_t>& bytes) {
    auto pipe = platform::OpenPipe(kRelayPipeName, platform::PipeDirection::kInbound);
    ASSERT_NE(pipe, nullptr);
    EXPECT_TRUE(pipe->Write(bytes.data(), bytes.size(), true).ok());
    pipe->Close();
  };
  // The two bad messages go first, so the third one taking effect also proves that the reader
  // carried on after them.
  send(std::vector<uint8_t>(3000, 'x'));                        // too long: dropped, drained
  send({'b', 'o', 'g', 'u', 's', 0});                           // no command
  send({'s', 'e', 't', 'd', 'i', 's', 'p', 'l', 'a', 'y', 0, 0, 0, 0, 0,  // the first command only
        's', 'e', 't', 'a', 'u', 't', 'o', 's', 'e', 't', 0, 0, 0, 0, 0});
  // The pipe is read in real time, not on the manual clock, so the test polls with a limit of 10
  // seconds. RunPending then lets the dialog act on what the reader has posted.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (dlg.Settings().displayMode != 0 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    loop_.RunPending();
  }
  EXPECT_EQ(dlg.Settings().displayMode, 0);
  // The second command in the message carried the value 0; had it been obeyed, auto-set would now
  // be off.
  EXPECT_EQ(dlg.Settings().isAutoSetDisplay, 1);
}

}  // namespace
}  // namespace relay_dialog_test
