/*
 * Lets the user pick one touch candidate from a combo box while a map shows where the candidates
 * and the calibration targets lie. The dialog owns the chooser, and the map holds a reference to
 * that same object, so both work on one selection. A change in the combo box goes to the chooser
 * first and then triggers a repaint, in which the map reads the new selection back. The map tells
 * the chooser its size before it asks for positions to draw.
 */
#include "host/ui/CalibratePointChooseDlg.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPen>
#include <QVBoxLayout>

#include "host/ui/WidgetView.h"

namespace hostui {

namespace {

// The map: targets as dashed crosses, candidates green, the selected one red.
class ChooserMap : public QWidget {
 public:
  ChooserMap(host::CalibratePointChooser& chooser, QWidget* parent) : QWidget(parent), chooser_(chooser) {
    setMinimumSize(410, 310);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { chooser_.SetMapControlSize(width(), height()); }
  void paintEvent(QPaintEvent*) override {
    // Set again here so that the positions read below match the widget's current size, whatever
    // happened since the last resize.
    chooser_.SetMapControlSize(width(), height());
    // The lower bound of 1 keeps the image valid: a QImage with a zero width or height is null and
    // cannot be painted on.
    QImage image(std::max(1, chooser_.MapWidth()), std::max(1, chooser_.MapHeight()), QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    QPen dashed(Qt::black, 1, Qt::DashLine);
    p.setPen(dashed);
    const int half = host::CalibratePointChooser::kCrossHalf;
    for (const auto& [x, y] : chooser_.TargetCentres()) {
      p.drawLine(x - half, y, x + half, y);
      p.drawLine(x, y - half, x, y + half);
    }
    p.setPen(Qt::NoPen);
    for (size_t i = 0; i < chooser_.Candidates().size(); ++i) {
      const host::CalRect r = chooser_.CandidateRect(i);
      // The right and bottom edges are exclusive, while this QRect constructor includes both
      // corners, hence the -1. A rectangle from left 10 to right 14 fills columns 10 to 13.
      p.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)), QColor(0, 255, 0));
    }
    // A negative index means no selection. The red goes on last because it covers the green drawn
    // for the same candidate.
    if (chooser_.Selected() >= 0) {
      const host::CalRect r = chooser_.CandidateRect(static_cast<size_t>(chooser_.Selected()));
      p.fillRect(QRect(QPoint(r.left, r.top), QPoint(r.right - 1, r.bottom - 1)), QColor(255, 0, 0));
    }
    p.end();
    QPainter out(this);
    out.drawImage(0, 0, image);
  }

 private:
  host::CalibratePointChooser& chooser_;
};

// A legend swatch: a dashed cross, or a filled colour.
class Swatch : public QWidget {
 public:
  Swatch(QColor colour, bool cross, QWidget* parent) : QWidget(parent), colour_(colour), cross_(cross) {
    setFixedSize(20, 14);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    if (cross_) {
      p.fillRect(rect(), Qt::white);
      p.setPen(QPen(Qt::black, 1, Qt::DashLine));
      p.drawLine(0, height() / 2, width(), height() / 2);
      p.drawLine(width() / 2, 0, width() / 2, height());
    } else {
      p.fillRect(rect(), colour_);
    }
  }

 private:
  QColor colour_;
  bool cross_;
};

}  // namespace

CalibratePointChooseDlg::CalibratePointChooseDlg(const std::vector<TouchPointData>& candidates,
                                                 const host::CalQuad& quad, QWidget* parent)
    : QDialog(parent), chooser_(candidates, quad) {
  setWindowTitle("Calibration of Multi-Touch Points");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel("Select one touch point for calibration.", this));
  auto* row = new QHBoxLayout();
  row->addWidget(new QLabel("Touch Points:", this));
  combo_ = new QComboBox(this);
  for (size_t i = 0; i < chooser_.Entries().size(); ++i) {
    // The item data carries the entry's index, which the change handler passes to Select().
    combo_->addItem(ToQ(chooser_.Entries()[i]), static_cast<int>(i));
  }
  // Done before the change signal is connected below, so filling the box and setting its start
  // value don't call Select().
  combo_->setCurrentIndex(chooser_.Selected());
  row->addWidget(combo_, 1);
  layout->addLayout(row);
  auto* corners = new QHBoxLayout();
  corners->addWidget(new QLabel("(0,0)", this));
  corners->addStretch(1);
  layout->addLayout(corners);
  map_ = new ChooserMap(chooser_, this);
  layout->addWidget(map_, 1);
  auto* below = new QHBoxLayout();
  below->addWidget(new QLabel("Usb line here", this));
  below->addStretch(1);
  below->addWidget(new QLabel("(4096,4096)", this));
  layout->addLayout(below);
  auto* legend = new QHBoxLayout();
  legend->addWidget(new Swatch(Qt::black, true, this));
  legend->addWidget(new QLabel("Benchmark", this));
  legend->addWidget(new Swatch(QColor(255, 0, 0), false, this));
  legend->addWidget(new QLabel("Selected", this));
  legend->addWidget(new Swatch(QColor(0, 255, 0), false, this));
  legend->addWidget(new QLabel("Other", this));
  legend->addStretch(1);
  layout->addLayout(legend);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(buttons);
  // Neither button resets the chooser, so after Cancel it still holds the last selection. Callers
  // must check the result of exec() first.
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(combo_, qOverload<int>(&QComboBox::currentIndexChanged), this, [this](int index) {
    chooser_.Select(combo_->itemData(index).toInt());
    map_->update();
  });
}

CalibratePointChooseDlg::~CalibratePointChooseDlg() = default;

}  // namespace hostui
