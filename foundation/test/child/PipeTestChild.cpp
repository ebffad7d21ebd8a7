// A stand-in for the touch engine in the pipe link tests: it opens the engine's
// side of the link, says "Ready" (so a test knows the link is up before it
// sends) and answers a few test commands.
//   "Echo" payload   -> "Echo" payload
//   "Big" int32 n    -> one message of n bytes starting with "Big\0" (n <= 4096)
//   "Status"         -> a status message posted through the notification centre,
//                       which its callback sends as "StatusReport"
//   "Exit"           -> the program ends at once (exit code 3)
//   "quit"           -> the reader ends and the program returns 0
// A first argument "client" selects the client-mode pipe names. Exit code 2: the
// pipes could not be opened.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "foundation/HelperPipeLink.h"
#include "foundation/NotificationCenter.h"

namespace {

void SendStatus(const NotifyMessage& message, void* context) {
  const std::vector<uint8_t> bytes = message.ToStatusReport();
  static_cast<HelperPipeLink*>(context)->Send(bytes.data(), bytes.size());
}

}  // namespace

int main(int argc, char** argv) {
  const bool client_mode = argc > 1 && std::string(argv[1]) == "client";
  HelperPipeLink link(client_mode);
  if (!link.Open()) return 2;
  NotificationCenter::Instance().Register(SendStatus, &link);
  link.Send("Ready", 6);

  std::atomic<bool> stop{false};
  link.RunReader(stop, [&](const uint8_t* message, size_t length) {
    const std::string name(reinterpret_cast<const char*>(message), strnlen(reinterpret_cast<const char*>(message), length));
    const uint8_t* payload = message + name.size() + 1;
    const size_t payload_length = length > name.size() ? length - name.size() - 1 : 0;
    if (name == "Echo") {
      link.Send(message, name.size() + 1 + payload_length);
    } else if (name == "Big") {
      int32_t n = 0;
      std::memcpy(&n, payload, sizeof(n));
      std::vector<uint8_t> big(static_cast<size_t>(n), 'b');
      std::memcpy(big.data(), "Big", 4);
      link.Send(big.data(), big.size());
    } else if (name == "Status") {
      NotificationCenter::Instance().PostList(
          1, 1, {NotifyValue::MakeWideText(L"SER-\u00c4"), NotifyValue::MakeInt(0, true)});
    } else if (name == "Exit") {
      _exit(3);
    }
  });
  NotificationCenter::Instance().Unregister(SendStatus, &link);
  link.Close();
  return 0;
}
