#pragma once
// The launcher's settings in memory, with the file they are saved to. Every change is saved
// while the lock is held, so the file always follows the changes in order.

#include <filesystem>
#include <functional>
#include <mutex>

#include "base/error.h"
#include "settings/settings.h"

namespace orvex {

class SettingsStore {
 public:
  SettingsStore(std::filesystem::path path, Settings initial);
  SettingsStore(const SettingsStore&) = delete;
  SettingsStore& operator=(const SettingsStore&) = delete;

  // A copy taken under the lock.
  Settings snapshot() const;

  // Applies `edit` and saves the file under the lock; returns the settings as changed. A failed
  // save keeps the change in memory (the next save writes it) and returns the save's error.
  // `edit` runs under the lock: it must not reach the store again.
  Result<Settings> change(const std::function<void(Settings&)>& edit);

  const std::filesystem::path& path() const { return path_; }

 private:
  const std::filesystem::path path_;
  mutable std::mutex mutex_;
  Settings settings_;
};

}  // namespace orvex
