# Provisioning: version query, downloads, integrity checks, installers.
target_sources(kestrune_dalamud PRIVATE ensure.cpp download.cpp integrity.cpp installers.cpp assets.cpp)

kestrune_test(dalamud_provision_test
  SOURCES provision_testing.cpp download_test.cpp integrity_test.cpp installers_test.cpp ensure_test.cpp
  LIBS kestrune_dalamud)
