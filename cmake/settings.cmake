# Build settings: the hosts of the outside services and the store key.
# They are compiled in; nothing overrides them at run time, so a login host
# cannot be redirected by whoever controls the environment.
set(KESTRUNE_ACCOUNT_ORIGIN "https://account.kestrune.invalid" CACHE STRING "Origin of the game's account service")
set(KESTRUNE_GATE_ORIGIN "https://gate.kestrune.invalid" CACHE STRING "Origin of the game's gate service")
set(KESTRUNE_VERSION_ORIGIN "https://version.kestrune.invalid" CACHE STRING "Origin of the game's version service")
set(KESTRUNE_WEBLAUNCHER_ORIGIN "https://weblauncher.kestrune.invalid" CACHE STRING "Origin of the game's web launcher page (sent as Referer)")
set(KESTRUNE_DALAMUD_ORIGIN "https://dalamud.kestrune.invalid" CACHE STRING "Origin of the plugin framework's service")
set(KESTRUNE_STORE_KEY "kestrune-store-key-2026" CACHE STRING "Key that scrambles the settings store (23 ASCII characters)")

foreach(var ACCOUNT GATE VERSION WEBLAUNCHER DALAMUD)
  set(origin "${KESTRUNE_${var}_ORIGIN}")
  if(NOT origin MATCHES "^https?://[A-Za-z0-9.-]+(:[0-9]+)?$" AND NOT origin MATCHES "^https?://\\[[0-9A-Fa-f:]+\\](:[0-9]+)?$")
    message(FATAL_ERROR "KESTRUNE_${var}_ORIGIN must be an origin scheme://host[:port] without path, got \"${origin}\"")
  endif()
endforeach()

string(LENGTH "${KESTRUNE_STORE_KEY}" key_length)
if(NOT key_length EQUAL 23 OR NOT KESTRUNE_STORE_KEY MATCHES "^[ -~]+$")
  message(FATAL_ERROR "KESTRUNE_STORE_KEY must be exactly 23 printable ASCII characters (got ${key_length} characters); stores written with one key are unreadable with another")
endif()
string(REPLACE "\\" "\\\\" KESTRUNE_STORE_KEY_ESCAPED "${KESTRUNE_STORE_KEY}")
string(REPLACE "\"" "\\\"" KESTRUNE_STORE_KEY_ESCAPED "${KESTRUNE_STORE_KEY_ESCAPED}")

set(KESTRUNE_REVISION "0000000")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND "${GIT_EXECUTABLE}" rev-parse --short=7 HEAD
    WORKING_DIRECTORY "${CMAKE_SOURCE_DIR}" OUTPUT_VARIABLE rev
    RESULT_VARIABLE rev_rc OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  if(rev_rc EQUAL 0 AND rev MATCHES "^[0-9a-f]+$")
    string(SUBSTRING "${rev}" 0 7 KESTRUNE_REVISION)
  endif()
endif()
configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.h.in" "${CMAKE_BINARY_DIR}/generated/build_settings.h" COPYONLY)

# kestrune_settings_library(target ACCOUNT a GATE g VERSION v WEBLAUNCHER w DALAMUD d
#                           [SERVICE_LIMIT_MS n] [PROVISION_LIMIT_MS n])
# makes a library of the settings with the given origins (the store key and
# revision are the build's). The limits shorten the request limits of a test
# build of the program; without them the design's limits hold.
function(kestrune_settings_library target)
  cmake_parse_arguments(S "" "ACCOUNT;GATE;VERSION;WEBLAUNCHER;DALAMUD;SERVICE_LIMIT_MS;PROVISION_LIMIT_MS" "" ${ARGN})
  foreach(limit SERVICE_LIMIT_MS PROVISION_LIMIT_MS)
    if(NOT DEFINED S_${limit})
      set(S_${limit} 0)
    elseif(NOT S_${limit} MATCHES "^[1-9][0-9]*$")
      message(FATAL_ERROR "kestrune_settings_library: ${limit} must be a positive number of milliseconds")
    endif()
  endforeach()
  configure_file("${CMAKE_SOURCE_DIR}/cmake/build_settings.cpp.in" "${CMAKE_BINARY_DIR}/generated/${target}.cpp" @ONLY)
  # Objects, not an archive: a program gets them whatever its link order.
  add_library(${target} OBJECT "${CMAKE_BINARY_DIR}/generated/${target}.cpp")
  target_include_directories(${target} PUBLIC "${CMAKE_BINARY_DIR}/generated")
endfunction()
