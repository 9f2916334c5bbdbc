// The game's extension interface. The game looks the three functions up by their plain names.

#include <string>
#include <vector>

#include "base/text.h"
#include "common/socket.h"
#include "eden_extension/core/extension.h"
#include "eden_extension/environment.h"

#ifdef _WIN32
#define ORVEX_EXPORT __declspec(dllexport)
#else
#define ORVEX_EXPORT __attribute__((visibility("default")))
#endif

namespace {

using orvex::eden_extension::EdenExtension;

// One per process, never destroyed: the game ends the process with the worker still running.
EdenExtension& extension() {
  static EdenExtension* instance = [] {
    // Winsock counts its users per process; this one stays for the life of the game.
    orvex::modules::start_sockets();
    orvex::eden_extension::ExtensionOptions options;
    options.read_env = orvex::eden_extension::read_orvex_eden;
    return new EdenExtension(std::move(options));
  }();
  return *instance;
}

int answer(char* output, int size, const char* function, const char** argv, int argc) {
  try {
    std::vector<std::string> args;
    for (int i = 0; argv && i < argc; ++i)
      if (argv[i]) args.push_back(orvex::eden_extension::unquote_argument(orvex::utf8_lossy(argv[i])));
    std::string name = function ? orvex::utf8_lossy(function) : std::string();
    auto text = extension().call(name, args, size < 1 ? 1 : size);
    orvex::eden_extension::write_answer(output, size, text);
  } catch (...) {
    // Nothing may cross into the game.
    orvex::eden_extension::write_answer(output, size, "");
  }
  return 0;
}

}  // namespace

extern "C" {

ORVEX_EXPORT void RVExtensionVersion(char* output, int outputSize) {
  orvex::eden_extension::write_answer(output, outputSize, orvex::eden_extension::kVersionBanner);
}

ORVEX_EXPORT void RVExtension(char* output, int outputSize, const char* function) {
  answer(output, outputSize, function, nullptr, 0);
}

ORVEX_EXPORT int RVExtensionArgs(char* output, int outputSize, const char* function,
                                 const char** argv, int argc) {
  return answer(output, outputSize, function, argv, argc);
}

}  // extern "C"
