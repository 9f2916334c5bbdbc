# The one way the project builds a Windows module: Debian's mingw-w64 (POSIX threads), every
# runtime linked in statically so the module needs no DLL beyond the system's.
#
# From the main build, orvex_build_windows_modules() runs modules/windows as a cross-compiled
# sub-build; inside that sub-build, orvex_windows_module() makes one DLL.

set(ORVEX_WINDOWS_MODULE_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# orvex_windows_module(<target> OUTPUT_NAME <file name without .dll> SOURCES <files...>)
function(orvex_windows_module target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME" "SOURCES" ${ARGN})
  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME} SUFFIX ".dll")
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow -Wno-missing-field-initializers)
  target_compile_definitions(${target} PRIVATE WIN32_LEAN_AND_MEAN NOMINMAX _WIN32_WINNT=0x0601)
  # Only what is marked for export leaves the module; no lib*.a import library is needed.
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++ -s
                      -Wl,--exclude-all-symbols -Wl,--no-insert-timestamp)
endfunction()

# orvex_build_windows_modules(<variable prefix>): cross-builds modules/windows and sets
# <prefix>_RADIO_PLUGIN and <prefix>_EDEN_EXTENSION to the built files.
function(orvex_build_windows_modules prefix)
  include(ExternalProject)
  find_program(ORVEX_MINGW_CXX x86_64-w64-mingw32-g++-posix REQUIRED)
  find_path(ORVEX_NLOHMANN_INCLUDE nlohmann/json.hpp REQUIRED)
  include(${CMAKE_SOURCE_DIR}/modules/sources.cmake)
  set(out ${CMAKE_BINARY_DIR}/windows_modules)
  set(radio ${out}/${ORVEX_RADIO_PLUGIN_NAME}.dll)
  set(eden ${out}/${ORVEX_EDEN_EXTENSION_NAME}.dll)
  set(launcher_args)
  if(ORVEX_CCACHE)
    list(APPEND launcher_args -DCMAKE_CXX_COMPILER_LAUNCHER=${ORVEX_CCACHE})
  endif()
  ExternalProject_Add(windows_modules
    SOURCE_DIR ${CMAKE_SOURCE_DIR}/modules/windows
    BINARY_DIR ${out}
    CMAKE_ARGS
      -DCMAKE_TOOLCHAIN_FILE=${ORVEX_WINDOWS_MODULE_CMAKE_DIR}/mingw_w64_toolchain.cmake
      -DCMAKE_BUILD_TYPE=Release
      -DORVEX_NLOHMANN_INCLUDE=${ORVEX_NLOHMANN_INCLUDE}
      ${launcher_args}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${radio} ${eden})
  set(${prefix}_RADIO_PLUGIN ${radio} PARENT_SCOPE)
  set(${prefix}_EDEN_EXTENSION ${eden} PARENT_SCOPE)
endfunction()
