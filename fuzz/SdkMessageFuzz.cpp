// The SDK port's requests: the input split at NUL bytes into messages, each passed to
// SdkSocketProtocol::OnMessage of one connected client (recording host), then one frame
// of points to whatever client the requests made, then the disconnection.
#include <string>
#include <string_view>

#include "fuzz/FuzzSupport.h"
#include "gestures/sdk/BroadcastPoint.h"
#include "gestures/sdk/SdkSocketProtocol.h"
#include "gestures/test/SdkRecordingHost.h"

KAVREL_FUZZ_ENTRY {
  using namespace JY_KV_Service;
  sdktest::SdkRecordingHost host;
  host.connected = {5};
  host.remotePeers = {};
  ScreenInfo screen;
  screen.event = 0;
  screen.serial = "SN<1>";
  host.screens[screen.serial] = screen;
  host.configured["mouse"] = std::make_shared<sdktest::NamedTranslator>("mouse");
  SdkSocketProtocol protocol(host, "/nonexistent/");
  protocol.OnConnect(5);

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int count = 0; !input.empty() && count < 64; ++count) {
    const size_t end = input.find('\0');
    protocol.OnMessage(5, std::string(input.substr(0, end)));
    if (end == std::string_view::npos) break;
    input.remove_prefix(end + 1);
  }
  FUZZ_CHECK(host.FindClient(5) != nullptr);

  PointItem item;
  for (int32_t kind : {4, 0, 1, 2, 5}) {
    item.kind = kind;
    item.id = 1;
    item.x = 16384;
    item.y = 16384;
    BroadcastPoint(host, item);
    if (auto translator = std::dynamic_pointer_cast<GestureTranslator>(host.FindClient(5))) {
      translator->OnTouchPoint(item, 1.0);
    }
  }
  for (const std::string& text : host.SentTo(5)) {
    std::string name;
    std::vector<ExternalValue> arguments;
    FUZZ_CHECK(ParseInvoke(text, name, arguments));  // everything sent reads back
  }
  protocol.OnDisconnect(5);
  FUZZ_CHECK(host.FindClient(5) == nullptr);
  return 0;
}
