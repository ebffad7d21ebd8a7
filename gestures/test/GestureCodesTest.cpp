/*
 * Checks the lookups between gesture names, groups, directions, corners and codes, then the delay
 * of each code and the reading of operation lists from XML. The two families of lookup report a
 * miss differently: names and groups give -1, while the code tables give 255. Delays come from a
 * table that is rebuilt on request from the loaded tolerance, so loading and InitGestureDelays are
 * separate steps. Operation lists are read with a callback for each input, which lets the tests
 * supply their own small input reader.
 */
#include "gestures/base/GestureCodes.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/GestureOperations.h"
#include "gestures/test/GestureTestSupport.h"

namespace JY_KV_Service {
namespace gestures_gesture_codes_test {
namespace {

using GestureCodesTest = gesturetest::GestureStateTest;

// Case does not matter, and two spellings can lead to the same code, as with 50. The whole name
// has to match: a trailing space or a bare prefix gives -1.
TEST(GestureNamesTest, NamesAndOlderNamesResolve) {
  struct Case {
    const char* name;
    int32_t code;
  };
  const Case cases[] = {
      {"touchstart", 0},          {"MoveRight", 17},           {"NearParrelMoveUp", 50},
      {"nearparallelmoveup", 50}, {"rotateanticlock", 37},     {"rotateclock", 38},
      {"multiareashrink", 82},    {"multiareaextend", 84},     {"touchend", 90},
      {"nearslopedown", 53},      {"nsddbclick", 59},          {"nosuchgesture", -1},
      {"", -1},                   {"touchend ", -1},           {"nearparrel", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(GestureCodeFromName(c.name), c.code) << c.name;
  // Going from code to name and back also proves that no two codes share a name and that none
  // lacks one, since an empty name resolves to -1.
  for (int32_t code = 0; code < kGestureCodeCount; ++code)
    EXPECT_EQ(GestureCodeFromName(GestureName(code)), code) << GestureName(code);
  EXPECT_EQ(GestureName(91), "");
  EXPECT_EQ(GestureName(-1), "");
}

// Group names are stricter than gesture names: "Common" is refused because of its capital. Both
// spellings of the near parallel group are known.
TEST(GestureNamesTest, Groups) {
  struct Case {
    const char* name;
    int32_t group;
  };
  const Case cases[] = {{"common", 0},      {"singlepoint", 1}, {"secondpoint", 2}, {"split", 3},
                        {"rotate", 4},      {"nearparallel", 5}, {"nearparrel", 5},  {"nearslope", 6},
                        {"multipoints", 7}, {"Common", -1},      {"", -1},           {"multipoint", -1}};
  for (const Case& c : cases) EXPECT_EQ(GestureGroupFromName(c.name), c.group) << c.name;
}

// A counterpart need not lead back to where it started: 2 gives 7, but 7 gives 1, and 44 gives 46,
// but 46 gives 40. Code that follows the link twice can't expect the first code again.
TEST(GestureTablesTest, CounterpartsDirectionsAndCorners) {
  struct Counterpart {
    int32_t code;
    GestureCode counterpart;
  };
  const Counterpart counterparts[] = {
      {1, 7},   {2, 7},   {7, 1},   {8, 85},  {27, 85}, {33, 34}, {37, 38}, {44, 46}, {46, 40},
      {65, 71}, {69, 71}, {71, 65}, {82, 84}, {84, 82}, {86, 89}, {89, 86}, {0, 255}, {6, 255},
      {85, 255}, {90, 255}, {91, 255}, {255, 255}, {-1, 255},
  };
  for (const Counterpart& c : counterparts) EXPECT_EQ(GestureCounterpart(c.code), c.counterpart) << c.code;

  struct Lookup {
    int32_t index;
    GestureCode one_point, nsd, long_time, near_parallel, multi;
  };
  // Only the odd indexes 1 to 7 name a direction. Each step of two moves to the next code, so
  // index 5 in the one-point table gives 17 + 2 = 19; even or outside indexes give 255.
  const Lookup directions[] = {
      {1, 17, 60, 21, 49, 78}, {3, 18, 61, 22, 50, 79}, {5, 19, 62, 23, 51, 80}, {7, 20, 63, 24, 52, 81},
      {0, 255, 255, 255, 255, 255}, {2, 255, 255, 255, 255, 255}, {4, 255, 255, 255, 255, 255},
      {6, 255, 255, 255, 255, 255}, {8, 255, 255, 255, 255, 255}, {9, 255, 255, 255, 255, 255},
      {-1, 255, 255, 255, 255, 255},
  };
  for (const Lookup& d : directions) {
    SCOPED_TRACE(d.index);
    EXPECT_EQ(DirectionGesture(DirectionTable::kOnePointMove, d.index), d.one_point);
    EXPECT_EQ(DirectionGesture(DirectionTable::kNsdMove, d.index), d.nsd);
    EXPECT_EQ(DirectionGesture(DirectionTable::kLongTimeMove, d.index), d.long_time);
    EXPECT_EQ(DirectionGesture(DirectionTable::kNearParallelMove, d.index), d.near_parallel);
    EXPECT_EQ(DirectionGesture(DirectionTable::kMultiMove, d.index), d.multi);
  }
  struct Corner {
    int32_t index;
    GestureCode one_point_down, near_parallel_down, multi_down, multi_click;
  };
  // Corners count from 1 to 4 without gaps, so 0 and 5 are the first misses on either side.
  const Corner corners[] = {
      {1, 2, 41, 66, 73}, {2, 3, 42, 67, 74}, {3, 4, 43, 68, 75}, {4, 5, 44, 69, 76},
      {0, 255, 255, 255, 255}, {5, 255, 255, 255, 255}, {-1, 255, 255, 255, 255},
  };
  for (const Corner& c : corners) {
    SCOPED_TRACE(c.index);
    EXPECT_EQ(CornerGesture(CornerTable::kOnePointDown, c.index), c.one_point_down);
    EXPECT_EQ(CornerGesture(CornerTable::kNearParallelDown, c.index), c.near_parallel_down);
    EXPECT_EQ(CornerGesture(CornerTable::kMultiDown, c.index), c.multi_down);
    EXPECT_EQ(CornerGesture(CornerTable::kMultiClick, c.index), c.multi_click);
  }
}

// The delays of every code: `wait` for the down codes and multiup, `click` for the
// click codes, `primary` for primarydown, 0 elsewhere.
void ExpectDelays(int32_t wait, int32_t click, int32_t primary) {
  // The loop runs one code past both ends, so a lookup outside the table is checked to give 0 as
  // well. Codes not named in the switch expect 0, which catches a delay stored under the wrong
  // code.
  for (int32_t code = -1; code <= kGestureCodeCount; ++code) {
    int32_t expected = 0;
    switch (code) {
      case 1: case 25: case 40: case 53: case 55: case 71: expected = wait; break;
      case 8: case 27: case 47: case 58: case 72: expected = click; break;
      case 86: expected = primary; break;
      default: break;
    }
    EXPECT_EQ(GestureDelay(code), expected) << code;
  }
}

TEST_F(GestureCodesTest, DelaysAreBuiltInAndFollowALoadedTolerance) {
  ExpectDelays(60, 200, 0);
  // A load that leaves the three values out keeps them.
  ASSERT_EQ(LoadGestureToleranceText("<c><gesture_tolerance><common><move dis='1'/></common>"
                                     "<singlepoint/><twopoints/></gesture_tolerance></c>",
                                     "t.xml"),
            0);
  // The table is rebuilt here so that the check looks at what the load left behind; without this
  // call it would only see the old table.
  InitGestureDelays();
  ExpectDelays(60, 200, 0);
  ASSERT_EQ(LoadGestureToleranceText("<c><gesture_tolerance><common><other wait_next_point_time='80' "
                                     "primary_down_wait_time='30'/></common><singlepoint><dbclick "
                                     "interval='250'/></singlepoint><twopoints/></gesture_tolerance></c>",
                                     "t.xml"),
            0);
  ExpectDelays(60, 200, 0);  // the table changes only when asked to
  // Only now do the loaded values arrive: 80 from wait_next_point_time, 250 from the dbclick
  // interval and 30 from primary_down_wait_time.
  InitGestureDelays();
  ExpectDelays(80, 250, 30);
}

// Reads "type" (mouse or key) and "code"; any other type is a bad step (7).
int32_t FixtureInputReader(const TiXmlElement& input, OperationInput& out) {
  const char* type = input.Attribute("type");
  // Checked before the comparisons below, because building a std::string from a null pointer is
  // undefined.
  if (type == nullptr) return 7;
  int32_t code = 0;
  ReadIntAttribute(&input, "code", code);
  if (std::string(type) == "mouse") {
    out.kind = OperationInput::kMouse;
    out.mouse.value = static_cast<uint32_t>(code);
    return 0;
  }
  if (std::string(type) == "key") {
    out.kind = OperationInput::kKey;
    out.key.virtual_key = static_cast<uint16_t>(code);
    return 0;
  }
  return 7;
}

TEST(GestureOperationsTest, GestureElementsReadIntoOperationLists) {
  TiXmlDocument document;
  ASSERT_TRUE(document.LoadFile(std::string(KAVREL_TEST_DATA) + "/operations.xml"));
  // These pointers lead into the document, which has to outlive them.
  std::vector<const TiXmlElement*> gestures;
  for (const TiXmlElement* g = document.RootElement()->FirstChildElement("translator")->FirstChildElement("gesture");
       g != nullptr; g = g->NextSiblingElement("gesture"))
    gestures.push_back(g);
  // An ASSERT, because the loop below uses the same index for the table of five rows.
  ASSERT_EQ(gestures.size(), 5u);

  struct Operation {
    int32_t code;
    int32_t max_continuous_count;
    std::vector<int32_t> input_kinds;
  };
  struct Case {
    const char* what;
    int32_t result;
    int32_t group;
    std::vector<Operation> operations;
  };
  // The result and the group are independent: an unknown group still succeeds with -1, and a
  // failing element keeps the group it had read. An operation that fails is not added to the list,
  // which is why the row with the bad input expects none.
  const Case cases[] = {
      {"names any case, unknown name stored as -1, count held at int32",
       0, 1, {{8, 2, {0, 1}}, {-1, 0, {}}, {50, 2147483647, {}}}},
      {"an operation without name fails the element; earlier operations kept", -1, 3, {{33, 0, {}}}},
      {"a gesture element without name", -1, -1, {}},
      {"a bad input fails the element", -1, 5, {}},
      {"an unknown group", 0, -1, {}},
  };
  for (size_t i = 0; i < gestures.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    GestureOperationList list;
    // The reader's own failure value does not come through here: its 7 turns into the list's -1.
    EXPECT_EQ(list.ReadXml(*gestures[i], FixtureInputReader), c.result);
    EXPECT_EQ(list.group, c.group);
    // Stops this test on a wrong size, since the loop below indexes both lists by the expected
    // count.
    ASSERT_EQ(list.operations.size(), c.operations.size());
    for (size_t k = 0; k < c.operations.size(); ++k) {
      EXPECT_EQ(list.operations[k].code, c.operations[k].code);
      EXPECT_EQ(list.operations[k].maxContinuousCount, c.operations[k].max_continuous_count);
      std::vector<int32_t> kinds;
      for (const OperationInput& input : list.operations[k].inputs) kinds.push_back(input.kind);
      EXPECT_EQ(kinds, c.operations[k].input_kinds);
    }
  }
  // The click's steps keep what the reader put in them.
  GestureOperationList first;
  ASSERT_EQ(first.ReadXml(*gestures[0], FixtureInputReader), 0);
  EXPECT_EQ(first.operations[0].inputs[0].mouse.value, 1u);
  EXPECT_EQ(first.operations[0].inputs[1].key.virtual_key, 65);

  // A bad step's result is passed on by the operation reader, with the steps before it.
  GestureOperation operation;
  // The same element that gave -1 as a list gives 7 when its operation is read directly. The
  // output is partly filled despite the failure: the code is set and the one good step is kept, so
  // a caller must look at the result before using it.
  EXPECT_EQ(ReadGestureOperation(*gestures[3]->FirstChildElement("operation"), FixtureInputReader, operation), 7);
  EXPECT_EQ(operation.code, 1);
  ASSERT_EQ(operation.inputs.size(), 1u);
  EXPECT_EQ(operation.inputs[0].mouse.value, 3u);
}

}  // namespace
}  // namespace gestures_gesture_codes_test
}  // namespace JY_KV_Service
