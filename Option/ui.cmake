# The Options sheet and the help launcher (Qt Widgets), for the tray program.
find_package(Qt6 REQUIRED COMPONENTS Widgets LinguistTools)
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
  ${CMAKE_CURRENT_SOURCE_DIR}/UiTranslation.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/UiTranslation.h
)
set_target_properties(optionui PROPERTIES AUTOMOC ON)
target_include_directories(optionui PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(optionui PUBLIC option pop3so platform zsocket Qt6::Widgets)

# The English face: lrelease builds the .qm from the .ts at build time and it
# goes into the program as ":/translations/vazivod-ovida_en.qm". The .ts is
# kept by tools/translations.py (one context of the program's Chinese texts),
# not by lupdate.
qt_add_lrelease(optionui
  TS_FILES ${PROJECT_SOURCE_DIR}/resources/translations/vazivod-ovida_en.ts
  QM_FILES_OUTPUT_VARIABLE vazivod_qm_files)
set_source_files_properties(${vazivod_qm_files} PROPERTIES QT_RESOURCE_ALIAS vazivod-ovida_en.qm)
qt_add_resources(optionui vazivod_translations PREFIX "/translations" FILES ${vazivod_qm_files})
