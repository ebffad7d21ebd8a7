// Every parser test program's screens load no frame-filter plug-ins unless a test
// names a folder: the plug-ins other tests build sit in the test programs' folder.
#include <gtest/gtest.h>

#include "parser/CvScreen.h"

namespace {

class NoDefaultPlugins : public ::testing::Environment {
 public:
  void SetUp() override { CCvScreen::SetDefaultPluginFolder("/nonexistent-kavrel-plugin-folder"); }
  void TearDown() override { CCvScreen::SetDefaultPluginFolder(""); }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new NoDefaultPlugins);

}  // namespace
