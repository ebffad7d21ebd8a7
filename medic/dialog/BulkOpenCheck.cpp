/*
 * Finds the bulk path that belongs to a frame, opens it once as a probe, and turns a failure into
 * a problem code. TryOpenBulkDevice picks the path, either the given one or that of a sibling
 * interface; OpenAndClose does the open, reports the cause and maps the error. No state is kept
 * between calls.
 */
#include "medic/dialog/BulkOpenCheck.h"

#include <memory>

#include "device/hid/DeviceEnumeration.h"
#include "medic/ReportLog.h"
#include "platform/BulkChannel.h"
#include "platform/DeviceBackends.h"
#include "platform/Text.h"

namespace JY_ANE {
namespace {

// The bulk driver's device-name suffix (the channel accepts and ignores it).
constexpr wchar_t kBulkNameSuffix[] = L"\\Ondrel";

// Writes the code only on failure and needs a non-null pointer, which TryOpenBulkDevice provides.
bool OpenAndClose(const std::wstring& path, int32_t* code) {
  const platform::BulkChannelFactory factory = platform::BulkFactory();
  // Preset because without a factory nothing else sets it: that case then reports "not found" and
  // gives -1.
  uint32_t error = platform::kBulkErrorFileNotFound;
  std::shared_ptr<platform::BulkChannel> channel;
  if (factory) {
    channel = factory(path, &error);
  } else {
    ReportLogPrintf("\tno bulk channel back end on this system\n");
  }
  if (channel) {
    channel->Close();
    return true;
  }
  const std::string name = platform::WideToUtf8(path);
  switch (error) {
    case platform::kBulkErrorSharingViolation:
      ReportLogPrintf("\tbulk device %s is busy: claimed by another program (libusb BUSY)\n",
                      name.c_str());
      break;
    case platform::kBulkErrorAccessDenied:
      ReportLogPrintf(
          "\tbulk device %s: access denied (libusb ACCESS); install config/70-kavrel-touch.rules "
          "and replug the frame\n",
          name.c_str());
      break;
    case platform::kBulkErrorFileNotFound:
    case platform::kBulkErrorDeviceNotConnected:
      ReportLogPrintf("\tbulk device %s: not found (error %u)\n", name.c_str(), error);
      break;
    default:
      ReportLogPrintf("\tbulk device %s: open failed (error %u)\n", name.c_str(), error);
      break;
  }
  *code = BulkOpenProblemCode(error);
  return false;
}

}  // namespace

// Both missing-device errors fold into -1; a number without a case of its own is returned
// unchanged.
int32_t BulkOpenProblemCode(uint32_t open_error) {
  switch (open_error) {
    case platform::kBulkErrorSharingViolation: return 0;
    case platform::kBulkErrorAccessDenied: return 28;
    case platform::kBulkErrorFileNotFound:
    case platform::kBulkErrorDeviceNotConnected: return -1;
    default: return static_cast<int32_t>(open_error);
  }
}

bool TryOpenBulkDevice(const std::wstring& path, int32_t* code) {
  int32_t ignored = 0;
  // A caller that wants only the answer may pass null; the code then goes to a local.
  if (code == nullptr) code = &ignored;
  if (device::IsBulkDevicePath(path)) return OpenAndClose(path, code);
  const uint32_t node = device::GetParentDevInst(path);
  device::DeviceListEntry sibling;
  // Node 0 skips the search, and the problem code is then asked for node 0 as well.
  if (node == 0 || !device::FindSiblingInterfacePath(platform::DeviceInterfaceClass::kBulkDriver, &sibling, node)) {
    *code = device::GetSiblingProblemCode(node);
    ReportLogPrintf("\tno bulk interface beside %s (code %d)\n", platform::WideToUtf8(path).c_str(),
                    *code);
    return false;
  }
  return OpenAndClose(sibling.path + kBulkNameSuffix, code);
}

}  // namespace JY_ANE
