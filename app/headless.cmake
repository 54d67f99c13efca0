# vazivod-ovidad: the service without a user interface (Linux servers, scripts).
add_executable(vazivod-ovidad ${CMAKE_CURRENT_LIST_DIR}/ServiceMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.cpp ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.h)
target_link_libraries(vazivod-ovidad PRIVATE svcman2 pop3so smtpso option zsocket platform)

# Every destination is relative to the prefix, so that
# `cmake --install build --prefix DIR` puts everything under DIR.
install(TARGETS vazivod-ovidad RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # The Windows program reads its settings from the registry; it has no
  # units, manual pages or Debian files.
  return()
endif()

# The systemd units (user and system) and the system service's settings are
# filled in and installed at install time, with the prefix given then: see
# resources/install-units.cmake.
install(CODE "set(VAZIVOD_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
set(VAZIVOD_DOCDIR \"${VAZIVOD_INSTALL_DOCDIR}\")
set(VAZIVOD_SYSCONFDIR \"${CMAKE_INSTALL_SYSCONFDIR}\")
set(VAZIVOD_RESOURCES \"${CMAKE_SOURCE_DIR}/resources\")")
install(SCRIPT ${CMAKE_SOURCE_DIR}/resources/install-units.cmake)

# The manual pages and the Debian changelog, compressed as Debian keeps
# them (gzip -n: the same bytes at every build).
set(VAZIVOD_PAGES vazivod-ovidad)
if(BUILD_GUI)
  list(APPEND VAZIVOD_PAGES vazivod-ovida)
endif()
set(VAZIVOD_GZ_DIR ${CMAKE_CURRENT_BINARY_DIR}/gz)
set(VAZIVOD_GZ_FILES "")
set(VAZIVOD_GZ_SOURCES "")
foreach(page ${VAZIVOD_PAGES})
  # The pages carry the project's version.
  configure_file(${CMAKE_SOURCE_DIR}/resources/man/${page}.1.in
    ${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1 @ONLY)
  list(APPEND VAZIVOD_GZ_SOURCES "${CMAKE_CURRENT_BINARY_DIR}/man/${page}.1|${page}.1.gz")
endforeach()
list(APPEND VAZIVOD_GZ_SOURCES "${CMAKE_SOURCE_DIR}/resources/debian/changelog|changelog.gz")
foreach(entry ${VAZIVOD_GZ_SOURCES})
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 source)
  list(GET entry 1 target)
  add_custom_command(OUTPUT ${VAZIVOD_GZ_DIR}/${target}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${VAZIVOD_GZ_DIR}
    COMMAND gzip -9nc ${source} > ${VAZIVOD_GZ_DIR}/${target}
    DEPENDS ${source} VERBATIM)
  list(APPEND VAZIVOD_GZ_FILES ${VAZIVOD_GZ_DIR}/${target})
endforeach()
add_custom_target(vazivod-docs ALL DEPENDS ${VAZIVOD_GZ_FILES})
foreach(page ${VAZIVOD_PAGES})
  install(FILES ${VAZIVOD_GZ_DIR}/${page}.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${VAZIVOD_GZ_DIR}/changelog.gz
              ${CMAKE_SOURCE_DIR}/resources/debian/copyright
        DESTINATION ${VAZIVOD_INSTALL_DOCDIR})

# The changelog's latest entry names the version the package is built as;
# project(VERSION) decides it, and a new version needs a new entry.
file(STRINGS ${CMAKE_SOURCE_DIR}/resources/debian/changelog VAZIVOD_CHANGELOG_TOP LIMIT_COUNT 1)
if(NOT VAZIVOD_CHANGELOG_TOP MATCHES "^vazivod-ovida \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "resources/debian/changelog begins \"${VAZIVOD_CHANGELOG_TOP}\": "
          "add an entry for version ${PROJECT_VERSION} (project(VERSION) in CMakeLists.txt)")
endif()
