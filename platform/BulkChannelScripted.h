// A bulk channel driven by a test: packets and errors to read are queued by hand,
// writes and pipe resets are recorded. The script outlives the channels made from
// it, so a test keeps its handle while the code under test owns the channel.
//
// Read takes the next scripted item: a packet (returned whole, cut to the buffer),
// an error number, or nothing yet (it blocks until something is queued, CancelAll
// is called, the channel closes or Unplug). Hang makes the next read block until it
// is cancelled, as a frame that stopped answering does.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/BulkChannel.h"

namespace platform {

class BulkScript {
 public:
  // What the next Open calls return: `count` failures with `error`, then success.
  void FailNextOpens(int count, int error = kBulkErrorFileNotFound);
  // Makes every Open fail (true) or work again (false).
  void SetPresent(bool present);
  void PushPacket(std::vector<uint8_t> packet);
  void PushError(int error);
  // The frame goes: pending and later reads and writes give 1167 until reopened.
  void Unplug();
  // The next read blocks until cancelled (995), even when packets are queued.
  void HangNextRead();
  void SetSerial(const std::wstring& serial);
  // Fails the next writes with `error` (0 stops the failures).
  void FailWrites(int error);

  std::vector<std::vector<uint8_t>> Writes() const;
  std::vector<std::wstring> OpenedPaths() const;
  int OpenCount() const;
  int ResetPipeCount() const;
  int CancelCount() const;
  int ReadCount() const;
  // Reads waiting right now.
  int WaitingReads() const;
  // Blocks (real time, at most `timeout_ms`) until `count` reads have started.
  bool WaitForReads(int count, uint32_t timeout_ms) const;
  bool WaitForWrites(size_t count, uint32_t timeout_ms) const;
  bool QueueEmpty() const;

 private:
  friend class ScriptedBulkChannel;
  struct Item {
    std::vector<uint8_t> packet;
    int error = 0;
  };
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::deque<Item> items_;
  int fail_opens_ = 0;
  int fail_open_error_ = kBulkErrorFileNotFound;
  bool present_ = true;
  bool unplugged_ = false;
  bool hang_next_ = false;
  int write_error_ = 0;
  std::wstring serial_ = L"SCRIPTED0001";
  std::vector<std::vector<uint8_t>> writes_;
  std::vector<std::wstring> opened_;
  int open_count_ = 0;
  int reset_count_ = 0;
  int cancel_count_ = 0;
  int read_count_ = 0;
  int waiting_ = 0;
  uint64_t cancel_generation_ = 0;
  uint64_t close_generation_ = 0;
};

class ScriptedBulkChannel final : public BulkChannel {
 public:
  explicit ScriptedBulkChannel(std::shared_ptr<BulkScript> script);
  ~ScriptedBulkChannel() override;

  int Open(const std::wstring& path) override;
  void Close() override;
  bool IsOpen() const override;
  int Read(std::span<uint8_t> buffer, size_t* transferred) override;
  int Write(std::span<const uint8_t> data, size_t* written) override;
  int ResetPipe() override;
  int GetSerial(std::wstring* serial) override;
  int GetDriverVariant(uint32_t* variant) override;
  void CancelAll() override;

 private:
  std::shared_ptr<BulkScript> script_;
  bool open_ = false;  // guarded by script_->mutex_
};

}  // namespace platform
