# The zip reader and extractZip: the structure reader is ours, zlib inflates.
if(WIN32)
  set(zip_platform zip_io_win.cpp)
else()
  set(zip_platform zip_io_posix.cpp)
endif()
target_sources(kestrune_dalamud PRIVATE extract.cpp zip_reader.cpp zip_name.cpp ${zip_platform})

kestrune_test(zip_test SOURCES zip_test.cpp LIBS kestrune_dalamud)
