# The start through the injector.
target_sources(kestrune_dalamud PRIVATE "${CMAKE_CURRENT_LIST_DIR}/launch.cpp")

kestrune_test(dalamud_launch_test SOURCES "${CMAKE_CURRENT_LIST_DIR}/launch_test.cpp" LIBS kestrune_dalamud kestrune_json)
add_dependencies(dalamud_launch_test fake_child)
