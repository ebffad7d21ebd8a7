/*
 * Paints the pictures at run time, with nearly all coordinates given as fractions of the target
 * size, so that one drawing serves every size. A step image is painted for the one size asked for,
 * while an icon collects a separately painted pixmap for each of its sizes, which keeps its lines
 * crisp when Qt picks one. Nothing is cached, so each call paints again.
 */
#include "medic/ui/MedicImages.h"

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace medicui {

QPixmap StepImagePixmap(JY_ANE::StepImage image, QSize size) {
  // The minimum of 8 keeps the disc drawable for an empty size: 0 x 0 gives an 8 x 8 pixmap with a
  // disc 6 wide.
  const int w = std::max(size.width(), 8);
  const int h = std::max(size.height(), 8);
  QPixmap pixmap(w, h);
  // A new pixmap's contents are undefined, so it is cleared before the painter draws on it.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  // Leaves a pixel on each side for the smoothed edge: at 18 x 18, d is 16 and the disc starts at
  // (1, 1).
  const int d = std::min(w, h) - 2;
  const QRectF disc((w - d) / 2.0, (h - d) / 2.0, d, d);
  const bool pass = image == JY_ANE::StepImage::kPass;
  p.setPen(Qt::NoPen);
  p.setBrush(pass ? QColor(0x2E, 0x9E, 0x3E) : QColor(0xD0, 0x30, 0x30));
  p.drawEllipse(disc);
  // The line grows with the disc, about 2.3 wide for d = 16, and stays at 1.5 once d falls below
  // 10.5.
  QPen mark(Qt::white, std::max(1.5, d / 7.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  p.setPen(mark);
  p.setBrush(Qt::NoBrush);
  const qreal x = disc.x();
  const qreal y = disc.y();
  if (pass) {
    QPainterPath tick;
    tick.moveTo(x + d * 0.26, y + d * 0.52);
    tick.lineTo(x + d * 0.44, y + d * 0.70);
    tick.lineTo(x + d * 0.75, y + d * 0.32);
    p.drawPath(tick);
  } else {
    p.drawLine(QPointF(x + d * 0.32, y + d * 0.32), QPointF(x + d * 0.68, y + d * 0.68));
    p.drawLine(QPointF(x + d * 0.68, y + d * 0.32), QPointF(x + d * 0.32, y + d * 0.68));
  }
  return pixmap;
}

namespace {

// A rounded square in `colour` with a magnifier or a frame with a pulse on it, at
// several sizes.
QIcon DrawnIcon(const QColor& colour, bool magnifier) {
  QIcon icon;
  for (int size : {16, 24, 32, 64}) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawRoundedRect(QRectF(1, 1, size - 2, size - 2), size / 6.0, size / 6.0);
    QPen pen(Qt::white, std::max(1.5, size / 10.0), Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    if (magnifier) {
      // A lens and its handle.
      p.drawEllipse(QRectF(size * 0.22, size * 0.22, size * 0.38, size * 0.38));
      p.drawLine(QPointF(size * 0.56, size * 0.56), QPointF(size * 0.78, size * 0.78));
    } else {
      // A frame with a pulse line across it.
      p.drawRect(QRectF(size * 0.2, size * 0.25, size * 0.6, size * 0.5));
      QPainterPath pulse;
      pulse.moveTo(size * 0.24, size * 0.5);
      pulse.lineTo(size * 0.4, size * 0.5);
      pulse.lineTo(size * 0.47, size * 0.34);
      pulse.lineTo(size * 0.55, size * 0.64);
      pulse.lineTo(size * 0.62, size * 0.5);
      pulse.lineTo(size * 0.76, size * 0.5);
      p.drawPath(pulse);
    }
    icon.addPixmap(pixmap);
  }
  return icon;
}

}  // namespace

// False selects the frame with the pulse, true the magnifier.
QIcon MedicIcon() { return DrawnIcon(QColor(0x1C, 0x6E, 0xB4), false); }

QIcon InspectionIcon() { return DrawnIcon(QColor(0x3C, 0x8C, 0x50), true); }

}  // namespace medicui
