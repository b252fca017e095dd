#include "nodes/child_index.h"

#include <gtest/gtest.h>

#include <string>

#include "nodes/node_tree.h"

namespace nodeterm {
namespace {

TEST(KeyTagTest, ExactUpToSevenBytesHashedBeyond) {
  struct Case {
    std::string_view key;
    bool exact;
  };
  const Case cases[] = {{"1", true},       {"-1", true},        {"1234567", true},
                        {"-123456", true}, {"12345678", false}, {"-2147483648", false}};
  for (const Case& c : cases) {
    EXPECT_NE(KeyTag(c.key), kNoKey) << c.key;
    EXPECT_EQ(IsExactTag(KeyTag(c.key)), c.exact) << c.key;
  }
  EXPECT_EQ(KeyTag(""), kNoKey);
  EXPECT_NE(KeyTag("07"), KeyTag("7"));
  EXPECT_NE(KeyTag("12"), KeyTag("21"));
  EXPECT_NE(KeyTag(std::string_view("1\0", 2)), KeyTag("1"));
  // Exact keys that differ in any one bit of any byte, the seventh's highest included.
  const std::string longest = "1234560";
  for (std::size_t at = 0; at < longest.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::string other = longest;
      other[at] = static_cast<char>(other[at] ^ (1 << bit));
      EXPECT_NE(KeyTag(other), KeyTag(longest)) << at << " " << bit;
    }
  }
}

// Long keys whose hashes collide, as the random trees never make them: the items of the tree's
// top level stand for one item's children, filed by hand under the tag of 12345678.
TEST(ChildIndexTest, CollidingTagsAreToldApartByTheirKeys) {
  const std::uint64_t shared = KeyTag("12345678");
  for (const int fillers : {0, 4, 12}) {  // walked, and with the table
    NodeTree tree;
    ChildIndex index;
    auto add = [&](const std::string& text, std::uint64_t tag) {
      index.reserveOne(tree.topLevel());
      NodeItem& item = tree.appendTopLevel(text);
      index.added(item, tag);
      return &item;
    };
    for (int i = 0; i < fillers; ++i) add(std::to_string(i) + " f", KeyTag(std::to_string(i)));
    NodeItem* other = add("87654321 o", shared);
    NodeItem* wanted = add("12345678 w", shared);
    NodeItem* next = add("12345678 n", shared);
    const NodeItems& children = tree.topLevel();
    EXPECT_EQ(index.find(children, "12345678"), wanted) << fillers;
    EXPECT_EQ(index.find(children, "12345678"), wanted) << fillers << ", remembered";
    // The key changes under the same tag: neither the table nor the remembered child still
    // holds it.
    tree.setText(*wanted, "87654321 w");
    index.retagged(children, *wanted, shared, shared);
    EXPECT_EQ(index.find(children, "12345678"), next) << fillers;
    // It takes the key again: it is first, not the child remembered.
    tree.setText(*wanted, "12345678 w");
    index.retagged(children, *wanted, shared, shared);
    EXPECT_EQ(index.find(children, "12345678"), wanted) << fillers;
    // The first of the tag takes another: the next of the tag is first.
    tree.setText(*other, "3 o");
    index.retagged(children, *other, shared, KeyTag("3"));
    EXPECT_EQ(index.find(children, "12345678"), wanted) << fillers;
    EXPECT_EQ(index.find(children, "3"), fillers > 3 ? children[3].get() : other) << fillers;
    if (fillers > 0) {
      EXPECT_EQ(index.find(children, "0"), children[0].get());
    }
  }
}

TEST(TopLevelIndexTest, CollidingTagsAreToldApartByTheirKeys) {
  const std::uint64_t shared = KeyTag("12345678");
  NodeTree tree;  // its items, filed by hand into an index of their own
  TopLevelIndex index;
  NodeItem& other = tree.appendTopLevel("87654321 o");
  NodeItem& wanted = tree.appendTopLevel("12345678 w");
  NodeItem& next = tree.appendTopLevel("12345678 n");
  for (NodeItem* item : {&other, &wanted, &next}) index.added(*item, shared);
  EXPECT_EQ(index.find("12345678"), &wanted);
  tree.setText(wanted, "87654321 w");
  index.retagged(wanted, shared, shared);
  EXPECT_EQ(index.find("12345678"), &next);
  // Leaves the list and joins it again at its row, before the next.
  tree.setText(wanted, "12345678 w");
  index.retagged(wanted, shared, kNoKey);
  EXPECT_EQ(index.find("12345678"), &next);
  index.retagged(wanted, kNoKey, shared);
  EXPECT_EQ(index.find("12345678"), &wanted);
  index.clear();
  EXPECT_EQ(index.find("12345678"), nullptr);
}

}  // namespace
}  // namespace nodeterm
