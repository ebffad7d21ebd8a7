// One message of the in-process message bus.
//
// The payload is a list of tagged items. A reader takes each item as the kind its
// protocol names; Item<T> returns nullptr when the item is missing or of another
// kind, so a wrong or short message is a checked error, never a misread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace JY_KV_Service {
class IMessageListener;
}

// Alternatives in this order: 0 a 4-byte value, 1 a boolean, 2 a 32-bit signed
// integer, 3 a double, 4 a narrow string, 5 a wide string.
using BusItem = std::variant<uint32_t, bool, int32_t, double, std::string, std::wstring>;

struct BusMessage {
  // The empty message: topic -1, the given sender, no addressee, no payload.
  explicit BusMessage(JY_KV_Service::IMessageListener* from = nullptr) : sender(from) {}

  // Appends an item of exactly the alternative T.
  template <typename T>
  BusMessage& Add(T value) {
    payload.emplace_back(std::in_place_type<T>, std::move(value));
    return *this;
  }

  // The item at `index` if it holds a T; nullptr when missing or of another kind.
  template <typename T>
  const T* Item(size_t index) const {
    return index < payload.size() ? std::get_if<T>(&payload[index]) : nullptr;
  }

  int32_t topic = -1;
  JY_KV_Service::IMessageListener* sender = nullptr;     // never receives its own message
  JY_KV_Service::IMessageListener* addressee = nullptr;  // nullptr: everyone
  std::vector<BusItem> payload;
};

namespace JY_KV_Service {

class IMessageListener {
 public:
  virtual ~IMessageListener() = default;
  // Called on the publishing thread for each message the listener receives.
  virtual int OnMessage(const BusMessage& message) = 0;
};

}  // namespace JY_KV_Service
