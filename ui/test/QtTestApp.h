// One QApplication for the whole test program, on Qt's offscreen platform unless
// another one was chosen.
#pragma once

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <cstdlib>

namespace uitest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "kavrel_ui_tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = [] {
    if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return new QApplication(argc, argv);  // lives until the program ends
  }();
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
