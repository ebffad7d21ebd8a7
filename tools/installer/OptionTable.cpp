/*
 * Maps an option word to the program lines it stands for and runs them through the services it is
 * given. RunOptionLine splits the line and tries the table first, then the device query, and takes
 * any other word with an argument as a request to end the processes that argument names. The table
 * holds only text; execution, device listing, process access and window messages all come from
 * InstallerServices, so a caller can replace each of them.
 */
#include "tools/installer/OptionTable.h"

#include "tools/installer/InstallerCommandLine.h"

namespace installer {
namespace {

const std::vector<OptionRow>& Rows() {
  // Built on the first call and kept until the program ends, so the span that OptionRows returns
  // stays valid.
  static const std::vector<OptionRow> rows = {
      {"-installbulk",
       {R"(DrvSetup.exe -r jybulk.inf JYBulkPlus.inf JYKVDrvPlus.inf)",
        R"(DrvSetup.exe -i jybulkplus.inf ondrel.dev jykvdrvplus.inf OndrelTouchInst.Win7)",
        R"(devcon.exe update "JYBulkPlus.inf" "USB\VID_7A3C&PID_0001&MI_01")"}},
      {"-installtouch",
       {R"(devcon.exe remove "ROOT\JYVHID")",
        R"(devcon.exe remove "{F799DC6D-4A72-432e-862C-BF820CD4249B}\HID_DEVICE")",
        R"(devcon.exe rescan)",
        R"(devcon.exe install jykvdrv.inf "ROOT\JYVHID")",
        R"(devcon.exe rescan)",
        R"(devcon.exe update "jykvdrvplus.inf" "USB\VID_7A3C&PID_0001&MI_02")"}},
      {"-installdigitizer", {R"(KavrelTouchSvcUtil.exe -i)"}},
      {"-uninstallhadriver", {R"(Inst.exe u)"}},
      {"-uninstalldigitizer",
       {R"(sc.exe stop JYKavrelTouchSvc)", R"(sc.exe stop KavrelTouchSvc)", R"(KavrelTouchSvcUtil.exe -u)"}},
      {"-uninstalltouch",
       {R"(devcon.exe remove "USB\VID_7A3C&PID_0001&MI_02")",
        R"(devcon.exe remove "{F799DC6D-4A72-432e-862C-BF820CD4249B}\HID_DEVICE")",
        R"(devcon.exe remove "ROOT\JYVHID")"}},
      {"-uninstallbulk",
       {R"(devcon.exe remove "USB\VID_7A3C&PID_0001&MI_01")",
        R"(DrvSetup.exe -r jybulk.inf JYBulkPlus.inf JYKVDrvPlus.inf JYKVDrv.inf)"}},
      {"-post", {R"(devcon.exe rescan)", R"(sc.exe start KavrelTouchSvc)"}},
      {"-copydigitizer", {R"(sc.exe stop KavrelTouchSvc)"}},
      {"-startgetappname", {R"(sc.exe start JYGetAppName)"}},
      {"-stopgetappname", {R"(sc.exe stop JYGetAppName)"}},
      {"-installgetappname", {R"(ProcLabelSrv.exe -i)"}},
      {"-uninstallgetappname", {R"(ProcLabelSrv.exe -u)"}},
      {"-copytrust", {R"(FlashPlayerTrust.cmd)"}},
      {"-jyinstalltouch", {R"(devcon.exe install jykvdrv.inf "ROOT\JYVHID")"}},
      {"-rescan", {R"(devcon.exe rescan)"}},
      {"-startwin7wisp", {R"(sc.exe start uxsms)"}, /*broadcast_settings_change=*/true},
  };
  return rows;
}

constexpr char kDeviceQueryWord[] = "-ishiddeviceexist";

}  // namespace

std::span<const OptionRow> OptionRows() { return Rows(); }

InstallerServices DefaultInstallerServices(std::function<int(const std::string& line)> execute) {
  InstallerServices services;
  services.execute = std::move(execute);
  services.devices = platform::PresentDevices;
  services.processes = DefaultProcessLister();
  services.open_process = OwnUserProcessOpener();
  // The messenger is looked up when a row needs it, not when the services are built, so a later
  // change of the current one is respected.
  services.messenger = []() -> platform::WindowMessenger& { return platform::CurrentWindowMessenger(); };
  return services;
}

int RunOptionLine(const char* command_line, const InstallerServices& services) {
  SplitLine split;
  if (!SplitCommandLine(command_line, &split)) return -1;
  for (const OptionRow& row : Rows()) {
    // The comparison is exact, so an option word in another case does not select its row.
    if (split.word != row.word) continue;
    int result = 0;
    // Every line runs even if an earlier one failed, and the last result is the one returned. For
    // -uninstalldigitizer that is the result of "KavrelTouchSvcUtil.exe -u", whatever the two
    // sc.exe stops gave.
    for (const char* line : row.lines) result = services.execute(line);
    // The outcome of the broadcast is not looked at.
    if (row.broadcast_settings_change) (void)services.messenger().PostToAllWindows(kSettingsChangeMessage, 0, 0);
    return result;
  }
  if (split.word == kDeviceQueryWord) {
    // Without a hardware id the answer is 0, the same as for a device that is not started.
    // Arguments after the first are ignored.
    return split.args.empty() ? 0 : IsHidDeviceStarted(split.args[0], services.devices);
  }
  // An unknown word without an argument also returns 0, so this value does not prove that an
  // option was recognised.
  if (split.args.empty()) return 0;
  return EndProcessesByName(split.args[0], services.processes, services.open_process);
}

}  // namespace installer
