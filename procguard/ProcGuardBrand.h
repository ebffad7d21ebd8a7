// The three brands the guard knows. They differ only in names: the programs it asks
// to quit and ends, the digitizer service's pipes, the services it stops and starts,
// and the registry values that carry a run over to a later process.
//
// Program names are executable file names; processes are matched by the exact file
// name of their program (without regard to case), never by a pattern.
#pragma once

#include <array>
#include <string>
#include <utility>
#include <vector>

namespace JYProcGuard {

enum class Brand { kJY = 0, kRM = 1, kRL = 2 };
inline constexpr size_t kBrandCount = 3;

struct ProcGuardService {
  std::string name;
  bool recorded = true;  // a stop of it sets the brand's service flag
};

struct ProcGuardBrand {
  // Asked to quit, in order; the next name is tried only when no process of the one
  // before runs.
  std::vector<std::string> main_programs;
  std::string companion_program;  // ended
  // Further programs ended after the program step, each followed by its status text.
  std::vector<std::pair<std::string, std::string>> ended_programs;
  bool same_folder_variant = false;
  std::string path_value;     // the remembered main-program path (HKCU)
  std::string service_pipe;   // written by the guard
  std::string reply_pipe;     // created by the guard
  std::vector<ProcGuardService> stopped_services;  // in this order
  std::string restarted_service;
  std::string flag_value;  // "true" while a stopped service awaits its restart (HKCU)
  // Folders besides the program folder whose programs the guard may start ("/q" and
  // the restore). None by default.
  std::vector<std::string> start_folders;
};

using ProcGuardBrandTable = std::array<ProcGuardBrand, kBrandCount>;

// The suite's table: JY, RM, RL.
ProcGuardBrandTable DefaultBrandTable();

// The registry key of the remembered values, under the current user.
inline constexpr char kRestoreKey[] = "Software\\KVApplicationManage";

}  // namespace JYProcGuard
