// Alias names of the outside 3D viewer ("questviewer.exe"). Its variants share one
// program name but need their own gesture operations; what the viewer's folder holds
// tells them apart, and the alias names the variant in the translator configuration:
//   "Engine.cgr"       -> "jetengine_questviewer.exe"
//   "room..." (prefix) -> "areascheme_questviewer.exe"
//   "lib_in.cgr"       -> "digitalcampus_questviewer.exe"
// tried in this order, names compared without regard to case. The folder is listed,
// never searched with a pattern.
//
// One process was asked last: its answer is kept and given again for the same process
// id without looking at the folder. Called from the window server's point thread only;
// the object has no lock.
#pragma once

#include <cstdint>
#include <string>

namespace JY_KV_Service {

class QuestViewerHandler {
 public:
  // The process's handler, made on first use.
  static QuestViewerHandler& Instance();

  QuestViewerHandler() = default;
  virtual ~QuestViewerHandler() = default;

  // The alias of viewer process `processId` whose program lies in `folder`; "" when the
  // folder holds none of the files or cannot be listed.
  std::string GetAlias(const std::string& folder, int32_t processId);

 private:
  int32_t cachedPid_ = 0;
  std::string cachedAlias_;
};

}  // namespace JY_KV_Service
