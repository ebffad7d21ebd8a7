// One QApplication for the whole test program. The test environment has chosen Qt's
// offscreen platform before main unless the caller chose another one.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

namespace uitest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "kavrel_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);  // lives until the program ends
  return *app;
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
