/*
 * Fills one row per brand with the names that the guard's terminate and restore sequences look up.
 * Rows are placed by the enum's value, the same index the guard uses for its own arrays.
 */
#include "procguard/ProcGuardBrand.h"

namespace JYProcGuard {

ProcGuardBrandTable DefaultBrandTable() {
  ProcGuardBrandTable table;
  ProcGuardBrand& jy = table[static_cast<size_t>(Brand::kJY)];
  jy.main_programs = {"KavrelHost", "KavrelDrv"};
  jy.companion_program = "KavrelHelper";
  jy.ended_programs = {{"Brevik", "Terminate BVK done\n"}, {"KavrelMedic", "Terminate doctor done\n"}};
  // The value names end in the brand's index and must differ between brands. A later process finds
  // the path and flag only under the same names.
  jy.path_value = "restore_app_path_0";
  jy.service_pipe = "jykavrel";
  jy.reply_pipe = "jykavrelfromapp";
  // Stopping the first service sets no flag; only the second, which is also the one restarted, is
  // recorded.
  jy.stopped_services = {{"JYKavrelTouchSvc", false}, {"KavrelTouchSvc", true}};
  jy.restarted_service = "KavrelTouchSvc";
  jy.flag_value = "restore_service_0";

  ProcGuardBrand& rm = table[static_cast<size_t>(Brand::kRM)];
  rm.main_programs = {"velow"};
  rm.companion_program = "veloc";
  rm.same_folder_variant = true;
  rm.path_value = "restore_app_path_1";
  rm.service_pipe = "rmkavrel";
  rm.reply_pipe = "rmkavrelfromapp";
  rm.stopped_services = {{"digitizer", true}, {"KavrelTouchSvc", true}};
  rm.restarted_service = "digitizer";
  rm.flag_value = "restore_service_1";

  ProcGuardBrand& rl = table[static_cast<size_t>(Brand::kRL)];
  rl.main_programs = {"panel"};
  rl.companion_program = "console";
  rl.same_folder_variant = true;
  rl.path_value = "restore_app_path_2";
  rl.service_pipe = "rlkavrel";
  rl.reply_pipe = "rlkavrelfromapp";
  rl.stopped_services = {{"touchsvc", true}};
  rl.restarted_service = "touchsvc";
  rl.flag_value = "restore_service_2";
  return table;
}

}  // namespace JYProcGuard
