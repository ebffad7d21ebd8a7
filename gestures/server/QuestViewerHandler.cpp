/*
 * Tells variants of one viewer program apart by the files in its folder. GetAlias answers from the
 * last call when the process id is the same; otherwise it lists the folder, tries kRules on the
 * lowered names and stores id and answer together, an empty answer included. The shared instance
 * holds that single entry, so two processes asked in turn replace each other's.
 */
#include "gestures/server/QuestViewerHandler.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "foundation/SystemServices.h"

namespace JY_KV_Service {
namespace {

struct AliasRule {
  const char* name;
  bool prefix;  // the name begins the file name (else the whole name)
  const char* alias;
};

// Names must be lower case here, because GetAlias lowers the file names before comparing.
constexpr AliasRule kRules[] = {
    {"engine.cgr", false, "jetengine_questviewer.exe"},
    {"room", true, "areascheme_questviewer.exe"},
    {"lib_in.cgr", false, "digitalcampus_questviewer.exe"},
};

bool Matches(const AliasRule& rule, const std::string& lower_name) {
  const std::string_view name(rule.name);
  if (rule.prefix) return lower_name.compare(0, name.size(), name) == 0;
  return lower_name == name;
}

}  // namespace

QuestViewerHandler& QuestViewerHandler::Instance() {
  static QuestViewerHandler handler;
  return handler;
}

std::string QuestViewerHandler::GetAlias(const std::string& folder, int32_t processId) {
  if (processId == cachedPid_) return cachedAlias_;
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::directory_iterator it;
  if (!folder.empty()) it = std::filesystem::directory_iterator(folder, error);
  if (!folder.empty() && !error) {
    for (const std::filesystem::directory_iterator end; it != end; it.increment(error)) {
      if (error) break;
      names.push_back(ToLowerA(it->path().filename().string()));
    }
  }
  std::string alias;
  // Rules form the outer loop so that their order decides, not the listing's: room1 listed before
  // engine.cgr still gives the engine.cgr alias.
  for (const AliasRule& rule : kRules) {
    for (const std::string& name : names) {
      if (Matches(rule, name)) {
        alias = rule.alias;
        break;
      }
    }
    if (!alias.empty()) break;
  }
  cachedPid_ = processId;
  cachedAlias_ = alias;
  return alias;
}

}  // namespace JY_KV_Service
