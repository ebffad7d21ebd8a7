// This system has no driver store or class installers: every call fails with ENOTSUP.
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/DriverStore.h"

namespace platform {
namespace {

// Answers driver store calls with failure and a single log message. Calls with an error argument
// go through Fail, which notes the call and stores ENOTSUP; the others, except CloseInf, call Note
// themselves and return false or kNoInf. Output arguments are reset as well, so a caller that
// ignores the result does not read old values.
class UnsupportedDriverStore : public DriverStore {
 public:
  explicit UnsupportedDriverStore(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

  InfHandle OpenInf(const std::string&) override {
    Note();
    return kNoInf;
  }
  // OpenInf never hands out a handle, so there is nothing to close.
  void CloseInf(InfHandle) override {}
  bool CopyOemInf(const std::string&, InfMedia, InfCopyStyle, std::string& destination,
                  uint32_t& error) override {
    destination.clear();
    return Fail(error);
  }
  bool InstallInfSection(InfHandle, const std::string&, uint32_t) override {
    Note();
    return false;
  }
  bool DevicesOfInterfaceClass(const std::string&, std::vector<std::string>& devices) override {
    Note();
    devices.clear();
    return false;
  }
  bool SetRemoveParameters(const std::string&, uint32_t& error) override { return Fail(error); }
  bool CallRemoveInstaller(const std::string&, uint32_t& error) override { return Fail(error); }
  bool GetInstallFlags(const std::string&, uint32_t& flags, uint32_t& error) override {
    flags = 0;
    return Fail(error);
  }
  bool SystemFolder(std::string& folder, uint32_t& error) override {
    folder.clear();
    return Fail(error);
  }
  bool ListFolder(const std::string&, std::vector<std::string>& names, uint32_t& error) override {
    names.clear();
    return Fail(error);
  }
  // There is no error argument, so the caller cannot tell this from a file that is absent.
  bool FileExists(const std::string&) override {
    Note();
    return false;
  }
  bool DeleteFolder(const std::string&, uint32_t, uint32_t& error) override { return Fail(error); }
  bool UninstallOemInf(const std::string&, bool, uint32_t& error) override { return Fail(error); }

 private:
  // The flag belongs to the object, so each store logs its own message. It is set before the call,
  // so a log function that calls the store again does not log twice.
  void Note() {
    if (logged_) return;
    logged_ = true;
    // An empty std::function throws when called, hence the test.
    if (log_) log_("driver store: not available on this platform\n");
  }
  bool Fail(uint32_t& error) {
    Note();
    error = ENOTSUP;
    return false;
  }

  std::function<void(const std::string&)> log_;
  bool logged_ = false;
};

}  // namespace

std::unique_ptr<DriverStore> MakeSystemDriverStore(std::function<void(const std::string&)> log) {
  return std::make_unique<UnsupportedDriverStore>(std::move(log));
}

}  // namespace platform
