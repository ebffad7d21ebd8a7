// Writes the bundles of one profile into a fixed buffer and hands each finished
// datagram to a send function: "alive" with every current id, the "set" messages
// (a new datagram is begun, repeating "alive", whenever the profile's budget is no
// longer free), and "fseq" with the frame number at the end of each datagram.
//
// Nothing here throws: a message that does not fit the buffer drops the bundle with a
// logged error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tuio/TuioBlob.h"
#include "tuio/TuioCursor.h"
#include "tuio/TuioObject.h"
#include "tuio/TuioRect.h"

namespace TUIO {

class TuioBundleWriter {
 public:
  using SendFunction = std::function<void(const char* data, size_t size)>;

  // `buffer` (of `capacity` bytes) must outlive the writer.
  TuioBundleWriter(char* buffer, size_t capacity, SendFunction send);
  ~TuioBundleWriter();
  TuioBundleWriter(const TuioBundleWriter&) = delete;
  TuioBundleWriter& operator=(const TuioBundleWriter&) = delete;

  // Begins the profile's bundle with "alive" listing `alive_ids` (copied); `budget` is
  // the room one "set" plus "fseq" needs, `frame` the number every "fseq" carries. A
  // writer may write any number of bundles one after another.
  void Begin(const char* address, std::span<const int32_t> alive_ids, size_t budget,
             int32_t frame);
  void AddSet(const TuioCursor& cursor);
  void AddSet(const TuioObject& object);
  void AddSet(const TuioBlob& blob);
  void AddSet(const TuioRect& rect);
  // Adds "fseq" and sends the datagram.
  void End();

 private:
  struct Impl;
  // A "set" with the arguments `words` (tagged by `tags`), in a new datagram when the
  // budget is no longer free.
  void AddSetMessage(std::string_view tags, const uint32_t* words, size_t count);
  void BeginDatagram();
  void Fail(const char* what);

  std::unique_ptr<Impl> impl_;
  SendFunction send_;
  std::string address_;
  std::vector<int32_t> alive_ids_;
  std::string alive_tags_;  // one 'i' per alive id
  // The bytes of a "set" message from its address to its command, for the type tags
  // `set_head_tags_` (a literal; empty: not laid out in this bundle yet).
  std::string set_head_;
  std::string_view set_head_tags_;
  size_t budget_ = 0;
  int32_t frame_ = -1;
  bool failed_ = false;
};

}  // namespace TUIO
