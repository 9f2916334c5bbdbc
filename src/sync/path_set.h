#pragma once
// A set of the paths of a manifest's files, held as their places in its list in one flat table.
// A node-based set takes an allocation for each member, and a million of them take about a
// second to let go; this one is a few bytes a file, made and let go as one allocation, so a run
// cancelled while it holds one ends at once. Paths come from a server, so a slot is taken from
// a hash keyed anew each run: paths picked to share the slot of a fixed hash would make each add
// walk past all the ones before it.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "api/manifest.h"
#include "base/keyed_hash.h"

namespace orvex {

class PathSet {
 public:
  // Room for every file of `files`, which must outlive the set and stay as they are.
  explicit PathSet(const std::vector<ManifestFile>& files)
      : files_(files), slots_(std::bit_ceil(files.size() * 2 + 2)), mask_(slots_.size() - 1) {}

  // Adds the path of the file at `index`; false when a file of that path is already there.
  bool insert(size_t index) {
    uint32_t& slot = find(files_[index].path);
    if (slot != 0) return false;
    // A manifest's reply is held to 128 MiB, far fewer files than 32 bits count.
    slot = static_cast<uint32_t>(index + 1);
    return true;
  }

  bool contains(std::string_view path) const { return const_cast<PathSet*>(this)->find(path) != 0; }

  // The slots looked at so far, for telling a table that slots well from one that walks.
  size_t probes() const { return probes_; }

 private:
  // The slot holding the path, or the free one where it would go. A slot holds its file's place
  // plus one; 0 is free.
  uint32_t& find(std::string_view path) {
    const size_t start = keyed_hash(path) & mask_;
    for (size_t i = start;; i = (i + 1) & mask_) {
      ++probes_;
      uint32_t& slot = slots_[i];
      if (slot == 0 || files_[slot - 1].path == path) return slot;
    }
  }

  const std::vector<ManifestFile>& files_;
  std::vector<uint32_t> slots_;
  size_t mask_;
  mutable size_t probes_ = 0;
};

}  // namespace orvex
