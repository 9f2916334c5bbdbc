#include "settings/settings_store.h"

#include "settings/settings_file.h"

namespace orvex {

SettingsStore::SettingsStore(std::filesystem::path path, Settings initial)
    : path_(std::move(path)), settings_(std::move(initial)) {}

Settings SettingsStore::snapshot() const {
  std::lock_guard lock(mutex_);
  return settings_;
}

Result<Settings> SettingsStore::change(const std::function<void(Settings&)>& edit) {
  std::lock_guard lock(mutex_);
  edit(settings_);
  if (auto saved = save_settings(settings_, path_); !saved) return fail(std::move(saved.error()));
  return settings_;
}

}  // namespace orvex
