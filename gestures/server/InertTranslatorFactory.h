// A translator factory whose translators play nothing: every configured translator
// exists under its name (so the configuration loads and the window server chooses
// and distributes as configured) but turns no gesture into input. The touch engine
// uses it until the system translators are joined in.
#pragma once

#include <memory>
#include <string>

#include "gestures/translator/TranslatorFactory.h"

namespace JY_KV_Service {

class InertTranslatorFactory final : public TranslatorFactory {
 public:
  std::shared_ptr<GestureTranslator> Create(const TranslatorEntry& entry, AppTranslatorMap*) override {
    return std::make_shared<Inert>(entry.name);
  }
  std::shared_ptr<GestureTranslator> CopyAs(const GestureTranslator&, const std::string& name) override {
    return std::make_shared<Inert>(name);
  }
  std::shared_ptr<GestureTranslator> BuiltIn() override {
    static const std::shared_ptr<GestureTranslator> builtin = std::make_shared<Inert>("");
    return builtin;
  }
  void ReleaseHeldInputs() override {}

 private:
  class Inert final : public GestureTranslator {
   public:
    explicit Inert(std::string name) : name_(std::move(name)) {}
    void OnGesture(const GestureEvent&) override {}
    std::string GetName() const override { return name_; }

   private:
    std::string name_;
  };
};

}  // namespace JY_KV_Service
