# The zip reader and extractZip: the structure reader is ours, zlib inflates.
target_sources(kestrune_dalamud PRIVATE extract.cpp zip_reader.cpp zip_name.cpp)

kestrune_test(zip_test SOURCES zip_test.cpp LIBS kestrune_dalamud)
