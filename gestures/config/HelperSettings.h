// The touch engine's settings document ("kvsvrset.xml", or "kvclient.xml" in client
// mode): loaded once at start, indexed by its top-level sections, read and changed
// in memory, and written back whole.
//
// Sections are the root's children, found by name; only the first of each name is
// used. Booleans are "true"/"false" in any letter case; anything else leaves the
// reader's default.
//
// The server object of the gesture layer holds the one document of the process;
// nothing else starts a second.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/config/CalibrationProfileConfig.h"
#include "device/config/MultiDisplayScreenConfig.h"
#include "foundation/OptionBlock.h"
#include "gestures/config/DigitizerOptions.h"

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
  // The shipped default settings: `file_name` ("kvsvrset.xml" or "kvclient.xml") in
  // the program folder. They hold every section at the values the programs use when
  // an attribute is missing.
  static std::string DefaultsPath(const std::string& file_name);
  // Load of DefaultsPath(file_name), saving to `save_path`; false as Load.
  bool LoadDefaults(const std::string& file_name, const std::string& save_path, std::string* error = nullptr);
  // Finds the fifteen sections, then reads the calibration profiles, the digitizer
  // options (only when the profiles read) and the multi-display configuration. False
  // without a root element, without "gesture_tolerance", "server" or "ui_config"
  // (every section found is still kept), when the profiles do not read, when
  // "digitizer_options" has no "global", or when the multi-display configuration lists
  // entries of which none reads. Applications already known to the digitizer options are kept.
  bool IndexElements();
  // Writes the document to the save path through a temporary file in the same
  // folder, reads that back and renames it over the file, so that a reader never sees
  // half a file and no file is written that does not load; then indexes again. False
  // (logged as " save config error:%s\n" with the reason) for a document without a
  // root element, or when the copy cannot be written or read back: the file on disk
  // is then left as it was.
  bool Save();

  TiXmlDocument& Document() { return *document_; }
  // The section's element, or null when the document lacks it.
  TiXmlElement* Element(Section section) const { return elements_[section]; }
  const std::string& SavePath() const { return save_path_; }

  // False unless coordinate_option's "bound_with_display" is "true".
  bool ReadBoundWithDisplay() const;
  // Zeros, then the current profile's 16 values when ui_config exists (profile 0,
  // logged, when the current index is beyond the profiles).
  void GetCurrentCalibrationProfile(double (&matrix)[16]) const;
  // Makes `index` the current profile, appending identity profiles up to it, and
  // saves. False (logged) without ui_config, for an index outside 0..63, or when the
  // save fails.
  bool SetCalibrationProfile(int32_t index);
  // The calibration profiles read at the last indexing.
  const device::CalibrationProfileConfig& Profiles() const { return profiles_; }
  // The multi-display configuration read at the last indexing.
  const device::MultiDisplayScreenConfig& MultiDisplayConfig() const { return multi_display_; }
  // Writes the sub-displays' positions and calibration points of `screen` into its
  // "mds_configure" and saves. False without the section, without a configure of that
  // name, or when the save fails.
  bool SaveMultiDisplayCalibration(const device::MdsConfiguration& screen);
  // Stores per-display calibration points (and, for a display flagged with its own,
  // its expected points) in the multi-display configuration that `name_or_serial`
  // names (a serial of multi_display_screen, else a configuration name) and saves.
  // Displays the configuration does not list are skipped. False without the section,
  // without such a configuration, without any display, or when the save fails.
  bool SaveMultiDisplayTransforms(const std::wstring& name_or_serial,
                                  const std::vector<device::SubDisplayScreen>& displays);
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
  // Writes the six device_option attributes; nothing without device_option.
  void WriteDeviceOptions(float pressure_ratio, bool auto_scale, int32_t fps, bool detect_non_usb,
                          bool hf_table_mode, bool hc_mode);
  // Sets the frame's height under device_option/only_x_side (the entry is created when
  // missing) and saves. False without those elements, for an empty serial, or when the
  // save fails.
  bool SetDeviceHeight(const std::wstring& serial, int32_t height);
  // Writes the TUIO flags, the first "udp" server's host and port and the first "tcp"
  // server's port (server elements are never created). False without "tuio".
  bool WriteTuioSettings(int32_t tuio_support, int32_t flash_support, const std::string& udp_host,
                         int32_t udp_port, int32_t tcp_port);

  // ---- digitizer options ----
  // Native touch (true unless enable_touch is "false") and, when present, the passive
  // pen value; the global send_passive_pen follows (1 only for a value of 1).
  void ReadDigitizerTouchOptions(bool& native_touch, int32_t& passive_pen);
  // The border value when present; the global disable_border_touch follows.
  void ReadBorderTouchOption(int32_t& border);
  void WriteDigitizerTouchOptions(bool native_touch, int32_t passive_pen);
  void WriteBorderTouchOption(int32_t border);
  // Merges the two enables into the global set and writes the state back; nothing
  // without digitizer_options.
  void ApplyOptimizeFlags(int32_t dbclick_enable, int32_t writing_enable);
  const JY_KV_Service::DigitizerOptionState& DigitizerOptions() const { return digitizer_; }
  JY_KV_Service::DigitizerOptionSet GlobalDigitizerOptions() const { return digitizer_.Global(); }
  // The set of the application under touch: its effective set, or the global one when
  // it has none or the file has no digitizer_options.
  JY_KV_Service::DigitizerOptionSet DigitizerOptionsFor(const std::string& app_name) const;

  // ---- element finders ----
  // The first child named `child` whose `attribute` equals `value` in any letter case.
  static TiXmlElement* FindChildWithAttribute(TiXmlElement* element, const char* child, const char* attribute,
                                              const char* value);
  // The first child whose listed attributes all match (a pair with an empty name or
  // value is skipped).
  static TiXmlElement* FindChildWithAttributes(TiXmlElement* element, const char* child,
                                               const std::vector<std::pair<std::string, std::string>>& pairs);
  // The first child whose listed integer attributes are all present and equal.
  static TiXmlElement* FindChildWithIntAttributes(TiXmlElement* element, const char* child,
                                                  const std::vector<std::pair<std::string, int32_t>>& pairs);
  // A child standing for a frame's serial: `<SERIAL/>` when the serial is a valid XML
  // name, else `<device serial_number="SERIAL"/>`; the finder accepts both forms.
  static TiXmlElement* FindSerialElement(TiXmlElement* parent, const std::string& serial);
  // Appends the child for `serial` in its proper form; null for an empty serial.
  static TiXmlElement* AddSerialElement(TiXmlElement* parent, const std::string& serial);
  static bool IsXmlName(const std::string& text);

  // The mouse and key simulation flag (true by default) and the global gesture flag
  // (in and out).
  void ReadMouseKeySimulation(bool& simulation, bool& global_gesture) const;
  // Fills `block` (handed in zeroed) from the document as the option block's reading
  // table says. The passive pen and border values sync the digitizer options.
  void ReadOptionBlock(OptionBlock& block);

 private:
  std::unique_ptr<TiXmlDocument> document_;
  std::array<TiXmlElement*, kSectionCount> elements_{};
  std::string save_path_;
  device::MultiDisplayScreenConfig multi_display_;
  JY_KV_Service::DigitizerOptionState digitizer_;
  device::CalibrationProfileConfig profiles_;

  void SyncPassivePen(int32_t passive_pen);
  void SyncBorder(int32_t border);
};
