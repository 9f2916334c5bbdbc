#pragma once
// The core's own page commands: the launcher status, the setters, the small commands.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "api/community_views.h"
#include "app/dispatcher.h"
#include "logs/command_error.h"
#include "settings/settings.h"

namespace orvex {

// Registers every command whose work is built: the core's own and the community client's.
void register_core_commands(CommandTable& table);
// The community client's commands (sign-in, address, profile); part of the above.
void register_community_commands(CommandTable& table);
// check_update and install_update; part of the above.
void register_update_commands(CommandTable& table);
// start_sync, server_status, speed_test and cancel_speed_test; part of the above.
void register_sync_commands(CommandTable& table);
// radio_transcripts and set_radio_transcripts; part of the above.
void register_radio_commands(CommandTable& table);
// The radio link thread, for the life of the process.
void start_radio_thread(std::shared_ptr<AppState> state);

// TeamSpeak 3, the radio set-up and identity linking; part of the above.
void register_teamspeak_commands(CommandTable& table);
// play and launch_offline; part of the above.
void register_play_commands(CommandTable& table);

// Gives the Getting started report its TeamSpeak and radio plug-in facts.
void add_teamspeak_checks(CommunityServices& services);

// Reply helpers shared by command registrations.
Outcome reply_error(const CommandError& error);
Outcome reply_status(AppState& state);
Outcome reply_settings(const Settings& settings);

// A text holding a NUL byte is never a path: it names nothing.
bool is_existing_file(std::string_view path);
bool is_existing_folder(std::string_view path);

}  // namespace orvex
