// The part of the gesture window server a translator may command: switching the touched
// process to another configured translator (the "change_trans" command).
#pragma once

namespace JY_KV_Service {

class AppTranslatorMap {
 public:
  virtual ~AppTranslatorMap() = default;
  // Makes the named translator the one of the process touched in the present sequence,
  // from its next sequence on. 0, or -1 when no translator has that name.
  virtual int SelectTranslatorByName(const char* name) = 0;
};

}  // namespace JY_KV_Service
