# Provisioning: version query, downloads, integrity checks, installers.
target_sources(kestrune_dalamud PRIVATE ensure.cpp download.cpp integrity.cpp installers.cpp assets.cpp)

# ensure_child: one provisioning run in a process of its own, for the tests
# that kill it part way.
add_executable(ensure_child ensure_child.cpp)
target_link_libraries(ensure_child PRIVATE kestrune_dalamud kestrune_settings)
set_target_properties(ensure_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/testbin")

kestrune_test(dalamud_provision_test
  SOURCES provision_testing.cpp download_test.cpp integrity_test.cpp installers_test.cpp ensure_test.cpp
    interrupted_test.cpp
  LIBS kestrune_dalamud)
add_dependencies(dalamud_provision_test ensure_child fake_child)
