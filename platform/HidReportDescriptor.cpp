/*
 * Walks a HID report descriptor item by item in a single pass and emits one HidCaps for each
 * collection that opens at depth 0.
 */
#include "platform/HidReportDescriptor.h"

namespace platform {

bool ParseTopLevelCollections(const uint8_t* descriptor, size_t size, std::vector<HidCaps>* out) {
  out->clear();
  std::vector<uint16_t> page_stack;
  uint16_t usage_page = 0;
  bool have_usage = false;
  uint32_t first_usage = 0;
  bool usage_extended = false;
  int depth = 0;
  size_t at = 0;
  while (at < size) {
    const uint8_t prefix = descriptor[at];
    if (prefix == 0xFE) {  // long item: size byte, tag byte, data
      if (at + 2 >= size) return out->clear(), false;
      const size_t data = descriptor[at + 1];
      if (at + 3 + data > size) return out->clear(), false;
      at += 3 + data;
      continue;
    }
    // The two low bits of the prefix give the data size, with 3 standing for four bytes. The bytes
    // 05 01 have size 1, tag 0x04 and value 1, which sets usage page 1.
    const size_t data_size = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    if (at + 1 + data_size > size) return out->clear(), false;
    uint32_t value = 0;
    for (size_t i = 0; i < data_size; ++i) value |= uint32_t{descriptor[at + 1 + i]} << (8 * i);
    const uint8_t tag = prefix & 0xFC;
    at += 1 + data_size;
    switch (tag) {
      case 0x04:  // usage page (global)
        usage_page = static_cast<uint16_t>(value);
        break;
      case 0xA4:  // push
        // The usage page is the only global item tracked here, so it is all that push has to save.
        page_stack.push_back(usage_page);
        break;
      case 0xB4:  // pop
        if (!page_stack.empty()) {
          usage_page = page_stack.back();
          page_stack.pop_back();
        }
        break;
      case 0x08:  // usage (local)
        // Several usages may precede a collection; the first one names it and the rest are
        // ignored.
        if (!have_usage) {
          have_usage = true;
          first_usage = value;
          usage_extended = data_size == 4;
        }
        break;
      case 0xA0:  // collection (main)
        if (depth == 0) {
          HidCaps caps;
          // A four-byte usage carries its own page in the high half: 0x000D0004 gives page 0x000D
          // and usage 0x0004, whatever the current usage page is.
          caps.usage_page = usage_extended ? static_cast<uint16_t>(first_usage >> 16) : usage_page;
          caps.usage = have_usage ? static_cast<uint16_t>(first_usage & 0xFFFF) : 0;
          out->push_back(caps);
        }
        ++depth;
        have_usage = false;
        break;
      case 0xC0:  // end collection
        if (depth == 0) return out->clear(), false;
        --depth;
        have_usage = false;
        break;
      case 0x80:  // input, output, feature: end the local items
      case 0x90:
      case 0xB0:
        have_usage = false;
        break;
      default:
        break;
    }
  }
  if (depth != 0) return out->clear(), false;
  return true;
}

}  // namespace platform
