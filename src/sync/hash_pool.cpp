#include "sync/hash_pool.h"

#include <algorithm>

namespace orvex {

HashPool::HashPool(unsigned threads, HashWatch watch) : watch_(watch) {
  for (unsigned t = 0; t < threads; ++t) threads_.emplace_back([this] { work(); });
}

HashPool::~HashPool() {
  drop_all();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  threads_.clear();
}

std::vector<std::string> HashPool::hashing() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(running_.size());
  for (const JobPtr& job : running_) out.push_back(job->label);
  return out;
}

void HashPool::drop_all() {
  std::lock_guard lock(mutex_);
  dropped_all_ = true;
  for (auto& [key, job] : waiting_) job->dropped = true;
  for (const JobPtr& job : running_) job->dropped = true;
}

void HashPool::hand_over(const JobPtr& job) {
  {
    std::lock_guard lock(mutex_);
    job->key = {job->key.first, handed_++};
    if (dropped_all_) job->dropped = true;
    if (threads_.empty()) return;
    job->waiting = true;
    waiting_.emplace(job->key, job);
  }
  work_.notify_one();
}

Result<std::string> HashPool::take(const JobPtr& job, std::condition_variable& taker) {
  std::unique_lock lock(mutex_);
  if (threads_.empty() && !job->result) {
    running_.push_back(job);
    lock.unlock();
    Result<std::string> digest = run(*job);
    lock.lock();
    std::erase(running_, job);
    job->result.emplace(std::move(digest));
  }
  taker.wait(lock, [&] { return job->result.has_value(); });
  return std::move(*job->result);
}

void HashPool::forget(const JobPtr& job) {
  job->dropped = true;
  std::lock_guard lock(mutex_);
  job->taker = nullptr;
  if (job->waiting) {
    waiting_.erase(job->key);
    job->waiting = false;
  }
}

void HashPool::work() {
  for (;;) {
    JobPtr job;
    {
      std::unique_lock lock(mutex_);
      work_.wait(lock, [&] { return stopping_ || !waiting_.empty(); });
      if (waiting_.empty()) return;
      auto first = waiting_.begin();
      job = std::move(first->second);
      waiting_.erase(first);
      job->waiting = false;
      running_.push_back(job);
    }
    Result<std::string> digest = run(*job);
    std::lock_guard lock(mutex_);
    std::erase(running_, job);
    job->result.emplace(std::move(digest));
    // Told under the lock: a queue that forgets the job takes the lock first, so the one told
    // is still there.
    if (job->taker) job->taker->notify_one();
  }
}

Result<std::string> HashPool::run(Job& job) {
  HashWatch watch = watch_;
  watch.dropped = &job.dropped;
  return hash_mod_fd(std::move(job.fd), watch);
}

DigestQueue::~DigestQueue() {
  for (const auto& job : jobs_) pool_.forget(job);
}

void DigestQueue::push(UniqueFd fd, std::string label) {
  auto job = std::make_shared<HashPool::Job>();
  job->fd = std::move(fd);
  job->label = std::move(label);
  job->key.first = rank_;
  job->taker = &done_;
  pool_.hand_over(job);
  jobs_.push_back(std::move(job));
}

void DigestQueue::push(Error error) {
  auto job = std::make_shared<HashPool::Job>();
  job->result.emplace(std::unexpected(std::move(error)));
  jobs_.push_back(std::move(job));
}

Result<std::string> DigestQueue::pop() {
  auto job = std::move(jobs_.front());
  jobs_.pop_front();
  return pool_.take(job, done_);
}

}  // namespace orvex
