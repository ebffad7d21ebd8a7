// The calibration window and the point chooser on Qt's offscreen platform: what they
// draw (a screenshot that must not be one colour; never compared with a golden
// image), and the chooser's selection and OK.
#include "host/ui/CalibrationWindow.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QImage>
#include <QKeyEvent>

#include <cstdlib>
#include <set>

#include "device/test/ScopedEnv.h"
#include "host/ui/CalibratePointChooseDlg.h"
#include "ui/test/QtTestApp.h"

namespace {

using host::CCalDialog;

// A device that agrees to everything at once. The stored sink doubles as the open state: Open sets
// it, Release clears it, and IsOpen only asks whether it is there.
class ScriptedDevice : public host::ICalibrationDevice {
 public:
  host::PrepareResult Prepare(const std::wstring&) override { return host::PrepareResult::kOk; }
  bool IsPresent(const std::wstring&) override { return true; }
  bool Open(const std::wstring&, const OpenReplyRecord&, host::CalibrationTouchSink s) override {
    sink = std::move(s);
    return true;
  }
  void Release() override { sink = nullptr; }
  bool IsOpen() const override { return static_cast<bool>(sink); }
  host::CalibrationTouchSink sink;
};

// Gives the bus a registered listener that can act as the sender of the reply; it answers every
// message with 0.
class MainSide : public JY_KV_Service::IMessageListener {
 public:
  int OnMessage(const BusMessage&) override { return 0; }
};

// Samples every third pixel in both directions, so a 1920 by 1080 image costs 640 times 360 =
// 230,400 lookups. A detail under three pixels wide can be missed, and an empty image gives 0.
size_t Colours(const QImage& image) {
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 3) {
    for (int x = 0; x < image.width(); x += 3) colours.insert(image.pixel(x, y));
  }
  return colours.size();
}

std::string ShotPath(const std::string& name) { return uitest::PicturePath("kavrel-" + name + ".png"); }

TEST(CalibrationWindowTest, DrawsTheTargetHintAndStatusOnBlackAtTheDisplaySize) {
  uitest::App();
  // Fixes the display at a known size, which the geometry and screenshot checks below rely on.
  const device_test::ScopedEnv displays("KAVREL_DISPLAYS", "1920x1080+0+0");
  host::ManualLoop loop;
  ScriptedDevice device;
  JY_KV_Service::MessageBusImpl bus;
  MainSide main;
  bus.Register(&main);
  const int32_t reply_topic = bus.Subscribe(kMsgReplyOfRequestOpenDevice);
  hostui::CalibrationWindow window;
  {
    // The inner scope destroys the dialog while the window, loop, device and bus it refers to
    // still exist.
    CCalDialog dialog(host::CalDialogParts{window, loop, loop.Clock(), device, bus,
                                           [](int* o) {
                                             *o = 0;
                                             return true;
                                           },
                                           [](uint16_t) { return false; }, [](const std::string&, bool) {}},
                      L"#cfg#sim", L"SN1", CCalDialog::kStockQuad, 0.05);
    // The window and the dialog refer to each other, so this link has to be in place before
    // OnInitDialog runs.
    window.SetDialog(&dialog);
    dialog.OnInitDialog();  // the window takes the primary display's size
    ASSERT_NE(window.Progress(), nullptr);
    EXPECT_EQ(window.Progress()->windowTitle().toStdString(), "Loading ...");
    OpenDeviceReply reply;
    reply.frame = L"SN1";
    // The order matters from here: the reply is published, the worker is waited for, queued work
    // runs, and the clock is moved by hand past the settling time. Only then is the dialog
    // expected to be running with its window shown.
    bus.Publish(MakeOpenDeviceReply(&main, reply_topic, &dialog, reply));
    dialog.WaitForWorker();
    loop.RunPending();
    loop.Advance(CCalDialog::kSettleBeforeShowMs);
    ASSERT_TRUE(dialog.Running());
    uitest::Pump();
    EXPECT_EQ(window.geometry(), QRect(0, 0, 1920, 1080));
    EXPECT_TRUE(window.isVisible());
    EXPECT_FALSE(window.Progress()->isVisible());
    const QImage shot = window.grab().toImage();
    // Saved before the checks, so the picture is there to look at when one of them fails.
    shot.save(QString::fromStdString(ShotPath("calibration-window")));
    EXPECT_EQ(shot.size(), QSize(1920, 1080));
    EXPECT_GT(Colours(shot), 1u);
    // A point near the lower left corner, five pixels in and four rows above the last one.
    EXPECT_EQ(shot.pixel(5, 1075), qRgb(0, 0, 0));  // black background
    // Escape cancels once the frame is ready; the window hides.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // sendEvent delivers the key before it returns, so the outcome can be checked on the next
    // line.
    QApplication::sendEvent(&window, &escape);
    EXPECT_TRUE(window.Ended());
    EXPECT_EQ(window.Result(), host::kDialogCancel);
    EXPECT_FALSE(window.isVisible());
    // The window outlives the dialog, so its pointer is cleared before the dialog goes out of
    // scope.
    window.SetDialog(nullptr);
  }
  bus.Unregister(&main);
}

TEST(CalibratePointChooseDlgTest, ListsTheCandidatesDrawsTheMapAndReturnsTheChoice) {
  uitest::App();
  TouchPointData a, b;
  a.x = 8192;
  a.y = 16384;
  b.x = 20000;
  b.y = 9000;
  b.width = 3000;
  b.height = 2000;
  // Candidate 0 is a and candidate 1 is b; the checks on the list, the map and the result use
  // these positions.
  hostui::CalibratePointChooseDlg dialog({a, b}, CCalDialog::kStockQuad);
  EXPECT_EQ(dialog.windowTitle().toStdString(), "Calibration of Multi-Touch Points");
  ASSERT_EQ(dialog.Combo()->count(), 2);
  EXPECT_EQ(dialog.Combo()->itemText(0).toStdString(), "(8192,16384)");
  EXPECT_EQ(dialog.Combo()->currentIndex(), 1);  // the last one starts selected
  dialog.resize(480, 520);
  dialog.show();
  // Lets Qt lay out and paint the dialog before the map is grabbed.
  uitest::Pump();
  const QImage map = dialog.Map()->grab().toImage();
  dialog.grab().toImage().save(QString::fromStdString(ShotPath("calibration-chooser")));
  EXPECT_GT(Colours(map), 1u);
  // The selected candidate is red, the other green.
  const host::CalRect selected = dialog.Chooser().CandidateRect(1);
  const host::CalRect other = dialog.Chooser().CandidateRect(0);
  // Samples the middle of each rectangle, away from its edges. CandidateRect is used directly as
  // map pixels.
  EXPECT_EQ(map.pixel((selected.left + selected.right) / 2, (selected.top + selected.bottom) / 2), qRgb(255, 0, 0));
  EXPECT_EQ(map.pixel((other.left + other.right) / 2, (other.top + other.bottom) / 2), qRgb(0, 255, 0));
  // Moves away from the preselected candidate 1, so getting a's coordinates back proves that the
  // selection was followed and not the default.
  dialog.Combo()->setCurrentIndex(0);
  dialog.accept();
  TouchPointData chosen;
  // Stops here on failure, since the checks below read chosen.
  ASSERT_TRUE(dialog.Chosen(&chosen));
  EXPECT_EQ(chosen.x, 8192u);
  EXPECT_EQ(chosen.y, 16384u);
}

}  // namespace
