// KavrelDisplays: lists the displays' desktop rectangles and answers the rectangle of
// a display number, for support staff. With a display server the displays are the
// screens Qt sees; without one the configured display list (KAVREL_DISPLAYS).
#include <QGuiApplication>

#include <cstdlib>
#include <iostream>
#include <memory>

#include "foundation/ProgramUsage.h"
#include "platform/Displays.h"
#include "tools/KavrelDisplays/DisplaysMain.h"
#include "ui/QtDesktop.h"

namespace {

bool HasEnv(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main(int argc, char** argv) {
  const ProgramUsage usage{
      "KavrelDisplays", "",
      "Lists the desktop rectangle of every display, then prints the rectangle of each\n"
      "display number read from standard input until the input ends. With a display\n"
      "server the displays are its screens; without one the list in KAVREL_DISPLAYS.\n"
      "  --help, -h   this text\n"
      "  --version    the suite's version\n"};
  if (const int code = AnswerHelpOrVersion(argc, argv, usage); code >= 0) return code;
  std::vector<platform::DisplayInfo> list;
  if ((HasEnv("DISPLAY") || HasEnv("WAYLAND_DISPLAY")) && !HasEnv("KAVREL_DISPLAYS")) {
    int qt_argc = 1;
    char* qt_argv[] = {argc > 0 ? argv[0] : const_cast<char*>("KavrelDisplays"), nullptr};
    QGuiApplication app(qt_argc, qt_argv);
    ui::QtDisplays displays;
    list = displays.List();
  } else {
    list = platform::CurrentDisplays().List();
  }
  return displays::DisplaysMain(displays::EntriesOf(list), std::cin, std::cout);
}
