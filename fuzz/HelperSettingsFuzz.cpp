// The helper's settings reader: HelperSettings::Load and IndexElements on the input
// as the settings file, then the options the console server fills from it
// (LoadSettingsAndOptions), on a fresh server.
#include <memory>
#include <string>

#include "fuzz/FuzzHome.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/FuzzTempFile.h"
#include "helper/ConsoleServer.h"
#include "gestures/HelperSettings.h"
#include "helper/test/RecordingGestureLayer.h"

KAVREL_FUZZ_ENTRY {
  const std::string home = fuzz::UseTempHome();
  const std::string& path = fuzz::WriteTempFile(data, size, ".xml");
  {
    HelperSettings settings;
    if (settings.Load(path, home + "/no-such-folder/kvsvrset.xml")) (void)settings.IndexElements();
  }
  testfakes::CallLog calls;
  ConsoleServer server([&calls](HelperSettings& settings) {
    return std::make_unique<testfakes::RecordingKVServer>(settings, calls, 0);
  });
  server.LoadSettingsAndOptions(path, path);
  server.Stop();
  return 0;
}
