#include "nodes/probe_table.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace nodeterm {
namespace {

struct Slot {
  std::uint64_t tag = 0;
  int value = 0;
};

constexpr int kFirstBits = 5;  // the first table's 32 slots
static_assert(ProbeTable<Slot>::kFirstSize == 1u << kFirstBits);

// `count` tags whose home is slot `home` of the first table: they share one probe run.
std::vector<std::uint64_t> TagsAtHome(std::size_t home, std::size_t count) {
  std::vector<std::uint64_t> tags;
  for (std::uint64_t tag = 1; tags.size() < count; ++tag) {
    if (HomeSlot(tag, kFirstBits) == home) tags.push_back(tag);
  }
  return tags;
}

std::vector<std::uint64_t> Joined(std::initializer_list<std::vector<std::uint64_t>> parts) {
  std::vector<std::uint64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct PoolCase {
  const char* name;
  std::vector<std::uint64_t> tags;
};

class ProbeTableTest : public ::testing::TestWithParam<PoolCase> {};

// Tags inserted, erased and inserted again at random: the table holds what a map holds after
// every step, each tag found in its own slot, at most half full.
TEST_P(ProbeTableTest, HoldsWhatAMapHolds) {
  const std::vector<std::uint64_t>& pool = GetParam().tags;
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 random(seed);
    ProbeTable<Slot> table;
    std::map<std::uint64_t, int> model;
    for (int step = 0; step < 2000; ++step) {
      const std::uint64_t tag =
          pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(random)];
      if (Slot* slot = table.find(tag); slot && random() % 2 == 0) {
        table.erase(*slot);
        model.erase(tag);
      } else {
        table.reserveOne();
        table.insert(tag).value = step;
        model[tag] = step;
      }
      ASSERT_EQ(table.used(), model.size()) << "seed " << seed << " step " << step;
      ASSERT_LE(table.used() * 2, table.capacity());
      for (const std::uint64_t each : pool) {
        const Slot* slot = table.find(each);
        const auto kept = model.find(each);
        ASSERT_EQ(slot != nullptr, kept != model.end())
            << "seed " << seed << " step " << step << " tag " << each;
        if (slot) {
          ASSERT_EQ(slot->value, kept->second) << "seed " << seed << " tag " << each;
        }
      }
    }
  }
}

const PoolCase kPools[] = {
    // One run from the first slot: an erase moves later slots back.
    {"OneRun", TagsAtHome(0, 12)},
    // Runs from the last slots that go on at the first, with tags whose home is there: an erase
    // moves a slot back across the end, and only a slot whose way leads through the hole.
    {"RunsAcrossTheEnd",
     Joined({TagsAtHome(30, 5), TagsAtHome(31, 6), TagsAtHome(0, 2), TagsAtHome(1, 2)})},
    // More tags than the first table takes: it grows while slots come and go.
    {"Growth", TagsAtHome(7, 40)},
};
INSTANTIATE_TEST_SUITE_P(Pools, ProbeTableTest, ::testing::ValuesIn(kPools),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ProbeTableTest, ReserveMakesRoomAndClearEmpties) {
  ProbeTable<Slot> table;
  EXPECT_EQ(table.capacity(), 0u);
  EXPECT_EQ(table.find(1), nullptr);
  table.reserve(100);
  EXPECT_EQ(table.capacity(), 256u);
  for (std::uint64_t tag = 1; tag <= 100; ++tag) table.insert(tag).value = static_cast<int>(tag);
  EXPECT_EQ(table.capacity(), 256u);
  EXPECT_EQ(table.insert(40).value, 40);  // present: the same slot, not a second one
  EXPECT_EQ(table.used(), 100u);
  table.clear();
  EXPECT_EQ(table.capacity(), 0u);
  EXPECT_EQ(table.used(), 0u);
  EXPECT_EQ(table.find(40), nullptr);
}

}  // namespace
}  // namespace nodeterm
