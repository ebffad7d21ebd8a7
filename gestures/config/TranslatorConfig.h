// The translator configuration: which gesture translators exist, which input steps
// each plays for each gesture, which application uses which translator, and a few
// input settings of the whole touch engine. Read from the "server" element of the
// default configuration ("service.jyx", possibly scrambled) and of the settings file,
// each into a fresh TranslatorConfig; the gesture window server applies them in turn.
//
//   <server input_interval=".." key_send_interval=".." default_mouse_position="center"
//           socket_port=".." socket_host="127.0.0.1" socket_remote_commands="false"
//           rawdata_move_tolerance=".." process_priority="normal|idle|high|realtime"
//           enable_mouse_key_simulation=".." enable_global_gesture="..">
//     <translator name=".." move_tolerance=".." mouse_pos_engine=".." input_engine="..">
//       <gesture name=".."><operation name=".." max_continuous_count="..">
//         <input type=".." flag=".." code=".." extra=".."/> ...
//     <translator_manager><translator .../><tuple operation="assign" left=".." right=".."/>
//     <restore_hidden_mouse use=".." restore_only_on_apps=".."><app name=".."/>
//     <apptrans appname=".." transname=".." appdescription=".." appversion=".."/>
//   </server>
//
// Names ("type", "flag", "code", "extra", engines, translator and application names)
// are lower-cased before use. Numbers are read the C library's way (a text that is no
// number reads 0); booleans change only for "true"/"false" in any letter case.
//
// The name tables are process-wide, built on first use (function-local statics).
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "gestures/base/GestureOperations.h"
#include "gestures/base/OperationInput.h"

class TiXmlElement;

namespace JY_KV_Service {

// The process-wide default mouse position (1 top, 2 first, 3 center, 4 last), used by
// a mouse step whose position kind is 0. Starts at 3.
int32_t DefaultMousePosition();
void SetDefaultMousePosition(int32_t position);

struct TranslatorEntry {
  std::string name;  // lower-cased
  double move_tolerance = -1.0;
  int32_t mouse_pos_engine = 0;
  int32_t input_engine = 0;
  std::vector<GestureOperationList> gestures;  // in file order
};

struct TranslatorTuple {
  int32_t operation = 0;  // "assign" 1, any other text 0 (compared as written)
  std::string left;       // as written; both stay empty unless both are present
  std::string right;
};

struct ApplicationEntry {
  std::string app_name;  // lower-cased
  std::string description;
  std::string version;
  std::string translator_name;  // lower-cased
};

struct RestoreHiddenMouseOption {
  bool use = false;
  bool restore_only_on_apps = false;
  std::set<std::string> applications;  // lower-cased
};

class TranslatorConfig {
 public:
  int32_t input_interval = 1;
  int32_t key_send_interval = 0;
  int32_t socket_port = 0;
  int32_t process_priority = 0;  // 0 leave alone; 32 normal, 64 idle, 128 high, 256 realtime
  int32_t enable_mouse_key_simulation = -1;  // -1 not set, else 0 or 1
  int32_t enable_global_gesture = -1;
  double rawdata_move_tolerance = -1.0;  // below 0: not set
  std::vector<ApplicationEntry> applications;
  std::map<std::string, TranslatorEntry> translators;
  std::vector<TranslatorTuple> tuples;
  RestoreHiddenMouseOption restore_hidden_mouse;
  // The SDK port's bind address and whether peers other than this machine may send
  // settings-changing requests.
  std::string socket_host = "127.0.0.1";
  bool socket_remote_commands = false;
  // Whether the file names "socket_port" / "socket_host" (absent ones leave the port as it is).
  bool socket_port_given = false;
  bool socket_host_given = false;
  // Set by Load when the file was missing, unreadable or empty (nothing read).
  bool read_nothing = false;

  // Reads `path` (scrambled or plain) into this configuration. 0 when it was read,
  // also when it reads empty (logged "read config failed", nothing read); -1 when it
  // does not parse, nests too deep, has no root or no "server" (notification 6/1 with
  // the file's name posted), or when an "apptrans" lacks "appname" or "transname"
  // (the entries before it stay).
  int32_t Load(const std::string& path);
  // Reads the "translator" children of `element` into the map; a name already there
  // has its entry replaced. The first gesture that fails ends that translator's list.
  void ReadTranslators(const TiXmlElement& element);
  // The "apptrans" children of `server`: 0, or -1 at the first without appname or
  // transname.
  int32_t ReadApplications(const TiXmlElement& server);
  void ReadRestoreHiddenMouse(const TiXmlElement& element);

  // Parses one "input" element into `out` (zeroed by the caller): 0, or -1 when the
  // step is invalid. Usable as an OperationInputReader.
  static int32_t ParseOperation(const TiXmlElement& input, OperationInput& out);
};

// ---- the configuration's vocabulary (lower-case names; 0 for an unknown name unless
// the comment says otherwise) ----

// "mouse" 0 ... "auto_back_mouse" 5; -1 when the name is none of them.
int32_t InputKindOfName(const std::string& name);
// "assign" 1, anything else 0 (as written).
int32_t TupleOperationOfName(const std::string& name);
// The mouse event flags of `flag` and the value of `code` by those flags.
void ParseMouseFlagAndValue(const std::string& flag, const std::string& code, uint32_t& flags,
                            uint32_t& value);
// A wheel step's code is a real number stored as float bits; a move step's a
// direction; any other a point choice.
uint32_t ParseMouseValue(uint32_t flags, const std::string& code);
uint32_t MouseFlagsOfName(const std::string& name);
int32_t PositionKindOfName(const std::string& name);
// The virtual-key code of a key name; a name that is not in the table and starts with
// "0x" is read as hexadecimal; anything else 0.
uint32_t KeyCodeOfName(const std::string& name);
bool IsExtendedKey(uint32_t virtual_key);
// The set-1 scan code of a virtual key (US layout); 0 when it has none.
uint16_t ScanCodeOfKey(uint32_t virtual_key);
int32_t MouseDirectionOfName(const std::string& name);
int32_t MousePosEngineOfName(const std::string& name);
int32_t InputEngineOfName(const std::string& name);
// The hardware action of a flag: any flag not in the table is a delay (0).
int32_t HardwareActionOfName(const std::string& name);
// The window message number of a name; 0 when the name is none.
uint32_t MessageOfName(const std::string& name);
int32_t MessageTargetOfName(const std::string& name);
// The mouse event flags of a mouse message (512-525).
uint32_t MouseFlagsOfMessage(uint32_t message);
// Splits a message code ("target=parent, wparam=sc_close") with blanks and tabs
// removed into its items; false when an item has no '=' or an unknown key.
bool SplitMessageArguments(const std::string& code, std::map<std::string, std::string>& items);
// Fills the message part of `out` from the flag and code; false when the step is
// invalid.
bool ParseMessageInput(const std::string& flag, const std::string& code, OperationInput& out);
uint32_t ParseMessageWParam(const std::string& text, uint32_t message);
uint32_t ParseMessageLParam(const std::string& text, uint32_t message, uint32_t wparam);
// Builds the key names, mouse event flag names and the mouse message table (each
// table is also built on its own first use).
void BuildInputNameTables();

}  // namespace JY_KV_Service
