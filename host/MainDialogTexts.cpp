/*
 * Finds a control's text index by scanning the table; the first match wins.
 */
#include "host/MainDialogTexts.h"

namespace host {

int MainDialogControlTextIndex(int control_id) {
  for (const ControlText& entry : kMainDialogControlTexts) {
    if (entry.control_id == control_id) return entry.text_index;
  }
  return 0;
}

}  // namespace host
