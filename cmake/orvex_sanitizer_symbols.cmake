# What the AddressSanitizer tree's leak check needs to read its reports. A suppression naming a
# function matches only a symbolized frame; GCC's sanitizers symbolize by themselves, but the
# `_dl_init` rule names a frame of ld.so, whose symbols only its detached debug file holds
# (Debian's libc6-dbg, found by ld.so's build ID). clang's sanitizers also need a symbolizer
# program (ORVEX_SYMBOLIZER). Also runs as a script: cmake -DORVEX_DEBUG_ROOT=... -P this file.

# ld.so's debug file below `debug_root`, into `out`; empty when ld.so or its build ID can't be
# read (nothing to check then).
function(orvex_ld_so_debug_file debug_root out)
  set(${out} "" PARENT_SCOPE)
  find_program(ORVEX_READELF NAMES readelf)
  if(NOT ORVEX_READELF)
    return()
  endif()
  # The interpreter of CMake itself is the system's ld.so.
  execute_process(COMMAND "${ORVEX_READELF}" -l "${CMAKE_COMMAND}" OUTPUT_VARIABLE headers ERROR_QUIET)
  if(NOT headers MATCHES "program interpreter: ([^]]+)]")
    return()
  endif()
  execute_process(COMMAND "${ORVEX_READELF}" -n "${CMAKE_MATCH_1}" OUTPUT_VARIABLE notes ERROR_QUIET)
  if(NOT notes MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
    return()
  endif()
  set(${out} "${debug_root}/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug" PARENT_SCOPE)
endfunction()

# Stops configuring, naming the package to install, when the leak check couldn't read its reports.
function(orvex_check_sanitizer_symbols debug_root compiler_id symbolizer)
  orvex_ld_so_debug_file("${debug_root}" ld_so_debug)
  if(ld_so_debug AND NOT EXISTS "${ld_so_debug}")
    message(FATAL_ERROR "The AddressSanitizer build's tests need ld.so's debug symbols (${ld_so_debug}): "
                        "install libc6-dbg (scripts/setup test does)")
  endif()
  if(compiler_id STREQUAL "Clang" AND NOT EXISTS "${symbolizer}")
    set(package "the llvm package of clang's version")
    if(symbolizer MATCHES "/llvm-([0-9]+)/")
      set(package "llvm-${CMAKE_MATCH_1}")
    endif()
    message(FATAL_ERROR "The AddressSanitizer build's tests with clang need LLVM's symbolizer (${symbolizer}): "
                        "install ${package} (scripts/setup test does)")
  endif()
endfunction()

# The symbolizer that reads the reports, into `out`: clang's own version's; for GCC, whose
# sanitizers take any, the newest installed (empty where there is none).
function(orvex_default_symbolizer compiler_id compiler_version out)
  if(compiler_id STREQUAL "Clang")
    string(REGEX MATCH "^[0-9]+" major "${compiler_version}")
    set(${out} "/usr/lib/llvm-${major}/bin/llvm-symbolizer" PARENT_SCOPE)
    return()
  endif()
  file(GLOB found /usr/lib/llvm-*/bin/llvm-symbolizer)
  set(${out} "" PARENT_SCOPE)
  if(found)
    list(SORT found COMPARE NATURAL ORDER DESCENDING)
    list(GET found 0 newest)
    set(${out} "${newest}" PARENT_SCOPE)
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  orvex_check_sanitizer_symbols("${ORVEX_DEBUG_ROOT}" "${ORVEX_COMPILER_ID}" "${ORVEX_SYMBOLIZER}")
endif()
