// The tool's Qt window and settings dialog on the offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWheelEvent>

#include "forcebench/ui/ForceBenchMainWindow.h"
#include "forcebench/ui/SettingsDialog.h"
#include "foundation/TrayLoop.h"
#include "ui/LeakSuppressions.h"
#include "ui/test/QtTestApp.h"

namespace forcebench_ui_test {
namespace {

// Whether the rows [top, bottom) of `image` hold a pixel that is not black.
bool HasInk(const QImage& image, int top, int bottom) {
  // Rows outside the image are skipped, and an empty range counts as having no ink.
  for (int y = std::max(0, top); y < std::min(bottom, image.height()); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      // The mask drops the alpha byte, so opaque black still counts as black.
      if ((image.pixel(x, y) & 0xFFFFFF) != 0) return true;
    }
  }
  return false;
}

// Grabs the window twice, during the countdown and after it, and compares bands of rows. The bands
// hang on CountdownRect, which is read after the first grab because painting may set it.
TEST(ForceBenchUi, CountdownPaintsTextAndPictureThenThePlugPrompt) {
  uitest::App();
  foundation::ManualLoop loop;
  forcebenchui::ForceBenchMainWindow window(loop);
  window.resize(800, 600);
  window.Core().Start();
  const QImage start = window.grab().toImage();
  const int text_bottom = window.Core().CountdownRect().bottom;
  EXPECT_GT(window.Core().CountdownRect().right, window.Core().CountdownRect().left);
  EXPECT_TRUE(HasInk(start, 10, text_bottom));                       // the countdown text
  EXPECT_TRUE(HasInk(start, text_bottom + 20, 600));                  // the start picture
  EXPECT_FALSE(HasInk(start, 0, 9));
  window.Core().OnEnter();
  // The manual loop has no handler of its own choosing, so its timer ids are passed to the core
  // here; this must be in place before Advance.
  loop.SetTimerHandler([&window](int id) { window.Core().OnTimer(id); });
  loop.Advance(1000);
  const QImage prompt = window.grab().toImage();
  EXPECT_FALSE(HasInk(prompt, 10, text_bottom));  // the start screen is gone
  EXPECT_TRUE(HasInk(prompt, 280, 320));          // the plug prompt, centred
}

// Sends wheel events to each box in turn, then checks that typed numbers follow a wider limit than
// the wheel does.
TEST(ForceBenchUi, WheelOverTheFocusedBoxStaysWithin0To31) {
  uitest::App();
  forcebench::GridCounts confirmed;
  forcebenchui::SettingsDialog dialog({30, 1, 0}, [&confirmed](const forcebench::GridCounts& c) {
    confirmed = c;
    return true;
  });
  dialog.show();
  uitest::Pump();
  auto wheel = [](QLineEdit* box, int delta) {
    box->setFocus();
    uitest::Pump();
    // Only the angle delta is filled in, as that is what the dialog's filter reads.
    QWheelEvent event(QPointF(5, 5), box->mapToGlobal(QPointF(5, 5)), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(box, &event);
  };
  if (!dialog.SectionBox()->hasFocus()) {
    dialog.activateWindow();
    uitest::Pump();
  }
  // From 30, two notches up stop at 31; 0 stays 0 on a notch down; 1 becomes 2 on a notch up.
  wheel(dialog.SectionBox(), 240);
  wheel(dialog.ColumnBox(), -120);
  wheel(dialog.RowBox(), 120);
  // The filter ignores boxes without focus, so the results mean something only if the platform
  // really gives focus.
  if (dialog.RowBox()->hasFocus()) {
    EXPECT_EQ(QStringLiteral("31"), dialog.SectionBox()->text());
    EXPECT_EQ(QStringLiteral("0"), dialog.ColumnBox()->text());
    EXPECT_EQ(QStringLiteral("2"), dialog.RowBox()->text());
  } else {
    GTEST_SKIP() << "the offscreen platform gave no focus";
  }
  dialog.RowBox()->setText(QStringLiteral("300"));
  dialog.SectionBox()->setText(QStringLiteral("40"));
  // Typed text is not held to 31: 40 is kept, and 300 comes back as 255.
  EXPECT_EQ((forcebench::GridCounts{40, 255, 0}), dialog.TypedCounts());
}

}  // namespace
}  // namespace forcebench_ui_test
