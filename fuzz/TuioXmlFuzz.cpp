// FlashTuioClientWrapper::OnMessage on one XML TUIO packet (no connection).
#include <string>

#include "fuzz/FuzzSupport.h"
#include "tuio/FlashTuioClientWrapper.h"

KAVREL_FUZZ_ENTRY {
  JY_KV_Service::FlashTuioClientWrapper wrapper;
  std::string text(reinterpret_cast<const char*>(data), size);
  int result = wrapper.OnMessage(text);
  FUZZ_CHECK(result == 0 || result == -1);
  (void)wrapper.OnMessage(text);
  return 0;
}
