/*
 * Checks that a path cache gives back for a (node, child) pair either the path last kept for it or
 * a path with a null child, meaning not known. Expected paths are recomputed from the pair by the
 * fixture, so no test stores them. A keep carries a mark, and a forget both empties the cache and
 * makes earlier marks stale.
 */
#include "nodes/path_cache.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <utility>
#include <vector>

#include "nodes/node_tree.h"

namespace nodeterm {
namespace {

class PathCacheTest : public ::testing::Test {
 protected:
  // The path a test keeps for (node, child): one of a few items, told by the pair.
  PathCache::Path PathFor(std::int32_t node, std::int32_t child) {
    // Unsigned arithmetic lets negative and extreme pairs wrap with defined behaviour. The factor
    // 7 makes order count: (3, 1) gives 22, so items 2 and 3, while (1, 3) gives 10, so items 0
    // and 1.
    const auto at = static_cast<std::size_t>(static_cast<std::uint32_t>(node) * 7u +
                                             static_cast<std::uint32_t>(child));
    // The child is never null, so it can't be mistaken for a miss; the value is null when the
    // number divides by 3.
    return {items_[at % items_.size()], at % 3 == 0 ? nullptr : items_[(at + 1) % items_.size()]};
  }
  static bool Same(PathCache::Path a, PathCache::Path b) {
    return a.child == b.child && a.value == b.value;
  }

  NodeTree tree_;
  // Must follow tree_, which these initializers use.
  std::array<NodeItem*, 5> items_{&tree_.appendTopLevel("1 a"), &tree_.appendTopLevel("2 b"),
                                  &tree_.appendTopLevel("3 c"), &tree_.appendTopLevel("4 d"),
                                  &tree_.appendTopLevel("5 e")};
  PathCache cache_;
};

TEST_F(PathCacheTest, KeptPathIsRecalledForItsPairOnly) {
  EXPECT_EQ(cache_.recall(3, 1).child, nullptr);
  struct Pair {
    std::int32_t node;
    std::int32_t child;
  };
  const Pair pairs[] = {{3, 1}, {1, 3}, {-1, 5}, {5, -1}, {INT_MIN, INT_MAX}, {INT_MAX, INT_MIN}};
  for (const Pair& p : pairs) cache_.keep(p.node, p.child, PathFor(p.node, p.child), cache_.mark());
  for (const Pair& p : pairs) {
    EXPECT_TRUE(Same(cache_.recall(p.node, p.child), PathFor(p.node, p.child)))
        << p.node << " " << p.child;
  }
  EXPECT_EQ(cache_.recall(3, 2).child, nullptr);
  cache_.forget();
  for (const Pair& p : pairs) EXPECT_EQ(cache_.recall(p.node, p.child).child, nullptr);
}

TEST_F(PathCacheTest, PathMarkedBeforeAForgetIsNotKept) {
  const PathCache::Mark mark = cache_.mark();
  cache_.forget();
  cache_.keep(3, 1, PathFor(3, 1), mark);
  EXPECT_EQ(cache_.recall(3, 1).child, nullptr);
  cache_.keep(3, 1, PathFor(3, 1), cache_.mark());
  EXPECT_TRUE(Same(cache_.recall(3, 1), PathFor(3, 1)));
}

// More pairs than the cache has entries, so many share one: a pair gives back its own path or
// none, never another pair's. Many nodes with a few children each, and a few nodes with many.
TEST_F(PathCacheTest, DisplacedPathIsNotKnown) {
  // The largest product, 20000 * 104729 = 2094580000, still fits an int, and the results are
  // distinct.
  auto spread = [](int i) { return static_cast<std::int32_t>(i * 104729 % 2147483647); };
  for (const bool manyNodes : {true, false}) {
    std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    for (int i = 1; i <= 20000; ++i) {
      for (const std::int32_t few : {0, 1, 2}) {
        pairs.emplace_back(manyNodes ? spread(i) : few, manyNodes ? few : spread(i));
      }
    }
    PathCache cache;
    for (const auto& [node, child] : pairs) {
      cache.keep(node, child, PathFor(node, child), cache.mark());
    }
    std::size_t known = 0;
    for (const auto& [node, child] : pairs) {
      const PathCache::Path path = cache.recall(node, child);
      if (!path.child) continue;
      ++known;
      ASSERT_TRUE(Same(path, PathFor(node, child))) << node << " " << child;
    }
    // The lower bound fails a cache that keeps almost nothing; the upper one proves that some
    // pairs were displaced.
    EXPECT_GT(known, 1000u);
    EXPECT_LT(known, pairs.size());
  }
}

}  // namespace
}  // namespace nodeterm
