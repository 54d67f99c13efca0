# vazivod-ovidad: the service without a user interface (Linux servers, scripts).
add_executable(vazivod-ovidad ${CMAKE_CURRENT_LIST_DIR}/ServiceMain.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.cpp ${CMAKE_CURRENT_LIST_DIR}/ListenFailure.h)
target_link_libraries(vazivod-ovidad PRIVATE svcman2 pop3so option zsocket platform)
install(TARGETS vazivod-ovidad RUNTIME DESTINATION bin)
