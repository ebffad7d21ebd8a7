/*
 * Turns a translator configuration file into the fields of TranslatorConfig and the numeric inputs
 * that gestures send. Load decodes the file, parses it as XML and walks the server element: plain
 * settings first, then translators, tuples, the hidden-mouse options and the application list.
 * ReadTranslators hands ParseOperation to each gesture list as the callback that reads an input
 * element, and ParseOperation picks a reader by the input's type. Those readers rest on name
 * tables that hold lower-case keys, so attribute text is lower-cased before the lookup. The tables
 * are built once and then just read; the default mouse position is the one changeable value shared
 * by the whole process.
 */
#include "gestures/config/TranslatorConfig.h"

#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cfloat>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "foundation/ErrorLogImpl.h"
#include "foundation/NotificationCenter.h"
#include "foundation/ScrambledFileReader.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/ErrorLine.h"
#include "platform/XmlDocumentLoad.h"

namespace JY_KV_Service {

namespace {

using NameTable = std::unordered_map<std::string, uint32_t>;

// Process-wide rather than part of a configuration, so the latest Load that finds the attribute
// sets it for everyone. The start value 3 is "center" in PositionKindOfName. Relaxed ordering is
// enough because no other data is published through this number.
std::atomic<int32_t> g_default_mouse_position{3};

// Taken from the array itself so that the length check in ParseOperation follows when the field is
// resized. The terminating NUL counts, so the longest name that fits has 261 characters.
constexpr size_t kCommandNameCapacity = sizeof(OperationInput::Command::translator);  // 262

// An unknown name and a name that maps to 0 look the same with the default `otherwise`. Callers
// that must tell them apart, such as InputKindOfName and KeyCodeOfName, search their table
// themselves.
uint32_t Lookup(const NameTable& table, const std::string& name, uint32_t otherwise = 0) {
  const auto it = table.find(name);
  return it == table.end() ? otherwise : it->second;
}

// Virtual-key codes by name. The table is a function-local static, so it is built on the first
// call, and the language makes that first call thread-safe.
const NameTable& KeyNames() {
  static const NameTable table = [] {
    NameTable t;
    // Gives the names consecutive codes from `first`, so a name's place in its list is its code:
    // put(12, {"clear", "return"}) stores 12 and 13. A name added or removed in the middle shifts
    // all that follow it in that list. As emplace keeps an existing entry, the first code given to
    // a name wins.
    auto put = [&t](uint32_t first, std::initializer_list<const char*> names) {
      uint32_t code = first;
      for (const char* n : names) t.emplace(n, code++);
    };
    put(1, {"lbutton", "rbutton", "cancel", "mbutton", "xbutton1", "xbutton2"});
    put(8, {"back", "tab"});
    put(12, {"clear", "return"});
    // "escape" stands eleven places after "shift" and so gets 16 + 11 = 27. The names between them
    // must all stay for the later codes to hold.
    put(16, {"shift", "control", "menu", "pause", "capital", "kana", "hangeul", "junja", "final", "hanja",
             "kanji", "escape", "convert", "nonconvert", "accept", "modechange"});
    put(32, {"space", "prior", "next", "end", "home", "left", "up", "right", "down", "select", "print",
             "execute", "snapshot", "insert", "delete", "help"});
    for (uint32_t i = 0; i < 10; ++i) t.emplace(std::string(1, static_cast<char>('0' + i)), 48 + i);
    // The names are lower case while the codes are those of the capital letters: "a" is 65 and "z"
    // is 90.
    for (uint32_t i = 0; i < 26; ++i) t.emplace(std::string(1, static_cast<char>('a' + i)), 65 + i);
    put(91, {"lwin", "rwin", "apps"});
    put(95, {"sleep"});
    for (uint32_t i = 0; i < 10; ++i) t.emplace(std::string("num").append(std::to_string(i)), 96 + i);
    put(106, {"multiply", "add", "separator", "substract", "decimal", "divide"});
    for (uint32_t i = 0; i < 24; ++i) t.emplace(std::string("f").append(std::to_string(i + 1)), 112 + i);
    put(144, {"numlock", "scroll", "oemnecequal", "oemfjmasshou", "oemfjtouroku", "oemfjloya", "oemfjroya"});
    put(160, {"lshift", "rshift", "lcontrol", "rcontrol", "lmenu", "rmenu", "browserback", "browserforward",
              "browserrefresh", "browserstop", "browsersearch", "browserfavorites", "browserhome", "volumemute",
              "volumedown", "volumeup", "medianexttrack", "mediaprevtrack", "mediastop", "mediapalypause",
              "launchmail", "launchmediaselect", "launchapp1", "launchapp2"});
    put(186, {"oem1", "oemplus", "oemcomma", "oemminus", "oemperiod", "oem2", "oem3"});
    put(219, {"oem4", "oem5", "oem6", "oem7", "oem8"});
    // Second names for keys listed above: "alt" is the same key as "menu" (18), and the three
    // window names are the same as "lwin" (91).
    t.emplace("alt", 18);
    t.emplace("window", 91);
    t.emplace("windows", 91);
    t.emplace("win", 91);
    return t;
  }();
  return table;
}

// Each name stands for a single flag bit; a text that combines several names is not in the table
// and reads as 0.
const NameTable& MouseFlagNames() {
  static const NameTable table = {
      {"", 0},          {"move", 1},         {"leftdown", 2},    {"leftup", 4},    {"rightdown", 8},
      {"rightup", 16},  {"middledown", 32},  {"middleup", 64},   {"xdown", 128},   {"xup", 256},
      {"wheel", 2048},  {"vritualdesk", 16384}, {"absolute", 32768}};
  return table;
}

// Win32 mouse messages to the flag bits of MouseFlagNames, for instance 513 (left button down) to
// 2, "leftdown". The double-click messages 515, 518, 521 and 525 have no flag of their own and map
// to 0.
const std::unordered_map<uint32_t, uint32_t>& MouseMessages() {
  static const std::unordered_map<uint32_t, uint32_t> table = {
      {512, 1},   {513, 2}, {514, 4}, {515, 0},   {516, 8},   {517, 16}, {518, 0},
      {519, 32},  {520, 64}, {521, 0}, {522, 2048}, {523, 128}, {524, 256}, {525, 0}};
  return table;
}

// The Win32 message numbers. No entry may have the value 0, since ParseMessageInput takes 0 as
// "unknown name" and refuses the input.
const NameTable& MessageNames() {
  static const NameTable table = {
      {"wm_size", 5},           {"wm_activate", 6},         {"wm_enable", 10},
      {"wm_paint", 15},         {"wm_close", 16},           {"wm_quit", 18},
      {"wm_showwindow", 24},    {"wm_cancelmode", 31},      {"wm_power", 72},
      {"wm_keydown", 256},      {"wm_keyup", 257},          {"wm_syscommand", 274},
      {"wm_hscroll", 276},      {"wm_vscroll", 277},        {"wm_mousemove", 512},
      {"wm_lbuttondown", 513},  {"wm_lbuttonup", 514},      {"wm_lbuttondblclk", 515},
      {"wm_rbuttondown", 516},  {"wm_rbuttonup", 517},      {"wm_rbuttondblclk", 518},
      {"wm_mbuttondown", 519},  {"wm_mbuttonup", 520},      {"wm_mbuttondblclk", 521},
      {"wm_mousewheel", 522},   {"wm_xbuttondown", 523},    {"wm_xbuttonup", 524},
      {"wm_xbuttondblclk", 525}, {"wm_printclient", 792}};
  return table;
}

// wParam names: the system command, size, power, scroll bar and activation values.
const NameTable& WParamNames() {
  static const NameTable table = {
      {"null", 0},
      {"true", 1},
      {"false", 0},
      {"sc_size", 0xF000},
      {"sc_move", 0xF010},
      {"sc_minimize", 0xF020},
      {"sc_maximize", 0xF030},
      {"sc_nextwindow", 0xF040},
      {"sc_prevwindow", 0xF050},
      {"sc_close", 0xF060},
      {"sc_vscroll", 0xF070},
      {"sc_hscroll", 0xF080},
      {"sc_mousemenu", 0xF090},
      {"sc_keymenu", 0xF100},
      {"sc_restore", 0xF120},
      {"sc_tasklist", 0xF130},
      {"sc_screensave", 0xF140},
      {"sc_hotkey", 0xF150},
      {"sc_default", 0xF160},
      {"sc_monitorpower", 0xF170},
      {"sc_contexthelp", 0xF180},
      {"size_restored", 0},
      {"size_minimized", 1},
      {"size_maximized", 2},
      {"size_maxshow", 3},
      {"size_maxhide", 4},
      {"pwr_ok", 1},
      {"pwr_fail", 0xFFFFFFFFu},  // -1
      {"pwr_suspendrequest", 1},
      {"pwr_suspendresume", 2},
      {"pwr_criticalresume", 3},
      {"sb_lineup", 0},
      {"sb_lineleft", 0},
      {"sb_linedown", 1},
      {"sb_lineright", 1},
      {"sb_pageup", 2},
      {"sb_pageleft", 2},
      {"sb_pagedown", 3},
      {"sb_pageright", 3},
      {"sb_thumbposition", 4},
      {"sb_thumbtrack", 5},
      {"sb_top", 6},
      {"sb_left", 6},
      {"sb_bottom", 7},
      {"sb_right", 7},
      {"sb_endscroll", 8},
      {"wa_inactive", 0},
      {"wa_active", 1},
      {"wa_clickactive", 2}};
  return table;
}

// Set-1 scan codes of the virtual keys (US layout), as the system's virtual-key to
// scan-code mapping gives them; extended keys carry their base code.
const std::unordered_map<uint32_t, uint16_t>& ScanCodes() {
  static const std::unordered_map<uint32_t, uint16_t> table = [] {
    std::unordered_map<uint32_t, uint16_t> t = {
        {8, 0x0E},    {9, 0x0F},    {12, 0x4C},   {13, 0x1C},   {16, 0x2A},   {17, 0x1D},   {18, 0x38},
        {19, 0x45},   {20, 0x3A},   {27, 0x01},   {32, 0x39},   {33, 0x49},   {34, 0x51},   {35, 0x4F},
        {36, 0x47},   {37, 0x4B},   {38, 0x48},   {39, 0x4D},   {40, 0x50},   {44, 0x54},   {45, 0x52},
        {46, 0x53},   {91, 0x5B},   {92, 0x5C},   {93, 0x5D},   {95, 0x5F},   {96, 0x52},   {97, 0x4F},
        {98, 0x50},   {99, 0x51},   {100, 0x4B},  {101, 0x4C},  {102, 0x4D},  {103, 0x47},  {104, 0x48},
        {105, 0x49},  {106, 0x37},  {107, 0x4E},  {109, 0x4A},  {110, 0x53},  {111, 0x35},  {122, 0x57},
        {123, 0x58},  {135, 0x76},  {144, 0x45},  {145, 0x46},  {160, 0x2A},  {161, 0x36},  {162, 0x1D},
        {163, 0x1D},  {164, 0x38},  {165, 0x38},  {186, 0x27},  {187, 0x0D},  {188, 0x33},  {189, 0x0C},
        {190, 0x34},  {191, 0x35},  {192, 0x29},  {219, 0x1A},  {220, 0x2B},  {221, 0x1B},  {222, 0x28}};
    // Indexed by the digit itself, so "0" comes first although its scan code, 0x0B, follows that
    // of "9" on the keyboard.
    const uint16_t digits[10] = {0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A};
    for (uint32_t i = 0; i < 10; ++i) t.emplace(48 + i, digits[i]);
    const uint16_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
                                  0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    for (uint32_t i = 0; i < 26; ++i) t.emplace(65 + i, letters[i]);
    // Two unbroken runs: f1 (112) gets 0x3B up to f10 (121) with 0x44, and f13 (124) gets 0x64 up
    // to f23 (134) with 0x6E. The keys f11, f12 and f24 lie outside these runs and are listed
    // singly above as 122, 123 and 135.
    for (uint32_t i = 0; i < 10; ++i) t.emplace(112 + i, static_cast<uint16_t>(0x3B + i));  // f1-f10
    for (uint32_t i = 0; i < 11; ++i) t.emplace(124 + i, static_cast<uint16_t>(0x64 + i));  // f13-f23
    return t;
  }();
  return table;
}

// The C library's integer reading in its automatic base (0x hexadecimal, leading 0
// octal), kept to 32 bits; 0 when the text is no number.
uint32_t ReadAutoBase(const std::string& text) {
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 0);
  return static_cast<uint32_t>(value);
}

// A missing attribute and an empty one both come back as an empty string. Callers for which the
// difference matters test Attribute first.
std::string LowerAttribute(const TiXmlElement& element, const char* name) {
  const char* text = element.Attribute(name);
  return text == nullptr ? std::string() : ToLowerAscii(text);
}

// "true" 1, "false" 0, any other text leaves `field`.
void ReadBoolInt(const TiXmlElement& element, const char* name, int32_t& field) {
  bool value = false;
  if (ReadBoolAttribute(&element, name, value)) field = value ? 1 : 0;
}

}  // namespace

int32_t DefaultMousePosition() { return g_default_mouse_position.load(std::memory_order_relaxed); }
void SetDefaultMousePosition(int32_t position) {
  g_default_mouse_position.store(position, std::memory_order_relaxed);
}

// Builds three of the tables before any input is read, so their cost does not fall on the first
// lookup. The other tables are built at first use; calling this again does nothing more.
void BuildInputNameTables() {
  (void)KeyNames();
  (void)MouseFlagNames();
  (void)MouseMessages();
}

// Unknown names give -1 because 0 is a real kind, the mouse. The numbers must stay equal to the
// OperationInput kinds that ParseOperation switches on.
int32_t InputKindOfName(const std::string& name) {
  static const NameTable table = {{"mouse", 0},   {"key", 1},     {"hardware", 2},
                                  {"message", 3}, {"command", 4}, {"auto_back_mouse", 5}};
  const auto it = table.find(name);
  return it == table.end() ? -1 : static_cast<int32_t>(it->second);
}

int32_t TupleOperationOfName(const std::string& name) { return name == "assign" ? 1 : 0; }

uint32_t MouseFlagsOfName(const std::string& name) { return Lookup(MouseFlagNames(), name); }

int32_t MouseDirectionOfName(const std::string& name) {
  static const NameTable table = {{"", 0}, {"right", 1}, {"up", 3}, {"left", 5}, {"down", 7}, {"needlocated", 9}};
  return static_cast<int32_t>(Lookup(table, name));
}

// The meaning of `code` depends on the flag, and the wheel bit is tested first. A wheel amount is
// returned as the bit pattern of a float, so "1.5" gives 0x3FC00000 and the user of the value must
// copy the bits back, not convert the number. With the move bit `code` is a direction, "left"
// giving 5; with other flags it is one of the three choices below, or 0.
uint32_t ParseMouseValue(uint32_t flags, const std::string& code) {
  if ((flags & 2048u) != 0) {
    double real = ParseConfigDouble(code.c_str());
    // Converting a double beyond the float range is undefined behaviour, so the amount is limited
    // to that range first.
    real = std::clamp(real, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX));
    const float value = static_cast<float>(real);
    // Negative zero compares equal to 0 as well and would otherwise come out as 0x80000000, which
    // a test for 0 would miss.
    if (value == 0.0f) return 0;
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
  }
  if ((flags & 1u) != 0) return static_cast<uint32_t>(MouseDirectionOfName(code));
  static const NameTable choices = {{"needlocated", 1}, {"first", 2}, {"second", 3}};
  return Lookup(choices, code);
}

void ParseMouseFlagAndValue(const std::string& flag, const std::string& code, uint32_t& flags,
                            uint32_t& value) {
  // The flags must be known before the value, because they decide how `code` is read.
  flags = MouseFlagsOfName(flag);
  value = ParseMouseValue(flags, code);
}

int32_t PositionKindOfName(const std::string& name) {
  static const NameTable table = {{"top", 1}, {"first", 2}, {"center", 3}, {"last", 4}};
  return static_cast<int32_t>(Lookup(table, name));
}

// Names go first, so "0" is the digit key 48. Otherwise the text must be hexadecimal with its
// prefix: "0x41" gives 65, the same key as "a", while a decimal text such as "65" gives 0.
uint32_t KeyCodeOfName(const std::string& name) {
  const NameTable& keys = KeyNames();
  const auto it = keys.find(name);
  if (it != keys.end()) return it->second;
  if (name.size() > 2 && name[0] == '0' && (name[1] == 'x' || name[1] == 'X')) {
    return static_cast<uint32_t>(std::strtoull(name.c_str() + 2, nullptr, 16));
  }
  return 0;
}

// The keys from "prior" to "down", "insert" and "delete". They share scan codes with the number
// pad, for instance 0x4B for both "left" (37) and "num4" (100), and the extended bit tells the two
// apart.
bool IsExtendedKey(uint32_t virtual_key) {
  return (virtual_key >= 33 && virtual_key <= 40) || virtual_key == 45 || virtual_key == 46;
}

uint16_t ScanCodeOfKey(uint32_t virtual_key) {
  const auto& table = ScanCodes();
  const auto it = table.find(virtual_key);
  return it == table.end() ? 0 : it->second;
}

int32_t MousePosEngineOfName(const std::string& name) {
  static const NameTable table = {{"unknown", 0}, {"absolute", 1}, {"relative", 2}, {"abs_relative", 3}};
  return static_cast<int32_t>(Lookup(table, name));
}

int32_t InputEngineOfName(const std::string& name) {
  static const NameTable table = {{"unknown", 0}, {"input", 1}, {"directinput", 2}};
  return static_cast<int32_t>(Lookup(table, name));
}

int32_t HardwareActionOfName(const std::string& name) {
  static const NameTable table = {
      {"delay", 0}, {"touch_keyboard", 1}, {"mouse_cursor", 2}, {"mouse_pos_engine", 3}, {"mouse_acc", 4}};
  return static_cast<int32_t>(Lookup(table, name));
}

uint32_t MessageOfName(const std::string& name) { return Lookup(MessageNames(), name); }

int32_t MessageTargetOfName(const std::string& name) {
  static const NameTable table = {{"self", 0}, {"parent", 1}, {"grand", 2}, {"null", 3}, {"broadcast", 4}};
  return static_cast<int32_t>(Lookup(table, name));
}

// Gives 0 for a message outside the table as well as for the double clicks.
uint32_t MouseFlagsOfMessage(uint32_t message) {
  const auto& table = MouseMessages();
  const auto it = table.find(message);
  return it == table.end() ? 0 : it->second;
}

// Splits text such as "target=parent, wparam=a" into target "parent" and wparam "a". False for an
// item without "=", which includes empty text and a comma at the end, and for a key other than the
// four. Items read before the failure stay in the map, so the caller should not use it then. A
// repeated key keeps its last value, and just the first "=" of an item separates, so a value may
// contain others.
bool SplitMessageArguments(const std::string& code, std::map<std::string, std::string>& items) {
  std::string text;
  text.reserve(code.size());
  // Blanks are dropped everywhere, not just around the separators, so no value can contain a
  // space.
  for (char c : code) {
    if (c != ' ' && c != '\t') text.push_back(c);
  }
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    const size_t equals = item.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = item.substr(0, equals);
    if (key != "target" && key != "wparam" && key != "lparam" && key != "extra") return false;
    items[key] = item.substr(equals + 1);
    if (comma == std::string::npos) return true;
    start = comma + 1;
  }
}

// For key down (256) and key up (257) the text names a key and is cut to 16 bits. For other
// messages a known name comes first, "sc_close" giving 0xF060, and then a number.
uint32_t ParseMessageWParam(const std::string& text, uint32_t message) {
  if (message == 256 || message == 257) return KeyCodeOfName(text) & 0xFFFFu;
  const NameTable& names = WParamNames();
  const auto it = names.find(text);
  if (it != names.end()) return it->second;
  return ReadAutoBase(text);
}

// For the key messages this builds the lParam Windows defines: repeat count in bits 0-15, scan
// code in 16-23, the extended flag in bit 24, and for key up the previous-state and transition
// bits 30 and 31. With text "1" and the key "left" (37, scan code 0x4B), key down gives 0x014B0001
// and key up 0xC14B0001. Other messages take the number as it is.
uint32_t ParseMessageLParam(const std::string& text, uint32_t message, uint32_t wparam) {
  const uint32_t number = ReadAutoBase(text);
  if (message != 256 && message != 257) return number;
  const uint32_t key = wparam & 0xFFFFu;
  uint32_t lparam = number & 0xFFFFu;
  lparam |= static_cast<uint32_t>(ScanCodeOfKey(key) & 0xFFu) << 16;
  if (IsExtendedKey(key)) lparam |= 1u << 24;
  if (message == 257) lparam |= (1u << 30) | (1u << 31);
  return lparam;
}

// Nothing is written to `out.message` until both the message name and the arguments have been
// accepted.
bool ParseMessageInput(const std::string& flag, const std::string& code, OperationInput& out) {
  const uint32_t message = MessageOfName(flag);
  if (message == 0) return false;
  std::map<std::string, std::string> items;
  if (!SplitMessageArguments(code, items)) return false;
  OperationInput::Message& m = out.message;
  m.message = message;
  // Indexing the map with an absent key yields an empty string, so an argument left out reads like
  // an empty one: target "self" (0), a number 0.
  m.target = MessageTargetOfName(items["target"]);
  // For mouse messages the fields change their roles: wparam holds the mouse flag, lparam the
  // value read from the "wparam" text, and "lparam" names a position. So "wm_mousewheel" with
  // "wparam=1,lparam=center" gives wparam 2048, lparam 0x3F800000 (1.0 as float bits) and position
  // kind 3.
  if (message >= 512 && message <= 525) {
    m.wparam = MouseFlagsOfMessage(message);
    m.lparam = ParseMouseValue(m.wparam, items["wparam"]);
    m.position_kind = PositionKindOfName(items["lparam"]);
  } else {
    m.wparam = ParseMessageWParam(items["wparam"], message);
    // Needs m.wparam from the line before, since the scan code is that of the key stored there.
    m.lparam = ParseMessageLParam(items["lparam"], message, m.wparam);
    m.position_kind = 0;
  }
  return true;
}

// Returns 0 when the input was read and -1 when it must be refused. The attributes type, flag and
// code have to be present, though they may be empty; extra is optional. Because the kind and some
// fields are stored before the last checks, `out` may be half filled after -1 and must not be
// used.
int32_t TranslatorConfig::ParseOperation(const TiXmlElement& input, OperationInput& out) {
  if (input.Attribute("type") == nullptr || input.Attribute("flag") == nullptr ||
      input.Attribute("code") == nullptr) {
    return -1;
  }
  const std::string type = LowerAttribute(input, "type");
  const std::string flag = LowerAttribute(input, "flag");
  const std::string code = LowerAttribute(input, "code");
  const std::string extra = LowerAttribute(input, "extra");
  const int32_t kind = InputKindOfName(type);
  if (kind < 0) return -1;
  out.kind = kind;
  switch (kind) {
    case OperationInput::kMouse:
      ParseMouseFlagAndValue(flag, code, out.mouse.flags, out.mouse.value);
      out.mouse.position_kind = static_cast<uint32_t>(PositionKindOfName(extra));
      return 0;
    case OperationInput::kKey: {
      const uint32_t key = KeyCodeOfName(code);
      out.key.virtual_key = static_cast<uint16_t>(key);
      // Looked up with the same low 16 bits that virtual_key keeps, so key and scan code belong
      // together.
      out.key.scan_code = ScanCodeOfKey(key & 0xFFFFu);
      if (flag == "down") {
        out.key.key_flags = 0;
      } else if (flag == "up") {
        // The key-up flag of the Win32 keyboard input structure; 0 means key down.
        out.key.key_flags = 2;
      } else {
        return -1;
      }
      return 0;
    }
    case OperationInput::kHardware: {
      const int32_t action = HardwareActionOfName(flag);
      // A flag that is not in the table gives action 0, the same as "delay", and its code is then
      // read as a number by the default branch.
      out.hardware.action = action;
      static const NameTable show_hide = {{"show", 1}, {"hide", 2}};
      switch (action) {
        case 1:
        case 2:
          out.hardware.value = static_cast<int16_t>(Lookup(show_hide, code));
          break;
        case 3:
          out.hardware.value = static_cast<int16_t>(MousePosEngineOfName(code));
          break;
        case 4:
          if (code == "stop") {
            out.hardware.value = 0;
          } else if (code == "restore") {
            out.hardware.value = 1;
          } else {
            return -1;
          }
          break;
        default:
          out.hardware.value = static_cast<int16_t>(ParseConfigInt(code.c_str()));
          break;
      }
      return 0;
    }
    case OperationInput::kMessage:
      return ParseMessageInput(flag, code, out) ? 0 : -1;
    case OperationInput::kCommand:
      if (flag != "change_trans") return -1;
      // The name must fit with its NUL; a longer one would name another translator.
      if (code.size() >= kCommandNameCapacity) return -1;
      std::memcpy(out.command.translator, code.c_str(), code.size() + 1);
      return 0;
    case OperationInput::kAutoBackMouse: {
      OperationInput::AutoBackMouse& a = out.auto_back_mouse;
      ParseMouseFlagAndValue(flag, code, a.flags, a.value);
      const char* index = input.Attribute("param_index");
      const char* coefficient = input.Attribute("param_coefficient");
      const char* delay = input.Attribute("delay_time");
      if (index == nullptr || coefficient == nullptr || delay == nullptr) return -1;
      // The second flag and value are taken as a pair; with one of the two attributes missing both
      // fields stay as they were.
      if (input.Attribute("flag2") != nullptr && input.Attribute("code2") != nullptr) {
        ParseMouseFlagAndValue(LowerAttribute(input, "flag2"), LowerAttribute(input, "code2"), a.flags2, a.value2);
      }
      if (const char* tolerance = input.Attribute("divide_line_tolerance")) {
        a.divide_line_tolerance = ParseConfigDouble(tolerance);
      }
      a.param_index = static_cast<uint8_t>(ParseConfigInt(index));
      a.param_coefficient = static_cast<uint16_t>(ParseConfigInt(coefficient));
      a.delay_time = static_cast<uint16_t>(ParseConfigInt(delay));
      return 0;
    }
    default:
      return -1;
  }
}

// Adds the translator children of `element` to the map. An entry replaces an earlier one of the
// same lower-cased name, and as Load reads the server element before translator_manager, the
// manager's entry wins.
void TranslatorConfig::ReadTranslators(const TiXmlElement& element) {
  for (const TiXmlElement* t = element.FirstChildElement("translator"); t != nullptr;
       t = t->NextSiblingElement("translator")) {
    TranslatorEntry entry;
    if (t->Attribute("name") != nullptr) {
      entry.name = LowerAttribute(*t, "name");
      ReadDoubleAttribute(t, "move_tolerance", entry.move_tolerance);
      // Tested first because a missing attribute must leave the entry's default, whereas an
      // unknown name that is present gives 0, "unknown".
      if (t->Attribute("mouse_pos_engine") != nullptr) {
        entry.mouse_pos_engine = MousePosEngineOfName(LowerAttribute(*t, "mouse_pos_engine"));
      }
      if (t->Attribute("input_engine") != nullptr) {
        entry.input_engine = InputEngineOfName(LowerAttribute(*t, "input_engine"));
      }
      for (const TiXmlElement* g = t->FirstChildElement("gesture"); g != nullptr;
           g = g->NextSiblingElement("gesture")) {
        GestureOperationList list;
        // The first gesture that cannot be read ends the list. The gestures before it are kept and
        // the translator is still stored.
        if (list.ReadXml(*g, &TranslatorConfig::ParseOperation) != 0) break;
        entry.gestures.push_back(std::move(list));
      }
    }
    // std::move is just a cast here: the map finds its slot by entry.name before the assignment
    // moves the contents out.
    translators[entry.name] = std::move(entry);
  }
}

// Appends the applications in document order. An entry without appname or transname ends the
// reading with -1, and the entries before it stay in the list. Both names are lower-cased for
// matching, while description and version keep their letter case.
int32_t TranslatorConfig::ReadApplications(const TiXmlElement& server) {
  for (const TiXmlElement* a = server.FirstChildElement("apptrans"); a != nullptr;
       a = a->NextSiblingElement("apptrans")) {
    if (a->Attribute("appname") == nullptr || a->Attribute("transname") == nullptr) return -1;
    ApplicationEntry entry;
    entry.app_name = LowerAttribute(*a, "appname");
    if (const char* d = a->Attribute("appdescription")) entry.description = d;
    if (const char* v = a->Attribute("appversion")) entry.version = v;
    entry.translator_name = LowerAttribute(*a, "transname");
    applications.push_back(std::move(entry));
  }
  return 0;
}

void TranslatorConfig::ReadRestoreHiddenMouse(const TiXmlElement& element) {
  ReadBoolAttribute(&element, "use", restore_hidden_mouse.use);
  ReadBoolAttribute(&element, "restore_only_on_apps", restore_hidden_mouse.restore_only_on_apps);
  for (const TiXmlElement* app = element.FirstChildElement("app"); app != nullptr;
       app = app->NextSiblingElement("app")) {
    if (app->Attribute("name") != nullptr) restore_hidden_mouse.applications.insert(LowerAttribute(*app, "name"));
  }
}

// Returns 0 on success, and also for a file that yields no text, which is marked by read_nothing
// instead. Returns -1 when the text does not parse or has no server element, and when
// ReadApplications fails; in that last case the other settings have already been stored.
// Attributes that are missing leave their fields unchanged.
int32_t TranslatorConfig::Load(const std::string& path) {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  BuildInputNameTables();
  size_t length = 0;
  // Called twice: without a buffer to learn the length, then to fill a buffer of that size. The
  // extra byte holds the NUL at which the assign below stops.
  ScrambledFileRead(path, nullptr, &length);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(length + 1, '\0');
    ScrambledFileRead(path, buffer.data(), &length);
    text.assign(buffer.data());  // up to the first NUL, as the XML reader sees it
  }
  if (text.empty()) {
    LogError("read config failed\n");
    read_nothing = true;
    return 0;
  }
  // The document owns the elements that `root` and `server` point to and ends with this call, so
  // whatever is kept must be copied into the members.
  TiXmlDocument document;
  const TiXmlElement* root = nullptr;
  const TiXmlElement* server = nullptr;
  if (platform::ParseXmlText(text, document)) {
    root = document.RootElement();
    if (root != nullptr) server = root->FirstChildElement("server");
  }
  if (server == nullptr) {
    // Reduces the path to the bare file name for the notice; both kinds of slash count as
    // separators.
    const size_t slash = path.find_last_of("/\\");
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    NotificationCenter::Instance().PostText(6, 1, name.c_str());
    return -1;
  }

  ReadIntAttribute(server, "input_interval", input_interval);
  ReadIntAttribute(server, "key_send_interval", key_send_interval);
  if (const char* position = server->Attribute("default_mouse_position")) {
    const std::string p = position;  // compared as written
    // The same numbers as in PositionKindOfName, but any other text, including "Top" with a
    // capital, gives 3, the center. Without the attribute the process-wide value stays.
    SetDefaultMousePosition(p == "top" ? 1 : p == "first" ? 2 : p == "last" ? 4 : 3);
  }
  socket_port_given = ReadIntAttribute(server, "socket_port", socket_port);
  if (const char* host = server->Attribute("socket_host")) {
    socket_host = host;
    socket_host_given = true;
  }
  ReadBoolAttribute(server, "socket_remote_commands", socket_remote_commands);
  ReadDoubleAttribute(server, "rawdata_move_tolerance", rawdata_move_tolerance);
  if (server->Attribute("process_priority") != nullptr) {
    // The values are the Win32 priority classes. An unknown name falls back to the current
    // process_priority, which is passed as the default of the lookup.
    static const NameTable priorities = {{"idle", 64}, {"high", 128}, {"realtime", 256}, {"normal", 32}};
    process_priority = static_cast<int32_t>(
        Lookup(priorities, LowerAttribute(*server, "process_priority"), static_cast<uint32_t>(process_priority)));
  }
  ReadBoolInt(*server, "enable_mouse_key_simulation", enable_mouse_key_simulation);
  ReadBoolInt(*server, "enable_global_gesture", enable_global_gesture);

  ReadTranslators(*server);
  if (const TiXmlElement* manager = server->FirstChildElement("translator_manager")) {
    ReadTranslators(*manager);
    for (const TiXmlElement* t = manager->FirstChildElement("tuple"); t != nullptr;
         t = t->NextSiblingElement("tuple")) {
      TranslatorTuple tuple;
      if (const char* operation = t->Attribute("operation")) tuple.operation = TupleOperationOfName(operation);
      const char* left = t->Attribute("left");
      const char* right = t->Attribute("right");
      // The operands are taken as a pair. A tuple that lacks one is still appended, with both
      // operands left at their defaults.
      if (left != nullptr && right != nullptr) {
        tuple.left = left;
        tuple.right = right;
      }
      tuples.push_back(std::move(tuple));
    }
  }
  if (const TiXmlElement* restore = server->FirstChildElement("restore_hidden_mouse")) {
    ReadRestoreHiddenMouse(*restore);
  }
  // Read last, so a bad application entry cannot keep the translators and other settings from
  // being loaded.
  return ReadApplications(*server);
}

}  // namespace JY_KV_Service
