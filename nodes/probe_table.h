// Slots found by a 64-bit tag: the one open-addressing scheme behind the node tree's lookups.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

namespace nodeterm {

// The home slot of `key` in a table of 2^bits slots (bits 1 to 63): the top bits of the key
// times 2^64 divided by the golden ratio, so keys that differ in a few bytes anywhere land apart.
constexpr std::size_t HomeSlot(std::uint64_t key, int bits) {
  return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
}

// A set of slots keyed by a tag other than 0. Contract: find(tag) gives the one slot that holds
// `tag`, or null; insert(tag) gives that slot, made with Slot's defaults when absent, and cannot
// fail after reserve() has made room for it; erase() removes a slot; clear() removes all. Any
// insert, erase or reserve may move other slots, so a slot reference lasts until the next one.
//
// How: a power-of-two table, at most half full, probed linearly from each tag's home slot. An
// erased slot's place is filled by moving back later slots of its run, so there are no tombstones
// and a probe stops at the first free slot. `Slot` is movable and default-constructible, with a
// member `std::uint64_t tag` that is 0 in a default one.
template <class Slot>
class ProbeTable {
 public:
  static constexpr std::uint32_t kFirstSize = 32;

  std::size_t capacity() const { return size_; }  // 0 until the first reserve
  std::size_t used() const { return used_; }

  const Slot* find(std::uint64_t tag) const {
    if (size_ == 0) return nullptr;
    const Slot& slot = slots_[probe(tag)];
    return slot.tag == tag ? &slot : nullptr;
  }
  Slot* find(std::uint64_t tag) { return const_cast<Slot*>(std::as_const(*this).find(tag)); }

  // Room for `tags` tags in all: insert cannot fail until that many are used.
  void reserve(std::size_t tags) {
    if (tags * 2 <= size_) return;
    std::uint32_t size = size_ == 0 ? kFirstSize : size_;
    while (tags * 2 > size) size *= 2;
    rehash(size);
  }
  void reserveOne() { reserve(used_ + std::size_t{1}); }

  Slot& insert(std::uint64_t tag) {
    Slot& slot = slots_[probe(tag)];
    if (slot.tag == 0) {
      slot.tag = tag;
      ++used_;
    }
    return slot;
  }

  void erase(Slot& slot) {
    const std::size_t mask = size_ - 1;
    auto hole = static_cast<std::size_t>(&slot - slots_.get());
    for (std::size_t j = (hole + 1) & mask; slots_[j].tag != 0; j = (j + 1) & mask) {
      // A slot may fill the hole when the hole lies on its way from its home slot to it.
      const std::size_t fromHome = (j - HomeSlot(slots_[j].tag, bits())) & mask;
      if (fromHome >= ((j - hole) & mask)) {
        slots_[hole] = std::move(slots_[j]);
        hole = j;
      }
    }
    slots_[hole] = Slot{};
    --used_;
  }

  void clear() {
    slots_.reset();
    size_ = 0;
    used_ = 0;
  }

 private:
  int bits() const { return std::countr_zero(size_); }

  // The slot that holds `tag`, or the free slot where it would go.
  std::size_t probe(std::uint64_t tag) const {
    const std::size_t mask = size_ - 1;
    std::size_t i = HomeSlot(tag, bits());
    while (slots_[i].tag != tag && slots_[i].tag != 0) i = (i + 1) & mask;
    return i;
  }

  void rehash(std::uint32_t size) {
    std::unique_ptr<Slot[]> old = std::exchange(slots_, std::make_unique<Slot[]>(size));
    const std::uint32_t oldSize = std::exchange(size_, size);
    for (std::uint32_t i = 0; i < oldSize; ++i) {
      if (old[i].tag != 0) slots_[probe(old[i].tag)] = std::move(old[i]);
    }
  }

  std::unique_ptr<Slot[]> slots_;
  std::uint32_t size_ = 0;  // 0 or a power of two
  std::uint32_t used_ = 0;
};

}  // namespace nodeterm
