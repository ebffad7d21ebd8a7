// The user-interface commands through the engine's real SDK port: a client on
// 127.0.0.1 sends "ui_command" invokes and reads the "reply_to_ui" answers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "device/test/ScopedEnv.h"
#include "foundation/OptionBlock.h"
#include "gestures/base/ExternalValue.h"
#include "helper/ConsoleServer.h"
#include "platform/Clock.h"

namespace helper_ui_command_port_test {
namespace {

using JY_KV_Service::ExternalArray;
using JY_KV_Service::ExternalValue;

// A port that was free a moment ago.
int FreePort() {
  // The port field stays 0, so bind lets the system choose a free port and getsockname reads the
  // choice back. The socket is closed before returning so that the engine can bind the same
  // number.
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
  close(s);
  return ntohs(address.sin_port);
}

// Connects in the constructor, so it must be created after the engine has opened its port. buffer_
// keeps received bytes between calls.
class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~Client() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const std::string& text) {
    // A zero byte ends each message on the wire, in both directions.
    const std::string message = text + std::string(1, '\0');
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; otherwise SIGPIPE
    // would end the test process.
    ASSERT_EQ(static_cast<ssize_t>(message.size()), send(fd_, message.data(), message.size(), MSG_NOSIGNAL));
  }
  // The arguments of the next "reply_to_ui" invoke (other messages skipped); empty when
  // none came within the time limit.
  std::vector<ExternalValue> NextReply(uint32_t limit_ms = 10000) {
    const uint32_t start = platform::NowMs();
    // The unsigned difference stays right even when the millisecond counter wraps around.
    while (platform::NowMs() - start < limit_ms) {
      // TCP keeps no message borders: one read may bring half a message or several. Only the part
      // up to a zero byte is taken, and the rest waits for the next pass or call.
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        const std::string message = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        std::string name;
        std::vector<ExternalValue> arguments;
        if (JY_KV_Service::ParseInvoke(message, name, arguments) && name == "reply_to_ui") return arguments;
        // Goes back to the buffer first, so messages already received are used up before the
        // socket is read again.
        continue;
      }
      pollfd p{fd_, POLLIN, 0};
      // Waits in slices of 200 ms, so the overall limit is checked again even when nothing
      // arrives.
      if (poll(&p, 1, 200) <= 0) continue;
      char chunk[4096];
      const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
      // The connection has ended or failed, so nothing more can come and there is no point in
      // using up the limit.
      if (got <= 0) return {};
      buffer_.append(chunk, static_cast<size_t>(got));
    }
    return {};
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  std::string buffer_;
};

std::string UiCommand(int code, const std::string& arguments = "") {
  std::string text = "<invoke name=\"ui_command\" returntype=\"xml\"><arguments><number>" + std::to_string(code) +
                     "</number>";
  // The array is left out when there are no arguments, so command 6 carries nothing but its
  // number.
  if (!arguments.empty()) text += "<array>" + arguments + "</array>";
  return text + "</arguments></invoke>";
}

std::string Property(int id, const std::string& value) {
  return "<property id=\"" + std::to_string(id) + "\">" + value + "</property>";
}

// Sets a port number through the SDK connection, then reads the options back by the separate
// GetParam message, which shows that the new value reached the engine's option block.
TEST(UiCommandPortTest, OptionsAreReadAndSetOverTheSdkPort) {
  helpertest::TempFolder home;
  std::filesystem::copy_file(std::string(KAVREL_BIN_DIR) + "/service.jyx", home / "service.jyx");
  const int port = FreePort();
  helpertest::WriteText(home / "kvsvrset.xml",
                        "<c><gesture_tolerance/><server socket_port='" + std::to_string(port) +
                            "'/><ui_config/><tuio tuio_support='false' flash_tuio_support='false'>"
                            "<server type='udp' host='127.0.0.1' port='3333'/>"
                            "<server type='tcp' host='127.0.0.1' port='3000'/></tuio>"
                            "<record_option log='false' data='false'/></c>");
  // Both variables must be set before the server is created and loads its settings.
  device_test::ScopedEnv home_env("KAVREL_HOME", home.path());
  device_test::ScopedEnv data_env("KAVREL_DATA_DIR", home.path());

  std::mutex mutex;
  // Declared outside the server's block, as is the mutex: the sink writes to them for as long as
  // the server lives.
  std::vector<std::vector<uint8_t>> sent;
  {
    auto owned_server = std::make_unique<ConsoleServer>();  // on the heap: new to ThreadSanitizer
    ConsoleServer& server = *owned_server;
    server.SetSendSinkForTesting([&](const uint8_t* bytes, size_t length) {
      std::lock_guard lock(mutex);
      sent.emplace_back(bytes, bytes + length);
    });
    // The settings are loaded before InitFromCfg, and the client connects only afterwards.
    server.LoadSettingsAndOptions(home / "kvsvrset.xml", home / "kvsvrset.xml");
    ASSERT_EQ(0, server.InitFromCfg(home / "service.jyx", home / "kvsvrset.xml"));
    Client client(port);
    ASSERT_TRUE(client.Connected());

    client.Send(UiCommand(6));
    const std::vector<ExternalValue> options = client.NextReply();
    ASSERT_EQ(2u, options.size());
    EXPECT_EQ(ExternalValue{6}, options[0]);
    ASSERT_NE(nullptr, options[1].IfArray());
    EXPECT_EQ(22u, options[1].IfArray()->size());

    std::string values = Property(0, "<number>0</number>") + Property(1, "<string>127.0.0.1</string>") +
                         Property(2, "<number>3456</number>");
    // Completes the list to eight values, indexes 0 to 7.
    for (int i = 3; i < 8; ++i) values += Property(i, "<number>0</number>");
    client.Send(UiCommand(7, values));
    const std::vector<ExternalValue> set = client.NextReply();
    ASSERT_EQ(2u, set.size());
    EXPECT_EQ(ExternalValue{7}, set[0]);
    // The reply carries the command code and then an array with the status, where 0 means
    // accepted.
    EXPECT_EQ(ExternalValue{ExternalArray{ExternalValue{0}}}, set[1]);

    std::vector<uint8_t> message(4096, 0);
    std::memcpy(message.data(), "GetParam", 9);
    // The length 9 is the eight letters of GetParam plus the terminating zero; the buffer behind
    // it is larger and zeroed.
    ASSERT_TRUE(server.Dispatch(message.data(), 9));
    server.Stop();
  }
  std::lock_guard lock(mutex);
  ASSERT_FALSE(sent.empty());
  // GetParam was the last request before the server stopped, so its answer is expected at the end
  // of the list. The option block starts after the 9 bytes of the name.
  const std::vector<uint8_t>& reply = sent.back();
  ASSERT_EQ(0, std::memcmp(reply.data(), "GetParam", 9));
  OptionBlock block;
  ASSERT_TRUE(OptionBlock::FromBytes(reply.data() + 9, reply.size() - 9, &block));
  EXPECT_EQ(3456, block.udp_port);
}

}  // namespace
}  // namespace helper_ui_command_port_test
