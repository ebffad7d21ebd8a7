// The calibration painter port over a QPainter: white text in "calibri" (or Qt's
// fallback face) at height 21, bold 24, green, red and white brushes, the green
// pen's arcs, the finish picture, and repaints of the widget.
#pragma once

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "forcebench/CalibrationPainter.h"

namespace forcebenchui {

class QtCalibrationPainter : public forcebench::ICalibrationPainter {
 public:
  // `widget` is repainted by Invalidate; `finish` may be null (no picture).
  QtCalibrationPainter(QPainter& painter, QWidget& widget, const QImage* finish);

  forcebench::PaintSize ClientSize() override;
  forcebench::PaintSize TextSize(const std::string& text, forcebench::PaintFont font) override;
  void DrawText(int x, int y, const std::string& text, forcebench::PaintFont font) override;
  void FillCircle(int cx, int cy, int radius, forcebench::PaintBrush brush) override;
  void Arc(int cx, int cy, int radius, float start, float sweep) override;
  forcebench::PaintSize FinishPictureSize() override;
  void DrawFinishPicture(int x, int y) override;
  void Invalidate(const forcebench::PaintRect& rect, bool erase) override;

  static QFont TextFont();
  static QFont BoldFont();

 private:
  const QFont& FontOf(forcebench::PaintFont font) const;

  QPainter& painter_;
  QWidget& widget_;
  const QImage* finish_;
  QFont text_font_;
  QFont bold_font_;
  QColor current_brush_{Qt::white};
};

// The artwork of the tool, drawn in code: the start picture (a finger on a target)
// and the finish picture (a tick).
QImage MakeStartPicture();
QImage MakeFinishPicture();

}  // namespace forcebenchui
