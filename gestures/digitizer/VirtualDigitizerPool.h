// The process's virtual digitizers, one per index (0..15), created on demand and kept
// for the process; devices are shared (pool, screen, caller). The pool's lock guards
// its list only; a device is opened outside it (its own lock orders opens), so the
// notifications an open posts never run under the pool's lock.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "gestures/digitizer/VirtualDigitizerDevice.h"

namespace JY_KV_Service {

class VirtualDigitizerPool {
 public:
  static VirtualDigitizerPool& Instance();

  VirtualDigitizerPool() = default;
  ~VirtualDigitizerPool();

  // Opens virtual digitizer `index` (creating it first when missing) and hands it out.
  // False for an index outside 0..15 (nothing is made for it) or a failed open. On Windows Vista the pool makes the
  // single-touch form (decided at the first creation).
  bool Get(int32_t index, std::shared_ptr<VirtualDigitizerDevice>& out);

  // The process's stop: closes every device without touching the relay link.
  void Shutdown();

  // Test hooks: the sink opener of devices created later, and a fresh pool.
  void SetSinkOpenerForTesting(DigitizerSinkOpener opener);
  void ResetForTesting();

  static constexpr uint16_t kVendorId = 0x7A3C;
  static constexpr uint16_t kProductId = 0x0002;

 private:
  std::mutex pool_mutex_;
  std::vector<std::shared_ptr<VirtualDigitizerDevice>> devices_;
  std::optional<bool> vista_;
  DigitizerSinkOpener opener_;
};

}  // namespace JY_KV_Service
