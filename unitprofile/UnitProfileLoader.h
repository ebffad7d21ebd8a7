// One opened frame of the library: the HID loader plus the parameter state (the
// 144-byte user block and the per-axis entry table) and the worker that runs one
// device operation at a time.
//
// Workers. RunOperation starts the operation on a worker owned by the loader and
// waits up to Timeouts::operation_ms for it; a worker that outlives the wait keeps
// running (the caller gets a failure) and the loader refuses new operations until it
// has ended. Each worker holds the library's operation mutex while it touches the
// device, so operations of different loaders never overlap. Shutdown cancels every
// wait and joins worker and reader; the destructor calls it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/Event.h"
#include "platform/Thread.h"
#include "unitprofile/HidLoader.h"

namespace unitprofile {

inline constexpr size_t kUserBlockBytes = 144;
inline constexpr size_t kAxisEntryBytes = 12;

// One 12-byte record of the per-axis table: bytes 2-3 the value, byte 7 the kind.
struct AxisEntry {
  std::array<uint8_t, kAxisEntryBytes> bytes{};
  uint16_t Value() const { return static_cast<uint16_t>(bytes[2] | bytes[3] << 8); }
};
static_assert(sizeof(AxisEntry) == kAxisEntryBytes);

// The user block and its entries as one record.
struct DeviceUserParam {
  std::array<uint8_t, kUserBlockBytes> block{};
  std::vector<AxisEntry> entries;

  int32_t Int(size_t offset) const;
  int32_t XCount() const { return Int(132); }
  int32_t YCount() const { return Int(136); }
  uint32_t TableAddress() const { return static_cast<uint32_t>(Int(140)); }
};

// The library's one operation mutex (held by each worker for its device work).
std::mutex& OperationMutex();

class CUnitProfileLoader : public CDataLoader {
 public:
  CUnitProfileLoader();
  ~CUnitProfileLoader() override;

  // Runs `work` (which returns 0 for success) on the loader's worker. 0 when it
  // finished in time with 0; -1 otherwise (failed, timed out, cancelled, or a
  // previous worker still runs).
  int RunOperation(std::function<int(CUnitProfileLoader&)> work);
  // Cancels every wait and joins the worker and the reader.
  void Shutdown();

  // Posts a status text (notification 3), as the loader's transfers do.
  using CHidLoader::Post;

  DeviceUserParam& Params() { return params_; }
  const DeviceUserParam& Params() const { return params_; }

 private:
  DeviceUserParam params_;
  platform::Thread worker_;
  platform::Event done_{platform::Event::Mode::kManualReset};
  std::atomic<int> result_{-1};
};

}  // namespace unitprofile
