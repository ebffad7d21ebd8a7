// The suite guard as KavrelMedic uses it: before the diagnosis takes the frame the
// suite's programs are ended (and the digitizer service lets the frame go); when
// KavrelMedic closes they are put back, unless the inspection tool took the frame
// over.
//
// The program loads libKavrelProcGuard.so from its own folder; tests and demos hand in
// RecordingProcGuard and end nothing.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace JY_ANE {

class IProcGuard {
 public:
  virtual ~IProcGuard() = default;
  // True when the suite's programs are no longer running.
  virtual bool JYCheckAndTerminateKVApps() = 0;
  // True when the programs and the frame were given back.
  virtual bool JYRestoreKVApps() = 0;
};

// libKavrelProcGuard.so of `program_folder`, opened by absolute path. Never null: when
// the library or one of its two functions cannot be loaded (logged once), every call
// answers false and nothing is ended or restored.
std::unique_ptr<IProcGuard> LoadMedicProcGuard(const std::string& program_folder);

// Records the calls in order ("terminate", "restore") and answers with preset
// results (true by default). Thread-safe.
class RecordingProcGuard : public IProcGuard {
 public:
  bool JYCheckAndTerminateKVApps() override;
  bool JYRestoreKVApps() override;

  void SetTerminateResult(bool result);
  void SetRestoreResult(bool result);
  std::vector<std::string> Calls() const;

 private:
  mutable std::mutex mutex_;
  bool terminate_result_ = true;
  bool restore_result_ = true;
  std::vector<std::string> calls_;
};

}  // namespace JY_ANE
