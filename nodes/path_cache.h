// Where the lines about a node's child last led in the node tree.
#pragma once

#include <cstdint>
#include <memory>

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

  PathCache();
  ~PathCache();
  PathCache(const PathCache&) = delete;
  PathCache& operator=(const PathCache&) = delete;

  Mark mark() const { return generation_; }
  Path recall(std::int32_t node, std::int32_t child) const;
  // Keeps `path` unless forget() was called since `since` was marked.
  void keep(std::int32_t node, std::int32_t child, Path path, Mark since);
  void forget();

 private:
  struct Entry;
  static std::size_t EntryOf(std::int32_t node, std::int32_t child);

  std::unique_ptr<Entry[]> entries_;
  std::uint32_t generation_ = 1;  // of the paths that count; 0 marks an entry never written
};

}  // namespace nodeterm
