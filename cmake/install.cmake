# What `cmake --install` puts in place: the program, its icon in the hicolor
# theme, a menu entry, and an autostart entry, since a tray utility starts with
# the desktop session.
include(GNUInstallDirs)

install(TARGETS zr806 RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS zr806_desktop LIBRARY DESTINATION ${ZR806_MODULE_DIR})

# The icon theme wants PNGs, one drawn for each size a tray or menu asks for; the
# artwork is kept as XPM, so Qt converts it.
add_executable(zr806_xpm_to_png ${CMAKE_CURRENT_LIST_DIR}/xpm_to_png.cpp)
target_link_libraries(zr806_xpm_to_png PRIVATE Qt6::Gui)
set(ZR806_ICON_PNGS)
foreach(size 16 22 24 32 48)
  set(xpm ${PROJECT_SOURCE_DIR}/assets/panel_icon_${size}.xpm)
  set(png ${PROJECT_BINARY_DIR}/icons/${size}x${size}/zr806.png)
  add_custom_command(OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/${size}x${size}
    COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0
            $<TARGET_FILE:zr806_xpm_to_png> ${xpm} ${png} ${size}
    DEPENDS zr806_xpm_to_png ${xpm}
    COMMENT "Icon ${size}x${size}"
    VERBATIM)
  list(APPEND ZR806_ICON_PNGS ${png})
  install(FILES ${png} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(zr806_icons ALL DEPENDS ${ZR806_ICON_PNGS})

# One template for both entries: the version and description come from project().
configure_file(${PROJECT_SOURCE_DIR}/assets/zr806.desktop.in
               ${PROJECT_BINARY_DIR}/desktop/applications/zr806.desktop @ONLY)
file(READ ${PROJECT_BINARY_DIR}/desktop/applications/zr806.desktop ZR806_DESKTOP_ENTRY)
# KDE's phase 2 starts once the desktop, and so its tray, is up.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/desktop/autostart/zr806.desktop
     CONTENT "${ZR806_DESKTOP_ENTRY}X-KDE-autostart-phase=2\n")
install(FILES ${PROJECT_BINARY_DIR}/desktop/applications/zr806.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
# Sessions read autostart entries from /etc/xdg/autostart (XDG_CONFIG_DIRS) and
# ~/.config/autostart: a system install sets CMAKE_INSTALL_SYSCONFDIR=/etc.
install(FILES ${PROJECT_BINARY_DIR}/desktop/autostart/zr806.desktop
        DESTINATION ${CMAKE_INSTALL_SYSCONFDIR}/xdg/autostart)

# The access service and its systemd units; the group its socket admits.
set(ZR806_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "systemd unit folder, under the prefix")
set(ZR806_SYSUSERS_DIR lib/sysusers.d CACHE STRING "sysusers.d folder, under the prefix")
install(TARGETS zr806-access RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
configure_file(${PROJECT_SOURCE_DIR}/assets/zr806-access.service.in
               ${PROJECT_BINARY_DIR}/systemd/zr806-access.service @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/systemd/zr806-access.service
              ${PROJECT_SOURCE_DIR}/assets/zr806-access.socket
        DESTINATION ${ZR806_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/zr806-sysusers.conf DESTINATION ${ZR806_SYSUSERS_DIR}
        RENAME zr806.conf)
set(ZR806_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING "udev rules folder, under the prefix")
install(FILES ${PROJECT_SOURCE_DIR}/assets/60-zr806-access.rules DESTINATION ${ZR806_UDEV_RULES_DIR})
# The example unit for the headless program as a system service, its ExecStart=
# naming where this install puts the program. Installed, never enabled.
set(ZR806_HEADLESS_UNIT ${PROJECT_SOURCE_DIR}/assets/zr806.service)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZR806_HEADLESS_UNIT})
file(READ ${ZR806_HEADLESS_UNIT} ZR806_UNIT_TEXT)
string(REGEX REPLACE "\nExecStart=[^ \n]*/zr806" "\nExecStart=${CMAKE_INSTALL_FULL_BINDIR}/zr806"
       ZR806_UNIT_TEXT "${ZR806_UNIT_TEXT}")
file(WRITE ${PROJECT_BINARY_DIR}/systemd/zr806.service "${ZR806_UNIT_TEXT}")
install(FILES ${PROJECT_BINARY_DIR}/systemd/zr806.service DESTINATION ${ZR806_SYSTEMD_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/assets/access.conf.example
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zr806)
include(${CMAKE_CURRENT_LIST_DIR}/man.cmake)
