# The manual pages, from scdoc sources in man/. Without scdoc the program builds
# and installs all the same, only without them.
find_program(ZR806_SCDOC scdoc)
set(ZR806_MAN_PAGES zr806.1 zr806-access.8 zr806-board.conf.5)
if(ZR806_SCDOC)
  set(ZR806_MAN_OUT)
  foreach(page ${ZR806_MAN_PAGES})
    set(source ${PROJECT_SOURCE_DIR}/man/${page}.scd)
    set(out ${PROJECT_BINARY_DIR}/man/${page})
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "\"$0\" <\"$1\" >\"$2\"" ${ZR806_SCDOC} ${source} ${out}
      DEPENDS ${source}
      COMMENT "Manual page ${page}"
      VERBATIM)
    list(APPEND ZR806_MAN_OUT ${out})
    string(REGEX MATCH "[0-9]$" section ${page})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
  endforeach()
  add_custom_target(zr806_man ALL DEPENDS ${ZR806_MAN_OUT})
else()
  message(STATUS "scdoc not found: the manual pages are skipped (apt-get install scdoc)")
endif()
