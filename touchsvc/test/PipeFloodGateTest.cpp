// The flood gate of the service pipe, on a clock given by hand.
#include "touchsvc/PipeFloodGate.h"

#include <gtest/gtest.h>

namespace touchsvc_pipe_flood_gate_test {
namespace {

// Offers `n` connections of `pid` spread evenly over [start, start + span); returns how
// many were served.
uint32_t Offer(PipeFloodGate& gate, long pid, uint32_t n, uint32_t start, uint32_t span) {
  uint32_t served = 0;
  for (uint32_t i = 0; i < n; ++i) served += gate.Admit(pid, 1000, start + i * span / n) ? 1 : 0;
  return served;
}

TEST(PipeFloodGateTest, AFloodIsDroppedAndLoggedOnceUntilItCalmsDown) {
  PipeFloodGate gate;
  // Busy but no flood: every connection is served, window after window.
  EXPECT_EQ(Offer(gate, 10, kFloodConnections, 0, kFloodWindowMs), kFloodConnections);
  EXPECT_EQ(Offer(gate, 10, kFloodConnections, kFloodWindowMs, kFloodWindowMs), kFloodConnections);
  EXPECT_EQ(gate.FloodsLogged(), 0u);
  // 500 a second for three seconds: the first window's share is served, the rest dropped
  // and logged once.
  const uint32_t t = 2 * kFloodWindowMs;
  EXPECT_EQ(Offer(gate, 20, 1500, t, 3 * kFloodWindowMs), kFloodConnections);
  EXPECT_EQ(gate.Dropped(), 1500u - kFloodConnections);
  EXPECT_EQ(gate.FloodsLogged(), 1u);
  // Others are served meanwhile, and so is an unknown process.
  EXPECT_TRUE(gate.Admit(30, 1000, t + 10));
  EXPECT_TRUE(gate.Admit(-1, -1, t + 10));
  // Still dropped while it keeps flooding; served again after a calm window; a new
  // flood is logged again.
  EXPECT_EQ(Offer(gate, 20, 5, 5 * kFloodWindowMs, kFloodWindowMs), 0u);
  EXPECT_EQ(Offer(gate, 20, 1, 6 * kFloodWindowMs, 1), 1u);
  EXPECT_EQ(Offer(gate, 20, 2 * kFloodConnections, 6 * kFloodWindowMs + 1, 100), kFloodConnections - 1);
  EXPECT_EQ(gate.FloodsLogged(), 2u);
}

TEST(PipeFloodGateTest, TheTableForgetsTheProcessSeenLongestAgo) {
  PipeFloodGate gate;
  EXPECT_EQ(Offer(gate, 1, kFloodConnections + 1, 0, 10), kFloodConnections);
  for (long pid = 2; pid <= static_cast<long>(kFloodPeers); ++pid) gate.Admit(pid, 1000, 20);
  gate.Admit(1000, 1000, 30);  // a full table: process 1, seen last at 9, goes
  EXPECT_TRUE(gate.Admit(1, 1000, 40));
}

}  // namespace
}  // namespace touchsvc_pipe_flood_gate_test
