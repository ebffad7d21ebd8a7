/*
 * Builds the explanation added to a failure message. FailureWithCause asks
 * DescribeSettingsProblem, which examines the files as they are at that moment and returns at the
 * first fault, so later checks can rely on earlier ones having passed.
 */
#include "host/SettingsDiagnosis.h"

#include <tinyxml.h>

#include "platform/FileAccess.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace host {

std::string DescribeSettingsProblem(const std::string& data_folder, const std::string& program_folder,
                                    const std::string& file_name) {
  const std::string saved = platform::JoinPath(data_folder, file_name);
  const std::string shipped = platform::JoinPath(program_folder, file_name);
  // A saved file hides the shipped one even when it is damaged; the shipped one is examined only
  // if no saved file exists.
  const bool has_saved = platform::FileExists(saved);
  if (!has_saved && !platform::FileExists(shipped)) {
    return "There is no settings file: the shipped " + shipped +
           " is missing. Install the suite again (see the README's install section).";
  }
  const std::string& path = has_saved ? saved : shipped;
  TiXmlDocument document;
  std::string why;
  if (!platform::LoadXmlFile(path, document, platform::XmlEncoding::kUnknown, &why)) {
    return "The settings file " + path + " cannot be read: " + why + ".";
  }
  const TiXmlElement* root = document.RootElement();
  // A document can load and still hold no element, and the section checks below need a root to
  // search.
  if (root == nullptr) return "The settings file " + path + " is empty.";
  // Only the presence of each section directly under the root is tested, not its content.
  for (const char* section : {"gesture_tolerance", "server", "ui_config"}) {
    if (root->FirstChildElement(section) == nullptr) {
      return "The settings file " + path + " has no \"" + section + "\" section.";
    }
  }
  if (!platform::IsWritableFolder(data_folder, &why)) {
    return "The data folder " + data_folder + " cannot be written: " + why + ".";
  }
  return "";
}

std::string FailureWithCause(const std::string& failure, const std::string& data_folder,
                             const std::string& program_folder, const std::string& file_name) {
  std::string cause = DescribeSettingsProblem(data_folder, program_folder, file_name);
  // Empty means the files showed no fault, so the message points to the engine's own output.
  if (cause.empty()) {
    cause = "The touch engine KavrelHelper refused the change or could not save " +
            platform::JoinPath(data_folder, file_name) +
            "; its reason is on its standard error (the journal under systemd) and in its log.";
  }
  return failure + "\n\n" + cause;
}

}  // namespace host
