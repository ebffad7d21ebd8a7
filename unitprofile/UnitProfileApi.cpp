/*
 * Finds command interfaces, opens them as loader handles, and moves parameters between a loader
 * and the caller's buffers. The open functions build each loader through NewLoader and release it
 * to the caller, who gives it back with CloseDevice. Queries run the reader for the hardware type
 * through RunOperation, then check the counts and convert the loader's Params(); saving goes the
 * other way, checking the caller's block before a writer runs. The only state shared between
 * handles here is the setup function, guarded by a mutex.
 */
#include "unitprofile/UnitProfileApi.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>

#include "foundation/ErrorLogImpl.h"
#include "platform/DeviceBackends.h"
#include "platform/Text.h"
#include "platform/simframe/SimFrameEnvironment.h"
#include "unitprofile/ParamReaders.h"
#include "unitprofile/ParamWriters.h"

namespace unitprofile {
namespace {

std::mutex g_setup_mutex;
LoaderSetup g_setup;

// A missing key does not stop the loader from being made: it gets the empty result, and the reason
// is logged once per process, however many loaders follow.
void DefaultSetup(CUnitProfileLoader& loader) {
  std::string why;
  auto key = LoadDeviceKey(&why);
  if (!key) {
    static std::once_flag logged;
    std::call_once(logged, [&] { ErrorLogImpl::Instance().Write("UnitProfile: %s\n", why.c_str()); });
  }
  loader.SetKey(key);
}

std::unique_ptr<CUnitProfileLoader> NewLoader() {
  auto loader = std::make_unique<CUnitProfileLoader>();
  LoaderSetup setup;
  {
    // The function is copied under the lock and called after it is released, so a slow setup, or
    // one that replaces the setup itself, does not block on this mutex.
    std::lock_guard lock(g_setup_mutex);
    setup = g_setup;
  }
  if (setup) setup(*loader);
  else DefaultSetup(*loader);
  return loader;
}

bool SamePath(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (platform::ToLowerChar(a[i]) != platform::ToLowerChar(b[i])) return false;
  return true;
}

std::wstring IdText(const char* form, uint16_t id) {
  char text[16];
  std::snprintf(text, sizeof text, form, static_cast<unsigned>(id));
  return platform::Utf8ToWide(text);
}

// These three fields are filled before the parameter read, so they remain set even when the query
// then fails. The record starts zeroed, and the result of the serial read is not consulted.
void PutDeviceIds(CUnitProfileLoader& loader, DeviceParam* param) {
  std::array<char16_t, 15> record{};
  loader.ReadSerialRecord(&record);
  param->identifier = static_cast<uint16_t>(record[13]);
  param->firmware_word = loader.VersionWord();
  param->build_word = loader.MinorNumber();
}

int RunReader(CUnitProfileLoader& loader) {
  const ParamReader reader = ReaderFor(static_cast<uint8_t>(loader.VersionWord() >> 8));
  return loader.RunOperation([reader](CUnitProfileLoader& l) { return reader(l); });
}

// An index outside the table yields 0, so counts larger than the stored table cannot read past it.
uint32_t EntryValue(const DeviceUserParam& p, int64_t index) {
  if (index < 0 || static_cast<size_t>(index) >= p.entries.size()) return 0;
  return p.entries[static_cast<size_t>(index)].Value();
}

}  // namespace

// Affects loaders made from now on; existing ones keep the setup they were given.
void SetLoaderSetupForTesting(LoaderSetup setup) {
  std::lock_guard lock(g_setup_mutex);
  g_setup = std::move(setup);
}

bool AddMappedDevicePath(uint16_t vendor_id, uint16_t product_id, std::vector<HidCandidate>* list) {
  char name[40];
  std::snprintf(name, sizeof name, "USBFileMapvid_%04xpid_%04x", static_cast<unsigned>(vendor_id),
                static_cast<unsigned>(product_id));
  std::string published;
  if (platform::TopologyBackend()->ReadPublishedPath(name, &published) != platform::PublishedPathStatus::kFound)
    return false;
  const std::wstring path = platform::Utf8ToWide(published);
  // A published path may be out of date, so it counts only if a present interface has the same
  // path and ids. Product 0 accepts any product here, although the name looked up then contains
  // pid_0000.
  for (const platform::HidInterfaceInfo& info : platform::HidBackend()->Enumerate()) {
    if (!SamePath(info.path, path) || info.vendor_id != vendor_id) continue;
    if (product_id != 0 && info.product_id != product_id) continue;
    list->push_back({path, L"USB File Map"});
    return true;
  }
  ErrorLogImpl::Instance().Write("UnitProfile: the mapped path of %s names no present interface; ignored\n", name);
  return false;
}

bool IsCommandInterface(const std::wstring& path, uint16_t usage) {
  uint32_t error = 0;
  auto device = platform::HidBackend()->Open(path, platform::HidAccess::kReadWrite,
                                             platform::HidShare::kShared, &error);
  platform::HidCaps caps;
  if (!device || !device->GetCaps(&caps)) return false;
  return caps.usage_page == 0x8C && (usage == 0 || caps.usage == usage);
}

std::vector<HidCandidate> EnumerateHidDevices(uint16_t vendor_id, uint16_t product_id, uint16_t usage) {
  // Comes before the first backend call, so that the lookups below see whatever this installs.
  simframe::InstallSimFrameFromEnvironment();
  std::vector<HidCandidate> list;
  // The mapped path is added without the IsCommandInterface test. The walk below does not remove
  // duplicates, so the same interface can be listed twice.
  AddMappedDevicePath(vendor_id, product_id, &list);
  const std::wstring vid = IdText("vid_%04x", vendor_id);
  const std::wstring pid = IdText("pid_%04x", product_id);
  for (const platform::HidInterfaceInfo& info : platform::HidBackend()->Enumerate()) {
    if (info.path.find(vid) == std::wstring::npos) continue;
    if (product_id != 0 && info.path.find(pid) == std::wstring::npos) continue;
    if (!IsCommandInterface(info.path, usage)) continue;
    list.push_back({info.path, info.description.empty() ? L"(Unnamed HID device)" : info.description});
  }
  return list;
}

CUnitProfileLoader* OpenDeviceByPath(const std::wstring& path) {
  auto loader = NewLoader();
  if (loader->Open(path) != 0) return nullptr;  // the loader closes itself
  return loader.release();
}

// The id sets are tried in order, and a later one only when the earlier lists are empty: if the
// first finds devices but none has this serial, the result is null. Each candidate must be opened
// to read its serial, and loaders that do not match are destroyed as the loop moves on.
CUnitProfileLoader* OpenDeviceBySerial(const std::u16string& serial) {
  std::vector<HidCandidate> list = EnumerateHidDevices(0x7A3C, 0, 1);
  if (list.empty()) list = EnumerateHidDevices(0x4B6D, 0x6E15, 0xB1);
  if (list.empty()) list = EnumerateHidDevices(0x2C98, 0x9D24, 0xC1);
  for (const HidCandidate& c : list) {
    auto loader = NewLoader();
    if (loader->Open(c.path) != 0) continue;
    std::array<char16_t, 15> record{};
    if (!loader->ReadSerialRecord(&record)) continue;
    std::u16string text;
    // The text ends at the first zero unit or after 12, so a longer serial from the caller matches
    // nothing.
    for (size_t i = 0; i < 12 && record[i] != 0; ++i) text.push_back(record[i]);
    if (text == serial) return loader.release();
  }
  return nullptr;
}

int CloseDevice(CUnitProfileLoader* loader) {
  if (!loader) return 0;
  loader->Shutdown();
  delete loader;
  return 1;
}

int QueryDeviceParam(CUnitProfileLoader* loader, DeviceParam* param) {
  if (!loader || !param) return 0;
  PutDeviceIds(*loader, param);
  if (RunReader(*loader) != 0) return 0;
  const DeviceUserParam& p = loader->Params();
  const int32_t x = p.XCount(), y = p.YCount();
  // The board arrays are filled by count, so both counts are limited before anything is stored
  // through them.
  if (x < 0 || y < 0 || x > kMaxAxisEntries || y > kMaxAxisEntries) return 0;
  param->x_board_count = x;
  param->y_board_count = y;
  param->x_offset = p.Int(124);
  param->y_offset = p.Int(128);
  param->firmware_word = loader->VersionWord();
  param->build_word = loader->MinorNumber();
  const bool type07 = (loader->VersionWord() & 0xFF00) == 0x0700;
  // An axis without entries reports one value from the block itself: byte 108 for X, and byte 112
  // for Y below.
  if (x == 0) {
    param->x_board[0] = p.Int(108);
  } else {
    for (int32_t i = 0; i < x; ++i) {
      // Normally the X entries come first, in order. Type 0x07 interleaves the axes in halves:
      // with x = 4 and y = 6, X takes entries 6, 5, 0, 1, its first half running backwards.
      const int64_t e = !type07 ? i : (i < x / 2 ? y / 2 + x - 1 - i : i - x / 2);
      param->x_board[i] = static_cast<int32_t>(EntryValue(p, e));
    }
  }
  if (y == 0) {
    param->y_board[0] = p.Int(112);
  } else {
    for (int32_t k = 0; k < y; ++k) {
      // Y takes what X leaves: in the same example entries 4, 3, 2 and then 7, 8, 9, so all ten
      // are used once.
      const int64_t e = !type07 ? x + k : (k < y / 2 ? (x + y) / 2 - 1 - k : x + k);
      param->y_board[k] = static_cast<int32_t>(EntryValue(p, e));
    }
  }
  return 1;
}

int QueryDeviceParamByPath(const std::wstring& path, DeviceParam* param) {
  CUnitProfileLoader* loader = OpenDeviceByPath(path);
  if (!loader) return 0;
  const int result = QueryDeviceParam(loader, param);
  // Closes the handle whether or not the query succeeded, as nobody else holds it.
  CloseDevice(loader);
  return result;
}

int QueryDeviceUserParam(CUnitProfileLoader* loader, uint8_t* block, uint8_t* records) {
  if (!loader || !block || !records) return 0;
  if (RunReader(*loader) != 0) return 0;
  const DeviceUserParam& p = loader->Params();
  const int32_t x = p.XCount(), y = p.YCount();
  // The limit is on the sum, because both axes share one record buffer. It is tested in 64 bits,
  // which also keeps x + y in the loop from overflowing.
  if (x < 0 || y < 0 || static_cast<int64_t>(x) + y > static_cast<int64_t>(kBoardRecordCount)) return 0;
  std::memcpy(block, p.block.data(), kUserBlockBytes);
  for (int32_t i = 0; i < x + y; ++i) {
    AxisEntry e{};
    // Records beyond the stored table go out as zeros, so the caller gets x + y defined records.
    if (static_cast<size_t>(i) < p.entries.size()) e = p.entries[static_cast<size_t>(i)];
    std::memcpy(records + static_cast<size_t>(i) * kAxisEntryBytes, e.bytes.data(), kAxisEntryBytes);
  }
  return 1;
}

int SaveDeviceUserParam(CUnitProfileLoader* loader, const uint8_t* block, const uint8_t* records) {
  if (!loader || !block) return 0;
  std::array<uint8_t, kUserBlockBytes> b;
  std::memcpy(b.data(), block, b.size());
  const auto type = static_cast<uint8_t>(loader->VersionWord() >> 8);
  // The counts and the entry address are checked before a single entry is copied.
  if (const char* why = CheckUserParamsWrite(type, loader->MinorNumber(), b, loader->PageSize())) {
    ErrorLogImpl::Instance().Write("UnitProfile: user parameters refused: %s\n", why);
    loader->Post(why);
    return 0;
  }
  DeviceUserParam given;
  given.block = b;
  // The check above refused negative counts and too many entries, so the sum is a usable length
  // for `records`. A null `records` is accepted only when it is 0.
  const size_t n = static_cast<size_t>(int64_t{given.XCount()} + given.YCount());
  if (n > 0 && !records) return 0;
  given.entries.resize(n);
  for (size_t i = 0; i < n; ++i) std::memcpy(given.entries[i].bytes.data(), records + i * kAxisEntryBytes, kAxisEntryBytes);
  const ParamWriter writer = WriterFor(type);
  const int result = loader->RunOperation([writer, given = std::move(given)](CUnitProfileLoader& l) {
    // Params() is replaced inside the operation, so a refused call leaves the loader's parameters
    // alone. The writer then repeats the check after asking the frame for its work mode.
    l.Params() = given;
    return writer(l);
  });
  return result == 0 ? 1 : 0;
}

}  // namespace unitprofile
