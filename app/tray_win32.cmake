# vazivod-ovida.exe: the tray program on Windows, with the system's own
# windows, common controls and tray icon (no toolkit).
enable_language(RC)
set(VAZIVOD_WIN32_RESOURCES ${CMAKE_SOURCE_DIR}/resources/win32)

add_executable(vazivod-ovida WIN32
  ${CMAKE_CURRENT_LIST_DIR}/win32/WinMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/MainWindowWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/win32/MainWindowWin32.h
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ServiceControl.cpp
  ${VAZIVOD_WIN32_RESOURCES}/MainWindow.rc
)
# The resource script is UTF-8 and names its pictures by file.
set_source_files_properties(${VAZIVOD_WIN32_RESOURCES}/MainWindow.rc PROPERTIES
  OBJECT_DEPENDS "${VAZIVOD_WIN32_RESOURCES}/appicon.ico")
target_include_directories(vazivod-ovida PRIVATE ${VAZIVOD_WIN32_RESOURCES})
target_compile_options(vazivod-ovida PRIVATE $<$<COMPILE_LANGUAGE:RC>:-c65001>)
target_compile_definitions(vazivod-ovida PRIVATE UNICODE _UNICODE)
target_link_options(vazivod-ovida PRIVATE -municode)
target_link_libraries(vazivod-ovida PRIVATE mainlogic optionui_win32 svcman2 pop3so smtpso option zsocket
  platform comctl32 shell32)
install(TARGETS vazivod-ovida RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The help pages beside the program, where its help looks for them.
add_custom_command(TARGET vazivod-ovida POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${CMAKE_SOURCE_DIR}/resources/help
          $<TARGET_FILE_DIR:vazivod-ovida>/help)
