// Where the lines about a node's child last led in the node tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "nodes/probe_table.h"

namespace nodeterm {

class NodeItem;

// The items that the lookups for a line about child `child` of node `node` found: the child item
// and, once known, its value item. Contract: recall() gives a path only when keep() stored it for
// that (node, child) with a mark taken after the last forget(); else an empty path. The owner
// calls forget() whenever a lookup could find another item than before; so a path recalled is
// what the lookups would find now (a value of null: not known).
//
// How: a direct-mapped table, made with the first path kept, each entry stamped with the
// generation that forget() counts up; a path displaced by another that maps to its entry is
// simply not known.
class PathCache {
 public:
  struct Path {
    NodeItem* child = nullptr;  // null: no path
    NodeItem* value = nullptr;  // null: not known
  };
  using Mark = std::uint32_t;

  Mark mark() const { return generation_; }
  Path recall(std::int32_t node, std::int32_t child) const;
  // Keeps `path` unless forget() was called since `since` was marked.
  void keep(std::int32_t node, std::int32_t child, Path path, Mark since);
  void forget();

 private:
  static constexpr int kEntryBits = 14;  // 16,384 paths: a large network's children, 512 KiB
  static constexpr std::size_t kEntries = std::size_t{1} << kEntryBits;

  struct Entry {
    std::int32_t node = 0;
    std::int32_t child = 0;
    std::uint32_t generation = 0;  // 0: never written
    Path path;
  };
  static std::size_t EntryOf(std::int32_t node, std::int32_t child) {
    const std::uint64_t both =
        std::uint64_t{static_cast<std::uint32_t>(node)} << 32 | static_cast<std::uint32_t>(child);
    return HomeSlot(both, kEntryBits);
  }

  std::unique_ptr<Entry[]> entries_;
  std::uint32_t generation_ = 1;  // of the paths that count
};

// ----- inline: on the road of every line about a child

inline PathCache::Path PathCache::recall(std::int32_t node, std::int32_t child) const {
  if (!entries_) return {};
  const Entry& entry = entries_[EntryOf(node, child)];
  if (entry.generation != generation_ || entry.node != node || entry.child != child) return {};
  return entry.path;
}

inline void PathCache::keep(std::int32_t node, std::int32_t child, Path path, Mark since) {
  if (since != generation_) return;
  if (!entries_) entries_ = std::make_unique<Entry[]>(kEntries);
  entries_[EntryOf(node, child)] = Entry{node, child, generation_, path};
}

}  // namespace nodeterm
