// The first check of a diagnosis: is the selected frame one this kit supports?
//
// A frame is compatible when a prefix of its serial number (2 up to its length minus
// 1 characters, compared without case) names a model of the parser configuration
// (the child elements of "parser", as CollectSerialPrefixes gathers them) and the
// firmware check passes for its hardware-type word and feature block. Failures are
// shown as advice through the dialog state and written to the report.
#pragma once

#include <string>

class TiXmlDocument;

namespace JY_ANE {

class MedicDialogState;
struct DeviceRecord;

// Checks `record` as above. A serial of fewer than 4 characters fails at once without
// a report line or advice. Otherwise writes "[Check compatibility Start]\n", loads the
// table while no model is known (a failed load fails the check), shows
// "Incompatible SN:[...]" or "Incompatible Firmware:[...]" advice on failure, and
// writes "[Check compatibility end]\n" (unless the load failed).
bool CheckCompatibility(MedicDialogState& state, const DeviceRecord& record);

// The models of the built-in parser configuration, then of parsercfg.jyx in the
// configuration folder (ConfigFolder()). A built-in text that does not parse shows
// the error position and fails; a missing or broken file only shows advice.
bool LoadCompatibilityTable(MedicDialogState& state);

// Adds the models of `document`; false with advice when it has no root element or
// the root no "parser" element.
bool AddCompatibilityEntries(MedicDialogState& state, const TiXmlDocument& document);

}  // namespace JY_ANE
