# The sources of the Windows modules, shared by their native test build (modules/CMakeLists.txt)
# and their Windows build (modules/windows/CMakeLists.txt).
set(ORVEX_MODULES_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ORVEX_MODULES_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

set(ORVEX_MODULE_COMMON_SOURCES ${ORVEX_MODULES_DIR}/common/socket.cpp)

set(ORVEX_RADIO_PLUGIN_CORE_SOURCES
  ${ORVEX_MODULES_DIR}/radio_plugin/core/voice_ring.cpp
  ${ORVEX_MODULES_DIR}/radio_plugin/core/link_protocol.cpp
  ${ORVEX_MODULES_DIR}/radio_plugin/core/radio_server.cpp
  ${ORVEX_MODULES_DIR}/radio_plugin/core/radio_plugin.cpp)
set(ORVEX_RADIO_PLUGIN_WINDOWS_SOURCES ${ORVEX_MODULES_DIR}/radio_plugin/windows/ts3_plugin.cpp)

set(ORVEX_EDEN_EXTENSION_CORE_SOURCES
  ${ORVEX_MODULES_DIR}/eden_extension/core/endpoint.cpp
  ${ORVEX_MODULES_DIR}/eden_extension/core/game_array.cpp
  ${ORVEX_MODULES_DIR}/eden_extension/core/extension.cpp)
set(ORVEX_EDEN_EXTENSION_EXPORT_SOURCES ${ORVEX_MODULES_DIR}/eden_extension/exports.cpp)
set(ORVEX_EDEN_EXTENSION_WINDOWS_SOURCES ${ORVEX_MODULES_DIR}/eden_extension/windows/environment.cpp)
# Text helpers of the launcher's base library that the extension needs; standard library only.
set(ORVEX_BASE_TEXT_SOURCES ${ORVEX_MODULES_ROOT}/src/base/text.cpp)

# File names under which the launcher installs the modules.
set(ORVEX_RADIO_PLUGIN_NAME orvex_radio_win64)
set(ORVEX_EDEN_EXTENSION_NAME orvex_eden_x64)
