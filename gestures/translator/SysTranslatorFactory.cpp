/*
 * Makes system translators and copies of them, all playing through the one services_ value and so
 * through the same executor and held sets. Make is the single path by which they come into being,
 * and it stamps the factory's address on each, which CopyAs later checks. The release of held
 * inputs goes through the same services, without involving a translator.
 */
#include "gestures/translator/SysTranslatorFactory.h"

#include "gestures/input/SendInputExecutor.h"

namespace JY_KV_Service {
namespace {

TranslatorServices ProcessServices() {
  // Made at the first call and shared by the default-built factories; the services keep only a
  // pointer to it, so it must be static.
  static SendInputTranslatorExecutor executor(*SendInputExecutor::Instance());
  TranslatorServices services;
  services.executor = &executor;
  return services;
}

}  // namespace

SysTranslatorFactory::SysTranslatorFactory() : services_(ProcessServices()) {}

SysTranslatorFactory::SysTranslatorFactory(const TranslatorServices& services) : services_(services) {}

std::shared_ptr<SysGestureTranslator> SysTranslatorFactory::Make(AppTranslatorMap* commandTarget, int32_t engineIndex,
                                                                 int32_t inputMode) {
  auto translator = std::make_shared<SysGestureTranslator>(services_, commandTarget, engineIndex, inputMode);
  translator->SetFactoryTag(this);
  return translator;
}

std::shared_ptr<GestureTranslator> SysTranslatorFactory::Create(const TranslatorEntry& entry,
                                                                AppTranslatorMap* commandTarget) {
  std::shared_ptr<SysGestureTranslator> translator = Make(commandTarget, entry.mouse_pos_engine, entry.input_engine);
  translator->Configure(entry);
  return translator;
}

std::shared_ptr<GestureTranslator> SysTranslatorFactory::CopyAs(const GestureTranslator& source,
                                                                const std::string& name) {
  const auto* system = dynamic_cast<const SysGestureTranslator*>(&source);
  // A translator of another type, or one tagged by another factory, cannot be copied here.
  if (system == nullptr || system->FactoryTag() != this) return nullptr;
  std::shared_ptr<SysGestureTranslator> copy = Make(system->CommandTarget(), 0, 0);
  // The entry carries only the name. CopyConfiguration must follow Configure: it replaces the
  // other settings and keeps the name.
  TranslatorEntry named;
  named.name = name;
  copy->Configure(named);
  copy->CopyConfiguration(*system);
  return copy;
}

std::shared_ptr<GestureTranslator> SysTranslatorFactory::BuiltIn() {
  std::lock_guard lock(built_in_mutex_);
  if (!built_in_) built_in_ = Make(nullptr, 0, 0);
  return built_in_;
}

void SysTranslatorFactory::ReleaseHeldInputs() {
  HeldInputs& held = services_.held ? *services_.held : HeldInputs::Process();
  // The records are submitted without asking IsEnabled first.
  for (const InputRecord& record : held.TakeReleases()) services_.executor->Submit(record);
}

}  // namespace JY_KV_Service
