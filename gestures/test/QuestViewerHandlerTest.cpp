// Aliases of the 3D viewer by what its folder holds, and the one process kept.
#include "gestures/server/QuestViewerHandler.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "foundation/test/TestFolder.h"

namespace gestures_quest_viewer_handler_test {
namespace {

using JY_KV_Service::QuestViewerHandler;

TEST(QuestViewerHandlerTest, FolderContentsGiveTheAlias) {
  struct Case {
    std::vector<std::string> files;
    const char* alias;
  };
  const Case cases[] = {
      {{"Engine.cgr", "room1.dat"}, "jetengine_questviewer.exe"},  // the first pattern wins
      {{"ROOM"}, "areascheme_questviewer.exe"},                    // a prefix, any case
      {{"LIB_IN.cgr", "x.cgr"}, "digitalcampus_questviewer.exe"},
      {{"engine.cgr.bak", "mroom", "lib_in.cgrx"}, ""},  // whole names only
      {{}, ""},
  };
  int32_t pid = 100;
  for (const Case& c : cases) {
    testutil::TestFolder folder;
    for (const std::string& f : c.files) testutil::TouchFile(folder / f);
    QuestViewerHandler handler;
    EXPECT_EQ(c.alias, handler.GetAlias(folder.path(), ++pid)) << folder.path();
  }
  QuestViewerHandler handler;
  EXPECT_EQ("", handler.GetAlias("/no/such/folder", 7));
  EXPECT_EQ("", handler.GetAlias("", 8));
}

TEST(QuestViewerHandlerTest, OnlyTheLastProcessIsKept) {
  testutil::TestFolder a, b;
  testutil::TouchFile(a / "Engine.cgr");
  QuestViewerHandler handler;
  EXPECT_EQ("jetengine_questviewer.exe", handler.GetAlias(a.path(), 1));
  std::filesystem::remove(a / "Engine.cgr");
  EXPECT_EQ("jetengine_questviewer.exe", handler.GetAlias(a.path(), 1));  // not looked at again
  EXPECT_EQ("", handler.GetAlias(b.path(), 2));
  EXPECT_EQ("", handler.GetAlias(a.path(), 1));  // looked at again after another process
}

}  // namespace
}  // namespace gestures_quest_viewer_handler_test
