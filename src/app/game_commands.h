#pragma once
// The game set-up commands: finding Arma 3, the Workshop folders, the Proton status, the
// profiles, and choosing a Proton folder.

#include "app/dispatcher.h"
#include "base/host.h"

namespace orvex {

// The launcher's view of its host, read once: call it at start-up before threads run.
const Host& launcher_host();

void register_game_commands(CommandTable& table);

}  // namespace orvex
