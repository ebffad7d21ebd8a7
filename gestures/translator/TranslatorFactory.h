// How the gesture window server gets its translators: one per configured translator, a
// copy of another's whole configuration for an "assign" tuple, and the do-nothing
// built-in one. The factory also owns the inputs translators may hold down.
#pragma once

#include <memory>
#include <string>

#include "gestures/config/TranslatorConfig.h"
#include "gestures/translator/AppTranslatorMap.h"
#include "gestures/translator/GestureTranslator.h"

namespace JY_KV_Service {

class TranslatorFactory {
 public:
  virtual ~TranslatorFactory() = default;
  // A translator playing `entry`'s bindings; `commandTarget` receives its
  // "change_trans" commands (it outlives the translator).
  virtual std::shared_ptr<GestureTranslator> Create(const TranslatorEntry& entry,
                                                    AppTranslatorMap* commandTarget) = 0;
  // A translator named `name` with `source`'s whole configuration; null when `source`
  // was not made by this factory.
  virtual std::shared_ptr<GestureTranslator> CopyAs(const GestureTranslator& source,
                                                    const std::string& name) = 0;
  // The translator with no operations, one for the life of the process.
  virtual std::shared_ptr<GestureTranslator> BuiltIn() = 0;
  // Releases every key and button a translator holds down (e.g. at "touchend").
  virtual void ReleaseHeldInputs() = 0;
};

}  // namespace JY_KV_Service
