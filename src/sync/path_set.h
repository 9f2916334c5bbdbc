#pragma once
// A set of texts held elsewhere (the paths of a manifest), in one flat table. A node-based set
// takes an allocation for each member, and a million of them take about a second to let go;
// this one is made and let go in one piece, so a run cancelled while it holds one ends at once.

#include <bit>
#include <cstddef>
#include <functional>
#include <string_view>
#include <vector>

namespace orvex {

class PathSet {
 public:
  // Room for `expected` members without growing.
  explicit PathSet(size_t expected) : slots_(std::bit_ceil(expected * 2 + 2)), mask_(slots_.size() - 1) {}

  // False when the text was already a member. The text must outlive the set.
  bool insert(std::string_view text) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    Slot& slot = find(text);
    if (slot.data) return false;
    slot = Slot{text.data() ? text.data() : "", text.size()};
    ++size_;
    return true;
  }

  bool contains(std::string_view text) const { return const_cast<PathSet*>(this)->find(text).data != nullptr; }

 private:
  // A free slot has no data; a member's data is never null, even when it is empty.
  struct Slot {
    const char* data = nullptr;
    size_t size = 0;
  };

  Slot& find(std::string_view text) {
    for (size_t i = std::hash<std::string_view>{}(text) & mask_;; i = (i + 1) & mask_) {
      Slot& slot = slots_[i];
      if (!slot.data || std::string_view(slot.data, slot.size) == text) return slot;
    }
  }

  void grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& slot : old)
      if (slot.data) find(std::string_view(slot.data, slot.size)) = slot;
  }

  std::vector<Slot> slots_;
  size_t mask_;
  size_t size_ = 0;
};

}  // namespace orvex
