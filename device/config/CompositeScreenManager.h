// The tray program's keeper of composite screens: decides for each attached frame
// whether it belongs to a configured composite screen, asks the touch engine to open
// it as part of one ("OpenComposite"), follows which physical screens the engine
// reports open, and sends each screen's placement and transform
// ("SetSingleScreenCfg") and the closing ("CloseComposite").
//
// While no physical screen is registered the current composite screen is the
// default one (group, rows and columns -1) and membership checks use the whole
// configuration; once one is registered, the composite screen of the first
// registered serial is current and membership checks use only its screens.
//
// Threads: the operations are called on the main dialog's thread; the open-screen
// mutex guards the opened screens, the registration mutex the registered screens and
// the current composite screen; no operation holds both. The configuration itself
// is read and replaced on the main dialog's thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "device/config/CompositeScreenConfig.h"

class CConsole;

namespace device {

struct OpenedScreenRecord {
  std::wstring device_path;
  std::wstring serial;
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
  int32_t value = 255;
};

// Where the manager's messages go: the tray program's pipe link to the engine.
class IConsoleSender {
 public:
  virtual ~IConsoleSender() = default;
  virtual void Send(const void* bytes, size_t length) = 0;
};

// IConsoleSender over a CConsole (which queues, and drops while stopped).
class ConsoleSender : public IConsoleSender {
 public:
  explicit ConsoleSender(CConsole& console) : console_(console) {}
  void Send(const void* bytes, size_t length) override;

 private:
  CConsole& console_;
};

// What identifies an attached frame.
struct FrameIdentity {
  std::wstring serial;
  uint16_t firmware_word = 0;
  uint16_t build_word = 0;
};
// Identifies the frame at a device path; false (with the reason logged) when it
// cannot be identified.
using FrameIdentifier = std::function<bool(const std::wstring& path, FrameIdentity* identity)>;

// The built-in identifier: a "#cfg#" path by its configured serial; USB frames need
// the identifier of the HID access layer (SetFrameIdentifier), without which they
// are logged as not opened and refused.
bool IdentifyConfiguredFrame(const std::wstring& path, FrameIdentity* identity);

// The messages, byte for byte: the ASCII command name, a NUL, then the payload
// (wide strings UTF-16LE with a 16-bit terminator, ints int32 and doubles IEEE 754,
// all little-endian).
std::vector<uint8_t> MakeOpenCompositeMessage(const std::wstring& path, const std::wstring& serial, int32_t value);
std::vector<uint8_t> MakeCloseCompositeMessage(const std::wstring& serial, int32_t value);
std::vector<uint8_t> MakeSingleScreenConfigMessage(const PhysicalScreenConfig& screen, const double transform[16]);

class CompositeScreenManager : public CompositeScreenConfig {
 public:
  CompositeScreenManager();

  void SetFrameIdentifier(FrameIdentifier identifier);

  bool IsCompositeEnabled() const;
  bool IsCompositeMember(const std::wstring& serial) const;
  bool IsScreenOpened(const std::wstring& path) const;
  bool LookupOpenedPath(const std::wstring& serial, std::wstring* path) const;
  bool LookupOpenedScreen(const std::wstring& serial, OpenedScreenRecord* record) const;
  // While a screen is registered: rows, columns and the duplicate flag of the current
  // composite screen; otherwise the outputs are left as they are.
  void GetMatrixSize(int* rows, int* columns, bool* duplicate) const;
  // Row and column of the serial's physical screen when found; else left as they are.
  void GetScreenPosition(const std::wstring& serial, int* row, int* column) const;
  bool GetPhysicalScreen(const std::wstring& serial, PhysicalScreenConfig* record) const;

  // Sends "OpenComposite" for a frame that belongs to a composite screen and records
  // it; true then, and when the path is already registered.
  bool OpenPhysicalScreen(const std::wstring& path, IConsoleSender& console, int32_t value);
  // False when no composite screen is configured; else OpenPhysicalScreen for each
  // path, then whether any screen is opened.
  bool OpenPhysicalScreens(const std::vector<std::wstring>& paths, IConsoleSender& console, int32_t value);
  // The engine reports the physical screen of `serial` open / closed.
  void RegisterOpenedScreen(const std::wstring& serial);
  void UnregisterScreen(const std::wstring& serial);
  void UnregisterAllScreens();
  void SendCloseComposite(const std::wstring& serial, IConsoleSender& console, int32_t value);
  void CloseCompositeScreens(IConsoleSender& console, int32_t value);
  // Sends the serial's placement with the calibration's 16 doubles (row by row), or
  // the default transform without one. False when the serial has no physical screen.
  bool SendSingleScreenConfig(const std::wstring& serial, const double* calibration, IConsoleSender& console);

  // A copy of the current composite screen.
  CompositeScreen CurrentComposite() const;

 protected:
  void OnReloaded() override;

 private:
  // Sends a message unless it is longer than the pipe link takes (logged).
  static void SendMessage(IConsoleSender& console, const std::vector<uint8_t>& message, const char* command);
  std::vector<std::wstring> OpenedSerials() const;

  FrameIdentifier identifier_;

  mutable std::mutex open_mutex_;
  std::map<std::wstring, OpenedScreenRecord, NoCaseLess> opened_;

  mutable std::mutex registration_mutex_;
  std::map<std::wstring, std::wstring, NoCaseLess> registered_;  // device path -> serial
  CompositeScreen current_;
};

}  // namespace device
