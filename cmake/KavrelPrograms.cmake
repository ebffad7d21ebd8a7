# What the suite installs, in one place: the install rules and the Debian package
# (cmake/KavrelInstall.cmake) and the tests that run installed programs read these.
#
#   KAVREL_PATH_PROGRAMS       programs a user runs: in the program folder, and linked
#                              into /usr/bin so that they are on PATH
#   KAVREL_SERVICE_PROGRAMS    programs systemd or an administrator runs: in the program
#                              folder only (the services, the service installer)
#   KAVREL_INSTALLED_PROGRAMS  both lists
#   KAVREL_INSTALLED_LIBRARIES libraries loaded by name from the program folder
#
# The same lists are written to <tree>/installed-programs.txt, one program a line, the
# ones on PATH followed by " path".
#
# Built but never installed: DrvSetup and KavrelWipe (Linux has no driver store and no
# system calibration tool: they have nothing to do), AirExtHost and libVazRuntime.so
# (the native extension's test host and its runtime stand-in: a user's runtime loads
# the extension), and every test program, recording stand-in and build tool.
set(KAVREL_PATH_PROGRAMS
  KavrelHost KavrelHelper KavrelMedic KavrelForceBench KavrelRelay KavrelDisplays)
set(KAVREL_SERVICE_PROGRAMS KavrelTouchSvc ProcLabelSrv KavrelTouchSvcUtil)
set(KAVREL_INSTALLED_PROGRAMS ${KAVREL_PATH_PROGRAMS} ${KAVREL_SERVICE_PROGRAMS})
set(KAVREL_INSTALLED_LIBRARIES
  KavrelPanelMath KavrelProcGuard UnitProfile KavrelAirExt installer)

set(_text "# Programs the suite installs in its program folder; \"path\": also linked into /usr/bin.\n")
foreach(_program IN LISTS KAVREL_INSTALLED_PROGRAMS)
  if(_program IN_LIST KAVREL_PATH_PROGRAMS)
    string(APPEND _text "${_program} path\n")
  else()
    string(APPEND _text "${_program}\n")
  endif()
endforeach()
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/installed-programs.txt CONTENT "${_text}")
unset(_text)
unset(_program)
