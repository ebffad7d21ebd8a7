# Installing the suite on a machine with a frame: `cmake --install <tree>` (after a
# build of the whole tree), with DESTDIR or --prefix for packagers, or a Debian package
# of the same layout with `cpack -G DEB` in the tree (README, "Install on a machine with
# a frame").
#
#   <prefix>/bin/                       the program folder: every program, library and
#                                       shipped file of the build's program folder
#   <prefix>/VERSION                    the program folder's VERSION, where the install
#                                       lookups of the diagnostics find it
#   /usr/lib/udev/rules.d/              every config/*.rules udev rule
#   /usr/lib/systemd/system/            kavrel-touchsvc.service (ExecStart in <prefix>/bin)
#   /usr/lib/tmpfiles.d/kavrel.conf     the runtime folder /run/kavrel
#   /usr/lib/sysusers.d/kavrel.conf     the group kavrel
#   /usr/share/polkit-1/rules.d/        kavrel-touchsvc.rules (the group may start and stop the service)
#   /etc/xdg/autostart/                 kavrel-host-autostart.desktop (Exec in <prefix>/bin)
#
# The prefix defaults to /opt/kavrel. The unit and the autostart entry name the
# programs by the prefix given when the tree was configured.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/kavrel CACHE PATH "Install prefix" FORCE)
endif()
set(KAVREL_INSTALL_BIN ${CMAKE_INSTALL_PREFIX}/bin)
set(config ${PROJECT_SOURCE_DIR}/config)
set(generated ${PROJECT_BINARY_DIR}/install)

# What a run from the build's program folder wrote there (it is that run's data folder)
# stays behind; the default settings come from config/ as shipped.
install(DIRECTORY ${KAVREL_BIN_DIR}/ DESTINATION bin USE_SOURCE_PERMISSIONS
        PATTERN "Report" EXCLUDE PATTERN "Reserved" EXCLUDE PATTERN "log" EXCLUDE PATTERN "*.tmp" EXCLUDE
        PATTERN "kvsvrset.xml" EXCLUDE PATTERN "kvclient.xml" EXCLUDE PATTERN "startup.dat" EXCLUDE)
install(FILES ${config}/kvsvrset.xml DESTINATION bin)
install(FILES ${KAVREL_BIN_DIR}/VERSION DESTINATION .)
install(FILES ${config}/kvsvrset.xml DESTINATION bin RENAME kvclient.xml)

# The rules: the polkit rule by its name, every other *.rules file is a udev rule.
file(GLOB rules CONFIGURE_DEPENDS ${config}/*.rules)
list(REMOVE_ITEM rules ${config}/kavrel-touchsvc.rules)
install(FILES ${rules} DESTINATION /usr/lib/udev/rules.d)
install(FILES ${config}/kavrel-touchsvc.rules DESTINATION /usr/share/polkit-1/rules.d)

# The unit and the autostart entry with the installed program folder's paths.
file(READ ${config}/kavrel-touchsvc.service unit)
string(REPLACE "ExecStart=/opt/kavrel/bin/" "ExecStart=${KAVREL_INSTALL_BIN}/" unit "${unit}")
file(WRITE ${generated}/kavrel-touchsvc.service "${unit}")
file(READ ${config}/kavrel-host-autostart.desktop entry)
string(REPLACE "Exec=KavrelHost " "Exec=${KAVREL_INSTALL_BIN}/KavrelHost " entry "${entry}")
file(WRITE ${generated}/kavrel-host-autostart.desktop "${entry}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config}/kavrel-touchsvc.service
                                                              ${config}/kavrel-host-autostart.desktop)
install(FILES ${generated}/kavrel-touchsvc.service DESTINATION /usr/lib/systemd/system)
install(FILES ${generated}/kavrel-host-autostart.desktop DESTINATION /etc/xdg/autostart)
install(FILES ${config}/kavrel-touchsvc.tmpfiles.conf DESTINATION /usr/lib/tmpfiles.d RENAME kavrel.conf)
install(FILES ${config}/kavrel-touchsvc.sysusers.conf DESTINATION /usr/lib/sysusers.d RENAME kavrel.conf)

# A Debian package of the same layout; its scripts make the group and the runtime
# folder, reload udev and systemd, and leave enabling the service to the installer.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrel)
set(CPACK_PACKAGE_VERSION 4.2104.1)
set(CPACK_PACKAGE_CONTACT "Kavrel suite maintainers <kavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drivers and tools for infrared multi-touch frames")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${config}/debian/postinst)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  kavrel_test(NAME install_layout
              COMMAND ${CMAKE_COMMAND} -DTREE=${PROJECT_BINARY_DIR} -DWORK=${PROJECT_BINARY_DIR}/install-test
                      -DPREFIX=${CMAKE_INSTALL_PREFIX} -DSOURCE=${PROJECT_SOURCE_DIR}
                      -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstallLayout.cmake)
endif()
