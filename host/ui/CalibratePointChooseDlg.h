// The point chooser in Qt (dialog 171, "Calibration of Multi-Touch Points"): the
// candidates in combo box 1083, the map 1085 with the targets and candidates, the
// legend swatches 1086-1088. CalibratePointChooser computes what is drawn.
#pragma once

#include <QDialog>

#include <vector>

#include "host/CalibratePointChooser.h"

class QComboBox;

namespace hostui {

class CalibratePointChooseDlg : public QDialog {
 public:
  static constexpr int kIdCombo = 1083;
  static constexpr int kIdMap = 1085;

  CalibratePointChooseDlg(const std::vector<TouchPointData>& candidates, const host::CalQuad& quad,
                          QWidget* parent = nullptr);
  ~CalibratePointChooseDlg() override;

  // After OK: the chosen candidate.
  bool Chosen(TouchPointData* chosen) const { return chooser_.Chosen(chosen); }
  host::CalibratePointChooser& Chooser() { return chooser_; }
  QComboBox* Combo() const { return combo_; }
  QWidget* Map() const { return map_; }

 private:
  host::CalibratePointChooser chooser_;
  QComboBox* combo_ = nullptr;
  QWidget* map_ = nullptr;
};

}  // namespace hostui
