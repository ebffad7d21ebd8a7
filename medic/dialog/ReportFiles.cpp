#include "medic/dialog/ReportFiles.h"

#include <cstdio>

#include "device/protocol/UsbDataLog.h"
#include "medic/MedicDialogState.h"
#include "medic/ReportLog.h"
#include "platform/FileAccess.h"
#include "platform/Paths.h"

namespace JY_ANE {

std::vector<std::string> CollectReportFiles(const MedicDialogState& state,
                                            const std::string& serial) {
  std::vector<std::string> files = state.DumpFiles();
  const std::string report = ReportLogImpl::Instance()->Path();
  if (!report.empty()) files.push_back(report);
  files.push_back(platform::JoinPath(ReportFolder(), "KavrelBVK.report"));
  for (const std::string& path : state.SqmFiles()) files.push_back(path);
  // An unsafe serial gives no path (and so no file).
  const std::string signal = serial.empty() ? std::string() : device::MakeErrorSignalPath(serial);
  if (!signal.empty()) {
    // Only a regular file: a FIFO in its place would block the open.
    if (std::FILE* file = platform::OpenRegularFile(signal, "rb")) {
      std::fclose(file);
      files.push_back(signal);
    }
  }
  return files;
}

}  // namespace JY_ANE
