/*
 * Checks how settings XML becomes translator data, at three levels: one input element through
 * ParseOperation, the name lookups behind it, and whole files through Load. The element table
 * pairs each text with a result and an optional check of the filled OperationInput, whose kind
 * tells which of its parts applies. The file tests write text into a temporary folder, load it and
 * compare the fields of the TranslatorConfig. Two things outlive a config, the default mouse
 * position and the notification registrations, so the tests that touch them put them back.
 */
#include "gestures/config/TranslatorConfig.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/NotificationCenter.h"
#include "foundation/test/TestFolder.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/test/GestureTestSupport.h"
#include "platform/XmlDocumentLoad.h"

namespace JY_KV_Service {
namespace gestures_translator_config_test {
namespace {

// Parses one "input" element given as XML text.
int32_t Parse(const std::string& xml, OperationInput& out) {
  TiXmlDocument document;
  EXPECT_TRUE(platform::ParseXmlText(xml, document)) << xml;
  const TiXmlElement* root = document.RootElement();
  // A value that no case expects, so broken XML in a case cannot pass for a parser result of 0 or
  // -1.
  if (root == nullptr) return -99;
  return TranslatorConfig::ParseOperation(*root, out);
}

// Wheel amounts are stored as the bits of a float in an unsigned field, so -120 is expected as
// 0xC2F00000. The copy through memcpy reads those bits without breaking the aliasing rules.
uint32_t FloatBits(float f) {
  uint32_t bits = 0;
  std::memcpy(&bits, &f, sizeof bits);
  return bits;
}

struct ParseCase {
  const char* name;
  const char* xml;
  int32_t result;
  // Null where only the result matters. The lambdas in the table capture nothing, which is what
  // lets them convert to this plain function pointer.
  void (*check)(const OperationInput&);
};

TEST(TranslatorConfigTest, ParseOperationTable) {
  // These two lengths sit on either side of the limit for a translator name: 261 characters are
  // accepted and 262 are refused.
  const std::string long_name(262, 'a');
  const std::string fits_name(261, 'b');
  const std::vector<ParseCase> cases = {
      {"key f5 up", R"(<input type="KEY" flag="Up" code="f5"/>)", 0,
       [](const OperationInput& in) {
         // The type and flag are written in mixed case and still match. The name f5 gives virtual
         // key 116, its scan code is filled in as well, and key_flags 2 marks the release.
         EXPECT_EQ(1, in.kind);
         EXPECT_EQ(116, in.key.virtual_key);
         EXPECT_EQ(0x3F, in.key.scan_code);
         EXPECT_EQ(2u, in.key.key_flags);
       }},
      {"key other flag", R"(<input type="key" flag="press" code="a"/>)", -1, nullptr},
      {"key hex code", R"(<input type="key" flag="down" code="0x41"/>)", 0,
       [](const OperationInput& in) {
         // A code that is a hex number is taken as the virtual key itself: 0x41 is the A key, and
         // its scan code 0x1E is looked up from it.
         EXPECT_EQ(0x41, in.key.virtual_key);
         EXPECT_EQ(0x1E, in.key.scan_code);
         EXPECT_EQ(0u, in.key.key_flags);
       }},
      {"syscommand close to parent", R"(<input type="message" flag="wm_syscommand" code="target = parent, wparam = sc_close"/>)", 0,
       [](const OperationInput& in) {
         // The code text is a comma-separated list of name and value pairs, and the spaces around
         // them do not matter. Names become Windows numbers, such as 61536 (0xF060) for sc_close,
         // and the lparam that is not given stays 0.
         EXPECT_EQ(3, in.kind);
         EXPECT_EQ(274u, in.message.message);
         EXPECT_EQ(1, in.message.target);
         EXPECT_EQ(61536u, in.message.wparam);
         EXPECT_EQ(0u, in.message.lparam);
       }},
      {"keyup return", R"(<input type="message" flag="wm_keyup" code="wparam=return,lparam=1"/>)", 0,
       [](const OperationInput& in) {
         // For key messages the lparam in the text is only the repeat count. The scan code goes
         // into bits 16 to 23, and a key-up also sets the top two bits, as Windows does for a
         // released key.
         EXPECT_EQ(257u, in.message.message);
         EXPECT_EQ(13u, in.message.wparam);
         EXPECT_EQ(1u, in.message.lparam & 0xFFFFu);
         EXPECT_EQ(0x1Cu, (in.message.lparam >> 16) & 0xFFu);
         EXPECT_EQ(0u, in.message.lparam & (1u << 24));
         EXPECT_EQ(0xC0000000u, in.message.lparam & 0xC0000000u);
       }},
      {"keydown delete is extended", R"(<input type="message" flag="wm_keydown" code="wparam=delete,lparam=2"/>)", 0,
       [](const OperationInput& in) {
         EXPECT_EQ(46u, in.message.wparam);
         // Repeat count 2, scan code 0x53 shifted by 16 and the extended-key bit 24 add up to
         // 0x01530002. The top bits stay clear because this is a key-down.
         EXPECT_EQ(0x01530002u, in.message.lparam);
       }},
      {"mouse message", R"(<input type="message" flag="wm_mousewheel" code="wparam=-120,lparam=center,target=self"/>)", 0,
       [](const OperationInput& in) {
         // Mouse messages are stored differently: wparam holds the mouse flag 2048 for the wheel,
         // and the amount from the text moves to lparam. The word center given as lparam ends up
         // in position_kind.
         EXPECT_EQ(2048u, in.message.wparam);
         EXPECT_EQ(FloatBits(-120.0f), in.message.lparam);
         EXPECT_EQ(3, in.message.position_kind);
       }},
      {"message hex wparam", R"(<input type="message" flag="wm_size" code="wparam=0x10,lparam=010"/>)", 0,
       [](const OperationInput& in) {
         // Numbers follow the C prefixes, so 0x10 is 16 and 010 is octal 8.
         EXPECT_EQ(16u, in.message.wparam);
         EXPECT_EQ(8u, in.message.lparam);
       }},
      {"message unknown", R"(<input type="message" flag="wm_nothing" code="target=self"/>)", -1, nullptr},
      {"message item without equals", R"(<input type="message" flag="wm_close" code="target=self,wparam"/>)", -1, nullptr},
      {"message unknown key", R"(<input type="message" flag="wm_close" code="target=self,other=1"/>)", -1, nullptr},
      {"wheel -120", R"(<input type="mouse" flag="wheel" code="-120"/>)", 0,
       [](const OperationInput& in) {
         EXPECT_EQ(0, in.kind);
         // The wheel flag decides how the value is read: here it holds float bits, while for a
         // move it is a small direction number.
         EXPECT_EQ(2048u, in.mouse.flags);
         EXPECT_EQ(FloatBits(-120.0f), in.mouse.value);
       }},
      {"move up", R"(<input type="mouse" flag="move" code="up"/>)", 0,
       [](const OperationInput& in) { EXPECT_EQ(3u, in.mouse.value); }},
      {"leftdown first center", R"(<input type="mouse" flag="leftdown" code="first" extra="Center"/>)", 0,
       [](const OperationInput& in) {
         // Button, click word and position are looked up separately, and the extra attribute
         // matches although it is written with a capital.
         EXPECT_EQ(2u, in.mouse.flags);
         EXPECT_EQ(2u, in.mouse.value);
         EXPECT_EQ(3u, in.mouse.position_kind);
       }},
      {"mouse unknown flag", R"(<input type="mouse" flag="jump" code="x"/>)", 0,
       [](const OperationInput& in) {
         // Unlike an unknown key flag, an unknown mouse flag is no error: the element is accepted
         // with flags and value both 0.
         EXPECT_EQ(0u, in.mouse.flags);
         EXPECT_EQ(0u, in.mouse.value);
       }},
      {"mouse_acc bad code", R"(<input type="hardware" flag="mouse_acc" code="faster"/>)", -1, nullptr},
      {"mouse_acc restore", R"(<input type="hardware" flag="mouse_acc" code="restore"/>)", 0,
       [](const OperationInput& in) {
         EXPECT_EQ(4, in.hardware.action);
         EXPECT_EQ(1, in.hardware.value);
       }},
      {"unknown hardware flag is a delay", R"(<input type="hardware" flag="jump" code="250"/>)", 0,
       [](const OperationInput& in) {
         // The flag is not a known one, so action stays 0 and the code is read as a plain number.
         EXPECT_EQ(2, in.kind);
         EXPECT_EQ(0, in.hardware.action);
         EXPECT_EQ(250, in.hardware.value);
       }},
      {"touch keyboard hide", R"(<input type="hardware" flag="touch_keyboard" code="hide"/>)", 0,
       [](const OperationInput& in) { EXPECT_EQ(2, in.hardware.value); }},
      {"pos engine", R"(<input type="hardware" flag="mouse_pos_engine" code="abs_relative"/>)", 0,
       [](const OperationInput& in) { EXPECT_EQ(3, in.hardware.value); }},
      {"change_trans", R"(<input type="command" flag="change_trans" code="Office"/>)", 0,
       [](const OperationInput& in) {
         EXPECT_EQ(4, in.kind);
         // The name is stored in lower case, the same form Load uses for the keys of its
         // translators, so the two can be matched.
         EXPECT_STREQ("office", in.command.translator);
       }},
      {"command other flag", R"(<input type="command" flag="run" code="x"/>)", -1, nullptr},
      {"auto back mouse", R"(<input type="auto_back_mouse" flag="leftdown" code="first" flag2="move" code2="down" param_index="300" param_coefficient="7" delay_time="20" divide_line_tolerance="0.5"/>)", 0,
       [](const OperationInput& in) {
         // This kind holds two mouse actions, each with its own flag and code: leftdown and first
         // give 2 and 2, move and down give 1 and 7. The next case shows that leaving out
         // delay_time is refused.
         EXPECT_EQ(5, in.kind);
         EXPECT_EQ(2u, in.auto_back_mouse.flags);
         EXPECT_EQ(2u, in.auto_back_mouse.value);
         EXPECT_EQ(1u, in.auto_back_mouse.flags2);
         EXPECT_EQ(7u, in.auto_back_mouse.value2);
         // 300 is 0x12C, and its low byte 0x2C is 44.
         EXPECT_EQ(44, in.auto_back_mouse.param_index);  // 300 kept to 8 bits
         EXPECT_EQ(7, in.auto_back_mouse.param_coefficient);
         EXPECT_EQ(20, in.auto_back_mouse.delay_time);
         EXPECT_DOUBLE_EQ(0.5, in.auto_back_mouse.divide_line_tolerance);
       }},
      {"auto back mouse without delay", R"(<input type="auto_back_mouse" flag="move" code="up" param_index="1" param_coefficient="1"/>)", -1, nullptr},
      {"no code", R"(<input type="mouse" flag="move"/>)", -1, nullptr},
      {"unknown type", R"(<input type="pen" flag="move" code="up"/>)", -1, nullptr},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so values left by an earlier one cannot satisfy a check.
    OperationInput in;
    EXPECT_EQ(c.result, Parse(c.xml, in));
    if (c.check != nullptr) c.check(in);
  }
  OperationInput in;
  // Run outside the table because its entries are plain character pointers, which would not keep
  // these joined strings alive.
  EXPECT_EQ(-1, Parse(R"(<input type="command" flag="change_trans" code=")" + long_name + R"("/>)", in));
  EXPECT_EQ(0, Parse(R"(<input type="command" flag="change_trans" code=")" + fits_name + R"("/>)", in));
  EXPECT_EQ(fits_name, std::string(in.command.translator));
}

// Pins entries that settings files rely on, including names with unusual spelling, which have to
// stay exactly as they are here.
TEST(TranslatorConfigTest, NameTables) {
  EXPECT_EQ(91u, KeyCodeOfName("win"));
  EXPECT_EQ(18u, KeyCodeOfName("alt"));
  EXPECT_EQ(22u, KeyCodeOfName("hangeul"));
  EXPECT_EQ(26u, KeyCodeOfName("kanji"));
  EXPECT_EQ(109u, KeyCodeOfName("substract"));
  EXPECT_EQ(135u, KeyCodeOfName("f24"));
  EXPECT_EQ(179u, KeyCodeOfName("mediapalypause"));
  EXPECT_EQ(223u, KeyCodeOfName("oem8"));
  // An unknown key name gives 0, which callers have to treat as no key.
  EXPECT_EQ(0u, KeyCodeOfName("nokey"));
  // Page up and delete count as extended, print screen does not. This is what sets bit 24 in the
  // key message of the table above.
  EXPECT_TRUE(IsExtendedKey(33));
  EXPECT_TRUE(IsExtendedKey(46));
  EXPECT_FALSE(IsExtendedKey(44));
  EXPECT_EQ(-1, InputKindOfName("Mouse"));  // callers lower-case first
  EXPECT_EQ(1, TupleOperationOfName("assign"));
  // The comparison is exact, so the upper-case word counts as unknown and gives 0.
  EXPECT_EQ(0, TupleOperationOfName("ASSIGN"));
  EXPECT_EQ(792u, MessageOfName("wm_printclient"));
  // The second argument is the message number, here 72 for WM_POWER. The Windows value of PWR_FAIL
  // is -1, which becomes 0xFFFFFFFF as an unsigned number.
  EXPECT_EQ(0xFFFFFFFFu, ParseMessageWParam("pwr_fail", 72));
  // An unknown word gives 0 rather than a failure, so it cannot be told from a real zero.
  EXPECT_EQ(0u, ParseMessageWParam("nonsense", 5));
}

class TranslatorLoadTest : public ::testing::Test {
 protected:
  // Loading the settings below changes the default mouse position for the whole process, so every
  // test of this fixture ends by setting it to 3.
  void TearDown() override { SetDefaultMousePosition(3); }
  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = folder_ / name;
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode keeps the line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  testutil::TestFolder folder_;
};

// Mixes valid and faulty entries on purpose: two translators whose names differ only in case, an
// input with an unknown flag, a tuple with an upper-case operation and an app without a name. The
// load is still expected to succeed.
constexpr const char* kSettings = R"(<kvsvrset>
  <server input_interval="5" key_send_interval="7" default_mouse_position="last" socket_port="9000"
          socket_host="0.0.0.0" socket_remote_commands="TRUE" rawdata_move_tolerance="2.5"
          process_priority="High" enable_mouse_key_simulation="false" enable_global_gesture="yes">
    <translator name="Office" move_tolerance="3" mouse_pos_engine="Relative" input_engine="directinput">
      <gesture name="singlepoint"><operation name="click"><input type="mouse" flag="leftdown" code="first"/></operation></gesture>
    </translator>
    <translator name="office" input_engine="input">
      <gesture name="singlepoint"><operation name="click"><input type="key" flag="down" code="a"/></operation></gesture>
      <gesture name="twopoint"><operation name="click"><input type="key" flag="sideways" code="a"/></operation></gesture>
      <gesture name="singlepoint"><operation name="click"/></gesture>
    </translator>
    <translator_manager>
      <translator name="Browser"/>
      <tuple operation="assign" left="Default" right="no_action"/>
      <tuple operation="ASSIGN" left="x"/>
    </translator_manager>
    <restore_hidden_mouse use="true" restore_only_on_apps="false"><app name="Paint.EXE"/><app/></restore_hidden_mouse>
    <apptrans appname="WinWord.exe" transname="Office" appdescription="Word" appversion="1"/>
    <apptrans appname="other.exe" transname="browser"/>
  </server>
</kvsvrset>)";

TEST_F(TranslatorLoadTest, LoadsTheSettingsFile) {
  TranslatorConfig config;
  ASSERT_EQ(0, config.Load(Write("kvsvrset.xml", kSettings)));
  EXPECT_EQ(5, config.input_interval);
  EXPECT_EQ(7, config.key_send_interval);
  EXPECT_EQ(4, DefaultMousePosition());
  EXPECT_EQ(9000, config.socket_port);
  EXPECT_EQ("0.0.0.0", config.socket_host);
  EXPECT_TRUE(config.socket_remote_commands);
  EXPECT_DOUBLE_EQ(2.5, config.rawdata_move_tolerance);
  // The word High matches in any case and gives 128, the Windows high priority class.
  EXPECT_EQ(128, config.process_priority);
  EXPECT_EQ(0, config.enable_mouse_key_simulation);
  // The text is neither true nor false, so the setting holds -1, distinct from the 0 that false
  // gives above.
  EXPECT_EQ(-1, config.enable_global_gesture);

  // Office and office share one lower-case key, and Browser from the translator_manager element
  // goes into the same map.
  ASSERT_EQ(2u, config.translators.size());
  const TranslatorEntry& office = config.translators.at("office");
  // The second definition replaces the first; its bad gesture ends its list.
  EXPECT_DOUBLE_EQ(-1.0, office.move_tolerance);
  // The first definition asked for Relative and a tolerance of 3. Finding 0 and -1 here shows that
  // nothing of it is merged into the second.
  EXPECT_EQ(0, office.mouse_pos_engine);
  EXPECT_EQ(1, office.input_engine);
  // The unknown flag in the twopoint gesture stops the list there, so the valid singlepoint after
  // it is not added either.
  ASSERT_EQ(1u, office.gestures.size());
  ASSERT_EQ(1u, office.gestures[0].operations.size());
  ASSERT_EQ(1u, office.gestures[0].operations[0].inputs.size());
  EXPECT_EQ(OperationInput::kKey, office.gestures[0].operations[0].inputs[0].kind);
  EXPECT_EQ(1u, config.translators.count("browser"));

  ASSERT_EQ(2u, config.tuples.size());
  EXPECT_EQ(1, config.tuples[0].operation);
  EXPECT_EQ("Default", config.tuples[0].left);  // as written
  EXPECT_EQ("no_action", config.tuples[0].right);
  EXPECT_EQ(0, config.tuples[1].operation);
  // The operation was not recognised, so the left text x is not taken over. The entry itself still
  // counts as one of the two.
  EXPECT_EQ("", config.tuples[1].left);

  EXPECT_TRUE(config.restore_hidden_mouse.use);
  // Names are stored in lower case, and the app element without a name adds nothing to the set.
  EXPECT_EQ(std::set<std::string>{"paint.exe"}, config.restore_hidden_mouse.applications);
  ASSERT_EQ(2u, config.applications.size());
  EXPECT_EQ("winword.exe", config.applications[0].app_name);
  EXPECT_EQ("Word", config.applications[0].description);
  EXPECT_EQ("1", config.applications[0].version);
  // Lower case again, which lets it find the translator stored as office, while the description
  // keeps its capital.
  EXPECT_EQ("office", config.applications[0].translator_name);
}

// The context is the pointer given at registration, so each notice raises the test's own counter.
void CountNotice(const NotifyMessage&, void* context) { ++*static_cast<int*>(context); }

TEST_F(TranslatorLoadTest, Failures) {
  int notices = 0;
  // The centre keeps a pointer to a local variable, so the same pair has to be unregistered before
  // this test returns.
  NotificationCenter::Instance().Register(&CountNotice, &notices);
  {
    TranslatorConfig config;
    EXPECT_EQ(0, config.Load(folder_ / "missing.jyx"));  // reads empty: loaded, nothing in it
    EXPECT_TRUE(config.translators.empty());
    EXPECT_EQ(0, notices);
  }
  struct Case {
    const char* text;
    int32_t result;
    int notices;
  };
  // A notice is expected when the text does not parse or has no server element under its root. An
  // apptrans without a transname fails quietly: -1 and no notice. The root's name does not matter,
  // as the last case loads with a root called a.
  const std::vector<Case> cases = {
      {"<kvsvrset><other/></kvsvrset>", -1, 1},
      {"not xml <", -1, 1},
      {"<a><server><apptrans appname='a.exe' transname='t'/><apptrans appname='b.exe'/></server></a>", -1, 0},
      {"<a><server/></a>", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Reset for each case because the registered counter is shared by all of them.
    notices = 0;
    TranslatorConfig config;
    EXPECT_EQ(c.result, config.Load(Write("service.jyx", c.text)));
    EXPECT_EQ(c.notices, notices);
  }
  // Loads the third text again into a config that outlives the loop, because a failed load does
  // not roll back what it has already read.
  TranslatorConfig partial;
  EXPECT_EQ(-1, partial.Load(Write("service.jyx", cases[2].text)));
  EXPECT_EQ(1u, partial.applications.size());  // the entries before the bad one stay
  NotificationCenter::Instance().Unregister(&CountNotice, &notices);
}

}  // namespace
}  // namespace gestures_translator_config_test
}  // namespace JY_KV_Service
