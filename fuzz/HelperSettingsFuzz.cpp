// The helper's settings reader: HelperSettings::Load and IndexElements on the input
// as the settings file, then the options the console server fills from it
// (LoadSettingsAndOptions), on a fresh server; the digitizer options, the writers and a
// save and reload of the result.
#include <memory>
#include <string>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "helper/ConsoleServer.h"
#include "gestures/config/HelperSettings.h"
#include "helper/test/RecordingGestureLayer.h"

KAVREL_FUZZ_ENTRY {
  const std::string home = fuzz::UseTempHome();
  const std::string& path = fuzz::WriteTempFile(data, size, ".xml");
  {
    HelperSettings settings;
    if (settings.Load(path, home + "/no-such-folder/kvsvrset.xml")) (void)settings.IndexElements();
  }
  {
    // The digitizer options and every writer, then a save and a reload of what was
    // saved: the saved file must load again.
    const std::string saved = home + "/kvsvrset.xml";
    HelperSettings settings;
    if (settings.Load(path, saved)) {
      (void)settings.IndexElements();
      OptionBlock block{};
      settings.ReadOptionBlock(block);
      (void)settings.DigitizerOptionsFor("paint.exe");
      settings.ApplyOptimizeFlags(1, 0);
      settings.WriteDigitizerTouchOptions(false, 1);
      settings.WriteBorderTouchOption(1);
      settings.WriteDeviceOptions(0.5f, false, 60, true, true, false);
      (void)settings.WriteTuioSettings(1, 1, "127.0.0.1", 3333, 3000);
      (void)settings.SetDeviceHeight(L"12AB", 540);
      (void)settings.SetDeviceHeight(L"AB12", 541);
      (void)settings.SetCalibrationProfile(2);
      if (settings.Save()) {
        HelperSettings reloaded;
        FUZZ_CHECK(reloaded.Load(saved, saved));
        (void)reloaded.IndexElements();
      }
    }
  }
  testfakes::CallLog calls;
  ConsoleServer server([&calls](HelperSettings& settings) {
    return std::make_unique<testfakes::RecordingKVServer>(settings, calls, 0);
  });
  server.LoadSettingsAndOptions(path, path);
  server.Stop();
  return 0;
}
