// libKavrelAirExt.so: the extension's entry pair, its context initializer and
// finalizer, and the 21 functions of its table (exported by name as well; the version
// script KavrelAirExt.map exports exactly these 25 names).
//
// Every function holds the extension mutex for its whole call. Lock order, outermost
// first: extension mutex, then the device manager's own locks. A library-static owner
// keeps the device manager and the function tables; when the library is unloaded it
// shuts the manager down and destroys it (stopping the replayer and every thread), so
// no thread outlives the code.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "airext/AneReply.h"
#include "airext/UsbDeviceManager.h"
#include "airext/ext/AneEvents.h"
#include "airext/vaz/VazExtensionApi.h"
#include "medic/ReportLog.h"
#include "platform/Paths.h"
#include "platform/Text.h"

// C linkage keeps the names unmangled, as the version script and the table's name strings spell
// them; default visibility exports them even in a build that hides symbols.
#define KAVREL_ANE_EXPORT extern "C" __attribute__((visibility("default")))

namespace JY_ANE {

// A String argument as UTF-8 (invalid sequences replaced); "" when it cannot be read.
std::string ReadStringArgument(FREObject object) {
  uint32_t length = 0;
  const uint8_t* text = nullptr;
  if (FREGetObjectAsUTF8(object, &length, &text) != VAZ_OK || text == nullptr) return std::string();
  // The bytes are copied by `length`, not up to a zero, and the trip through wide text and back is
  // what replaces invalid sequences.
  return platform::WideToUtf8(platform::Utf8ToWide(std::string(reinterpret_cast<const char*>(text), length)));
}

namespace extension_entry {

// State shared by the exported functions. `manager` is set by the first context initializer and
// stays non-null until this owner is destroyed, also after a Shutdown. `tables` owns the arrays
// whose raw pointers the runtime was given, so entries must not be removed earlier.
struct ExtensionState {
  std::mutex mutex;  // the extension mutex
  std::unique_ptr<UsbDeviceManager> manager;
  std::vector<std::unique_ptr<VazNamedFunction[]>> tables;

  // The report log's process-wide holder is made first, so that it is destroyed after
  // this owner at unload.
  ExtensionState() { ReportLogImpl::Instance(); }
  ~ExtensionState() {
    {
      // The manager's destructor shuts it down and stops the replayer.
      std::lock_guard lock(mutex);
      manager.reset();
    }
    // The manager keeps the report log, so the log goes only after the manager and its threads are
    // gone.
    ReportLogImpl::Destroy();
  }
};

// Built on the first call, once even when threads race for it; its destructor at unload or process
// exit is what ends the manager.
ExtensionState& State() {
  static ExtensionState state;
  return state;
}

// A failed creation is not reported: the caller then returns the null object.
FREObject Int(int32_t value) {
  FREObject object = nullptr;
  FRENewObjectFromInt32(value, &object);
  return object;
}

// Gives null for an index at or past `argc`, so a short call never reads beyond argv: with argc 1,
// index 1 yields null.
FREObject Arg(uint32_t argc, FREObject argv[], uint32_t i) {
  return argv != nullptr && i < argc ? argv[i] : nullptr;
}

// An unreadable argument also comes back as "", which lets the frame functions refuse it and an
// empty id with one empty() test.
std::string StringArg(uint32_t argc, FREObject argv[], uint32_t i) {
  return ReadStringArgument(Arg(argc, argv, i));
}

// On false the callers answer -1 and leave `value` unused.
bool IntArg(uint32_t argc, FREObject argv[], uint32_t i, int32_t* value) {
  return FREGetObjectAsInt32(Arg(argc, argv, i), value) == VAZ_OK;
}

// The strings of an Array argument; the failing runtime code (non-zero) when it or an
// element cannot be read.
FREResult ReadStringArray(FREObject array, std::vector<std::string>* items) {
  uint32_t length = 0;
  if (const FREResult r = FREGetArrayLength(array, &length); r != VAZ_OK) return r;
  // Items are appended as they are read, so a failure at index 2 leaves two behind; both callers
  // ignore the list in that case.
  for (uint32_t i = 0; i < length; ++i) {
    FREObject element = nullptr;
    if (const FREResult r = FREGetArrayElementAt(array, i, &element); r != VAZ_OK) return r;
    items->push_back(ReadStringArgument(element));
  }
  return VAZ_OK;
}

// Call it with the extension mutex held and drop the pointer before unlocking, since the mutex
// keeps the manager from being created or destroyed meanwhile. Null until a context has been
// initialized.
UsbDeviceManager* Manager() { return State().manager.get(); }

}  // namespace extension_entry
}  // namespace JY_ANE

using namespace JY_ANE;
using namespace JY_ANE::extension_entry;

// Gives each function the signature the table's entries need, so `&name` fits without a cast.
#define ANE_FUNCTION(name) \
  KAVREL_ANE_EXPORT FREObject name(FREContext context, void* data, uint32_t argc, FREObject argv[])
// Silences unused-parameter warnings only; a function may still read argc and argv after it.
#define ANE_UNUSED (void)context, (void)data, (void)argc, (void)argv

ANE_FUNCTION(isSupported) {
  ANE_UNUSED;
  FREObject object = nullptr;
  FRENewObjectFromBool(1, &object);
  return object;
}

ANE_FUNCTION(getString) {
  ANE_UNUSED;
  static const char kBuild[] = "KVSV_BUILD";
  FREObject object = nullptr;
  // sizeof counts the terminating zero, as AneReplyBuilder does: 10 characters are passed as 11
  // bytes.
  FRENewObjectFromUTF8(sizeof kBuild, reinterpret_cast<const uint8_t*>(kBuild), &object);
  return object;
}

ANE_FUNCTION(EnumDevices) {
  ANE_UNUSED;
  ExternalArray devices;
  {
    // The lock covers just the manager call; the XML is built from the local list afterwards.
    // Without a manager the reply carries an empty list.
    std::lock_guard lock(State().mutex);
    if (State().manager) devices = State().manager->EnumerateDevices();
  }
  return AneReplyBuilder(static_cast<int32_t>(AneEventType::kEnumDevices), devices);
}

ANE_FUNCTION(GetDeviceProperty) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  // Stays 1 for an empty id, and a missing manager gives 2. The reply has three values in every
  // case: an empty id answers 1, "" and the default properties.
  int32_t status = 1;
  JY_ANE::DeviceProperties properties;
  if (!id.empty()) {
    std::lock_guard lock(State().mutex);
    status = Manager() ? Manager()->GetDeviceProperty(id, &properties) : UsbDeviceManager::kUnknownId;
  }
  ExternalArray values{AneIntValue(status), AneStringValue(id),
                       AneArrayValue(DevicePropertiesToValues(properties))};
  return AneReplyBuilder(static_cast<int32_t>(AneEventType::kDeviceProperty), values);
}

ANE_FUNCTION(SampleDeviceRawFrame) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  int32_t frames = 0;
  // Arguments are checked before the mutex is taken, and -1 marks a bad one. The 2 below equals
  // kUnknownId, so a missing manager looks to the script like an id no working frame has; the
  // other frame functions follow the same scheme.
  if (id.empty() || !IntArg(argc, argv, 1, &frames)) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->SampleDeviceRawFrame(id, frames) : 2);
}

ANE_FUNCTION(CancelSampleDeviceRawFrame) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->CancelSampleDeviceRawFrame(id) : 2);
}

ANE_FUNCTION(StartReplayLogFile) {
  ANE_UNUSED;
  const std::string path = StringArg(argc, argv, 0);
  // Remains 1 when the path is empty or there is no manager; the base name and properties then go
  // out in their initial state.
  int32_t result = 1;
  std::string base_name;
  JY_ANE::DeviceProperties properties;
  {
    std::lock_guard lock(State().mutex);
    if (!path.empty() && State().manager) {
      result = State().manager->Replayer().ReplayLogFile(path, &base_name, &properties);
    }
  }
  ExternalArray values{AneIntValue(result), AneStringValue(base_name),
                       AneArrayValue(DevicePropertiesToValues(properties))};
  return AneReplyBuilder(static_cast<int32_t>(AneEventType::kReplayLogFile), values);
}

ANE_FUNCTION(CancelReplayLogFile) {
  ANE_UNUSED;
  std::lock_guard lock(State().mutex);
  if (State().manager) State().manager->Replayer().StopReplay();
  return Int(0);
}

ANE_FUNCTION(Release) {
  ANE_UNUSED;
  std::lock_guard lock(State().mutex);
  // The manager object stays, so later frame calls still find a manager, but one without working
  // frames; the replayer remains usable.
  if (State().manager) State().manager->Shutdown();
  return Int(0);
}

ANE_FUNCTION(ShowDeviceRawFrame) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->ShowRawFrame(id) : 2);
}

ANE_FUNCTION(CancelShowDeviceRawFrame) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->CancelShowRawFrame(id) : 2);
}

ANE_FUNCTION(StartLog) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  int32_t frames = 0;
  if (id.empty() || !IntArg(argc, argv, 1, &frames)) return Int(-1);
  std::lock_guard lock(State().mutex);
  // With a manager, -1 can also come from here: StartLog("abc", 0) gives -1 even for an unknown
  // id, because the frame count is judged first.
  return Int(Manager() ? Manager()->StartLog(id, frames) : 2);
}

ANE_FUNCTION(StopLog) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->StopLog(id) : 2);
}

ANE_FUNCTION(SendReport) {
  ANE_UNUSED;
  EmailReport report;
  report.SenderName = StringArg(argc, argv, 0);
  report.SenderAddress = StringArg(argc, argv, 1);
  report.Recipient = StringArg(argc, argv, 2);
  report.Subject = StringArg(argc, argv, 3);
  report.Body = StringArg(argc, argv, 4);
  // An unreadable attachment list ends the call with the runtime's own code and queues nothing,
  // while unreadable texts above simply become "".
  if (const FREResult r = ReadStringArray(Arg(argc, argv, 5), &report.Attachments); r != VAZ_OK) {
    return Int(static_cast<int32_t>(r));
  }
  std::lock_guard lock(State().mutex);
  // A manager that was released has no mail worker: the report is not queued.
  const bool queued = State().manager && State().manager->QueueEmailReport(report);
  return Int(queued ? 0 : 1);
}

ANE_FUNCTION(ReportUsbState) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->ReportUsbState(id, true) : 2);
}

ANE_FUNCTION(CancelReportUsbState) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  return Int(Manager() ? Manager()->ReportUsbState(id, false) : 2);
}

ANE_FUNCTION(QueryReportFiles) {
  ANE_UNUSED;
  std::vector<std::string> serials;
  ExternalArray values;
  // An unreadable list gives an empty reply, not an error code.
  if (ReadStringArray(Arg(argc, argv, 0), &serials) == VAZ_OK) {
    std::vector<std::string> paths;
    {
      std::lock_guard lock(State().mutex);
      // This waits for the report log to be written while the extension mutex is held, so other
      // calls that need the mutex wait too.
      if (State().manager) paths = State().manager->CollectReportFiles(serials);
    }
    for (const std::string& path : paths) values.push_back(AneStringValue(path));
  }
  return AneReplyBuilder(static_cast<int32_t>(AneEventType::kQueryReportFiles), values);
}

ANE_FUNCTION(TerminateKVApps) {
  ANE_UNUSED;
  std::lock_guard lock(State().mutex);
  // Registration has already made the one terminate call if the guard offers it, so a later call
  // answers 1, as does a missing manager.
  return Int(State().manager ? State().manager->TerminateKVApps() : 1);
}

ANE_FUNCTION(SampleAllAxis) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  if (Manager()) Manager()->SampleAxis(id, true);
  return Int(0);  // also when the id is unknown: nothing was sent
}

ANE_FUNCTION(SampleMainAxis) {
  ANE_UNUSED;
  const std::string id = StringArg(argc, argv, 0);
  if (id.empty()) return Int(-1);
  std::lock_guard lock(State().mutex);
  // `false` picks the main axes. The result is dropped, so the 0 below does not tell whether the
  // command was sent.
  if (Manager()) Manager()->SampleAxis(id, false);
  return Int(0);
}

ANE_FUNCTION(EnableDriverLessSwitch) {
  ANE_UNUSED;
  int32_t on = 0;
  // Read as an integer, with each non-zero value meaning on: 2 and -1 both enable it.
  if (!IntArg(argc, argv, 0, &on)) return Int(-1);
  std::lock_guard lock(State().mutex);
  if (State().manager) State().manager->SetDriverLessSwitch(on != 0);
  return Int(0);
}

namespace {

// Each entry's name string is made from the function's own identifier, so the two cannot drift
// apart. The null member is the per-function data, which the functions ignore.
const VazNamedFunction kFunctionTable[] = {
#define ANE_ENTRY(name) {reinterpret_cast<const uint8_t*>(#name), nullptr, &name}
    ANE_ENTRY(isSupported),
    ANE_ENTRY(getString),
    ANE_ENTRY(EnumDevices),
    ANE_ENTRY(GetDeviceProperty),
    ANE_ENTRY(SampleDeviceRawFrame),
    ANE_ENTRY(CancelSampleDeviceRawFrame),
    ANE_ENTRY(StartReplayLogFile),
    ANE_ENTRY(CancelReplayLogFile),
    ANE_ENTRY(Release),
    ANE_ENTRY(ShowDeviceRawFrame),
    ANE_ENTRY(CancelShowDeviceRawFrame),
    ANE_ENTRY(StartLog),
    ANE_ENTRY(StopLog),
    ANE_ENTRY(SendReport),
    ANE_ENTRY(ReportUsbState),
    ANE_ENTRY(CancelReportUsbState),
    ANE_ENTRY(QueryReportFiles),
    ANE_ENTRY(TerminateKVApps),
    ANE_ENTRY(SampleAllAxis),
    ANE_ENTRY(SampleMainAxis),
    ANE_ENTRY(EnableDriverLessSwitch),
#undef ANE_ENTRY
};
constexpr uint32_t kFunctionCount = sizeof kFunctionTable / sizeof kFunctionTable[0];
// Stops the build when an entry is added or dropped without a matching change here. These 21 plus
// the two context functions and the two entry functions make the 25 exported names.
static_assert(kFunctionCount == 21);

}  // namespace

KAVREL_ANE_EXPORT void AneContextInitializer(void* extension_data, const uint8_t* context_type,
                                             FREContext context, uint32_t* function_count,
                                             const VazNamedFunction** functions) {
  (void)extension_data;
  (void)context_type;
  // The mutex is held to the end of the initializer, so no other call sees a manager that is
  // stored but not yet set up.
  ExtensionState& state = State();
  std::lock_guard lock(state.mutex);
  // Each context gets a table of its own, kept until the library is unloaded.
  auto table = std::make_unique<VazNamedFunction[]>(kFunctionCount);
  for (uint32_t i = 0; i < kFunctionCount; ++i) table[i] = kFunctionTable[i];
  if (function_count != nullptr) *function_count = kFunctionCount;
  if (functions != nullptr) *functions = table.get();
  // Moving the unique_ptr, now or when the vector grows, leaves the array where it is, so the
  // pointer handed out above stays valid.
  state.tables.push_back(std::move(table));
  // Later contexts only receive their table; events keep going to the context that was registered
  // first.
  if (state.manager) return;
  state.manager = std::make_unique<UsbDeviceManager>();
  // The library's own real folder (empty when it cannot be told: nothing is loaded).
  state.manager->Init(platform::FolderOfLoadedFile(reinterpret_cast<const void*>(&AneContextInitializer)));
  // Must follow Init: registration calls the guard that Init loads and starts the mail worker that
  // uses Init's mail sender.
  state.manager->RegisterEventTarget(context, &AneEventDispatch);
}

KAVREL_ANE_EXPORT void AneContextFinalizer(FREContext context) {
  (void)context;
  std::lock_guard lock(State().mutex);
  // The manager is only shut down here. The owner's destructor later shuts it down again, so
  // Shutdown must bear a repeat; the guard's restore function then runs twice.
  if (State().manager) State().manager->Shutdown();
}

// Only hands over two addresses; the manager is created later, when the runtime calls the context
// initializer.
KAVREL_ANE_EXPORT void taneInitializer(void** extension_data, VazContextInitializer* context_initializer,
                                       VazContextFinalizer* context_finalizer) {
  (void)extension_data;
  if (context_initializer != nullptr) *context_initializer = &AneContextInitializer;
  if (context_finalizer != nullptr) *context_finalizer = &AneContextFinalizer;
}

// Nothing to free here, because cleanup belongs to ExtensionState's destructor.
KAVREL_ANE_EXPORT void taneFinalizer(void* extension_data) { (void)extension_data; }
