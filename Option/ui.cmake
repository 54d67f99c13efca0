# The Options sheet and the help launcher (Qt Widgets), for the tray program.
find_package(Qt6 REQUIRED COMPONENTS Widgets)
add_library(optionui STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheet.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheetPages.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheetPrompter.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConnectionTestDialog.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/ConnectionTestDialog.h
  ${CMAKE_CURRENT_SOURCE_DIR}/FirstStart.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/FirstStart.h
  ${CMAKE_CURRENT_SOURCE_DIR}/HelpViewerXdg.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HelpWindow.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/HelpWindow.h
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheet.h
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheetPages.h
  ${CMAKE_CURRENT_SOURCE_DIR}/OptionSheetPrompter.h
)
set_target_properties(optionui PROPERTIES AUTOMOC ON)
target_include_directories(optionui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(optionui PUBLIC option pop3so platform zsocket Qt6::Widgets)
