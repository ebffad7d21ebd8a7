// The slot's load sees every store, including a store of null after a value and a
// value after null, also while another thread keeps storing.
#include "parser/SharedSlot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace parser_shared_slot_test {
namespace {

TEST(SharedSlotTest, LoadReturnsTheLastStore) {
  parser::SharedSlot<const int> slot;
  EXPECT_EQ(slot.load(), nullptr);
  const auto one = std::make_shared<const int>(1);
  const auto two = std::make_shared<const int>(2);
  const std::shared_ptr<const int> kStores[] = {one, one, nullptr, two, nullptr, nullptr, one};
  for (const auto& value : kStores) {
    slot.store(value);
    EXPECT_EQ(slot.load(), value);
  }
}

TEST(SharedSlotTest, LoadsWhileAnotherThreadStoresSeeOnlyStoredValues) {
  parser::SharedSlot<const int> slot;
  const auto one = std::make_shared<const int>(1);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < 2000; ++i) slot.store(i % 2 == 0 ? one : nullptr);
    slot.store(one);
    done.store(true);
  });
  while (!done.load()) {
    const auto value = slot.load();
    if (value) {
      EXPECT_EQ(*value, 1);
    }
  }
  writer.join();
  EXPECT_EQ(slot.load(), one);
}

}  // namespace
}  // namespace parser_shared_slot_test
