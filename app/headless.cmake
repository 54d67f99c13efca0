# vazivod-ovidad: the service without a user interface (Linux servers, scripts).
add_executable(vazivod-ovidad ${CMAKE_CURRENT_LIST_DIR}/ServiceMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.cpp ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.h)
target_link_libraries(vazivod-ovidad PRIVATE svcman2 pop3so option zsocket platform)
install(TARGETS vazivod-ovidad RUNTIME DESTINATION bin)

# Its systemd user unit, installed where the user manager looks for units of
# the packages in this prefix.
set(VAZIVOD_OVIDAD_PATH ${CMAKE_INSTALL_PREFIX}/bin/vazivod-ovidad)
set(VAZIVOD_DOC_DIR ${CMAKE_INSTALL_PREFIX}/share/doc/vazivod-ovida)
configure_file(${CMAKE_SOURCE_DIR}/resources/vazivod-ovidad.service.in
  ${CMAKE_CURRENT_BINARY_DIR}/vazivod-ovidad.service @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/vazivod-ovidad.service
  DESTINATION ${CMAKE_INSTALL_PREFIX}/lib/systemd/user)
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_PREFIX}/share/doc/vazivod-ovida)
