// KavrelHelper's command reader: ConsoleServer::Dispatch on one message of at most
// kHelperCommandSize bytes at the start of a zero-filled 4096-byte buffer, as the
// pipe reader hands it over, on a fresh server with the recording gesture server
// stand-in and the replies going to a sink. Replies stay within a pipe message.
#include <algorithm>
#include <memory>
#include <vector>

#include "foundation/PipeMessage.h"
#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "helper/ConsoleServer.h"
#include "helper/test/RecordingGestureLayer.h"

KAVREL_FUZZ_ENTRY {
  fuzz::UseTempHome();
  const size_t length = std::min(size, kHelperCommandSize);
  std::vector<uint8_t> buffer(kPipeDataSize, 0);
  std::copy(data, data + length, buffer.begin());
  testfakes::CallLog calls;
  {
    ConsoleServer server([&calls](HelperSettings& settings) {
      return std::make_unique<testfakes::RecordingKVServer>(settings, calls, 0);
    });
    server.SetSendSinkForTesting(
        [](const uint8_t*, size_t reply_length) { FUZZ_CHECK(reply_length <= kPipeDataSize); });
    (void)server.Dispatch(buffer.data(), length);
    server.Stop();
  }
  return 0;
}
