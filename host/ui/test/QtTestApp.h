// One QApplication for the whole test program, on Qt's offscreen platform unless
// another one was chosen.
#pragma once

#include <QApplication>

#include <cstdlib>

namespace hostuitest {

inline QApplication& App() {
  static int argc = 1;
  static char name[] = "host_ui_tests";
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

}  // namespace hostuitest
