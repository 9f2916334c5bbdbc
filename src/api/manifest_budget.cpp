#include "api/manifest_budget.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace orvex {

namespace {

// How soon a waiting fetch sees its cancel flag: the flag is set without waking anyone.
constexpr std::chrono::milliseconds kCancelPoll{50};

}  // namespace

ManifestBudget::ManifestBudget(uint64_t bytes) : total_(bytes) {}

ManifestBudget::Lease::Lease(Lease&& other) noexcept
    : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

ManifestBudget::Lease& ManifestBudget::Lease::operator=(Lease&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = std::exchange(other.budget_, nullptr);
    bytes_ = std::exchange(other.bytes_, 0);
  }
  return *this;
}

ManifestBudget::Lease::~Lease() { release(); }

bool ManifestBudget::Lease::grow_to(uint64_t bytes) {
  if (!budget_) return false;
  bytes = std::min(bytes, budget_->total_);
  if (bytes <= bytes_) return true;
  std::lock_guard lock(budget_->mutex_);
  if (budget_->total_ - budget_->lent_ < bytes - bytes_) return false;
  budget_->lent_ += bytes - bytes_;
  budget_->peak_ = std::max(budget_->peak_, budget_->lent_);
  bytes_ = bytes;
  return true;
}

void ManifestBudget::Lease::release() {
  if (budget_ && bytes_ > 0) budget_->give_back(bytes_);
  bytes_ = 0;
}

ManifestBudget::Lease ManifestBudget::lease() {
  Lease out;
  out.budget_ = this;
  return out;
}

Result<ManifestBudget::Lease> ManifestBudget::take(uint64_t bytes, const std::atomic<bool>& cancel) {
  bytes = std::min(bytes, total_);
  std::unique_lock lock(mutex_);
  for (;;) {
    if (cancel.load()) return fail(Error::cancelled());
    if (total_ - lent_ >= bytes) break;
    freed_.wait_for(lock, kCancelPoll);
  }
  lent_ += bytes;
  peak_ = std::max(peak_, lent_);
  Lease out;
  out.budget_ = this;
  out.bytes_ = bytes;
  return out;
}

uint64_t ManifestBudget::lent() const {
  std::lock_guard lock(mutex_);
  return lent_;
}

uint64_t ManifestBudget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void ManifestBudget::give_back(uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    lent_ -= bytes;
  }
  freed_.notify_all();
}

ManifestBudget& shared_manifest_budget() {
  static ManifestBudget budget(kManifestMemory);
  return budget;
}

}  // namespace orvex
