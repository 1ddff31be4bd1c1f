# How the project's packages, tests and test programs are declared.

# kestrune_library(NAME [TESTONLY] SRCS ... [WIN ...] [POSIX ...] [DEPS ...]
#                  [PRIVATE_DEPS ...] [WIN_DEPS ...] [POSIX_DEPS ...])
# A static library of a package under src/. WIN and POSIX are the sources of
# one platform only (the *_win.cpp / *_posix.cpp halves of a facility);
# DEPS are public, the others private. Sources include each other from src/
# ("base/error.h") and the build settings' header by its name.
# TESTONLY: helpers of tests (tests/support, a package's testing/), which
# GoogleTest comes with and which are included as "tests/support/..." too;
# a library without it, one the program may be made of, cannot depend on one.
function(kestrune_library name)
  cmake_parse_arguments(L "TESTONLY" "" "SRCS;WIN;POSIX;DEPS;PRIVATE_DEPS;WIN_DEPS;POSIX_DEPS" ${ARGN})
  if(WIN32)
    set(platform_srcs ${L_WIN})
    set(platform_deps ${L_WIN_DEPS})
  else()
    set(platform_srcs ${L_POSIX})
    set(platform_deps ${L_POSIX_DEPS})
  endif()
  if(L_TESTONLY)
    list(APPEND L_DEPS GTest::gtest)
  else()
    foreach(dep IN LISTS L_DEPS L_PRIVATE_DEPS platform_deps)
      if(TARGET ${dep} AND dep MATCHES "^kestrune_")
        get_target_property(testonly ${dep} KESTRUNE_TESTONLY)
        if(testonly)
          message(FATAL_ERROR "${name} may end up in the program and cannot depend on the test-only ${dep}")
        endif()
      endif()
    endforeach()
  endif()
  add_library(${name} STATIC ${L_SRCS} ${platform_srcs})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src" "${PROJECT_BINARY_DIR}/generated")
  target_link_libraries(${name} PUBLIC ${L_DEPS} PRIVATE ${L_PRIVATE_DEPS} ${platform_deps})
  if(L_TESTONLY)
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
    set_target_properties(${name} PROPERTIES KESTRUNE_TESTONLY ON)
  endif()
endfunction()

# kestrune_test(NAME SOURCES ... LIBS ... [LABELS ...])
# Natively every test case is its own CTest test; under Wine one process per
# test executable, since each Wine start costs far more than a test case.
function(kestrune_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  if(NOT T_LIBS MATCHES "kestrune_settings")
    list(APPEND T_LIBS kestrune_settings)  # programs choose the settings; libraries never link them
  endif()
  target_link_libraries(${name} PRIVATE ${T_LIBS} kestrune_test_support GTest::gmock GTest::gtest)
  if(WIN32)
    # At -Os GCC 12 leaves C++23's inline type_info::operator== out of line
    # in test code (GoogleTest compares types), which then clashes with
    # libstdc++'s own definition when linking statically.
    target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O2>)
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES FIXTURES_REQUIRED wineprefix LABELS "${T_LABELS}")
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 120 PROPERTIES LABELS "${T_LABELS}")
  endif()
endfunction()

# kestrune_test_program(NAME SOURCES ... LIBS ...)
# A program that tests start as a child process; it lands in build/<preset>/testbin.
function(kestrune_test_program name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/testbin")
endfunction()
