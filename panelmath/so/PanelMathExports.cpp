// The nine functions libKavrelPanelMath.so exports. Each takes the library's one lock
// and hands over to the process-wide PanelLibrary.
#include <mutex>

#include "device/points/PanelMathApi.h"
#include "panelmath/PanelLibrary.h"

// C linkage keeps the names unmangled for lookup by name, and default visibility exports them even
// when the library is built with hidden symbols.
#define PANELMATH_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Not recursive: a call back into an export on the same thread while it is held would deadlock.
std::mutex g_lock;

}  // namespace

using panelmath::Library;

PANELMATH_EXPORT int InitADPDDevice(const PanelMathInitRecord* record, int /*ignored*/) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().Init(record);
}

PANELMATH_EXPORT int ADPDCalculate(const uint8_t* packet, int len, uint8_t* out, int* status, int* statusRecord) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().CalculateLevelFrame(packet, len, out, status, statusRecord);
}

PANELMATH_EXPORT int AD4KCalculate(const uint8_t* packet, int len, uint8_t* out, int* status, int* statusRecord,
                                   int* extraCount, uint8_t* extra) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().CalculateLargeFrame(packet, len, out, status, statusRecord, extraCount, extra);
}

// Takes no lock because it reads no state and leaves its arguments alone, so null pointers are
// fine here.
PANELMATH_EXPORT int ADTACalculate(const uint8_t*, int, uint8_t*, int*, int*, int) { return 0; }

PANELMATH_EXPORT int ADGetStatus(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().GetStatus();
}

PANELMATH_EXPORT int ADGoto9Axis(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().Goto9Axis();
}

PANELMATH_EXPORT int ADReturn9Axis(void) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().Return9Axis();
}

// Return4KQuery copies the pointer before calling it, so a replaced callback may still be running,
// or about to run, after this returns.
PANELMATH_EXPORT int SetCallBackFun(int64_t (*callback)(void)) {
  std::lock_guard<std::mutex> hold(g_lock);
  return Library().SetCallback(callback);
}

PANELMATH_EXPORT int64_t Return4KQuery(void) {
  int64_t (*callback)(void) = nullptr;
  {
    // The inner block ends the lock's life before the call below; only the pointer is read under
    // it.
    std::lock_guard<std::mutex> hold(g_lock);
    callback = Library().Callback();
  }
  // Called outside the lock, so a callback may call back into the library.
  return callback ? callback() : 0;
}
