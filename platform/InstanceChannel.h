// The request channel of a single-instance program (its "registered message").
//
// The first instance listens on the platform pipe NAME (platform/Pipe.h: a socket in
// the user's 0700 runtime folder, peer checked to be the same user or root). A later
// instance connects and sends one request; every connection carries exactly one
// message of kInstanceMessageSize bytes:
//
//   offset 0  int32 code   little-endian
//   offset 4  int32 value  little-endian
//
// A message of another size, or with a code outside 0..highest code, is dropped and
// reported through the log callback; the channel goes on listening. A connection that
// closes without a message is dropped quietly (a probe of whether the pipe is alive).
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Pipe.h"
#include "platform/Thread.h"

namespace platform {

inline constexpr size_t kInstanceMessageSize = 8;

struct InstanceMessage {
  int32_t code = 0;
  int32_t value = 0;
  bool operator==(const InstanceMessage&) const = default;
};

std::array<uint8_t, kInstanceMessageSize> EncodeInstanceMessage(const InstanceMessage& message);

// Reads one received message. False, with the reason in `why` when given, when
// `size` is not kInstanceMessageSize or the code is outside 0..highest_code.
bool DecodeInstanceMessage(const uint8_t* data, size_t size, int32_t highest_code,
                           InstanceMessage* message, std::string* why = nullptr);

class InstanceChannel {
 public:
  using Handler = std::function<void(const InstanceMessage& message)>;
  using Log = std::function<void(const std::string& line)>;

  // Starts listening on pipe `name` with a thread of its own; `handler` gets each
  // accepted message on that thread, in arrival order, and `log` (may be empty) each
  // dropped message or refused peer. nullptr when the pipe cannot be created (another
  // live channel of that name, runtime folder not usable), with the reason in `error`.
  static std::unique_ptr<InstanceChannel> Listen(const std::string& name, int32_t highest_code,
                                                 Handler handler, Log log = {},
                                                 std::string* error = nullptr);

  // Sends one message to the channel `name` and closes the connection. False when no
  // channel listens under that name or the message could not be written (the reason
  // in `error` when given); a listening channel that drops the message still counts
  // as sent.
  static bool Send(const std::string& name, const InstanceMessage& message,
                   std::string* error = nullptr);

  // Stops listening and joins the thread; no handler runs after it returns. Safe to
  // call twice. The destructor calls it.
  void Stop();
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

 private:
  InstanceChannel(std::shared_ptr<PipeServer> server, int32_t highest_code, Handler handler,
                  Log log);
  void Loop();
  void ServeOne();
  void Report(const std::string& line);

  std::shared_ptr<PipeServer> server_;
  const int32_t highest_code_;
  Handler handler_;
  Log log_;
  std::atomic<bool> stopping_{false};
  Thread thread_;
};

}  // namespace platform
