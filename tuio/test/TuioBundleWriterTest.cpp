// The bundle writer encodes OSC itself; every datagram it sends must equal, byte for
// byte, what the OSC library's packet stream builds from the same messages.
#include "tuio/TuioBundleWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <variant>

#include "osc/OscOutboundPacketStream.h"
#include "tuio/TuioWireFormat.h"

namespace tuio_bundle_writer_test {
namespace {

using TUIO::TuioBlob;
using TUIO::TuioBundleWriter;
using TUIO::TuioCursor;
using TUIO::TuioObject;
using TUIO::TuioRect;
using Datagram = std::vector<char>;
using Item = std::variant<TuioCursor, TuioObject, TuioBlob, TuioRect>;

// The library form: the writer's rules (budget, repeated "alive", "fseq" per
// datagram) with every message built by osc::OutboundPacketStream.
std::vector<Datagram> LibraryForm(const char* address, const std::vector<int32_t>& alive,
                                  size_t budget, int32_t frame, const std::vector<Item>& sets) {
  std::vector<Datagram> out;
  std::vector<char> buffer(TUIO::kMaxDatagramSize);
  osc::OutboundPacketStream s(buffer.data(), buffer.size());
  // Each datagram starts with the complete alive list, so it can be understood without the others.
  // Clear is needed because the one stream and buffer serve all datagrams of the bundle.
  auto begin = [&] {
    s.Clear();
    s << osc::BeginBundleImmediate << osc::BeginMessage(address) << "alive";
    for (int32_t id : alive) s << static_cast<osc::int32>(id);
    s << osc::EndMessage;
  };
  // Closes the datagram with the frame number and copies it out, since the next `begin` overwrites
  // the buffer.
  auto end = [&] {
    s << osc::BeginMessage(address) << "fseq" << static_cast<osc::int32>(frame) << osc::EndMessage
      << osc::EndBundle;
    out.emplace_back(s.Data(), s.Data() + s.Size());
  };
  begin();
  for (const Item& item : sets) {
    // Checked before a set is written, not after, so the budget has to cover the largest set
    // message plus the closing "fseq". With no sets the loop is skipped and a single datagram with
    // "alive" and "fseq" results.
    if (s.Capacity() - s.Size() < budget) {
      end();
      begin();
    }
    s << osc::BeginMessage(address) << "set";
    // Argument order and types are part of the bytes compared. A cursor sends one int and five
    // floats, so its type tags are ",sifffff": 8 characters, padded with NULs to 12 bytes. The
    // casts to int32 fix the tag to "i" whatever integer type a getter returns.
    if (const auto* c = std::get_if<TuioCursor>(&item)) {
      s << static_cast<osc::int32>(c->GetSessionId()) << c->GetX() << c->GetY() << c->GetXSpeed()
        << c->GetYSpeed() << c->GetMotionAccel();
    } else if (const auto* o = std::get_if<TuioObject>(&item)) {
      s << static_cast<osc::int32>(o->GetSessionId()) << static_cast<osc::int32>(o->GetSymbolId())
        << o->GetX() << o->GetY() << o->GetAngle() << o->GetXSpeed() << o->GetYSpeed()
        << o->GetRotationSpeed() << o->GetMotionAccel() << o->GetRotationAccel();
    } else if (const auto* b = std::get_if<TuioBlob>(&item)) {
      s << static_cast<osc::int32>(b->GetSessionId()) << b->GetX() << b->GetY() << b->GetAngle()
        << b->GetWidth() << b->GetHeight() << b->GetArea() << b->GetXSpeed() << b->GetYSpeed()
        << b->GetRotationSpeed() << b->GetMotionAccel() << b->GetRotationAccel();
    } else {
      // A rectangle is the last alternative left; its ints stand at both ends, two before the six
      // floats and two after them.
      const TuioRect& r = std::get<TuioRect>(item);
      s << static_cast<osc::int32>(r.session_id) << static_cast<osc::int32>(r.id) << r.x << r.y
        << r.width << r.height << r.angle << r.extra_value << static_cast<osc::int32>(r.point_class)
        << static_cast<osc::int32>(r.status);
    }
    s << osc::EndMessage;
  }
  end();
  return out;
}

// `sent` must be the same vector that the writer's send callback appends to; that is how the
// datagrams get here. It is cleared first so that the previous case does not count, and the result
// is a copy.
std::vector<Datagram> WriterForm(TuioBundleWriter& writer, std::vector<Datagram>& sent,
                                 const char* address, const std::vector<int32_t>& alive,
                                 size_t budget, int32_t frame, const std::vector<Item>& sets) {
  sent.clear();
  writer.Begin(address, alive, budget, frame);
  // The visit picks the AddSet overload for the type the item holds.
  for (const Item& item : sets) std::visit([&](const auto& i) { writer.AddSet(i); }, item);
  writer.End();
  return sent;
}

// Values that exercise the float encoding: signs, zero, tiny, huge, NaN, infinity.
float AnyFloat(std::mt19937& rng) {
  static const float kSpecial[] = {0.0f, -0.0f, 1.0f, -1.5f, 1e-40f, 3.4e38f,
                                   std::numeric_limits<float>::quiet_NaN(),
                                   std::numeric_limits<float>::infinity()};
  // About one value in four is a special one. NaN is usable because datagrams are compared as
  // bytes; compared as floats it would never equal itself.
  if (rng() % 4 == 0) return kSpecial[rng() % std::size(kSpecial)];
  return std::uniform_real_distribution<float>(-2.0f, 2.0f)(rng);
}

int32_t AnyInt(std::mt19937& rng) {
  static const int32_t kSpecial[] = {0, -1, 1, 255, 65536, std::numeric_limits<int32_t>::min(),
                                     std::numeric_limits<int32_t>::max()};
  // About one value in three is a special one; the limits, -1, 255 and 65536 show a wrong sign or
  // byte order.
  if (rng() % 3 == 0) return kSpecial[rng() % std::size(kSpecial)];
  return static_cast<int32_t>(rng());
}

// Builds a random item for one profile. The case numbers must follow the order of kProfiles in the
// test below, because the same index selects the address and the budget.
Item AnyItem(int profile, std::mt19937& rng) {
  const TUIO::SessionTime t{1, 2};
  switch (profile) {
    case 0: {
      TuioCursor c(t, AnyInt(rng), 0, AnyFloat(rng), AnyFloat(rng));
      // The constructor takes no speeds or acceleration, so the update supplies them. C++ leaves
      // the order in which arguments are evaluated open, so one seed may give different items with
      // another compiler; both encodings still receive the same item.
      c.UpdateGiven(t, AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng));
      return c;
    }
    case 1: {
      TuioObject o(t, AnyInt(rng), AnyInt(rng), AnyFloat(rng), AnyFloat(rng), 0.5f);
      o.UpdateGiven(t, AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng),
                    AnyFloat(rng), AnyFloat(rng), AnyFloat(rng));
      return o;
    }
    case 2: {
      TuioBlob b(t, AnyInt(rng), 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f);
      b.UpdateGiven(t, AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng),
                    AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng), AnyFloat(rng),
                    AnyFloat(rng));
      return b;
    }
    default: {
      TuioRect r;
      r.session_id = AnyInt(rng);
      r.id = AnyInt(rng);
      r.x = AnyFloat(rng);
      r.y = AnyFloat(rng);
      r.width = AnyFloat(rng);
      r.height = AnyFloat(rng);
      r.angle = AnyFloat(rng);
      r.extra_value = AnyFloat(rng);
      r.point_class = AnyInt(rng);
      r.status = AnyInt(rng);
      return r;
    }
  }
}

TEST(TuioBundleWriterTest, DatagramsEqualTheLibraryEncoding) {
  struct Profile {
    const char* address;
    size_t budget;
  };
  const Profile kProfiles[] = {{TUIO::kCursorProfile, TUIO::kCursorSetBudget},
                               {TUIO::kObjectProfile, TUIO::kObjectSetBudget},
                               {TUIO::kBlobProfile, TUIO::kBlobSetBudget},
                               {TUIO::kRectProfile, TUIO::kRectSetBudget}};
  // Alive counts around the padding steps and the largest a profile holds; set
  // counts from none to enough for several datagrams at the fullest alive list.
  const size_t kAliveCounts[] = {0, 1, 2, 3, 5, 30, 255, TUIO::kMaxItemsPerProfile};
  const size_t kSetCounts[] = {0, 1, 3, 17, 40};
  // A fixed seed makes a failing case come back on the next run of the same build.
  std::mt19937 rng(7);
  // Has the size of the library form's buffer. Both sides split by the space left, so a different
  // size would put the datagram boundaries elsewhere.
  std::vector<char> buffer(TUIO::kMaxDatagramSize);
  std::vector<Datagram> sent;
  // One writer for every case: state left by one bundle must not leak into the next.
  TuioBundleWriter writer(buffer.data(), buffer.size(), [&sent](const char* data, size_t size) {
    sent.emplace_back(data, data + size);
  });
  // Runs 4 profiles with 8 alive counts and 5 set counts each, 160 bundles in all, through the one
  // writer.
  for (int p = 0; p < 4; ++p) {
    for (size_t alive_count : kAliveCounts) {
      for (size_t set_count : kSetCounts) {
        std::vector<int32_t> alive;
        for (size_t i = 0; i < alive_count; ++i) alive.push_back(AnyInt(rng));
        std::vector<Item> sets;
        for (size_t i = 0; i < set_count; ++i) sets.push_back(AnyItem(p, rng));
        // Even set counts, 0 and 40, send frame -1; the odd ones, 1, 3 and 17, send a random
        // number.
        const int32_t frame = (set_count % 2 == 0) ? -1 : AnyInt(rng);
        const auto expected =
            LibraryForm(kProfiles[p].address, alive, kProfiles[p].budget, frame, sets);
        const auto got =
            WriterForm(writer, sent, kProfiles[p].address, alive, kProfiles[p].budget, frame, sets);
        // Compares the number of datagrams and where they split as well as their bytes, and stops
        // at the first difference.
        ASSERT_EQ(got, expected) << kProfiles[p].address << " alive " << alive_count << " sets "
                                 << set_count;
        for (const Datagram& d : got) EXPECT_LE(d.size(), TUIO::kMaxDatagramSize);
      }
    }
  }
}

// A buffer too small for the bundle drops it with a logged error; nothing is sent and
// nothing is written past the buffer.
TEST(TuioBundleWriterTest, BundleThatDoesNotFitIsDropped) {
  // The sizes fail at different points. An OSC bundle header takes 16 bytes, so 15 cannot hold it
  // and 16 holds nothing more. With 40, the "alive" message is too big: header 16, message size 4,
  // "alive" 8, type tags 8 and three ids 12 make 48 before the address is counted.
  for (size_t capacity : {0u, 15u, 16u, 40u, 60u}) {
    // Eight marker bytes follow the capacity the writer is told about; the loop at the end finds
    // any write beyond it.
    std::vector<char> buffer(capacity + 8, '\x5a');
    int sends = 0;
    TuioBundleWriter writer(buffer.data(), capacity, [&](const char*, size_t) { ++sends; });
    const std::vector<int32_t> alive = {1, 2, 3};
    writer.Begin(TUIO::kCursorProfile, alive, TUIO::kCursorSetBudget, 4);
    writer.AddSet(TuioCursor(TUIO::SessionTime{}, 1, 0, 0.5f, 0.5f));
    // AddSet and End are still called after an earlier step ran out of room, and must neither send
    // the part already built nor write further.
    writer.End();
    EXPECT_EQ(sends, 0) << capacity;
    for (size_t i = capacity; i < buffer.size(); ++i) ASSERT_EQ(buffer[i], '\x5a') << capacity;
  }
}

}  // namespace
}  // namespace tuio_bundle_writer_test
