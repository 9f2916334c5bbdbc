#include "embedded/windows_modules.h"

// The assembler includes each built file as it is; the build recompiles this file whenever one
// of them changes.
#define ORVEX_EMBED(name, file)                                       \
  asm(".section .rodata." #name ",\"a\",@progbits\n"                  \
      ".balign 16\n"                                                  \
      ".globl " #name "_begin\n"                                      \
      ".hidden " #name "_begin\n" #name "_begin:\n"                   \
      ".incbin \"" file "\"\n"                                        \
      ".globl " #name "_end\n"                                        \
      ".hidden " #name "_end\n" #name "_end:\n"                       \
      ".previous\n")

ORVEX_EMBED(orvex_radio_plugin_module, ORVEX_RADIO_PLUGIN_FILE);
ORVEX_EMBED(orvex_eden_extension_module, ORVEX_EDEN_EXTENSION_FILE);

extern "C" {
extern const std::uint8_t orvex_radio_plugin_module_begin[];
extern const std::uint8_t orvex_radio_plugin_module_end[];
extern const std::uint8_t orvex_eden_extension_module_begin[];
extern const std::uint8_t orvex_eden_extension_module_end[];
}

namespace orvex::modules {

std::span<const std::uint8_t> radio_plugin_module() {
  return {orvex_radio_plugin_module_begin, orvex_radio_plugin_module_end};
}

std::span<const std::uint8_t> eden_extension_module() {
  return {orvex_eden_extension_module_begin, orvex_eden_extension_module_end};
}

}  // namespace orvex::modules
