// The digitizer options of the settings file: a global set and per-application
// overrides, kept in memory as a DigitizerOptionState.
//
//   <digitizer_options>
//     <global send_passive_pen="false">
//       <dbclick_optimize enable="true" interval="300" dis="5.0"/>
//       <writing_optimize enable="false" max_length_of_pen_up="3.0" max_wait_frame_count="4"
//                         ratio_area_decrease_to="0.5"/>
//     </global>
//     <app_options name="paint.exe" send_passive_pen="true"/>
//   </digitizer_options>
//
// Booleans change a field only for "true"/"false" (any letter case). The border flag
// (disable_border_touch) is global only and lives in its own section.
#pragma once

#include <map>
#include <string>

#include "records/DigitizerDevice.h"

class TiXmlElement;

namespace JY_KV_Service {

// Fills `set` from an option element; fields without their attribute (or child
// element) are left unchanged.
void ReadDigitizerOptionSet(const TiXmlElement& element, DigitizerOptionSet& set);
// Writes the set fields of `set` into an option element; unset fields are not written,
// and the "dbclick_optimize" and "writing_optimize" children are written only when
// they exist (never created). The border flag is not written.
void WriteDigitizerOptionSet(const DigitizerOptionSet& set, TiXmlElement& element);

struct NoCaseStringLess {
  bool operator()(const std::string& a, const std::string& b) const;
};

struct DigitizerAppOptions {
  std::string name;               // as written in the file
  DigitizerOptionSet override_set;  // the fields its element gives
  DigitizerOptionSet effective;     // the global set with the override's set fields
};

class DigitizerOptionState {
 public:
  DigitizerOptionState();

  // Reads a "digitizer_options" element: the "global" child into the global set, then
  // every "app_options" with a "name" not yet known. False (logged) without "global";
  // no application is read then.
  bool Read(const TiXmlElement& element);
  // Every set field of `set` (the border flag included) replaces the global one; the
  // effective sets are recomputed.
  void MergeGlobal(const DigitizerOptionSet& set);
  // Writes the global set into "global" (logged when missing) and every known
  // application's override set into its "app_options".
  void WriteXml(TiXmlElement& element) const;
  // The entry of `name` (any letter case), or null.
  const DigitizerAppOptions* FindApp(const std::string& name) const;
  // The effective set of `app_name`, or the global set when it has no entry.
  DigitizerOptionSet EffectiveFor(const std::string& app_name) const;

  const DigitizerOptionSet& Global() const { return global_; }
  const std::map<std::string, DigitizerAppOptions, NoCaseStringLess>& Apps() const { return apps_; }

 private:
  DigitizerOptionSet global_;
  std::map<std::string, DigitizerAppOptions, NoCaseStringLess> apps_;
};

}  // namespace JY_KV_Service
