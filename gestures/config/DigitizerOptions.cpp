/*
 * Keeps one global set of digitizer options and, per application, the overrides read from XML
 * together with the effective set they produce. A negative field means "not set" throughout:
 * Overlay skips it when merging and the writers skip it when saving. Read and MergeGlobal build
 * each effective set as a copy of the global one with the overrides laid on top, so lookups need
 * no merging. WriteXml saves the overrides, not the effective sets.
 */
#include "gestures/config/DigitizerOptions.h"

#include <tinyxml.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "foundation/ErrorLogImpl.h"
#include "foundation/XmlAttributeReaders.h"
#include "gestures/base/ErrorLine.h"

namespace JY_KV_Service {

namespace {

// Stores 1 or 0 in an int because the field has a third state, negative for unset. It changes only
// when the attribute was read.
void ReadBoolField(const TiXmlElement* element, const char* name, int32_t& field) {
  bool value = false;
  if (ReadBoolAttribute(element, name, value)) field = value ? 1 : 0;
}

// An unset field leaves the attribute as it is in the element; it is not removed.
void WriteBoolField(TiXmlElement* element, const char* name, int32_t field) {
  if (field >= 0) element->SetAttribute(name, field != 0 ? "true" : "false");
}

void WriteIntField(TiXmlElement* element, const char* name, int32_t field) {
  if (field >= 0) element->SetAttribute(name, field);
}

// The shortest text that reads back as the same value, whatever the locale.
void WriteDoubleField(TiXmlElement* element, const char* name, double field) {
  if (field < 0.0) return;
  char text[64];
  // One byte is held back because to_chars writes no terminator. The shortest form of a double
  // takes at most 24 characters, so the buffer suffices; 0.1 is written as 0.1, not as
  // 0.10000000000000001.
  const auto result = std::to_chars(text, text + sizeof text - 1, field);
  *result.ptr = '\0';
  element->SetAttribute(name, text);
}

// Every set field of `from` (all but the border flag when `with_border` is false)
// replaces the one in `into`.
void Overlay(const DigitizerOptionSet& from, DigitizerOptionSet& into, bool with_border) {
  // Zero counts as set, so an override of 0 switches off an option that is 1 in the target.
  if (from.dbclick_enable >= 0) into.dbclick_enable = from.dbclick_enable;
  if (from.dbclick_interval >= 0) into.dbclick_interval = from.dbclick_interval;
  if (from.dbclick_dis >= 0.0) into.dbclick_dis = from.dbclick_dis;
  if (from.writing_enable >= 0) into.writing_enable = from.writing_enable;
  if (from.max_length_of_pen_up >= 0.0) into.max_length_of_pen_up = from.max_length_of_pen_up;
  if (from.max_wait_frame_count >= 0) into.max_wait_frame_count = from.max_wait_frame_count;
  if (from.ratio_area_decrease_to >= 0.0) into.ratio_area_decrease_to = from.ratio_area_decrease_to;
  if (from.send_passive_pen >= 0) into.send_passive_pen = from.send_passive_pen;
  if (with_border && from.disable_border_touch >= 0) into.disable_border_touch = from.disable_border_touch;
}

}  // namespace

// Names that differ only in case compare as equivalent, so an ordered container using this treats
// them as one key. The casts matter because tolower is undefined for negative char values.
bool NoCaseStringLess::operator()(const std::string& a, const std::string& b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
  });
}

// Reads on top of what the set already holds, so elements and attributes that are absent keep
// their fields. The border flag is neither read here nor written by WriteDigitizerOptionSet.
void ReadDigitizerOptionSet(const TiXmlElement& element, DigitizerOptionSet& set) {
  if (const TiXmlElement* dbclick = element.FirstChildElement("dbclick_optimize")) {
    ReadBoolField(dbclick, "enable", set.dbclick_enable);
    ReadIntAttribute(dbclick, "interval", set.dbclick_interval);
    ReadDoubleAttribute(dbclick, "dis", set.dbclick_dis);
  }
  if (const TiXmlElement* writing = element.FirstChildElement("writing_optimize")) {
    ReadBoolField(writing, "enable", set.writing_enable);
    ReadDoubleAttribute(writing, "max_length_of_pen_up", set.max_length_of_pen_up);
    ReadIntAttribute(writing, "max_wait_frame_count", set.max_wait_frame_count);
    ReadDoubleAttribute(writing, "ratio_area_decrease_to", set.ratio_area_decrease_to);
  }
  ReadBoolField(&element, "send_passive_pen", set.send_passive_pen);
}

// Fills only child elements that already exist. Values whose dbclick_optimize or writing_optimize
// element is missing are not written.
void WriteDigitizerOptionSet(const DigitizerOptionSet& set, TiXmlElement& element) {
  if (TiXmlElement* dbclick = element.FirstChildElement("dbclick_optimize")) {
    WriteBoolField(dbclick, "enable", set.dbclick_enable);
    WriteIntField(dbclick, "interval", set.dbclick_interval);
    WriteDoubleField(dbclick, "dis", set.dbclick_dis);
  }
  if (TiXmlElement* writing = element.FirstChildElement("writing_optimize")) {
    WriteBoolField(writing, "enable", set.writing_enable);
    WriteDoubleField(writing, "max_length_of_pen_up", set.max_length_of_pen_up);
    WriteIntField(writing, "max_wait_frame_count", set.max_wait_frame_count);
    WriteDoubleField(writing, "ratio_area_decrease_to", set.ratio_area_decrease_to);
  }
  WriteBoolField(&element, "send_passive_pen", set.send_passive_pen);
}

// These two switches start as off, not as unset, so EffectiveFor gives a definite answer for them
// even before anything is read.
DigitizerOptionState::DigitizerOptionState() {
  global_.dbclick_enable = 0;
  global_.writing_enable = 0;
}

bool DigitizerOptionState::Read(const TiXmlElement& element) {
  const TiXmlElement* global = element.FirstChildElement("global");
  if (global == nullptr) {
    LogError("load global option of digitizer_options fail.\n");
    return false;
  }
  // Must precede the loop below, which copies global_ into each application's effective set.
  ReadDigitizerOptionSet(*global, global_);
  for (const TiXmlElement* app = element.FirstChildElement("app_options"); app != nullptr;
       app = app->NextSiblingElement("app_options")) {
    const char* name = app->Attribute("name");
    if (name == nullptr || apps_.count(name) != 0) continue;  // the first of a name wins
    DigitizerAppOptions entry;
    entry.name = name;
    ReadDigitizerOptionSet(*app, entry.override_set);
    // If the global interval is 300 and the application sets 200, the effective one is 200; if it
    // sets none, it stays 300. The border flag is kept from the global set.
    entry.effective = global_;
    Overlay(entry.override_set, entry.effective, false);
    apps_.emplace(entry.name, std::move(entry));
  }
  return true;
}

// The effective sets are rebuilt from scratch because they do not record which values came from an
// override. An application's own settings therefore survive a global change.
void DigitizerOptionState::MergeGlobal(const DigitizerOptionSet& set) {
  Overlay(set, global_, true);
  for (auto& [name, entry] : apps_) {
    entry.effective = global_;
    Overlay(entry.override_set, entry.effective, false);
  }
}

// Updates an existing tree and adds no elements, so an application without an app_options element
// is not saved. A missing global element is logged and the applications are still written.
void DigitizerOptionState::WriteXml(TiXmlElement& element) const {
  if (TiXmlElement* global = element.FirstChildElement("global")) {
    WriteDigitizerOptionSet(global_, *global);
  } else {
    LogError("load global option of digitizer_options fail.\n");
  }
  for (TiXmlElement* app = element.FirstChildElement("app_options"); app != nullptr;
       app = app->NextSiblingElement("app_options")) {
    const char* name = app->Attribute("name");
    if (name == nullptr) continue;
    const auto it = apps_.find(name);
    // Writing the effective set here would turn inherited global values into fixed overrides at
    // the next read.
    if (it != apps_.end()) WriteDigitizerOptionSet(it->second.override_set, *app);
  }
}

// The pointer refers to the stored entry, not to a copy, so a later MergeGlobal changes the
// effective set seen through it.
const DigitizerAppOptions* DigitizerOptionState::FindApp(const std::string& name) const {
  const auto it = apps_.find(name);
  return it == apps_.end() ? nullptr : &it->second;
}

// An application without an entry of its own gets the global set.
DigitizerOptionSet DigitizerOptionState::EffectiveFor(const std::string& app_name) const {
  const DigitizerAppOptions* app = FindApp(app_name);
  return app != nullptr ? app->effective : global_;
}

}  // namespace JY_KV_Service
