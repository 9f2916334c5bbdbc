#pragma once
// Digests of mod files on a few threads, for the checks of one sync run. Each check hands its
// files over in its own order and takes their digests back in that order, so what it finds is
// what it would find hashing them one after another; the threads take the files of the
// earliest check first.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "sync/local_cache.h"

namespace orvex {

class HashPool {
 public:
  // With no threads every digest is taken by the thread that asks for it, when it asks.
  // `watch` holds the run's cancel and pause; the pool adds its own drop.
  HashPool(unsigned threads, HashWatch watch);
  HashPool(const HashPool&) = delete;
  HashPool& operator=(const HashPool&) = delete;
  // Ends every digest still running or waiting as cancelled, then its threads.
  ~HashPool();

  unsigned threads() const { return static_cast<unsigned>(threads_.size()); }
  // How many files a check hands over before it takes the first digest back.
  size_t window() const { return threads_.empty() ? 1 : threads_.size() * 2; }

  // The labels of the files being hashed now, in the order they started.
  std::vector<std::string> hashing() const;

  // Every digest running or still to come ends as cancelled, those handed over later too.
  void drop_all();

 private:
  friend class DigestQueue;
  struct Job {
    UniqueFd fd{-1};
    std::string label;
    std::pair<size_t, uint64_t> key;  // check's rank, then the order handed over
    std::atomic<bool> dropped{false};
    // Under the pool's lock:
    bool waiting = false;                       // in `waiting_`
    std::optional<Result<std::string>> result;
    std::condition_variable* taker = nullptr;   // told when the result comes; none once forgotten
  };
  using JobPtr = std::shared_ptr<Job>;

  void hand_over(const JobPtr& job);
  Result<std::string> take(const JobPtr& job, std::condition_variable& taker);
  void forget(const JobPtr& job);
  void work();
  Result<std::string> run(Job& job);

  HashWatch watch_;
  mutable std::mutex mutex_;
  std::condition_variable work_;
  std::map<std::pair<size_t, uint64_t>, JobPtr> waiting_;
  std::vector<JobPtr> running_;  // in the order they started
  uint64_t handed_ = 0;
  bool stopping_ = false;
  bool dropped_all_ = false;
  std::vector<std::jthread> threads_;  // last: they use the members above
};

// The files of one check in the pool, their digests taken back in the order handed over. At
// most the pool's window wait at once, each holding its open file.
class DigestQueue {
 public:
  // `rank`: the check's place among the run's checks; a lower one is hashed first.
  DigestQueue(HashPool& pool, size_t rank) : pool_(pool), rank_(rank) {}
  DigestQueue(const DigestQueue&) = delete;
  DigestQueue& operator=(const DigestQueue&) = delete;
  // Drops the digests not taken.
  ~DigestQueue();

  bool empty() const { return jobs_.empty(); }
  bool full() const { return jobs_.size() >= pool_.window(); }
  void push(UniqueFd fd, std::string label);
  // A file that couldn't be opened: its error comes back in its turn.
  void push(Error error);
  // The oldest file's digest, waiting for it.
  Result<std::string> pop();

 private:
  HashPool& pool_;
  size_t rank_;
  std::condition_variable done_;  // a result of ours came, under the pool's lock
  std::deque<std::shared_ptr<HashPool::Job>> jobs_;
};

}  // namespace orvex
