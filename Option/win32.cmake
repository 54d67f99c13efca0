# The Windows faces of the Options sheet, the About box and the help
# (target optionui_win32), for the Windows tray program. The dialog
# templates (resources/win32/OptionSheet.rc, resource numbers 200-399) are
# compiled into each program that links the target: resources in a static
# library would not reach the program.
add_library(optionui_win32 STATIC
  ${CMAKE_CURRENT_LIST_DIR}/OptionSheetWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OptionSheetWin32.h
  ${CMAKE_CURRENT_LIST_DIR}/PrompterWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PrompterWin32.h
  ${CMAKE_CURRENT_LIST_DIR}/HelpWin32.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WideText.h
  ${PROJECT_SOURCE_DIR}/app/AboutBoxWin32.cpp
  ${PROJECT_SOURCE_DIR}/app/AboutBoxWin32.h
)
target_include_directories(optionui_win32 PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(optionui_win32 PUBLIC option platform zsocket comctl32 shell32 user32 gdi32)
target_sources(optionui_win32 INTERFACE ${PROJECT_SOURCE_DIR}/resources/win32/OptionSheet.rc)
