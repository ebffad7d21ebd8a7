// Renders a received OSC datagram as text for assertions:
// "<address> <argument> <argument> ..." per message, messages joined by " | ".
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "osc/OscReceivedElements.h"

namespace tuio_test {

// Fields are separated by one blank. An argument that is not a string, int32 or float adds just
// its blank, so an unexpected type shows up as a double or trailing space.
inline void DescribeMessage(const osc::ReceivedMessage& m, std::ostringstream& out) {
  out << m.AddressPattern();
  for (auto a = m.ArgumentsBegin(); a != m.ArgumentsEnd(); ++a) {
    out << ' ';
    if (a->IsString()) out << a->AsString();
    if (a->IsInt32()) out << a->AsInt32();
    if (a->IsFloat()) out << a->AsFloat();
  }
}

// Nested bundles are flattened: each recursion level keeps its own `first`, so a bundle holding A
// and an inner bundle of B and C gives "A | B | C".
inline void DescribeBundle(const osc::ReceivedBundle& b, std::ostringstream& out) {
  bool first = true;
  for (auto e = b.ElementsBegin(); e != b.ElementsEnd(); ++e) {
    if (!first) out << " | ";
    first = false;
    if (e->IsBundle()) {
      DescribeBundle(osc::ReceivedBundle(*e), out);
    } else {
      DescribeMessage(osc::ReceivedMessage(*e), out);
    }
  }
}

inline std::string Describe(const std::vector<uint8_t>& datagram) {
  std::ostringstream out;
  // An error thrown while reading, at whatever depth, ends here. Text already in `out` is
  // discarded and the caller gets a "malformed: " string to compare.
  try {
    osc::ReceivedPacket p(reinterpret_cast<const char*>(datagram.data()),
                          static_cast<osc::osc_bundle_element_size_t>(datagram.size()));
    if (p.IsBundle()) {
      DescribeBundle(osc::ReceivedBundle(p), out);
    } else {
      DescribeMessage(osc::ReceivedMessage(p), out);
    }
  } catch (const std::exception& e) {
    return std::string("malformed: ") + e.what();
  }
  return out.str();
}

}  // namespace tuio_test
