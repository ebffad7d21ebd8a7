// The pressure table file: an XML file in the Reserved folder named after the
// frame's serial number with ".ftd", holding a ForceTableSet.
//
//   <anything version="2">                 <anything version="3">
//     <calibration row="R" col="C"           <calibration row="R" col="C" section_count="N">
//                  basic="b">                  <section basic="b"> <param val="v"/>... </section>
//       <param val="v"/>...                    ...
//     </calibration>                         </calibration>
//   </anything>                            </anything>
//
// Values are given row by row; extra param elements are ignored. Every failure
// is a false result with a logged reason; nothing partly read is handed out.
#pragma once

#include <memory>
#include <string>

#include "device/protocol/ForceTableSet.h"

class TiXmlElement;

// Reads the file at `path`. On success `*out` is a new set owned by the caller.
bool ReadForceTableFile(const std::string& path, std::unique_ptr<ForceTableSet>* out);

// Reads basic and the rows x cols values of `section` (rows and cols already set)
// from `element`.
bool ReadForceSectionParams(const TiXmlElement* element, ForceTableSection& section);

// The version 3 and above form: the sections of the calibration element of `root`.
bool ReadForceSections(const TiXmlElement* root, std::unique_ptr<ForceTableSet>* out);

// The table file of the frame with serial text `serial`: <data folder>/Reserved/
// <serial>.ftd. "" when the serial is not safe as a file name.
std::string ForceTableFilePath(const std::string& serial);
