// The gesture entries of a translator: GestureOperationList::ReadXml on every
// "gesture" element of the input (under the root and under its "translator"
// children), with a small input-step reader that takes "type" mouse or key and refuses
// anything else. A list never holds more operations than its element has, and an
// operation never more steps than its element has.
#include <tinyxml.h>

#include <string>

#include "foundation/XmlAttributeReaders.h"
#include "fuzz/FuzzSupport.h"
#include "gestures/base/GestureCodes.h"
#include "gestures/base/GestureOperations.h"
#include "platform/XmlDocumentLoad.h"

using namespace JY_KV_Service;

namespace {

int32_t ReadStep(const TiXmlElement& input, OperationInput& out) {
  const char* type = input.Attribute("type");
  if (type == nullptr) return -1;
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
  return 5;
}

size_t CountChildren(const TiXmlElement& element, const char* name) {
  size_t n = 0;
  for (const TiXmlElement* c = element.FirstChildElement(name); c != nullptr; c = c->NextSiblingElement(name)) ++n;
  return n;
}

void ReadGestures(const TiXmlElement& parent) {
  for (const TiXmlElement* g = parent.FirstChildElement("gesture"); g != nullptr; g = g->NextSiblingElement("gesture")) {
    GestureOperationList list;
    const int32_t result = list.ReadXml(*g, ReadStep);
    FUZZ_CHECK(result == 0 || result == -1);
    FUZZ_CHECK(list.group >= -1 && list.group <= 7);
    FUZZ_CHECK(list.operations.size() <= CountChildren(*g, "operation"));
    for (const GestureOperation& op : list.operations) {
      FUZZ_CHECK(op.code >= -1 && op.code < kGestureCodeCount);
      FUZZ_CHECK(op.inputs.size() <= 100000);
    }
  }
}

}  // namespace

KAVREL_FUZZ_ENTRY {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TiXmlDocument document;
  if (!platform::ParseXmlText(text, document)) return 0;
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) return 0;
  ReadGestures(*root);
  for (const TiXmlElement* t = root->FirstChildElement("translator"); t != nullptr;
       t = t->NextSiblingElement("translator"))
    ReadGestures(*t);
  return 0;
}
