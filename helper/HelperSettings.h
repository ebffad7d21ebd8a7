// The touch engine's settings document ("kvsvrset.xml", or "kvclient.xml" in client
// mode): loaded once at start, indexed by its top-level sections, read and changed
// in memory, and written back whole.
//
// Sections are the root's children, found by name; only the first of each name is
// used. Booleans are "true"/"false" in any letter case; anything else leaves the
// reader's default.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device/config/CalibrationProfileConfig.h"
#include "foundation/OptionBlock.h"

class TiXmlDocument;
class TiXmlElement;

// The charm-bar edge options.
struct CharmBarOptimization {
  int32_t tolerance_move = 0;
  int32_t tolerance = 0;
  double corner_tolerance = 0;
  int32_t imitate_pixel = 0;
  bool top_optimization = false;
  std::map<std::string, bool> apps;  // lower-cased application name -> its "use"
};

class HelperSettings {
 public:
  // The fifteen sections that are indexed, in index order.
  enum Section {
    kGestureTolerance, kServer, kUiConfig, kRecordOption, kTuio, kCoordinateOption,
    kDeviceOption, kDisplayMode, kTaskbarOptimization, kCharmbarOptimization,
    kMultiDisplayScreenManager, kUiOptions, kDigitizerOptions, kWinNativeTouch,
    kDisableBorderTouch, kSectionCount
  };
  static const char* SectionName(Section section);

  HelperSettings();
  ~HelperSettings();
  HelperSettings(const HelperSettings&) = delete;
  HelperSettings& operator=(const HelperSettings&) = delete;

  // Loads `path` (plain XML) into the document and remembers `save_path` as the
  // file Save writes (the data folder's copy, which may not exist yet). False, with
  // the document left empty and the reason in `*error` when given, when the file
  // cannot be read, is nested too deep or cannot be parsed.
  bool Load(const std::string& path, const std::string& save_path, std::string* error = nullptr);
  // Finds the fifteen sections and reads the calibration profiles. False when the
  // document has no root element (every section is then missing).
  bool IndexElements();
  // Writes the document to the save path through a temporary file in the same
  // folder and a rename, so that a reader never sees half a file; then indexes
  // again. False (logged as " save config error:%s\n") when it cannot be written.
  bool Save();

  TiXmlDocument& Document() { return *document_; }
  // The section's element, or null when the document lacks it.
  TiXmlElement* Element(Section section) const { return elements_[section]; }
  const std::string& SavePath() const { return save_path_; }

  // False unless coordinate_option's "bound_with_display" is "true".
  bool ReadBoundWithDisplay() const;
  // Zeros, then the current profile's 16 values when ui_config exists (profile 0,
  // logged, when the current index is beyond the profiles).
  void GetCurrentCalibration(double (&matrix)[16]) const;
  // The expected calibration points: from ui_config when present, else the defaults.
  device::ExpectedPoints ExpectedPoints() const;
  // False (nothing changed) without charmbar_optimization.
  bool ReadCharmBarOptimization(CharmBarOptimization& out) const;

  // tuio_support and flash_tuio_support, the first "udp" server's host and port, the
  // first "tcp" server's port. Outputs without a source keep their values.
  void ReadTuioSettings(int32_t& tuio_support, int32_t& flash_support, std::string& udp_host,
                        int32_t& udp_port, int32_t& tcp_port) const;
  // Auto scale starts true; the others change only when their attribute is present.
  void ReadDeviceOptions(bool& auto_scale, int32_t& fps, float& pressure_ratio, bool& detect_non_usb,
                         bool& hf_table_mode, bool& hc_mode) const;
  // The mouse and key simulation flag (true by default) and the global gesture flag
  // (in and out).
  void ReadMouseKeySimulation(bool& simulation, bool& global_gesture) const;
  // Fills `block` (handed in zeroed) from the document as the option block's reading table says.
  void ReadOptionBlock(OptionBlock& block) const;

 private:
  std::unique_ptr<TiXmlDocument> document_;
  std::array<TiXmlElement*, kSectionCount> elements_{};
  std::string save_path_;
  device::CalibrationProfileConfig profiles_;
};
