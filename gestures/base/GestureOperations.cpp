/*
 * Walks a gesture element down to its operations and their input steps, leaving each step to the
 * caller's reader and stopping at the first failure.
 */
#include "gestures/base/GestureOperations.h"

#include <tinyxml.h>

#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/GestureCodes.h"

namespace JY_KV_Service {

int32_t ReadGestureOperation(const TiXmlElement& element, const OperationInputReader& reader,
                             GestureOperation& out) {
  const char* name = element.Attribute("name");
  if (name == nullptr) return -1;
  out.code = GestureCodeFromName(name);
  out.maxContinuousCount = 0;
  ReadIntAttribute(&element, "max_continuous_count", out.maxContinuousCount);
  for (const TiXmlElement* input = element.FirstChildElement("input"); input != nullptr;
       input = input->NextSiblingElement("input")) {
    // A new record for each step, so nothing carries over from the step before.
    OperationInput step;
    const int32_t result = reader(*input, step);
    if (result != 0) return result;
    out.inputs.push_back(step);
  }
  return 0;
}

int32_t GestureOperationList::ReadXml(const TiXmlElement& element, const OperationInputReader& reader) {
  const char* name = element.Attribute("name");
  if (name == nullptr) return -1;
  // The group lookup compares exactly, hence the lower-casing; an unknown group gives -1 and the
  // operations are still read.
  group = GestureGroupFromName(ToLowerAscii(name));
  for (const TiXmlElement* child = element.FirstChildElement("operation"); child != nullptr;
       child = child->NextSiblingElement("operation")) {
    GestureOperation operation;
    // The operation joins the list only once read in full, and the reader's own error value
    // becomes -1 here.
    if (ReadGestureOperation(*child, reader, operation) != 0) return -1;
    operations.push_back(std::move(operation));
  }
  return 0;
}

}  // namespace JY_KV_Service
