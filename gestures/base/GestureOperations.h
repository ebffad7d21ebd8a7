// A translator's configured reactions to gestures: the "gesture" elements of the
// translator configuration, each a gesture group with its "operation" children, each
// operation a gesture code with its input steps.
//
//   <gesture name="singlepoint">
//     <operation name="click" max_continuous_count="2">
//       <input type="mouse" flag="leftdown" code="needlocated"/> ...
//
// The input steps are read by a reader handed in by the caller (the translator
// configuration's own parser in the engine), so this layer knows the gesture side of
// the format only.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "gestures/base/OperationInput.h"

class TiXmlElement;

namespace JY_KV_Service {

// Reads one "input" element into a zeroed record; 0 when it was read, any other value
// when the step is bad (that value is passed on).
using OperationInputReader = std::function<int32_t(const TiXmlElement& input, OperationInput& out)>;

struct GestureOperation {
  int32_t code = -1;  // -1 when the name is not a gesture name
  int32_t maxContinuousCount = 0;
  std::vector<OperationInput> inputs;
};

// Reads one "operation" element into `out`: 0 on success; -1 when it has no "name";
// the reader's non-zero result at the first bad "input" (the steps read before it stay
// in `out`). An unknown name is no error: the code is -1.
int32_t ReadGestureOperation(const TiXmlElement& element, const OperationInputReader& reader,
                             GestureOperation& out);

struct GestureOperationList {
  int32_t group = -1;  // -1 when the name is not a group name
  std::vector<GestureOperation> operations;

  // Reads one "gesture" element: 0 on success; -1 when it has no "name" or an
  // operation fails (the operations read before that one stay in the list).
  int32_t ReadXml(const TiXmlElement& element, const OperationInputReader& reader);
};

}  // namespace JY_KV_Service
