# vazivod-ovida: the tray program (Qt 6 Widgets).
find_package(Qt6 REQUIRED COMPONENTS Widgets DBus)

set(VAZIVOD_RESOURCES ${CMAKE_SOURCE_DIR}/resources)

# The window logic, apart from the entry, so that the tests link it too.
add_library(trayui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AboutDialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AboutDialog.h
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.h
  ${CMAKE_CURRENT_LIST_DIR}/DisplayCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DisplayCheck.h
  ${CMAKE_CURRENT_LIST_DIR}/LogWindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LogWindow.h
  ${CMAKE_CURRENT_LIST_DIR}/MainForm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MainForm.h
  ${CMAKE_CURRENT_LIST_DIR}/PlatBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PlatBridge.h
  ${CMAKE_CURRENT_LIST_DIR}/ServiceControl.h
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SingleInstance.h
  ${CMAKE_CURRENT_LIST_DIR}/StartupActions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StartupActions.h
)
set_target_properties(trayui PROPERTIES AUTOMOC ON)
target_compile_definitions(trayui PRIVATE VAZIVOD_VERSION="${PROJECT_VERSION}")
target_link_libraries(trayui PUBLIC mainlogic optionui option pop3so smtpso zsocket platform Qt6::Widgets
  Qt6::DBus)

# Adds the program's pictures (Qt resource file) to a target.
function(vazivod_add_pictures target)
  set(VAZIVOD_RESOURCES ${CMAKE_SOURCE_DIR}/resources)
  qt_add_resources(${target} vazivod_pictures
    PREFIX "/"
    BASE ${VAZIVOD_RESOURCES}
    FILES
      ${VAZIVOD_RESOURCES}/icons/appicon-16.png
      ${VAZIVOD_RESOURCES}/icons/appicon-32.png
      ${VAZIVOD_RESOURCES}/icons/appicon-48.png
      ${VAZIVOD_RESOURCES}/icons/appicon-64.png
      ${VAZIVOD_RESOURCES}/icons/appicon-128.png
      ${VAZIVOD_RESOURCES}/icons/circle0.png
      ${VAZIVOD_RESOURCES}/icons/circle1.png
      ${VAZIVOD_RESOURCES}/icons/circle2.png
      ${VAZIVOD_RESOURCES}/icons/error.png
      ${VAZIVOD_RESOURCES}/icons/start.png
      ${VAZIVOD_RESOURCES}/icons/start-disabled.png
      ${VAZIVOD_RESOURCES}/icons/stop.png
      ${VAZIVOD_RESOURCES}/icons/stop-disabled.png
      ${VAZIVOD_RESOURCES}/icons/options.png
      ${VAZIVOD_RESOURCES}/icons/options-disabled.png
  )
endfunction()

qt_add_executable(vazivod-ovida
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceControl.cpp
)
vazivod_add_pictures(vazivod-ovida)
target_link_libraries(vazivod-ovida PRIVATE trayui optionui svcman2 pop3so option zsocket platform
  Qt6::Widgets)

# The help pages go beside the program (build/bin/help) ...
file(GLOB VAZIVOD_HELP_PAGES LIST_DIRECTORIES false CONFIGURE_DEPENDS ${VAZIVOD_RESOURCES}/help/*)
set(VAZIVOD_HELP_STAMP ${CMAKE_CURRENT_BINARY_DIR}/help.stamp)
add_custom_command(OUTPUT ${VAZIVOD_HELP_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/help
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VAZIVOD_HELP_PAGES}
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/help/
  COMMAND ${CMAKE_COMMAND} -E touch ${VAZIVOD_HELP_STAMP}
  DEPENDS ${VAZIVOD_HELP_PAGES}
  COMMENT "Copying the help pages")
# The English pages, under the same names, in the folder "en" of the help.
file(GLOB VAZIVOD_HELP_PAGES_EN CONFIGURE_DEPENDS ${VAZIVOD_RESOURCES}/help/en/*)
set(VAZIVOD_HELP_EN_STAMP ${CMAKE_CURRENT_BINARY_DIR}/help-en.stamp)
add_custom_command(OUTPUT ${VAZIVOD_HELP_EN_STAMP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/help/en
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VAZIVOD_HELP_PAGES_EN}
          ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/help/en/
  COMMAND ${CMAKE_COMMAND} -E touch ${VAZIVOD_HELP_EN_STAMP}
  DEPENDS ${VAZIVOD_HELP_PAGES_EN}
  COMMENT "Copying the English help pages")
add_custom_target(vazivod-help ALL DEPENDS ${VAZIVOD_HELP_STAMP} ${VAZIVOD_HELP_EN_STAMP})
add_dependencies(vazivod-ovida vazivod-help)

# ... and, installed, into share/vazivod-ovida/help, where the program looks
# when there is no help folder beside it.
include(GNUInstallDirs)
install(TARGETS vazivod-ovida RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${VAZIVOD_HELP_PAGES} DESTINATION ${CMAKE_INSTALL_DATADIR}/vazivod-ovida/help)
install(FILES ${VAZIVOD_HELP_PAGES_EN} DESTINATION ${CMAKE_INSTALL_DATADIR}/vazivod-ovida/help/en)
install(FILES ${VAZIVOD_RESOURCES}/vazivod-ovida.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 64 128)
  install(FILES ${VAZIVOD_RESOURCES}/icons/appicon-${size}.png
    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
    RENAME vazivod-ovida.png)
endforeach()
install(FILES ${VAZIVOD_RESOURCES}/icons/appicon.svg
  DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME vazivod-ovida.svg)
