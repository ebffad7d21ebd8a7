/*
 * Loads a pressure table file into a new ForceTableSet and builds the path such a file has. The
 * root's version picks the layout: 2 puts a single table straight into the calibration element, 3
 * and above puts one table into each section element. Both layouts share the reader that fills one
 * section, which needs the section's rows and cols set beforehand. A set under construction stays
 * local and is moved to the caller only once complete, so a failed read leaves the caller's old
 * set untouched.
 */
#include "tracking/ForceTableFile.h"

#include <tinyxml.h>

#include "device/base/SafeFileName.h"
#include "foundation/ErrorLogImpl.h"
#include "platform/Paths.h"
#include "platform/XmlDocumentLoad.h"

namespace {

void LogFailure(const std::string& path, const char* reason) {
  ErrorLogImpl::Instance().Write("[ERROR]:");
  ErrorLogImpl::Instance().Write("force table file %s: %s\n", path.c_str(), reason);
}

// A missing attribute and one that is not a number both give false.
bool QueryInt(const TiXmlElement* element, const char* name, int* value) {
  return element->QueryIntAttribute(name, value) == TIXML_SUCCESS;
}

// A set of `count` sections of rows x cols values (kept in 8 bits) and basic 0.
// The values are sized when a section is read, so a file that promises more
// sections than it holds costs no memory for the missing ones.
std::unique_ptr<ForceTableSet> MakeSet(int count, int rows, int cols) {
  auto set = std::make_unique<ForceTableSet>();
  set->section_count = static_cast<uint8_t>(count);
  set->sections.resize(set->section_count);
  for (ForceTableSection& section : set->sections) {
    section.rows = static_cast<uint8_t>(rows);
    section.cols = static_cast<uint8_t>(cols);
  }
  return set;
}

}  // namespace

bool ReadForceSectionParams(const TiXmlElement* element, ForceTableSection& section) {
  if (element == nullptr) return false;
  double basic = 0;
  if (element->QueryDoubleAttribute("basic", &basic) != TIXML_SUCCESS) return false;
  section.basic = static_cast<float>(basic);
  const TiXmlElement* param = element->FirstChildElement("param");
  if (param == nullptr) return false;
  // Sized before reading, so a failure midway leaves zeros in the remaining values; the callers
  // then drop the whole set.
  section.values.assign(static_cast<size_t>(section.rows) * section.cols, 0.0f);
  for (int r = 0; r < section.rows; ++r) {
    for (int c = 0; c < section.cols; ++c) {
      double value = 0;
      // The step at the loop's end may have run past the last param, so null here means too few
      // values.
      if (param == nullptr || param->QueryDoubleAttribute("val", &value) != TIXML_SUCCESS) return false;
      // Row-major: with 3 columns, row 1, column 2 lands at index 1 * 3 + 2 = 5.
      section.values[static_cast<size_t>(r) * section.cols + c] = static_cast<float>(value);
      param = param->NextSiblingElement("param");
    }
  }
  return true;
}

bool ReadForceSections(const TiXmlElement* root, std::unique_ptr<ForceTableSet>* out) {
  const TiXmlElement* calibration = root ? root->FirstChildElement("calibration") : nullptr;
  if (calibration == nullptr) return false;
  int rows = 0, cols = 0, count = 0;
  if (!QueryInt(calibration, "row", &rows) || !QueryInt(calibration, "col", &cols) ||
      !QueryInt(calibration, "section_count", &count))
    return false;
  // The set counts its sections in 8 bits: a count it cannot hold is refused.
  if (count < 0 || count > 255) return false;
  const TiXmlElement* element = calibration->FirstChildElement("section");
  if (element == nullptr) return false;
  auto set = MakeSet(count, rows, cols);
  for (ForceTableSection& section : set->sections) {
    // Fewer section elements than section_count fail the read; surplus ones are ignored.
    if (element == nullptr || !ReadForceSectionParams(element, section)) return false;
    element = element->NextSiblingElement("section");
  }
  *out = std::move(set);
  return true;
}

bool ReadForceTableFile(const std::string& path, std::unique_ptr<ForceTableSet>* out) {
  if (out == nullptr) return false;
  TiXmlDocument document;
  std::string why;
  if (!platform::LoadXmlFile(path, document, platform::XmlEncoding::kUnknown, &why)) {
    // A file that cannot be opened gives false without a log entry; other load errors are logged.
    if (document.ErrorId() != TiXmlBase::TIXML_ERROR_OPENING_FILE) LogFailure(path, why.c_str());
    return false;
  }
  const TiXmlElement* root = document.RootElement();
  if (root == nullptr) {
    LogFailure(path, "no document element");
    return false;
  }
  int version = 0;
  // A missing attribute leaves version at 0, which ends in the unknown version branch below.
  root->QueryIntAttribute("version", &version);
  std::unique_ptr<ForceTableSet> set;
  if (version == 2) {
    const TiXmlElement* calibration = root->FirstChildElement("calibration");
    int rows = 0, cols = 0;
    if (calibration && QueryInt(calibration, "row", &rows) && QueryInt(calibration, "col", &cols)) {
      set = MakeSet(1, rows, cols);
      // The calibration element itself plays the section here, carrying basic and the params.
      if (!ReadForceSectionParams(calibration, set->sections[0])) set.reset();
    }
  } else if (version >= 3) {
    if (!ReadForceSections(root, &set)) set.reset();
  } else {
    LogFailure(path, "missing or unknown version");
    return false;
  }
  if (!set) {
    LogFailure(path, "incomplete tables");
    return false;
  }
  *out = std::move(set);
  return true;
}

std::string ForceTableFilePath(const std::string& serial) {
  const std::string piece = device::SafeFileNamePiece(serial);
  // An empty path tells the caller that no file name could be formed.
  if (piece.empty()) return {};
  return platform::JoinPath(platform::JoinPath(platform::DataDir(), "Reserved"), piece + ".ftd");
}
