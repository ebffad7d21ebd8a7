// The settings dialog ("Settings"): the three grid counts, typed or changed with the
// mouse wheel over the focused box, confirmed with "Confirm" or left with Esc.
#pragma once

#include <QDialog>
#include <QLineEdit>

#include <functional>

#include "forcebench/ForceBenchSettings.h"

namespace forcebenchui {

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  // `confirm` gets the typed counts and returns whether the dialog may close.
  SettingsDialog(const forcebench::GridCounts& counts,
                 std::function<bool(const forcebench::GridCounts&)> confirm, QWidget* parent = nullptr);

  QLineEdit* SectionBox() const { return boxes_[0]; }
  QLineEdit* RowBox() const { return boxes_[1]; }
  QLineEdit* ColumnBox() const { return boxes_[2]; }
  forcebench::GridCounts TypedCounts() const;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Confirm();

  QLineEdit* boxes_[3] = {};
  std::function<bool(const forcebench::GridCounts&)> confirm_;
};

}  // namespace forcebenchui
