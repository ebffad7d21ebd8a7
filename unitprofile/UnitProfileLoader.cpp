/*
 * Runs one device operation at a time on a worker thread while the caller waits for a limited
 * time. The worker takes the process-wide mutex, stores its result and only then sets the event
 * that lets the caller read it. Shutdown cancels first, so that the joins after it can end.
 */
#include "unitprofile/UnitProfileLoader.h"

namespace unitprofile {

int32_t DeviceUserParam::Int(size_t offset) const {
  const uint8_t* p = block.data() + offset;
  // Shifting as unsigned keeps a top byte of 0x80 or more from overflowing int.
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

std::mutex& OperationMutex() {
  static std::mutex* mutex = new std::mutex;  // lives for the whole process
  return *mutex;
}

CUnitProfileLoader::CUnitProfileLoader() = default;

CUnitProfileLoader::~CUnitProfileLoader() { Shutdown(); }

int CUnitProfileLoader::RunOperation(std::function<int(CUnitProfileLoader&)> work) {
  if (worker_.Joinable()) {
    if (worker_.IsRunning()) return -1;  // an earlier operation still runs on
    worker_.Join();
  }
  if (Cancelled()) return -1;
  // The event is manual-reset, so without this the next wait would end at once on the previous
  // run's signal.
  done_.Reset();
  result_ = -1;
  const bool started = worker_.Start(
      [this, work = std::move(work)] {
        int result = -1;
        {
          std::lock_guard hold(OperationMutex());
          // Tested again because a cancel may have come while this worker waited for the mutex.
          if (!Cancelled()) result = work(*this);
        }
        result_ = result;
        done_.Set();
      },
      "unitprofile op");
  if (!started) return -1;
  if (!done_.Wait(timeouts_.operation_ms)) return -1;
  worker_.Join();
  return result_.load() == 0 ? 0 : -1;
}

void CUnitProfileLoader::Shutdown() {
  Cancel();
  if (worker_.Joinable()) worker_.Join();
  StopReader();
}

}  // namespace unitprofile
