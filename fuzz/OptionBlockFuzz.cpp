// The option block as the pipe and the SDK user-interface clients hand it in:
// KVServerImpl::SetOptionBlock on the bytes (zero-padded to 116) over a settings
// document with every section, then GetOptionBlock. Whatever the bytes, the document
// saves and reads back a block with the size word 116, reserved byte 0, a printable
// TUIO host, ports in 0..65535 and a finite pressure ratio.
#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "gestures/config/HelperSettings.h"
#include "gestures/translator/TranslatorFactory.h"
#include "gestures/server/KVServerImpl.h"

using namespace JY_KV_Service;

namespace {

// Translators that play nothing: the option block is under test, not the input.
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

constexpr char kSettings[] =
    "<kvsvrset><gesture_tolerance/><server><translator name='default'/></server><ui_config/>"
    "<record_option/><tuio><server type='udp' host='127.0.0.1' port='3333'/><server type='tcp' port='3000'/></tuio>"
    "<coordinate_option/><device_option/><ui_options/><win_native_touch/><disable_border_touch/></kvsvrset>";

}  // namespace

KAVREL_FUZZ_ENTRY {
  static const std::string home = fuzz::UseTempHome();
  static const std::string path = home + "/kvsvrset.xml";
  static InertTranslatorFactory factory;
  std::ofstream(path) << kSettings;
  HelperSettings settings;
  FUZZ_CHECK(settings.Load(path, path));
  settings.IndexElements();
  KVServerImpl::Options options;
  options.factory = &factory;
  options.driver = TouchAction::Driver::kManual;
  KVServerImpl server(settings, options);

  uint8_t bytes[OptionBlock::kWireSize] = {};
  std::memcpy(bytes, data, size < sizeof(bytes) ? size : sizeof(bytes));
  OptionBlock in;
  FUZZ_CHECK(OptionBlock::FromBytes(bytes, sizeof(bytes), &in));
  server.SetOptionBlock(in);

  OptionBlock out;
  FUZZ_CHECK(OptionBlock::FromBytes(std::array<uint8_t, OptionBlock::kWireSize>{}.data(), OptionBlock::kWireSize, &out));
  server.GetOptionBlock(out);
  FUZZ_CHECK(out.size == 116);
  FUZZ_CHECK(out.reserved == 0);
  for (char c : out.TuioHost()) FUZZ_CHECK(c >= 0x20 && c <= 0x7E);
  FUZZ_CHECK(out.udp_port >= 0 && out.udp_port <= 65535);
  FUZZ_CHECK(out.tcp_port >= 0 && out.tcp_port <= 65535);
  FUZZ_CHECK(std::isfinite(out.pressure_ratio));
  return 0;
}
