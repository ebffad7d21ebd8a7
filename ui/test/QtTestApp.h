// One QApplication for the whole test program. The test environment has chosen Qt's
// offscreen platform before main unless the caller chose another one.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <filesystem>
#include <string>

namespace uitest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "kavrel_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until the program ends
  return *app;
}

// Where a test keeps a picture of a window for a person to look at (never compared):
// `file` in the folder "pictures" beside the test program's file, in the build tree,
// made when first needed: not the working folder, which may be the source tree, and
// not the program folder a test may point elsewhere.
inline std::string PicturePath(const std::string& file) {
  std::error_code ignored;
  const std::filesystem::path folder =
      std::filesystem::read_symlink("/proc/self/exe", ignored).parent_path() / "pictures";
  std::filesystem::create_directories(folder, ignored);
  return (folder / file).string();
}

// Runs the events queued so far (and those they queue).
inline void Pump() {
  App();
  for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

// Runs Qt's events until `done` (waiting for them, at most five seconds); the result.
template <typename Done>
bool PumpUntil(Done done) {
  App();
  QElapsedTimer timer;
  timer.start();
  QTimer wake;  // wakes the wait now and then so the limit is seen
  wake.start(50);
  while (!done() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return done();
}

}  // namespace uitest
