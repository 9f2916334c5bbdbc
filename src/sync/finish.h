#pragma once
// The end of one mod in a sync: its removals, the empty folders they leave, the digest cache.

#include <cstddef>
#include <filesystem>

#include "sync/mod_plan.h"
#include "sync/records.h"

namespace orvex {

// Runs once per mod on the engine's thread, after every download of the mod is over.
// Failures land in the mod's progress entry; it always emits at once.
void finish_mod(ProgressContext& progress, size_t index, ModPlan& plan);

// Deletes every empty folder below `folder`, deepest first; never `folder` itself, never
// through a symbolic link. Reports nothing.
void remove_empty_mod_dirs(const std::filesystem::path& folder);

}  // namespace orvex
