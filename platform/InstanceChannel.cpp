/*
 * Runs a server that takes one fixed-size message per connection, and offers a static call that
 * sends one. Listen creates the pipe and then starts a thread, where Loop accepts a peer and
 * ServeOne reads, decodes and hands its message to the handler. Peers are served one after
 * another, so a slow handler delays the next one. Stop and the thread share stopping_, which tells
 * a wanted end from a pipe failure.
 */
#include "platform/InstanceChannel.h"

#include <cstring>
#include <utility>

namespace platform {
namespace {

// How long an accepted peer may take to send its message before it is dropped, so
// that a silent peer cannot hold the channel.
constexpr uint32_t kMessageWaitMs = 2000;

void PutLe32(uint8_t* out, int32_t v) {
  // Shifting is done on the unsigned form, low byte first, so the result does not depend on the
  // host's byte order: 258 becomes 02 01 00 00.
  const auto u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetLe32(const uint8_t* in) {
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i) u |= static_cast<uint32_t>(in[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

}  // namespace

std::array<uint8_t, kInstanceMessageSize> EncodeInstanceMessage(const InstanceMessage& message) {
  std::array<uint8_t, kInstanceMessageSize> bytes{};
  PutLe32(bytes.data(), message.code);
  PutLe32(bytes.data() + 4, message.value);
  return bytes;
}

bool DecodeInstanceMessage(const uint8_t* data, size_t size, int32_t highest_code,
                           InstanceMessage* message, std::string* why) {
  if (size != kInstanceMessageSize || data == nullptr) {
    if (why) *why = "message of " + std::to_string(size) + " bytes, not " +
                    std::to_string(kInstanceMessageSize);
    return false;
  }
  InstanceMessage m{GetLe32(data), GetLe32(data + 4)};
  if (m.code < 0 || m.code > highest_code) {
    if (why) *why = "code " + std::to_string(m.code) + " outside 0.." + std::to_string(highest_code);
    return false;
  }
  // Written only after both checks pass, so a rejected message leaves the caller's struct
  // unchanged.
  if (message) *message = m;
  return true;
}

InstanceChannel::InstanceChannel(std::shared_ptr<PipeServer> server, int32_t highest_code,
                                 Handler handler, Log log)
    : server_(std::move(server)),
      highest_code_(highest_code),
      handler_(std::move(handler)),
      log_(std::move(log)) {}

std::unique_ptr<InstanceChannel> InstanceChannel::Listen(const std::string& name,
                                                         int32_t highest_code, Handler handler,
                                                         Log log, std::string* error) {
  std::shared_ptr<PipeServer> server = CreatePipeServer(name, PipeDirection::kInbound, error);
  if (!server) return nullptr;
  std::unique_ptr<InstanceChannel> channel(
      new InstanceChannel(std::move(server), highest_code, std::move(handler), std::move(log)));
  // The thread holds a plain pointer to the channel. It stays valid because the destructor calls
  // Stop, which joins the thread before the members are destroyed.
  if (!channel->thread_.Start([c = channel.get()] { c->Loop(); }, "InstanceChannel")) {
    if (error) *error = "no thread for the instance channel " + name;
    return nullptr;
  }
  return channel;
}

bool InstanceChannel::Send(const std::string& name, const InstanceMessage& message,
                           std::string* error) {
  std::shared_ptr<PipeEnd> client = OpenPipe(name, PipeDirection::kInbound, error);
  if (!client) return false;
  const auto bytes = EncodeInstanceMessage(message);
  const PipeResult r = client->Write(bytes.data(), bytes.size(), /*wait=*/true);
  client->Close();
  // A partial write counts as a failure, since the receiver accepts nothing but a full message.
  if (!r.ok() || r.bytes != bytes.size()) {
    if (error) *error = std::string("write to ") + name + ": " + ToString(r.status);
    return false;
  }
  return true;
}

void InstanceChannel::Report(const std::string& line) {
  if (log_) log_(line);
}

void InstanceChannel::Loop() {
  while (!stopping_.load()) {
    // Waits without a time limit, so Stop has to cancel it before joining the thread.
    const PipeResult r = server_->Connect(kInfinite);
    switch (r.status) {
      case PipeStatus::kOk:
        ServeOne();
        // Runs however ServeOne ended, so a dropped message does not keep its peer connected.
        server_->Disconnect();
        break;
      case PipeStatus::kRefused:
        Report("instance channel: refused a peer of user " +
               std::to_string(server_->LastRefusedUid()) + "\n");
        break;
      case PipeStatus::kNoData:
        break;
      // Any other status ends the thread for good. It is logged only when Stop was not the cause.
      default:
        if (!stopping_.load()) Report(std::string("instance channel stopped: ") + ToString(r.status) + "\n");
        return;
    }
  }
}

void InstanceChannel::ServeOne() {
  // One byte more than a message, so that a longer one shows as kMoreData.
  uint8_t buffer[kInstanceMessageSize + 1];
  PipeResult r = server_->Read(buffer, sizeof(buffer), kMessageWaitMs);
  if (r.status == PipeStatus::kMoreData) {
    // Adds up the pieces so the log shows the real length: with the 9-byte buffer, a message of 20
    // bytes arrives as 9, 9 and 2.
    size_t total = r.bytes;
    // Take the rest of the long message, so none of it is left for the next peer.
    do {
      r = server_->Read(buffer, sizeof(buffer), 0);
      total += r.bytes;
    } while (r.status == PipeStatus::kMoreData);
    Report("instance channel: dropped a message of " + std::to_string(total) + " bytes, not " +
           std::to_string(kInstanceMessageSize) + "\n");
    return;
  }
  if (r.status == PipeStatus::kBroken) return;  // closed without a message
  if (!r.ok()) {
    if (!stopping_.load())
      Report(std::string("instance channel: no message from the peer: ") + ToString(r.status) + "\n");
    return;
  }
  InstanceMessage message;
  std::string why;
  // Messages that are too short get this far and fail the size check, as do codes out of range.
  if (!DecodeInstanceMessage(buffer, r.bytes, highest_code_, &message, &why)) {
    Report("instance channel: dropped a " + why + "\n");
    return;
  }
  if (handler_) handler_(message);
}

void InstanceChannel::Stop() {
  // The order matters: the flag is set first so that the cancelled wait is not logged as a fault,
  // and the pipe is closed only after the join, when the loop no longer uses it.
  stopping_ = true;
  if (server_) server_->Cancel();
  thread_.Join();
  if (server_) server_->Close();
}

InstanceChannel::~InstanceChannel() { Stop(); }

}  // namespace platform
