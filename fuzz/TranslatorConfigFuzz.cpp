// The translator configuration reader: TranslatorConfig::Load on the input as a
// configuration file (plain or scrambled), with every input step parsed by the
// configuration's own parser. Each translator read is then played once, every bound
// gesture with and without arguments, through a system translator with recording
// stand-ins: whatever the file holds plays without fault and with bounded output.
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "gestures/config/TranslatorConfig.h"
#include "gestures/translator/SysGestureTranslator.h"
#include "platform/Clock.h"
#include "platform/FakeWindowMessenger.h"
#include "platform/FakeWindowQuery.h"

using namespace JY_KV_Service;

namespace {

class CountingExecutor : public TranslatorExecutor {
 public:
  void Submit(const platform::InputRecord&) override { ++submitted; }
  bool IsEnabled() const override { return true; }
  void ShowTouchKeyboard() override {}
  void ToggleTouchKeyboard() override {}
  bool IsTouchKeyboardRunning() override { return true; }
  void HideCursor(bool, platform::WindowHandle) override {}
  size_t submitted = 0;
};

// The most one input step may give for one event: a relative move cut into its
// longest run of pieces, twice (a button's movement and the button), or the wheel's
// notches; each of them at most six window messages when emulated.
constexpr size_t kMaxRecordsPerInput = 6 * (2 * 4098 + SysGestureTranslator::kMaxWheelNotches);

void PlayEntry(const TranslatorEntry& entry, const uint8_t* data, size_t size) {
  CountingExecutor executor;
  size_t hooked = 0;
  platform::RecordingWindowMessenger messenger;
  platform::FakeWindowQuery windows;
  platform::FakeClock clock;
  HeldInputs held;
  TranslatorServices services;
  services.executor = &executor;
  services.hook = [&hooked](const platform::InputRecord&) { ++hooked; };
  services.messenger = &messenger;
  services.windows = &windows;
  services.clock = &clock;
  services.held = &held;
  services.mover_wait = [](platform::Event&, uint32_t) { return true; };  // every walk stops at once
  const platform::WindowHandle window = windows.Add({"Doc", 1, true, 100, 100});
  SysGestureTranslator translator(services, nullptr, entry.mouse_pos_engine, entry.input_engine);
  translator.Configure(entry);
  translator.Begin(window);
  GestureEvent with_args;
  with_args.argCount = 10;
  for (size_t i = 0; i < 10; ++i) with_args.args.push_back(size ? data[i % size] * 131.0 : 0.0);
  for (const auto& [code, binding] : translator.Bindings()) {
    for (bool args : {true, false}) {
      GestureEvent event = args ? with_args : GestureEvent{};
      event.code = static_cast<int16_t>(code);
      const size_t before = executor.submitted + hooked + messenger.Entries().size();
      translator.OnGesture(event);
      clock.Advance(10);
      const size_t played = executor.submitted + hooked + messenger.Entries().size() - before;
      FUZZ_CHECK(played <= binding.inputs.size() * kMaxRecordsPerInput);
    }
  }
  translator.End();
  translator.ReleaseHeldInputs();
  FUZZ_CHECK(held.KeyCount() == 0 && held.ButtonCount() == 0);
}

}  // namespace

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
    PlayEntry(entry, data, size);
  }
  MousePosEngineFactoryImpl::ResetForTesting();
  SetDefaultMousePosition(3);
  return 0;
}
