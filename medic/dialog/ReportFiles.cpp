#include "medic/dialog/ReportFiles.h"

#include <zlib.h>

#include "device/protocol/UsbDataLog.h"
#include "medic/MedicDialogState.h"
#include "medic/ReportLog.h"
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
    if (gzFile file = gzopen(signal.c_str(), "rb")) {
      gzclose(file);
      files.push_back(signal);
    }
  }
  return files;
}

}  // namespace JY_ANE
