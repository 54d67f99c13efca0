# The Windows installer: bin/vazivod-ovida-setup.exe, made with NSIS's
# makensis (Debian's nsis) from vazivod-ovida.nsi beside this file, part of
# the Windows build's default target. It holds the programs and the help
# pages; installer/files.txt in the build tree lists what it installs, as
# paths under the install folder (its test compares the installed files
# with it).
if(NOT WIN32 OR NOT TARGET vazivod-ovidad OR NOT TARGET vazivod-ovida)
  return()
endif()

set(VAZIVOD_SETUP ${CMAKE_BINARY_DIR}/bin/vazivod-ovida-setup.exe)
set(installer_dir ${CMAKE_BINARY_DIR}/installer)
set(programs vazivod-ovidad vazivod-ovida)
file(GLOB_RECURSE help_pages LIST_DIRECTORIES false RELATIVE ${CMAKE_SOURCE_DIR}/resources/help
     CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/help/*)
list(SORT help_pages)

# The File lines and the matching Delete lines, one list for both, so that
# an uninstall removes exactly what the install put down.
set(file_lines "")
set(delete_lines "")
set(listed "")
set(depends "")
foreach(program ${programs})
  string(APPEND file_lines "File \"$<TARGET_FILE:${program}>\"\n")
  string(APPEND delete_lines "Delete \"$INSTDIR\\$<TARGET_FILE_NAME:${program}>\"\n")
  string(APPEND listed "$<TARGET_FILE_NAME:${program}>\n")
  list(APPEND depends ${program})
endforeach()
# The Start-menu entry starts the tray program.
set(main_program vazivod-ovida)
# The help folder as it is in the sources, sub-folders too; they are
# removed deepest first.
set(help_dirs "")
foreach(page ${help_pages})
  get_filename_component(dir ${page} DIRECTORY)
  set(win_dir "help")
  if(dir)
    string(REPLACE "/" "\\" win_sub "${dir}")
    set(win_dir "help\\${win_sub}")
  endif()
  string(REPLACE "/" "\\" win_page "${page}")
  string(APPEND file_lines "SetOutPath \"$INSTDIR\\${win_dir}\"\n")
  string(APPEND file_lines "File \"${CMAKE_SOURCE_DIR}/resources/help/${page}\"\n")
  string(APPEND delete_lines "Delete \"$INSTDIR\\help\\${win_page}\"\n")
  string(APPEND listed "help/${page}\n")
  list(APPEND depends ${CMAKE_SOURCE_DIR}/resources/help/${page})
  # The folder and every folder above it, up to help itself.
  while(NOT win_dir STREQUAL "help")
    list(APPEND help_dirs "${win_dir}")
    string(REGEX REPLACE "\\\\[^\\]*$" "" win_dir "${win_dir}")
  endwhile()
endforeach()
list(APPEND help_dirs help)
list(REMOVE_DUPLICATES help_dirs)
list(SORT help_dirs)
list(REVERSE help_dirs)
foreach(dir ${help_dirs})
  string(APPEND delete_lines "RMDir \"$INSTDIR\\${dir}\"\n")
endforeach()
string(APPEND listed "uninstall.exe\n")
file(GENERATE OUTPUT ${installer_dir}/files.nsh CONTENT "${file_lines}")
file(GENERATE OUTPUT ${installer_dir}/unfiles.nsh CONTENT "${delete_lines}")
file(GENERATE OUTPUT ${installer_dir}/files.txt CONTENT "${listed}")

find_program(VAZIVOD_MAKENSIS makensis)
if(NOT VAZIVOD_MAKENSIS)
  message(WARNING "makensis not found (apt-get install nsis): no Windows installer")
  if(BUILD_TESTS)
    vazivod_add_missing_tools_test(installer_wine "makensis not installed: apt-get install nsis"
                                   "installer;e2e")
  endif()
  return()
endif()

add_custom_command(OUTPUT ${VAZIVOD_SETUP}
  COMMAND ${VAZIVOD_MAKENSIS} -V2 -INPUTCHARSET UTF8 -DOUTFILE=${VAZIVOD_SETUP}
          -DVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}
          -DVIVERSION=${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.0.0
          -DFILES=${installer_dir}/files.nsh -DUNFILES=${installer_dir}/unfiles.nsh
          -DMAIN_EXE=$<TARGET_FILE_NAME:${main_program}>
          ${CMAKE_CURRENT_LIST_DIR}/vazivod-ovida.nsi
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/vazivod-ovida.nsi ${installer_dir}/files.nsh
          ${installer_dir}/unfiles.nsh ${depends}
  COMMENT "Making the Windows installer vazivod-ovida-setup.exe" VERBATIM)
add_custom_target(vazivod-ovida-setup ALL DEPENDS ${VAZIVOD_SETUP})

if(BUILD_TESTS)
  # Its own prefix: the test installs, runs and uninstalls for the prefix's
  # user, and checks what stays.
  add_test(NAME installer_wine
           COMMAND bash ${CMAKE_SOURCE_DIR}/tests/installer/installer_wine.sh ${VAZIVOD_SETUP}
                   ${installer_dir}/files.txt ${CMAKE_BINARY_DIR}/wineprefix-installer)
  set_tests_properties(installer_wine PROPERTIES LABELS "installer;e2e" TIMEOUT 600)
endif()
