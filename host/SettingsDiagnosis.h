// Why the touch engine may have refused to save an option or a calibration, found
// from the files it uses, for the message box that reports the failure.
#pragma once

#include <string>

namespace host {

// The first fault found with the settings file the engine works on (the data
// folder's `file_name`, else the shipped one of the program folder): none there, one
// that does not read, one without a root or without a section the engine needs, or a
// data folder the engine cannot write. "" when none is found.
std::string DescribeSettingsProblem(const std::string& data_folder, const std::string& program_folder,
                                    const std::string& file_name);

// `failure` (the message box's first line, as it stands), a blank line and the cause:
// DescribeSettingsProblem's, else where the engine said it.
std::string FailureWithCause(const std::string& failure, const std::string& data_folder,
                             const std::string& program_folder, const std::string& file_name);

}  // namespace host
