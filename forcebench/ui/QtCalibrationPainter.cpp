/*
 * Turns drawing requests into QPainter calls on one widget, and draws the tool's two pictures into
 * images. The painter object keeps references to the QPainter and the widget, so both must outlive
 * it, and so must a finish picture. Text is measured and drawn with the same font and the same
 * stripping of line breaks, so a caller can place a line by its TextSize. The last fill colour
 * carries over between calls for circles drawn with kCurrent.
 */
#include "forcebench/ui/QtCalibrationPainter.h"

#include <QFontMetrics>
#include <QPainterPath>
#include <QPolygon>

namespace forcebenchui {

using forcebench::PaintBrush;
using forcebench::PaintFont;
using forcebench::PaintSize;

QFont QtCalibrationPainter::TextFont() {
  QFont font(QStringLiteral("calibri"));
  font.setPixelSize(21);
  return font;
}

QFont QtCalibrationPainter::BoldFont() {
  QFont font(QStringLiteral("calibri"));
  font.setPixelSize(24);
  font.setWeight(QFont::Bold);
  return font;
}

QtCalibrationPainter::QtCalibrationPainter(QPainter& painter, QWidget& widget, const QImage* finish)
    : painter_(painter), widget_(widget), finish_(finish), text_font_(TextFont()), bold_font_(BoldFont()) {
  painter_.setBackgroundMode(Qt::TransparentMode);
}

const QFont& QtCalibrationPainter::FontOf(PaintFont font) const {
  return font == PaintFont::kBold ? bold_font_ : text_font_;
}

PaintSize QtCalibrationPainter::ClientSize() { return {widget_.width(), widget_.height()}; }

// Each line break is removed, not only a final one: "a\nb" is measured as "ab" on one line.
PaintSize QtCalibrationPainter::TextSize(const std::string& text, PaintFont font) {
  // The texts end in a line break, as written; it takes no room on the line.
  const QString line = QString::fromStdString(text).remove(QLatin1Char('\n'));
  const QFontMetrics metrics(FontOf(font));
  return {metrics.horizontalAdvance(line), metrics.height()};
}

void QtCalibrationPainter::DrawText(int x, int y, const std::string& text, PaintFont font) {
  const PaintSize size = TextSize(text, font);
  painter_.setFont(FontOf(font));
  painter_.setPen(Qt::white);
  // The box is one pixel wider than the measured text: an advance of 100 gets a box of 101.
  painter_.drawText(QRect(x, y, size.width + 1, size.height), Qt::AlignLeft | Qt::AlignTop,
                    QString::fromStdString(text).remove(QLatin1Char('\n')));
}

void QtCalibrationPainter::FillCircle(int cx, int cy, int radius, PaintBrush brush) {
  switch (brush) {
    case PaintBrush::kGreen:
      current_brush_ = QColor(0, 255, 0);
      break;
    case PaintBrush::kRed:
      current_brush_ = QColor(255, 0, 0);
      break;
    case PaintBrush::kWhite:
      current_brush_ = Qt::white;
      break;
    // Keeps the colour of the last circle, or white when none was drawn yet.
    case PaintBrush::kCurrent:
      break;
  }
  painter_.setPen(Qt::NoPen);
  painter_.setBrush(current_brush_);
  painter_.drawEllipse(QPoint(cx, cy), radius, radius);
}

void QtCalibrationPainter::Arc(int cx, int cy, int radius, float start, float sweep) {
  painter_.setPen(QPen(QColor(0, 255, 0), 1));
  painter_.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree, from three o'clock and counter-clockwise when
  // positive: a sweep of 90 becomes 1440.
  painter_.drawArc(QRect(cx - radius, cy - radius, 2 * radius, 2 * radius), static_cast<int>(start * 16),
                   static_cast<int>(sweep * 16));
}

PaintSize QtCalibrationPainter::FinishPictureSize() {
  if (finish_ == nullptr || finish_->isNull()) return {};
  return {finish_->width(), finish_->height()};
}

void QtCalibrationPainter::DrawFinishPicture(int x, int y) {
  if (finish_ != nullptr && !finish_->isNull()) painter_.drawImage(QPoint(x, y), *finish_);
}

void QtCalibrationPainter::Invalidate(const forcebench::PaintRect& rect, bool) {
  // A QRect made from two corners includes the second one: left 0 and right 10 repaint 11 columns.
  widget_.update(QRect(QPoint(rect.left, rect.top), QPoint(rect.right, rect.bottom)));
}

QImage MakeStartPicture() {
  QImage image(360, 240, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 3));
  p.drawRoundedRect(QRect(20, 20, 320, 200), 12, 12);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 255, 0));
  p.drawEllipse(QPoint(180, 120), 24, 24);
  p.setPen(QPen(QColor(0, 255, 0), 2));
  p.setBrush(Qt::NoBrush);
  // The 270 degrees leave the lower right quarter of the ring open.
  p.drawArc(QRect(140, 80, 80, 80), 0, 270 * 16);
  QPainterPath finger;
  // Drawn last, so that the finger covers the lower middle of the green disc. Radius 12 on a width
  // of 24 rounds its ends to half circles.
  finger.addRoundedRect(QRectF(168, 120, 24, 90), 12, 12);
  p.setPen(QPen(Qt::white, 2));
  p.setBrush(QColor(200, 200, 200));
  p.drawPath(finger);
  return image;
}

QImage MakeFinishPicture() {
  QImage image(96, 96, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(0, 255, 0), 8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The 8 pixel pen reaches 4 pixels outside this rectangle, to about 2 and 94, so the ring fits
  // the 96 pixel image.
  p.drawEllipse(QRect(6, 6, 84, 84));
  p.drawPolyline(QPolygon({QPoint(28, 50), QPoint(42, 64), QPoint(70, 34)}));
  return image;
}

}  // namespace forcebenchui
