#pragma once
// One memory budget for the manifests being read at once. A file list may take several times its
// text once parsed, and several are fetched together (a sync's prefetch, a status check), so a
// fetch borrows its room here before it reads and gives it back when it is done.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "base/error.h"

namespace orvex {

// What the manifests read at once may take together.
inline constexpr uint64_t kManifestMemory = 1ull << 30;

class ManifestBudget {
 public:
  explicit ManifestBudget(uint64_t bytes);
  ManifestBudget(const ManifestBudget&) = delete;
  ManifestBudget& operator=(const ManifestBudget&) = delete;

  // Room lent by a budget, given back when the lease ends.
  class Lease {
   public:
    Lease() = default;
    Lease(Lease&& other) noexcept;
    Lease& operator=(Lease&& other) noexcept;
    ~Lease();
    uint64_t bytes() const { return bytes_; }
    // Grows the lease to `bytes` (the whole budget at most) when the budget has the room now.
    // It never waits: whoever holds room is never waiting for more, so no two wait on each other.
    bool grow_to(uint64_t bytes);
    void release();

   private:
    friend class ManifestBudget;
    ManifestBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // An empty lease, grown later without waiting.
  Lease lease();
  // Waits, holding nothing, until `bytes` are free; more than the whole budget waits for all of
  // it. Ends with the cancelled error soon after `cancel` is set.
  Result<Lease> take(uint64_t bytes, const std::atomic<bool>& cancel);

  uint64_t total() const { return total_; }
  uint64_t lent() const;
  // The most lent at once so far.
  uint64_t peak() const;

 private:
  void give_back(uint64_t bytes);

  const uint64_t total_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t lent_ = 0;
  uint64_t peak_ = 0;
};

// The budget the manifest fetches of the whole process share unless given another.
ManifestBudget& shared_manifest_budget();

}  // namespace orvex
