# The login workflow, the game launch and the thread-shared state of the app
# record, built on both platforms so that their tests run natively too (and
# under ThreadSanitizer); the Windows program links them.
add_library(kestrune_workflow STATIC
  "${CMAKE_CURRENT_LIST_DIR}/app_state.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/login_workflow.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/game_launch.cpp"
  "${CMAKE_CURRENT_LIST_DIR}/plugin_launch.cpp")
target_link_libraries(kestrune_workflow PUBLIC kestrune_dalamud kestrune_auth kestrune_sqex kestrune_config kestrune_otp
  kestrune_logx kestrune_sys)

kestrune_test(workflow_test
  SOURCES "${CMAKE_CURRENT_LIST_DIR}/login_workflow_test.cpp" "${CMAKE_CURRENT_LIST_DIR}/game_launch_test.cpp"
    "${CMAKE_CURRENT_LIST_DIR}/plugin_launch_test.cpp" "${CMAKE_CURRENT_LIST_DIR}/app_state_test.cpp"
  LIBS kestrune_workflow kestrune_json)
add_dependencies(workflow_test fake_child)
