# Delay-loaded system DLLs for the Windows build. The program needs WinHTTP,
# CRYPT32, SHELL32, OLE32, OLEAUT32, OLEACC and BCRYPT only after its window
# shows (a login, a stored password, the folder picker, a screen reader, a
# digest), yet importing them loads
# them, and about a dozen DLLs they pull in, before main runs: under Wine
# that is most of what separates the launcher's start from that of a bare
# window. Each of them becomes a global target of the same name that links a
# delay-import library (its functions load the DLL on the first call) ahead
# of the ordinary import library, so every `target_link_libraries(... winhttp)`
# picks it up. Data exports cannot be delay-loaded; they still resolve from
# the ordinary import library, which then loads the DLL at start as before.
set(delay_dir "${CMAKE_BINARY_DIR}/delayload")
file(MAKE_DIRECTORY "${delay_dir}")
foreach(dll winhttp crypt32 shell32 ole32 oleaut32 oleacc bcrypt)
  set(import_lib "${CMAKE_FIND_ROOT_PATH}/lib/lib${dll}.a")
  set(delay_lib "${delay_dir}/lib${dll}_delay.a")
  if(NOT EXISTS "${delay_lib}" OR "${import_lib}" IS_NEWER_THAN "${delay_lib}")
    execute_process(COMMAND "${CMAKE_NM}" -g --defined-only "${import_lib}"
      OUTPUT_VARIABLE symbols ERROR_QUIET COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL "__imp_[A-Za-z0-9_@?$]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE "^__imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(JOIN imports "\n" exports)
    file(WRITE "${delay_dir}/${dll}.def" "LIBRARY ${dll}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND "${CMAKE_DLLTOOL}" -d "${delay_dir}/${dll}.def" -y "${delay_lib}"
      COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(${dll} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${dll} PROPERTIES INTERFACE_LINK_LIBRARIES "${delay_lib};${import_lib};delayimp")
endforeach()
