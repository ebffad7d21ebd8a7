# Installing the suite on a machine with a frame: `cmake --install <tree>` (after a
# build of the whole tree), with DESTDIR or --prefix for packagers, or a Debian package
# of the same layout with `cpack -G DEB` in the tree (README, "Install on a machine with
# a frame").
#
#   <prefix>/bin/                       the program folder: the programs and libraries of
#                                       cmake/KavrelPrograms.cmake and the shipped files
#   <prefix>/VERSION                    the program folder's VERSION, where the install
#                                       lookups of the diagnostics find it
#   /usr/bin/                           a link to each program a user runs
#                                       (KAVREL_PATH_PROGRAMS)
#   /usr/lib/udev/rules.d/              every config/*.rules udev rule
#   /usr/lib/systemd/system/            kavrel-touchsvc.service and JYGetAppName.service
#                                       (ExecStart in <prefix>/bin; not enabled)
#   /usr/lib/tmpfiles.d/kavrel.conf     the runtime folder /run/kavrel
#   /usr/lib/sysusers.d/kavrel.conf     the group kavrel
#   /usr/share/polkit-1/rules.d/        kavrel-touchsvc.rules (the group may start and stop the service)
#   /etc/xdg/autostart/                 kavrel-host-autostart.desktop (Exec in <prefix>/bin;
#                                       a conffile of the package)
#
# The prefix defaults to /opt/kavrel. The units, the autostart entry and the links name
# the programs by the prefix given when the tree was configured.
if(CMAKE_INSTALL_PREFIX_INITIALIZED_TO_DEFAULT)
  set(CMAKE_INSTALL_PREFIX /opt/kavrel CACHE PATH "Install prefix" FORCE)
endif()
set(KAVREL_INSTALL_BIN ${CMAKE_INSTALL_PREFIX}/bin)
set(config ${PROJECT_SOURCE_DIR}/config)
set(generated ${PROJECT_BINARY_DIR}/install)

# The program folder: the listed programs and libraries (nothing a run of the build's
# program folder wrote there) and the shipped configuration from config/.
install(TARGETS ${KAVREL_INSTALLED_PROGRAMS} RUNTIME DESTINATION bin)
install(TARGETS ${KAVREL_INSTALLED_LIBRARIES} LIBRARY DESTINATION bin)
install(FILES ${KAVREL_BIN_DIR}/service.jyx ${KAVREL_BIN_DIR}/parsercfg.jyx ${KAVREL_BIN_DIR}/VERSION
              ${config}/70-kavrel-touch.rules ${config}/71-kavrel-input.rules ${config}/kvsvrset.xml
        DESTINATION bin)
install(FILES ${config}/kvsvrset.xml DESTINATION bin RENAME kvclient.xml)
install(FILES ${KAVREL_BIN_DIR}/VERSION DESTINATION .)

# The links that put the user's programs on PATH.
file(REMOVE_RECURSE ${generated}/path)
file(MAKE_DIRECTORY ${generated}/path)
foreach(program IN LISTS KAVREL_PATH_PROGRAMS)
  file(CREATE_LINK ${KAVREL_INSTALL_BIN}/${program} ${generated}/path/${program} SYMBOLIC)
  install(FILES ${generated}/path/${program} DESTINATION /usr/bin)
endforeach()

# The rules: the polkit rule by its name, every other *.rules file is a udev rule.
file(GLOB rules CONFIGURE_DEPENDS ${config}/*.rules)
list(REMOVE_ITEM rules ${config}/kavrel-touchsvc.rules)
install(FILES ${rules} DESTINATION /usr/lib/udev/rules.d)
install(FILES ${config}/kavrel-touchsvc.rules DESTINATION /usr/share/polkit-1/rules.d)

# The units and the autostart entry with the installed program folder's paths.
foreach(unit kavrel-touchsvc.service JYGetAppName.service)
  file(READ ${config}/${unit} text)
  string(REPLACE "ExecStart=/opt/kavrel/bin/" "ExecStart=${KAVREL_INSTALL_BIN}/" text "${text}")
  file(WRITE ${generated}/${unit} "${text}")
  install(FILES ${generated}/${unit} DESTINATION /usr/lib/systemd/system)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config}/${unit})
endforeach()
file(READ ${config}/kavrel-host-autostart.desktop entry)
string(REPLACE "Exec=KavrelHost " "Exec=${KAVREL_INSTALL_BIN}/KavrelHost " entry "${entry}")
file(WRITE ${generated}/kavrel-host-autostart.desktop "${entry}")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${config}/kavrel-host-autostart.desktop)
install(FILES ${generated}/kavrel-host-autostart.desktop DESTINATION /etc/xdg/autostart)
install(FILES ${config}/kavrel-touchsvc.tmpfiles.conf DESTINATION /usr/lib/tmpfiles.d RENAME kavrel.conf)
install(FILES ${config}/kavrel-touchsvc.sysusers.conf DESTINATION /usr/lib/sysusers.d RENAME kavrel.conf)

# A Debian package of the same layout (config/debian/ has its scripts): installing makes
# the group and the runtime folder and reloads udev and systemd, leaving enabling the
# services to the administrator; removing stops the services and disables them; purging
# also removes what the suite's programs wrote (config/debian/postrm.in says what).
# The scripts act on the live system only when dpkg installs into "/" (DPKG_ROOT empty).
set(KAVREL_DEBIAN_UNITS "kavrel-touchsvc.service JYGetAppName.service")
foreach(script postinst prerm postrm)
  configure_file(${config}/debian/${script}.in ${generated}/debian/${script} @ONLY)
endforeach()
file(WRITE ${generated}/debian/conffiles "/etc/xdg/autostart/kavrel-host-autostart.desktop\n")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kavrel)
set(CPACK_PACKAGE_VERSION 4.2104.1)
set(CPACK_PACKAGE_CONTACT "Kavrel suite maintainers <kavrel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drivers and tools for infrared multi-touch frames")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${generated}/debian/postinst ${generated}/debian/prerm
                                       ${generated}/debian/postrm ${generated}/debian/conffiles)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)

if(BUILD_TESTING)
  kavrel_test(NAME install_layout
              COMMAND ${CMAKE_COMMAND} -DTREE=${PROJECT_BINARY_DIR} -DWORK=${PROJECT_BINARY_DIR}/install-test
                      -DPREFIX=${CMAKE_INSTALL_PREFIX} -DSOURCE=${PROJECT_SOURCE_DIR}
                      "-DINSTALLED=${KAVREL_INSTALLED_PROGRAMS}" "-DON_PATH=${KAVREL_PATH_PROGRAMS}"
                      -P ${PROJECT_SOURCE_DIR}/cmake/CheckInstallLayout.cmake)
  # The .deb installed into a throwaway root, removed and purged there
  # (`ctest -L package`); skipped without dpkg or root.
  set(library_files)
  foreach(library IN LISTS KAVREL_INSTALLED_LIBRARIES)
    list(APPEND library_files lib${library}.so)
  endforeach()
  list(JOIN library_files " " library_files)
  kavrel_test(NAME package_deb
              COMMAND ${PROJECT_SOURCE_DIR}/cmake/CheckDebianPackage.sh ${PROJECT_BINARY_DIR}
                      ${PROJECT_BINARY_DIR}/package-test ${CMAKE_INSTALL_PREFIX} "${library_files}")
  set_tests_properties(package_deb PROPERTIES LABELS package SKIP_RETURN_CODE 77 TIMEOUT 600)
endif()
