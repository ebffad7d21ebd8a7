// Composite screens: grids of physical screens (touch frames, known by serial) that
// form one screen, as the tray program's settings file declares them.
//
// Settings file layout (all direct children of the root element):
//   <composite_screen_manager is_display_duplicate="true|false"/>
//   <composite_screen group_id=".." total_row=".." total_col=".." display_monitor_mode="respective|blent">
//     <physical_screen serial_number=".." row_in_matrix=".." col_in_matrix=".."
//                      virtual_digitizer_id=".." monitor_number="1-based"
//                      left_in_monitor=".." right_in_monitor=".." top_in_monitor=".." bottom_in_monitor="..">
//       <calibration param0=".." ... param15=".."/>
//     </physical_screen>
//   </composite_screen>
// A composite_screen nested inside composite_screen_manager is not read. Serial
// comparisons ignore letter case throughout.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

class TiXmlElement;

namespace device {

struct NoCaseLess {
  bool operator()(const std::wstring& a, const std::wstring& b) const;
};

struct PhysicalScreenConfig {
  std::wstring serial;  // as spelled in the settings file
  double transform[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // 4x4, row by row
  int row_in_matrix = -1;
  int col_in_matrix = -1;
  int virtual_digitizer_id = -1;
  int monitor_number = -1;  // 0-based
  double left_in_monitor = -1.0;
  double right_in_monitor = -1.0;
  double top_in_monitor = -1.0;
  double bottom_in_monitor = -1.0;
};

struct PhysicalScreenLess {
  bool operator()(const PhysicalScreenConfig& a, const PhysicalScreenConfig& b) const {
    return NoCaseLess()(a.serial, b.serial);
  }
};

struct CompositeScreen {
  int group_id = -1;
  int total_row = -1;
  int total_col = -1;
  int display_monitor_mode = 0;  // 0 "blent", 1 "respective"
  std::set<PhysicalScreenConfig, PhysicalScreenLess> screens;  // one per serial

  // Serial i of `serials` takes row i / total_col and column i % total_col; its other
  // settings stay. Serials the record does not hold are skipped (their places too).
  // Nothing changes while total_col is not positive.
  void ArrangeSerials(const std::vector<std::wstring>& serials);
  // The same, and serial i takes monitor `monitors[i]` with the whole monitor as its
  // bounds when that index is not negative. A serial without a monitor entry keeps
  // its monitor.
  void ArrangeSerialsOnMonitors(const std::vector<std::wstring>& serials, const std::vector<int>& monitors);
};

class CompositeScreenConfig {
 public:
  CompositeScreenConfig() = default;
  virtual ~CompositeScreenConfig() = default;

  // Replaces the whole configuration with one read from `path`; returns what
  // LoadCompositeScreenConfig gives.
  bool Reload(const std::string& path);
  // Adds a composite screen under its group id. False (with a warning box) when the
  // group id is already configured. A serial already mapped to another group keeps
  // that group (warning box and logged error); the screen stays in this one's set.
  bool AddCompositeScreen(const CompositeScreen& screen);
  // True when `group_id` is configured; copies the composite screen when asked.
  bool FindComposite(int group_id, CompositeScreen* screen) const;
  // The group a serial belongs to.
  bool FindGroupOfSerial(const std::wstring& serial, int* group_id) const;
  // Forgets the group and the serials that name it; false when it is not configured.
  // The largest group id added so far stays.
  bool RemoveComposite(int group_id);

  bool IsDisplayDuplicate() const { return display_duplicate_; }
  void SetDisplayDuplicate(bool duplicate) { display_duplicate_ = duplicate; }
  int LargestGroupId() const { return largest_group_id_; }
  const std::map<int, CompositeScreen>& CompositeScreens() const { return screens_; }

 protected:
  // Called by Reload after the configuration was replaced.
  virtual void OnReloaded() {}

 private:
  bool display_duplicate_ = false;
  int largest_group_id_ = -1;
  std::map<int, CompositeScreen> screens_;
  std::map<std::wstring, int, NoCaseLess> group_by_serial_;
};

// Reads the composite screens of the settings file `path` into `config`. True when
// the file holds at least one composite_screen element; false when it cannot be
// loaded (logged) or has no root element.
bool LoadCompositeScreenConfig(const std::string& path, CompositeScreenConfig& config);
// One composite_screen element into `screen`; false (logged) without total_row or
// total_col.
bool ReadCompositeScreen(const TiXmlElement* element, CompositeScreen& screen);
// One physical_screen element into `config`; false without a serial number, or
// when row, column and monitor are all negative.
bool ReadPhysicalScreenConfig(const TiXmlElement* element, PhysicalScreenConfig& config);

}  // namespace device
