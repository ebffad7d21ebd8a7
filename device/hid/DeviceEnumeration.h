// Finding the maker's frames and related devices, telling from a device path what
// kind of device it is, reading a device's serial and version words by path, and
// walking device nodes (parent, sibling, problem code).
//
// Every function builds its result from scratch through the platform's device back
// ends, keeps no state, takes no lock of its own and may be called from any thread;
// a device it opens for a question is closed before it returns. Failures give an
// empty list, a zero count, an empty text or false (the messages below are logged as
// errors). Device paths have the forms of platform/HidDevice.h and
// platform/DeviceInterfaceClass.h; id patterns are tested as substrings of the path
// as the back end gives it ("vid_%04x", four lower-case hexadecimal digits), whole
// paths are compared ignoring case.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/DeviceInterfaceClass.h"

namespace device {

inline constexpr uint16_t kMakerVendorId = 0x7A3C;
// The product ids of the maker's touch interfaces, in the order they are tried.
inline constexpr std::array<uint16_t, 7> kTouchProductIds = {0x0001, 0x0017, 0x0027, 0x0037,
                                                             0x0047, 0x0057, 0x0067};
inline constexpr uint16_t kBulkOnlyProductId = 0x0011;
// The path filter of stylus pens paired over Bluetooth LE.
inline constexpr wchar_t kBleStylusFilter[] =
    L"HID#{00001812-0000-1000-8000-00805F9B34FB}_DEV_VID&018FE0_PID&7A3C";

// One found device: its path and its description ("(Unnamed HID device)" when the
// system has none, "USB File Map" for a published path, the instance id for a
// bulk-only frame, "" for a path of the bulk device registry).
struct DeviceListEntry {
  std::wstring path;
  std::wstring description;
  friend bool operator==(const DeviceListEntry&, const DeviceListEntry&) = default;
};
using DeviceList = std::vector<DeviceListEntry>;

// What the bulk device registry knows; it installs itself here. Without one,
// AppendBulkDevices finds nothing and GetBulkDeviceIdentity fails.
class BulkDeviceLookup {
 public:
  virtual ~BulkDeviceLookup() = default;
  // The paths the registry knows, in any order.
  virtual std::vector<std::wstring> ListPaths() = 0;
  // The serial text and the firmware and build words of a known path; false when the
  // path is unknown (outputs untouched). Null outputs are skipped.
  virtual bool GetIdentity(const std::wstring& path, std::wstring* serial,
                           uint16_t* firmware_word, uint16_t* build_word) = 0;
  // Asks for a check of `path` on the registry's next pass (a screen whose bulk
  // interface arrived or went); a lookup that keeps no registry ignores it.
  virtual void RequestCheck(const std::wstring& /*path*/) {}
};
// Installs (or, with null, removes) the lookup for the whole process.
void SetBulkDeviceLookup(std::shared_ptr<BulkDeviceLookup> lookup);
// Asks the installed lookup to check `path`; nothing without one.
void RequestBulkDeviceCheck(const std::wstring& path);

// ---- HID enumeration ----
// Each clears `out`, adds the published path of the ids (see AddMappedDevicePath)
// and then every present HID interface that passes its test; returns out's count.
int EnumerateHidDevices(uint16_t vendor_id, uint16_t product_id, DeviceList* out,
                        uint16_t usage_page, uint16_t usage);
int EnumerateHidDevicesMatching(uint16_t vendor_id, uint16_t product_id, DeviceList* out,
                                const wchar_t* path_filter);
int EnumerateHidDevicesByInterface(uint16_t vendor_id, uint16_t product_id, DeviceList* out);
// Appends {published path, "USB File Map"} when another program published a path for
// the ids ("USBFileMapvid_%04xpid_%04x") and it names a present HID interface of
// those ids; an unreadable publication logs "map file error!\n", one naming no such
// interface one line.
void AddMappedDevicePath(uint16_t vendor_id, uint16_t product_id, DeviceList* out);

// The touch interfaces of every product id of kTouchProductIds, in that order
// (replaces `out`); returns the count.
int ListTouchHidDevices(DeviceList* out);
std::vector<std::wstring> ListTouchHidPaths();
// The supported frames (0x7A3C/0x0001 through usage 0x8C/0x01, then the bulk device
// registry's paths). When any is found `out` is replaced by their paths; otherwise
// it is left untouched. Returns the count found.
int ListSupportedDevicePaths(std::vector<std::wstring>* out);
int ListStylusHidDevices(DeviceList* out);    // replaces `out`
int ListBleStylusPaths(DeviceList* out);      // replaces `out`
int ListIgnoredMakerDevices(DeviceList* out);  // appends; returns out's count
// Appends the maker's HID interfaces that no supported frame, ignored device or
// stylus explains; returns 0 (out untouched) while any supported frame is present,
// else out's count.
int ListUnsupportedDevicePaths(std::vector<std::wstring>* out);

// ---- Bulk-only frames and other classes ----
// Appends {first bulk-only interface path, instance id} of each USB device whose
// first such interface passes IsBulkDevicePath; returns out's count (0 when the USB
// devices cannot be listed, which `*listed`, when given, tells apart: false then).
int ListBulkDeviceInterfaces(DeviceList* out, bool* listed = nullptr);
// Appends {path, ""} for each path of the bulk device registry, ordered by path
// ignoring case; returns out's count.
int AppendBulkDevices(DeviceList* out);
int ListInterfacesOfDevInst(platform::DeviceInterfaceClass cls, DeviceList* out, uint32_t node);
// The first interface of `cls` of the next sibling of `node`; false when none.
bool FindSiblingInterfacePath(platform::DeviceInterfaceClass cls, DeviceListEntry* out,
                              uint32_t node);
// The serial port names of USB devices with both ids (replaces `out`); returns the
// count, or -1 when serial ports cannot be listed.
int ListComPortsByVidPid(std::vector<std::string>* out, uint16_t vendor_id, uint16_t product_id);

// ---- Path tests ----
// True at once when both are 0; else opens the path shared and tests its top-level
// collection (0 = any). Logs "get caps failed!" (rate-limited, with a count) when the
// capabilities cannot be read.
bool HidPathHasUsage(const std::wstring& path, uint16_t usage_page, uint16_t usage);
bool IsTouchInterfacePath(uint16_t vendor_id, uint16_t product_id, const std::wstring& path);
// True when the lower-cased path contains "vid_7a3c&pid_0011".
bool IsBulkDevicePath(const std::wstring& path);

// ---- Device nodes ----
// The parent node of a HID path, the own node of a bulk-only path; 0 when none.
uint32_t GetParentDevInst(const std::wstring& path);
// The next sibling's problem code: the node query's error when there is no sibling,
// -1 when its status cannot be read, its problem number, or 0.
int32_t GetSiblingProblemCode(uint32_t node);
// -1 when the node's status cannot be read, its problem number, or 0.
int32_t GetDevNodeProblemCode(uint32_t node);

// ---- Identity by path ----
// The serial text, "" when it cannot be read. Bulk-only paths ask the bulk device
// registry, "#cfg#" paths give their name part, any other path is opened exclusively
// (" create file fail:%d\n" when it cannot be) and HID string 3 is read up to 10 times
// 1 ms apart (" get device info fail:%d\n" after each failure).
std::wstring GetDeviceSerialByPath(const std::wstring& path);
// Fills the given outputs (null ones are skipped); true when the identity was read.
// The 16 feature bytes are the frame's (zero when it reports none); a bulk-only or
// configured path reports none.
bool ReadDeviceIdentityByPath(const std::wstring& path, std::wstring* serial,
                              uint16_t* firmware_word, uint16_t* build_word,
                              std::array<uint8_t, 16>* feature_bytes = nullptr);
// Appends the touch interface paths whose serial equals `serial` ignoring case (all
// of them for an empty serial); returns the number of touch interfaces examined.
int FindDevicePathBySerial(const std::wstring& serial, std::vector<std::wstring>* out);
// Opens the path shared and reads HID strings 6, 17, 18 and 19, discarding them.
void PrimeDeviceStrings(const std::wstring& path);

// The identity of a bulk-only path from the bulk device registry; false without one.
bool GetBulkDeviceIdentity(const std::wstring& path, std::wstring* serial,
                           uint16_t* firmware_word, uint16_t* build_word);

// Text conversions (narrow text is UTF-8).
std::string NarrowFromWide(const std::wstring& text);
std::wstring WideFromNarrow(const std::string& text);

}  // namespace device
