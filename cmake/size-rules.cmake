# Read by CMake after its compiler defaults (through CMAKE_USER_MAKE_RULES_OVERRIDE
# in mingw-w64.cmake): a Release build of the Windows program is optimised
# for size.
set(CMAKE_C_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELEASE_INIT "-Os -DNDEBUG")
