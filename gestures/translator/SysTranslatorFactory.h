// The touch engine's translator factory: system translators for the configured
// translators, copies for "assign" tuples, the built-in translator without operations,
// and the release of what the translators hold down.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "gestures/translator/SysGestureTranslator.h"
#include "gestures/translator/TranslatorFactory.h"

namespace JY_KV_Service {

class SysTranslatorFactory : public TranslatorFactory {
 public:
  // Translators play through the process's input executor (SendInputExecutor::Instance)
  // and the process's window messenger, window query, clock and held sets.
  SysTranslatorFactory();
  // Translators play through `services` (its executor is required and outlives the
  // factory and every translator it makes).
  explicit SysTranslatorFactory(const TranslatorServices& services);

  std::shared_ptr<GestureTranslator> Create(const TranslatorEntry& entry, AppTranslatorMap* commandTarget) override;
  std::shared_ptr<GestureTranslator> CopyAs(const GestureTranslator& source, const std::string& name) override;
  // One per factory (the touch engine makes one factory for its life).
  std::shared_ptr<GestureTranslator> BuiltIn() override;
  void ReleaseHeldInputs() override;

 private:
  std::shared_ptr<SysGestureTranslator> Make(AppTranslatorMap* commandTarget, int32_t engineIndex, int32_t inputMode);

  TranslatorServices services_;
  std::mutex built_in_mutex_;
  std::shared_ptr<GestureTranslator> built_in_;
};

}  // namespace JY_KV_Service
