// The translator configuration reader: TranslatorConfig::Load on the input as a
// configuration file (plain or scrambled), with every input step parsed by the
// configuration's own parser.
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "gestures/config/TranslatorConfig.h"

using namespace JY_KV_Service;

KAVREL_FUZZ_ENTRY {
  TranslatorConfig config;
  const int32_t result = config.Load(fuzz::WriteTempFile(data, size, ".jyx"));
  FUZZ_CHECK(result == 0 || result == -1);
  for (const auto& [name, entry] : config.translators) {
    FUZZ_CHECK(name == entry.name);
    for (const GestureOperationList& list : entry.gestures) {
      for (const GestureOperation& op : list.operations) {
        for (const OperationInput& in : op.inputs) {
          FUZZ_CHECK(in.kind >= 0 && in.kind <= 5);
          FUZZ_CHECK(in.command.translator[sizeof in.command.translator - 1] == '\0');
        }
      }
    }
  }
  SetDefaultMousePosition(3);
  return 0;
}
