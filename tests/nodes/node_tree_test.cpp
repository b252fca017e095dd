/*
 * Checks the node tree by feeding it gateway lines or direct edits and comparing the texts,
 * lookups and observer calls that result. Most tests pass a line through Message into
 * UpdateNodeTree and compare the listing from Flatten with an expected one. Three seeded random
 * tests compare the tree's own lookups, and what it remembers between lines, with plain walks over
 * the items. Those walks are the reference, so they must go on reading item texts and never call
 * the lookups they are compared with. Pointers that a test keeps to items are dropped whenever it
 * clears the tree.
 */
#include "nodes/node_tree.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <climits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "nodes/probe_table.h"
#include "protocol/catalogue.h"

namespace nodeterm {
namespace {

// A well-formed gateway line (six fields, or five) as the parser would store it.
TGatewayMessage Message(const std::string& line) {
  std::vector<std::string> fields;
  std::stringstream in(line);
  // getline gives no empty field after a final semicolon, so "4;255;2;0;2;" yields five fields,
  // the same as a line without a payload.
  for (std::string field; std::getline(in, field, ';');) fields.push_back(field);
  TGatewayMessage msg;
  // stoi drops leading zeros (007 becomes 7) and throws on text that is not a number, as at() does
  // on a missing field, so a malformed line ends the test with an exception.
  msg.NodeID = std::stoi(fields.at(0));
  msg.ChildID = std::stoi(fields.at(1));
  msg.MsgType = std::stoi(fields.at(2));
  msg.Ack = std::stoi(fields.at(3));
  msg.SubType = std::stoi(fields.at(4));
  // A missing payload becomes one blank, which shows in the expected trees as "( )". A payload
  // holding a semicolon would be cut there, as the rest lands in a field that is not read.
  msg.Payload = fields.size() > 5 ? fields[5] : " ";
  return msg;
}

// Goes through UpdateNodeTree line by line, so later lines meet the items that earlier ones made.
void Apply(NodeTree& tree, const std::vector<std::string>& lines) {
  for (const auto& line : lines) UpdateNodeTree(tree, Message(line));
}

// The tree as lines, one TAB per level, in pre-order.
void Flatten(const NodeItem& item, std::vector<std::string>& out) {
  // Top-level items have level 0 and get no TAB, so the indentation checks level() as well as the
  // text.
  out.push_back(std::string(static_cast<std::size_t>(item.level()), '\t').append(item.text()));
  // Recurses once per level, which suits the shallow trees compared here but not a chain of many
  // thousand items.
  for (const auto& child : item.children()) Flatten(*child, out);
}

// Gives one entry per item at every level, so the size of the result can be compared with
// tree.count().
std::vector<std::string> Flatten(const NodeTree& tree) {
  std::vector<std::string> out;
  for (const auto& item : tree.topLevel()) Flatten(*item, out);
  return out;
}

// FindNodeItem as described: a walk over all items by absolute index, passing over long texts,
// taking the first top-level item whose key matches.
void PreOrder(const NodeItem& item, std::vector<const NodeItem*>& out) {
  // The item goes in before its children, so positions in the result follow the pre-order in which
  // the tree is listed.
  out.push_back(&item);
  for (const auto& child : item.children()) PreOrder(*child, out);
}

const NodeItem* WalkFindNodeItem(std::string_view decimal, const NodeTree& tree) {
  std::vector<const NodeItem*> all;
  for (const auto& item : tree.topLevel()) PreOrder(*item, all);
  for (const NodeItem* item : all) {
    // The limit counts the whole text, not the key: 254 characters can still be found, 255 cannot.
    if (item->text().size() >= 255) continue;
    // A text without a blank has an empty key, so without the emptiness test an empty search would
    // match it. The parent test rejects children, though the walk passes through them.
    if (ItemKey(item->text()) == decimal && !ItemKey(item->text()).empty() && !item->parent()) {
      return item;
    }
  }
  return nullptr;
}

// The steps share one tree, so each expected listing holds all that came before it. A wrong result
// in an early step therefore tends to show again in the later ones.
TEST(NodeTreeTest, GatewaySequenceBuildsTheTreeLineByLine) {
  struct Step {
    std::string line;
    std::vector<std::string> tree;
  };
  // Worth following is "3;2;1;0;0;19.0": child 2 does not exist, so a set line makes both the
  // child and a value item below it, with the same text. For child 1, which was presented first,
  // the set line adds just the value, and the next set line rewrites that value even though its
  // sub-type differs.
  const std::vector<Step> steps = {
      {"3;255;3;0;11;Weather", {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)"}},
      {"3;255;3;0;12;1.0",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)", "\t12 {I_SKETCH_VERSION} (1.0)"}},
      {"3;1;0;0;6;Outside",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)"}},
      {"3;1;1;0;0;21.5",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)", "\t\t1 {V_TEMP} (21.5)"}},
      {"3;1;1;0;1;60",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)", "\t\t1 {V_HUM} (60)"}},
      {"3;2;1;0;0;19.0",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Weather)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)", "\t\t1 {V_HUM} (60)", "\t2 {V_TEMP} (19.0)",
        "\t\t2 {V_TEMP} (19.0)"}},
      {"3;255;3;0;11;Garden",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Garden)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)", "\t\t1 {V_HUM} (60)", "\t2 {V_TEMP} (19.0)",
        "\t\t2 {V_TEMP} (19.0)"}},
      {"5;0;2;0;0;x",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Garden)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {S_TEMP} (Outside)", "\t\t1 {V_HUM} (60)", "\t2 {V_TEMP} (19.0)",
        "\t\t2 {V_TEMP} (19.0)", "5 undefined"}},
      // Sub-type items and child items share their keys: internal sub-type 1 rewrites child 1.
      {"3;255;3;0;1;1234",
       {"3 (Weather)", "\t11 {I_SKETCH_NAME} (Garden)", "\t12 {I_SKETCH_VERSION} (1.0)",
        "\t1 {I_TIME} (1234)", "\t\t1 {V_HUM} (60)", "\t2 {V_TEMP} (19.0)", "\t\t2 {V_TEMP} (19.0)",
        "5 undefined"}},
  };
  NodeTree tree;
  for (const auto& step : steps) {
    UpdateNodeTree(tree, Message(step.line));
    EXPECT_EQ(Flatten(tree), step.tree) << "after " << step.line;
    // The count takes in children and value items, not just nodes.
    EXPECT_EQ(tree.count(), step.tree.size()) << "after " << step.line;
  }
  // Nine lines leave two nodes, 3 and 5: repeated lines for node 3 found it again instead of
  // adding another.
  ASSERT_EQ(tree.topLevel().size(), 2u);
}

// Each case: lines that set the tree up, then one line, then the whole tree.
struct UpdateCase {
  // Becomes part of the generated test's name, so it must be unique in the table and free of
  // blanks.
  const char* name;
  std::vector<std::string> setup;
  std::string line;
  std::vector<std::string> tree;
};

class UpdateTableTest : public ::testing::TestWithParam<UpdateCase> {};

TEST_P(UpdateTableTest, GivesTheTree) {
  const UpdateCase& c = GetParam();
  NodeTree tree;
  // The tree after the setup is not checked by itself; a fault there shows up as a wrong final
  // tree.
  Apply(tree, c.setup);
  UpdateNodeTree(tree, Message(c.line));
  EXPECT_EQ(Flatten(tree), c.tree);
}

// An empty expected tree means the line was ignored, as for ids 0, below 0 and 255. Elsewhere the
// node is made before the message type matters: "6;2;2;0;1;" is a request that adds no child, yet
// it leaves "6 undefined". The extreme ids show that the id's text is kept whole, sign and all ten
// digits included where they occur.
const UpdateCase kUpdateCases[] = {
    // Dispatch on the node id.
    {"NodeZero", {}, "0;1;1;0;0;5", {}},
    {"NodeNegative", {}, "-3;1;1;0;0;5", {}},
    {"NodeMinimum", {}, "-2147483648;1;1;0;0;5", {}},
    {"Node255", {}, "255;255;3;0;3;0", {}},
    {"Node255Set", {}, "255;1;1;0;0;5", {}},
    {"Node254", {}, "254;9;4;0;0;x", {"254 undefined"}},
    {"Node300", {}, "300;9;2;0;0;x", {"300 undefined"}},
    {"NodeMaximum", {}, "2147483647;9;2;0;0;x", {"2147483647 undefined"}},
    // Sub-type items (ChildID 255): created by every message type, rewritten by 0 and 3 only.
    {"SubTypeNewPresentation",
     {},
     "4;255;0;0;17;2.0",
     {"4 undefined", "\t17 {S_ARDUINO_NODE} (2.0)"}},
    {"SubTypeNewSet", {}, "4;255;1;0;38;3.3", {"4 undefined", "\t38 {V_VOLTAGE} (3.3)"}},
    {"SubTypeNewRequest", {}, "4;255;2;0;2;", {"4 undefined", "\t2 {V_LIGHT} ( )"}},
    {"SubTypeNewStream", {}, "4;255;4;0;0;b", {"4 undefined", "\t0 {OTA} (b)"}},
    {"SubTypeNewUnknownType", {}, "4;255;9;0;1;q", {"4 undefined", "\t1 {not supported} (q)"}},
    {"SubTypeNewUnknownSubType", {}, "4;255;3;0;99;q", {"4 undefined", "\t99 {not supported} (q)"}},
    {"SubTypeFoundPresentation",
     {"4;255;3;0;0;90"},
     "4;255;0;0;0;d",
     {"4 undefined", "\t0 {S_DOOR} (d)"}},
    {"SubTypeFoundInternal",
     {"4;255;3;0;0;90"},
     "4;255;3;0;0;85",
     {"4 undefined", "\t0 {I_BATTERY_LEVEL} (85)"}},
    {"SubTypeFoundSet",
     {"4;255;3;0;0;90"},
     "4;255;1;0;0;7",
     {"4 undefined", "\t0 {I_BATTERY_LEVEL} (90)"}},
    {"SubTypeFoundRequest",
     {"4;255;3;0;0;90"},
     "4;255;2;0;0;7",
     {"4 undefined", "\t0 {I_BATTERY_LEVEL} (90)"}},
    {"SubTypeFoundStream",
     {"4;255;3;0;0;90"},
     "4;255;4;0;0;7",
     {"4 undefined", "\t0 {I_BATTERY_LEVEL} (90)"}},
    // The sketch name: taken by the node only when an internal line creates item 11.
    {"SketchNameByPresentation", {}, "4;255;0;0;11;Door", {"4 undefined", "\t11 {S_UV} (Door)"}},
    {"SketchNameAfterPresentation",
     {"4;255;0;0;11;Door"},
     "4;255;3;0;11;Door",
     {"4 undefined", "\t11 {I_SKETCH_NAME} (Door)"}},
    {"SketchNameOnNamedNode",
     {"4;255;3;0;11;Door"},
     "4;255;3;0;11;Gate",
     {"4 (Door)", "\t11 {I_SKETCH_NAME} (Gate)"}},
    {"SketchNameFiveFields", {}, "4;255;3;0;11", {"4 ( )", "\t11 {I_SKETCH_NAME} ( )"}},
    // Child items (ChildID other than 255).
    {"ChildNewPresentation", {}, "6;2;0;0;7;Hum", {"6 undefined", "\t2 {S_HUM} (Hum)"}},
    {"ChildNewInternal", {}, "6;2;3;0;9;log", {"6 undefined", "\t2 {I_LOG_MESSAGE} (log)"}},
    {"ChildNewSet", {}, "6;2;1;0;1;40", {"6 undefined", "\t2 {V_HUM} (40)", "\t\t2 {V_HUM} (40)"}},
    {"ChildNewRequest", {}, "6;2;2;0;1;", {"6 undefined"}},
    {"ChildNewStream", {}, "6;2;4;0;0;x", {"6 undefined"}},
    {"ChildNewUnknownType", {}, "6;2;5;0;0;x", {"6 undefined"}},
    {"ChildNewNegativeType", {}, "6;2;-1;0;0;x", {"6 undefined"}},
    {"ChildFoundPresentation",
     {"6;2;1;0;1;40"},
     "6;2;0;0;7;Hum",
     {"6 undefined", "\t2 {S_HUM} (Hum)", "\t\t2 {V_HUM} (40)"}},
    {"ChildFoundInternal",
     {"6;2;0;0;7;Hum"},
     "6;2;3;0;9;log",
     {"6 undefined", "\t2 {I_LOG_MESSAGE} (log)"}},
    {"ChildFoundSetAddsValue",
     {"6;2;0;0;7;Hum"},
     "6;2;1;0;1;41",
     {"6 undefined", "\t2 {S_HUM} (Hum)", "\t\t2 {V_HUM} (41)"}},
    {"ChildFoundSetRewritesValue",
     {"6;2;0;0;7;Hum", "6;2;1;0;1;41"},
     "6;2;1;0;0;22",
     {"6 undefined", "\t2 {S_HUM} (Hum)", "\t\t2 {V_TEMP} (22)"}},
    {"ChildFoundRequest", {"6;2;0;0;7;Hum"}, "6;2;2;0;1;", {"6 undefined", "\t2 {S_HUM} (Hum)"}},
    {"ChildFoundStream", {"6;2;0;0;7;Hum"}, "6;2;4;0;0;x", {"6 undefined", "\t2 {S_HUM} (Hum)"}},
    {"ChildNegativeId", {}, "6;-1;0;0;7;m", {"6 undefined", "\t-1 {S_HUM} (m)"}},
    {"ChildIdAbove255",
     {},
     "6;256;1;0;0;1",
     {"6 undefined", "\t256 {V_TEMP} (1)", "\t\t256 {V_TEMP} (1)"}},
    {"SetFiveFields", {}, "6;2;1;0;0", {"6 undefined", "\t2 {V_TEMP} ( )", "\t\t2 {V_TEMP} ( )"}},
    // A new child goes after the last child; a value item never goes to another child.
    {"ChildrenInArrivalOrder",
     {"6;9;0;0;0;a", "6;3;0;0;0;b"},
     "6;5;1;0;0;c",
     {"6 undefined", "\t9 {S_DOOR} (a)", "\t3 {S_DOOR} (b)", "\t5 {V_TEMP} (c)",
      "\t\t5 {V_TEMP} (c)"}},
    {"NodesInArrivalOrder",
     {"9;1;0;0;0;a", "2;1;0;0;0;b"},
     "9;1;1;0;0;c",
     {"9 undefined", "\t1 {S_DOOR} (a)", "\t\t1 {V_TEMP} (c)", "2 undefined", "\t1 {S_DOOR} (b)"}},
    // Ack plays no part.
    {"AckIgnored", {"6;2;0;1;7;Hum"}, "6;2;0;0;7;Dry", {"6 undefined", "\t2 {S_HUM} (Dry)"}},
};

// Names the generated tests after the cases, so a failure shows which line of the table broke
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Lines, UpdateTableTest, ::testing::ValuesIn(kUpdateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A text without a blank has no key at all, so "7" gives an empty one, as does a text that starts
// with a blank. A TAB does not end the key: "7\tx y" has the key "7\tx".
TEST(NodeTreeTest, KeyIsTheTextBeforeTheFirstBlank) {
  const struct {
    std::string_view text;
    std::string_view key;
  } cases[] = {{"7 undefined", "7"},   {"07 x", "07"},    {"7", ""},
               {" 7 x", ""},           {"", ""},          {"7  x", "7"},
               {"12 {a b} (c)", "12"}, {"7\tx y", "7\tx"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ItemKey(c.text), c.key) << c.text;
  }
}

// Keys are compared as text, not as numbers, so 07, +7 and 7 are three different keys. A search
// text holding a blank cannot match, since a key ends before the first blank.
TEST(NodeTreeTest, KeyComparesByteForByte) {
  const struct {
    std::string_view text;
    std::string_view decimal;
    bool equal;
  } cases[] = {
      {"7 x", "7", true},     {"07 x", "7", false}, {"7 x", "07", false}, {"+7 x", "7", false},
      {"77 x", "7", false},   {"7x y", "7", false}, {"7", "7", false},    {" 7 x", "7", false},
      {"-1 x", "-1", true},   {"1 x", "", false},   {" x", "", false},    {"7 a b", "7 a", false},
      {"300 x", "300", true}, {"7\tx", "7", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(KeyEquals(c.text, c.decimal), c.equal) << c.text << " / " << c.decimal;
    // Ties KeyEquals to ItemKey, so the two cannot drift apart. The emptiness test matters for "
    // x", whose empty key would otherwise equal an empty search text.
    EXPECT_EQ(KeyEquals(c.text, c.decimal), !c.decimal.empty() && ItemKey(c.text) == c.decimal)
        << c.text << " / " << c.decimal;
  }
}

// The update searches with the id written out again from the number, so it looks for "7" and
// passes over "07 (Old)". It then adds a node of its own, and both can be found, each by its exact
// key.
TEST(NodeTreeTest, LeadingZerosMatchNoNode) {
  NodeTree tree;
  tree.appendTopLevel("07 (Old)");
  UpdateNodeTree(tree, Message("007;1;0;0;0;a"));  // the parser reads 007 as 7
  EXPECT_EQ(Flatten(tree),
            (std::vector<std::string>{"07 (Old)", "7 undefined", "\t1 {S_DOOR} (a)"}));
  EXPECT_EQ(FindNodeItem("7", tree), tree.topLevel()[1].get());
  EXPECT_EQ(FindNodeItem("07", tree), tree.topLevel()[0].get());
}

TEST(NodeTreeTest, LongChildTextDoesNotStopTheSearch) {
  NodeTree tree;
  // The child's text comes to 313 characters: 12 before the payload, 300 of payload and the
  // closing bracket. It stands before node 2 in pre-order, so a search that gave up at a long text
  // would not reach node 2.
  UpdateNodeTree(tree, Message("1;1;0;0;0;" + std::string(300, 'p')));
  UpdateNodeTree(tree, Message("2;1;0;0;0;b"));
  ASSERT_GE(tree.topLevel()[0]->children()[0]->text().size(), 255u);
  // If node 2 were missed here, a third top-level item would appear and the child would keep its
  // old payload.
  UpdateNodeTree(tree, Message("2;1;0;0;0;c"));
  EXPECT_EQ(tree.topLevel().size(), 2u);
  EXPECT_EQ(tree.topLevel()[1]->children()[0]->text(), "1 {S_DOOR} (c)");
}

TEST(NodeTreeTest, LongTopLevelTextIsNeverFound) {
  for (const std::size_t length : {254u, 255u, 256u}) {
    NodeTree tree;
    // Three characters before the filling and one after it, hence length - 4.
    std::string text = "4 (" + std::string(length - 4, 'n') + ")";
    ASSERT_EQ(text.size(), length);
    tree.appendTopLevel(text);
    UpdateNodeTree(tree, Message("4;1;0;0;0;a"));
    // At 254 the node is found and gets the child. At 255 and 256 it is passed over, so the update
    // adds a second top-level item for node 4.
    const std::size_t expected = length < 255 ? 1 : 2;
    EXPECT_EQ(tree.topLevel().size(), expected) << length;
    EXPECT_EQ(tree.topLevel()[0]->text(), text) << length;
  }
}

// Item 8 exists twice: as a child of node 1, which comes first in pre-order, and as a node. The
// node search must pass over the child, while the child search from node 1 must return it.
TEST(NodeTreeTest, TopLevelItemWinsOverAChildWithItsKey) {
  NodeTree tree;
  Apply(tree, {"1;8;0;0;0;child", "8;1;0;0;0;node"});
  EXPECT_EQ(FindNodeItem("8", tree), tree.topLevel()[1].get());
  EXPECT_EQ(FindChildItem("8", *tree.topLevel()[0]), tree.topLevel()[0]->children()[0].get());
  EXPECT_EQ(FindChildItem("1", *tree.topLevel()[0]), nullptr);  // grandchildren not visited
}

TEST(NodeTreeTest, FirstFindableDuplicateIsUpdated) {
  NodeTree tree;
  // 262 characters, so this item has the right key but is too long for the node search. The update
  // must then take the next one in order, not the last.
  tree.appendTopLevel("6 " + std::string(260, 'x'));
  tree.appendTopLevel("6 (First)");
  tree.appendTopLevel("6 (Second)");
  UpdateNodeTree(tree, Message("6;1;0;0;0;a"));
  EXPECT_TRUE(tree.topLevel()[0]->children().empty());
  EXPECT_EQ(tree.topLevel()[1]->children().size(), 1u);
  EXPECT_TRUE(tree.topLevel()[2]->children().empty());
}

TEST(NodeTreeTest, FindChildItemHasNoLengthLimit) {
  NodeTree tree;
  NodeItem& node = tree.appendTopLevel("1 undefined");
  // At 402 characters this text would be beyond the node search, but the child search still
  // returns it, and ahead of the shorter duplicate that follows.
  tree.appendChild(node, "5 " + std::string(400, 'v'));
  NodeItem& second = tree.appendChild(node, "5 (second)");
  EXPECT_EQ(FindChildItem("5", node), node.children()[0].get());
  EXPECT_EQ(FindChildItem("6", node), nullptr);
  // The search covers the children of the item passed in, not the item itself: "5 (second)" has
  // the key 5 but no children, so nothing is found.
  EXPECT_EQ(FindChildItem("5", second), nullptr);
}

// Rows count among siblings, starting from 0 under each parent, and levels count from 0 at the
// top. The seven items are node 1 with two children and a value under each, then node 2 with one
// child.
TEST(NodeTreeTest, ItemsKnowParentRowAndLevel) {
  NodeTree tree;
  Apply(tree, {"1;1;1;0;0;a", "1;2;1;0;0;b", "2;1;0;0;0;c"});
  const NodeItem& node = *tree.topLevel()[0];
  const NodeItem& child = *node.children()[1];
  const NodeItem& value = *child.children()[0];
  EXPECT_EQ(node.parent(), nullptr);
  EXPECT_EQ(node.level(), 0);
  EXPECT_EQ(tree.topLevel()[1]->row(), 1);
  EXPECT_EQ(child.parent(), &node);
  EXPECT_EQ(child.row(), 1);
  EXPECT_EQ(child.level(), 1);
  EXPECT_EQ(value.parent(), &child);
  EXPECT_EQ(value.row(), 0);
  EXPECT_EQ(value.level(), 2);
  EXPECT_EQ(tree.count(), 7u);
}

TEST(NodeTreeTest, PreOrderWalkVisitsEveryItemOnce) {
  NodeTree tree;
  // An empty tree has no first item, so the loop further down would simply not run.
  EXPECT_EQ(FirstItem(tree), nullptr);
  // The lines give the walk its different moves: down to a value item, from that value up to the
  // next child, and from a node's last child on to the next node.
  Apply(tree, {"1;1;1;0;0;a", "1;2;0;0;0;b", "2;255;3;0;11;s", "3;1;1;0;0;c"});
  std::vector<std::string> walked;
  for (const NodeItem* item = FirstItem(tree); item; item = NextItem(tree, *item)) {
    walked.push_back(
        std::string(static_cast<std::size_t>(item->level()), '\t').append(item->text()));
  }
  EXPECT_EQ(walked, Flatten(tree));
}

// The lookups must forget the items along with the tree. Node 2 was in row 1 before the clear and
// must be made anew in row 0, not taken from anything remembered.
TEST(NodeTreeTest, ClearRemovesEverythingAndTheTreeGrowsAgain) {
  NodeTree tree;
  Apply(tree, {"1;1;1;0;0;a", "2;1;1;0;0;b"});
  tree.clear();
  EXPECT_TRUE(tree.topLevel().empty());
  EXPECT_EQ(tree.count(), 0u);
  EXPECT_EQ(FindNodeItem("1", tree), nullptr);
  UpdateNodeTree(tree, Message("2;1;0;0;0;c"));
  EXPECT_EQ(Flatten(tree), (std::vector<std::string>{"2 undefined", "\t1 {S_DOOR} (c)"}));
  EXPECT_EQ(tree.topLevel()[0]->row(), 0);
}

TEST(NodeTreeTest, VeryDeepTreeIsDestroyedWithoutRecursion) {
  NodeTree tree;
  NodeItem* item = &tree.appendTopLevel("0 deep");
  // Each new item hangs below the last, 200000 levels deep. Taking such a chain apart with one
  // call per level could exhaust the stack.
  for (int i = 0; i < 200000; ++i) item = &tree.appendChild(*item, "1 deeper");
  EXPECT_EQ(item->level(), 200000);
  tree.clear();
  EXPECT_EQ(tree.count(), 0u);
  // The first chain went through clear(); this one is left standing so that the destructor has to
  // deal with the same depth.
  NodeItem* again = &tree.appendTopLevel("0 deep");
  for (int i = 0; i < 200000; ++i) again = &tree.appendChild(*again, "1 deeper");
}  // the destructor takes the second chain apart

// Random trees with duplicate keys, long texts and texts that change key or length: the index
// must give what the walk over all items gives, after every change.
TEST(NodeTreeTest, IndexAgreesWithTheWalkOnRandomTrees) {
  // Holds pairs that a careless comparison could confuse, 07 beside 7 and 1234567 beside 12345678,
  // the ends of the 32-bit range, and the empty key, for which both searches must return null.
  const std::vector<std::string> keys = {"1", "2",       "07",       "7",           "-1",
                                         "",  "1234567", "12345678", "-2147483648", "2147483647"};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    // A fixed seed repeats the run, but only with the same standard library: the standard fixes
    // the generator's numbers, not how the distribution maps them.
    std::mt19937 random(seed);
    // Returns 0 to n - 1. n must be at least 1, since n - 1 would wrap around for 0; the test on
    // items.empty() below keeps the later branches from asking for that.
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto text = [&] {
      // About one text in four has a body of 250 to 259 characters. With the key "1" and the blank
      // that makes 252 to 261, so texts fall on both sides of the 255 limit.
      std::string body = pick(4) == 0 ? std::string(250 + pick(10), 'L') : "x";
      const std::string& key = keys[pick(keys.size())];
      return pick(10) == 0 ? key + body : key + " " + body;  // some texts have no blank
    };
    NodeTree tree;
    std::vector<NodeItem*> items;
    for (int step = 0; step < 400; ++step) {
      // Out of 20: six append a node, six append a child anywhere, seven change a text, and the
      // last clears the tree one time in five. A clear thus comes about once in 100 steps, which
      // leaves the tree time to grow.
      const std::size_t action = pick(20);
      if (action < 6 || items.empty()) {
        items.push_back(&tree.appendTopLevel(text()));
      } else if (action < 12) {
        items.push_back(&tree.appendChild(*items[pick(items.size())], text()));
      } else if (action < 19) {
        tree.setText(*items[pick(items.size())], text());
      } else if (pick(5) == 0) {
        tree.clear();
        // The pointers refer to items the clear has destroyed, so they must go before the next
        // step picks from them.
        items.clear();
      }
      // Asks for every key after every step, including keys that the step did not touch, so a
      // change that damages another key's entry is noticed at once.
      for (const auto& key : keys) {
        ASSERT_EQ(FindNodeItem(key, tree), WalkFindNodeItem(key, tree))
            << "seed " << seed << " step " << step << " key " << key;
      }
    }
  }
}

// The first child whose key matches, by a walk over the children.
const NodeItem* WalkFindChildItem(std::string_view decimal, const NodeItem& item) {
  // Unlike the walk over nodes, this one has no limit on the length of a text.
  for (const auto& child : item.children()) {
    if (!decimal.empty() && ItemKey(child->text()) == decimal) return child.get();
  }
  return nullptr;
}

// Items with few and with many children, duplicate keys, long keys and texts that change key:
// the child lookup gives what the walk over the children gives, after every change.
TEST(NodeTreeTest, ChildLookupAgreesWithTheWalkOnRandomTrees) {
  // Fifteen keys shared by hundreds of children make duplicates common, so it matters that the
  // first child in order is returned.
  const std::vector<std::string> keys = {"1",  "2", "07",       "7",           "-1",
                                         "0",  "",  "12345678", "-2147483648", "2147483647",
                                         "19", "3", "1234567",  "255",         "254"};
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    auto text = [&] {
      const std::string& key = keys[pick(keys.size())];
      return pick(10) == 0 ? key + "x" : key + " x";  // some texts have no blank
    };
    NodeTree tree;
    std::vector<NodeItem*> parents{&tree.appendTopLevel("1 a"), &tree.appendTopLevel("2 b")};
    std::vector<NodeItem*> items = parents;
    for (int step = 0; step < 600; ++step) {
      const std::size_t action = pick(10);
      if (action < 6) {
        // Three appends in four go to one of the two starting nodes, which so collect many
        // children, while the others spread over all items and leave most with few.
        NodeItem& parent = pick(4) == 0 ? *items[pick(items.size())] : *parents[pick(2)];
        items.push_back(&tree.appendChild(parent, text()));
      } else if (action < 9) {
        NodeItem& item = *items[pick(items.size())];
        if (pick(2) == 0) {
          tree.setText(item, text());
        } else {
          // Puts a new key before the item's own text, so one part is read from the text being
          // replaced. With the empty key the result starts with a blank and has no key.
          tree.setTextParts(item, {keys[pick(keys.size())], " ", std::string_view(item.text())});
        }
      } else if (pick(20) == 0) {
        tree.clear();
        // The clear destroyed both starting nodes, so they are made again, and the list of items
        // restarts from them to hold no dead pointers.
        parents = {&tree.appendTopLevel("1 a"), &tree.appendTopLevel("2 b")};
        items = parents;
      }
      // Every item is asked, also those without children, and for keys it does not have: a change
      // under one parent must not leak into the lookups of another.
      for (const NodeItem* item : items) {
        for (const auto& key : keys) {
          ASSERT_EQ(FindChildItem(key, *item), WalkFindChildItem(key, *item))
              << "seed " << seed << " step " << step << " key " << key;
        }
      }
    }
  }
}

// A text that does not change (the gateway repeating a value) is neither copied nor told.
// A line about a node's child as the lookups describe it, every item found by a walk: what
// UpdateNodeTree does, whatever it remembers from earlier lines.
void WalkUpdateChild(NodeTree& tree, const TGatewayMessage& msg) {
  // Refuses the same ids as the update does, so both trees stay unchanged for them. Child id 255
  // is not handled here; the caller sends such lines to UpdateNodeTree.
  if (msg.NodeID <= 0 || msg.NodeID == kUnassignedNodeId) return;
  const std::string id = std::to_string(msg.NodeID);
  const std::string key = std::to_string(msg.ChildID);
  // The walk returns pointers to const, but the items belong to a tree this function may change,
  // so the cast is legal.
  auto* node = const_cast<NodeItem*>(WalkFindNodeItem(id, tree));
  // Comes before the message type is looked at, so a request for an unknown node still creates it.
  if (!node) node = &tree.appendTopLevel(id + " undefined");
  auto* child = const_cast<NodeItem*>(WalkFindChildItem(key, *node));
  const std::string text =
      key + " {" + std::string(SubTypeName(msg.MsgType, msg.SubType)) + "} (" + msg.Payload + ")";
  if (msg.MsgType == 0 || msg.MsgType == 3) {
    if (child) {
      tree.setText(*child, text);
    } else {
      tree.appendChild(*node, text);
    }
  } else if (msg.MsgType == 1) {
    // A missing child is created with the line's text, while an existing child keeps its own,
    // since a set line changes just the value below it.
    if (!child) child = &tree.appendChild(*node, text);
    // The value item is found by the child's id, not by the sub-type, so a child has one value
    // item that successive set lines rewrite.
    if (auto* value = const_cast<NodeItem*>(WalkFindChildItem(key, *child))) {
      tree.setText(*value, text);
    } else {
      tree.appendChild(*child, text);
    }
  }
}

// The order is pre-order, so in two trees of the same shape the same index means the same place.
std::vector<NodeItem*> AllItems(const NodeTree& tree) {
  std::vector<const NodeItem*> all;
  for (const auto& item : tree.topLevel()) PreOrder(*item, all);
  std::vector<NodeItem*> items;
  for (const NodeItem* item : all) items.push_back(const_cast<NodeItem*>(item));
  return items;
}

// Lines about a few nodes' children, among lines about the nodes themselves (sketch names long
// enough to make a node's text too long to be found), texts whose keys change, and clears: the
// tree grows as the walks say, line after line, though the update remembers where a child's
// lines went.
TEST(NodeTreeTest, RememberedChildrenAgreeWithTheWalks) {
  // Used to rename items at random: some take another item's key, "x" and the empty text have no
  // key, and the one of 302 characters hides a node from the search. Anything remembered about the
  // old text must not survive such a change.
  const std::vector<std::string> texts = {
      "3 x", "1 y", "x",         "2 {S_DOOR} (p)", "4 undefined", "1 " + std::string(300, 'n'),
      "0 z", "",    "12345678 q"};
  for (unsigned seed = 1; seed <= 12; ++seed) {
    std::mt19937 random(seed);
    auto pick = [&](std::size_t n) {
      return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    // Both trees get the same steps: this one through UpdateNodeTree, the other through the walks.
    NodeTree remembering;
    NodeTree walked;
    for (int step = 0; step < 2000; ++step) {
      const std::size_t action = pick(100);
      if (action < 75) {
        TGatewayMessage msg;
        msg.NodeID = static_cast<std::int32_t>(pick(5));  // node 0 is never in the tree
        // 255 is the node itself; an id of eight digits has a key too long for an exact tag.
        msg.ChildID = std::array{0, 1, 2, 3, 4, 255, 12345678}[pick(7)];
        msg.MsgType = static_cast<std::int32_t>(pick(4));
        // Sub-type 11 in an internal line for child 255 is the sketch name, which can rename a
        // node.
        msg.SubType = std::array{0, 1, 6, 11}[pick(4)];
        // One payload in six has 240 to 259 characters. As a sketch name it gives a node text such
        // as "3 (...)" of 244 to 263 characters, on either side of the 255 limit.
        msg.Payload = pick(6) == 0 ? std::string(240 + pick(20), 's') : std::to_string(pick(30));
        UpdateNodeTree(remembering, msg);
        if (msg.ChildID == 255) {
          // Lines about the node itself go through the same function in both trees, so for these
          // the test compares two trees with different lookup histories, not the update with a
          // walk.
          UpdateNodeTree(walked, msg);
        } else {
          WalkUpdateChild(walked, msg);
        }
      } else if (action < 97) {
        const std::vector<NodeItem*> a = AllItems(remembering);
        const std::vector<NodeItem*> b = AllItems(walked);
        ASSERT_EQ(a.size(), b.size());
        // Both trees are empty here, as the sizes were just found equal, and pick must not be
        // called with 0.
        if (a.empty()) continue;
        const std::size_t at = pick(a.size());
        const std::string& text = texts[pick(texts.size())];
        // Goes to the item at the same position in both trees, whether node, child or value, so
        // the trees stay comparable.
        remembering.setText(*a[at], text);
        walked.setText(*b[at], text);
      } else {
        remembering.clear();
        walked.clear();
      }
      ASSERT_EQ(Flatten(remembering), Flatten(walked)) << "seed " << seed << " step " << step;
    }
  }
}

TEST(NodeTreeTest, UnchangedTextFromPartsIsNotTold) {
  NodeTree tree;
  NodeItem& item = tree.appendTopLevel("1 {V_TEMP} (21)");
  std::vector<std::string> told;
  struct Observer : NodeTreeObserver {
    std::vector<std::string>& told;
    explicit Observer(std::vector<std::string>& t) : told(t) {}
    void beforeAppend(const NodeItem*, int) override {}
    void afterAppend(NodeItem&) override {}
    void textChanged(NodeItem& changed) override { told.emplace_back(changed.text()); }
    void beforeClear() override {}
    void afterClear() override {}
  } observer(told);
  // Set after the append, so the list starts empty and holds changes of text alone.
  tree.setObserver(&observer);
  const char* const storage = item.text().data();
  // The parts join to exactly the text the item has. The next call passes the item's own text as a
  // single part, which must be recognised as no change too.
  tree.setTextParts(item, {"1", " {", "V_TEMP", "} (", "21", ")"});
  tree.setTextParts(item, {std::string_view(item.text())});
  EXPECT_TRUE(told.empty());
  EXPECT_EQ(item.text().data(), storage);
  // The three changes differ from the text before them in different ways: another byte at the same
  // length, one character more at the end, and a text that is just the beginning of the old one.
  tree.setTextParts(item, {"1", " {", "V_TEMP", "} (", "22", ")"});
  tree.setTextParts(item, {"1", " {", "V_TEMP", "} (", "22", ")x"});
  tree.setTextParts(item, {"1", " {", "V_TEMP", "} (", "22"});
  EXPECT_EQ(told,
            (std::vector<std::string>{"1 {V_TEMP} (22)", "1 {V_TEMP} (22)x", "1 {V_TEMP} (22"}));
  // Longer than a text joined on the stack: compared part by part, to the same effect.
  const std::string tail(600, 'v');
  tree.setText(item, "1 (" + tail + ")");
  // setText reports every call, so the entry it has just made is removed before the comparison by
  // parts begins.
  told.clear();
  tree.setTextParts(item, {"1 (", tail, ")"});
  EXPECT_TRUE(told.empty());
  std::string other = tail;
  // The one differing byte lies inside the long middle part, with equal text on both sides of it.
  other[300] = 'w';
  tree.setTextParts(item, {"1 (", other, ")"});
  EXPECT_EQ(told, (std::vector<std::string>{"1 (" + other + ")"}));
  tree.setObserver(nullptr);
}

// A top-level item without a key (no blank, or too long to be found) holds no place in the
// lookups, whether appended so or changed so: a node whose key has the place tag 0 would have in
// the first table is found as itself.
TEST(NodeTreeTest, TopLevelItemWithoutAKeyIsFiledNowhere) {
  // A minimal entry for ProbeTable, declared just to read the table's first size. Its tag starts
  // as kNoKey.
  struct Tagged {
    std::uint64_t tag = kNoKey;
  };
  // Turns the table size into the number of bits HomeSlot takes; for a power of two the count of
  // trailing zero bits is its logarithm, as 16 gives 4.
  const int bits = std::countr_zero(ProbeTable<Tagged>::kFirstSize);
  std::string key;
  // Looks for the smallest id whose tag starts at the same slot as kNoKey. An item wrongly filed
  // under kNoKey would then stand in this node's way. The loop ends once key is filled.
  for (int id = 1; key.empty(); ++id) {
    if (HomeSlot(KeyTag(std::to_string(id)), bits) == HomeSlot(kNoKey, bits))
      key = std::to_string(id);
  }
  // The two ways to be without a key: no blank in the text, or 302 characters in all.
  for (const std::string& keyless : {std::string("nokey"), "3 " + std::string(300, 'l')}) {
    // False appends the item without a key from the start. True appends it as "3 x" and then
    // changes it, so its existing entry has to be taken out again.
    for (const bool retagged : {false, true}) {
      NodeTree tree;
      NodeItem& item = tree.appendTopLevel(retagged ? "3 x" : keyless);
      if (retagged) tree.setText(item, keyless);
      NodeItem& node = tree.appendTopLevel(key + " undefined");
      EXPECT_EQ(FindNodeItem(key, tree), &node) << keyless.substr(0, 5) << " " << retagged;
      EXPECT_EQ(FindNodeItem("3", tree), nullptr) << keyless.substr(0, 5) << " " << retagged;
    }
  }
}

TEST(NodeTreeTest, TextChangedToLongLeavesTheIndexAndRejoinsInPlace) {
  NodeTree tree;
  NodeItem& first = tree.appendTopLevel("5 a");
  NodeItem& second = tree.appendTopLevel("5 b");
  // Exactly 255 characters, the shortest text the node search passes over, so the second item
  // becomes the first match.
  tree.setText(first, "5 " + std::string(253, 'l'));
  EXPECT_EQ(FindNodeItem("5", tree), &second);
  // Short again, the item must win over the second one although it rejoined later: its place in
  // the tree decides, not the order of entry into the index.
  tree.setText(first, "5 c");
  EXPECT_EQ(FindNodeItem("5", tree), &first);
  // One change of key has two effects: the second item is now the first match for 5, and this one
  // must be found under 6.
  tree.setText(first, "6 c");
  EXPECT_EQ(FindNodeItem("5", tree), &second);
  EXPECT_EQ(FindNodeItem("6", tree), &first);
}

TEST(NodeTreeTest, TextFromPartsMayUseTheOldText) {
  NodeTree tree;
  NodeItem& node = tree.appendTopLevel("12345678 a");
  NodeItem& child = tree.appendChild(node, "2147483647 b");
  // Two of the parts view the text that is being replaced, so the old bytes must last until the
  // new text is complete.
  tree.setTextParts(child, {std::string_view(child.text()).substr(0, 10), " (", child.text(), ")"});
  EXPECT_EQ(child.text(), "2147483647 (2147483647 b)");
  EXPECT_EQ(FindChildItem("2147483647", node), &child);
  // The first nine characters are the old key and its blank, so what remains is "a" and the node
  // becomes "9 a".
  tree.setTextParts(node, {"9 ", std::string_view(node.text()).substr(9)});
  EXPECT_EQ(node.text(), "9 a");
  EXPECT_EQ(FindNodeItem("9", tree), &node);
  // A part read from where the text is being written: the old text's first byte.
  tree.setTextParts(node, {"7 ", std::string_view(node.text()).substr(0, 1)});
  EXPECT_EQ(node.text(), "7 9");
  EXPECT_EQ(FindNodeItem("7", tree), &node);
  EXPECT_EQ(FindNodeItem("12345678", tree), nullptr);
}

// Texts longer than the usual ones are joined part by part, the old text still readable.
TEST(NodeTreeTest, LongTextFromPartsMayUseTheOldText) {
  NodeTree tree;
  NodeItem& node = tree.appendTopLevel("4 " + std::string(700, 'a'));
  // Drops the "4 " and puts brackets around the 700 letters, which gives 704 characters, longer
  // than the old text they are read from.
  tree.setTextParts(node, {"4 (", std::string_view(node.text()).substr(2), ")"});
  EXPECT_EQ(node.text(), "4 (" + std::string(700, 'a') + ")");
  // The first 600 characters are "4 (" and 597 letters; with the "b" the text has 601, so it
  // shrinks while being read.
  tree.setTextParts(node, {std::string_view(node.text()).substr(0, 600), "b"});
  EXPECT_EQ(node.text(), "4 (" + std::string(597, 'a') + "b");
  EXPECT_EQ(FindNodeItem("4", tree), nullptr);  // 601 characters: too long to be found
  // Down to five characters, the text is short enough for the node to be found again.
  tree.setTextParts(node, {std::string_view(node.text()).substr(0, 5)});
  EXPECT_EQ(node.text(), "4 (aa");
  EXPECT_EQ(FindNodeItem("4", tree), &node);
}

// A text grows out of the item's own room and shrinks back into it, and may be set from a part of
// itself at any size: every pair of sizes around the room's edge, short and long, both ways.
TEST(NodeTreeTest, TextOfEverySizeSetAnewOrFromItself) {
  // Letters run through a cycle of 23, so a copy that lands a few bytes off shows as a difference.
  // Starting at 'a' or 'A' tells old bytes from new ones.
  auto pattern = [](std::size_t size, char first) {
    std::string text(size, ' ');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(first + i % 23);
    return text;
  };
  const std::size_t room = ItemText::kInlineBytes;
  // All 49 pairs are tried, including equal sizes and the empty text, so the text moves out of the
  // item's own room and back in from each side.
  const std::vector<std::size_t> sizes = {0, 1, room - 1, room, room + 1, 100, 600};
  NodeTree tree;
  NodeItem& top = tree.appendTopLevel("1 top");
  NodeItem& item = tree.appendChild(top, "");
  for (const std::size_t from : sizes) {
    for (const std::size_t to : sizes) {
      const std::string old = pattern(from, 'a');
      tree.setText(item, old);
      ASSERT_EQ(item.text(), old) << from;
      // Smaller: the old text's tail, read from where the new one is written.
      const std::string expected = to <= from ? old.substr(from - to) : pattern(to, 'A');
      if (to <= from) {
        tree.setText(item, item.text().substr(from - to));
      } else {
        tree.setText(item, expected);
      }
      ASSERT_EQ(item.text(), expected) << from << " -> " << to;
      // Adds two characters before the item's own text, so a text of room - 1 grows to room + 1
      // and leaves the inline room while it is being read.
      tree.setTextParts(item, {"7 ", item.text()});
      ASSERT_EQ(item.text(), "7 " + expected) << from << " -> " << to << ", parts";
      // The patterns contain no blank, so the item had no key until now; the child lookup must
      // pick up the new one.
      ASSERT_EQ(FindChildItem("7", top), &item);
    }
  }
}

// Parts of every size a short copy distinguishes (none, bytes, words, beyond 16) land whole and in
// order, one text after another in the same item.
TEST(NodeTreeTest, TextFromPartsOfEverySize) {
  NodeTree tree;
  NodeItem& item = tree.appendTopLevel("1 x");
  const std::string bytes = "abcdefghijklmnopqrstuvwxyz";
  for (std::size_t size = 0; size <= 20; ++size) {
    // Shifting the start by size % 5 gives successive texts different letters, so bytes left over
    // from the last text would show. The longest part still ends within the 26 letters.
    const std::string part = bytes.substr(size % 5, size);
    // For size 7 the part is "cdefghi" and the last part "a", so the text is "1 cdefghi|cdefghia".
    // Size 0 passes three empty parts.
    tree.setTextParts(item, {"1 ", part, "|", part, std::string_view(bytes).substr(0, size % 3)});
    EXPECT_EQ(item.text(), "1 " + part + "|" + part + bytes.substr(0, size % 3)) << size;
  }
}

// A text of any size up to past the word compare's 32 bytes that differs from the item's in one
// byte, wherever that byte is, replaces it; the same text again does not.
TEST(NodeTreeTest, OneByteChangedAnywhereIsSeen) {
  // Counts reported changes, which tells a replaced text from one recognised as equal; the text
  // alone would look the same.
  struct Counting : NodeTreeObserver {
    int changes = 0;
    void beforeAppend(const NodeItem*, int) override {}
    void afterAppend(NodeItem&) override {}
    void textChanged(NodeItem&) override { ++changes; }
    void beforeClear() override {}
    void afterClear() override {}
  };
  for (std::size_t size = 0; size <= 40; ++size) {
    NodeTree tree;
    const std::string text = "1 " + std::string(size, 'v');
    NodeItem& item = tree.appendTopLevel(text);
    Counting counting;
    tree.setObserver(&counting);
    for (std::size_t at = 0; at < text.size(); ++at) {
      std::string changed = text;
      // 'w' does not occur in the text, so this changes a byte at every position, also at the key
      // and the blank.
      changed[at] = 'w';
      tree.setTextParts(item, {changed});
      ASSERT_EQ(item.text(), changed) << size << " " << at;
      // The same text, now split at the changed byte, so the comparison also has to carry on
      // across the border between two parts.
      tree.setTextParts(item, {std::string_view(changed).substr(0, at), changed.substr(at)});
      tree.setTextParts(item, {text});
      ASSERT_EQ(item.text(), text) << size << " " << at;
      // Each position adds two changes, one to the altered text and one back, and the counter runs
      // on: after position 3 it stands at 8.
      ASSERT_EQ(counting.changes, 2 * static_cast<int>(at + 1))
          << "the same text again is no change";
    }
    tree.setObserver(nullptr);
  }
}

// Records what the tree tells its observer, with what exists at that moment.
class RecordingObserver : public NodeTreeObserver {
 public:
  explicit RecordingObserver(const NodeTree& tree) : tree_(tree) {}
  void beforeAppend(const NodeItem* parent, int row) override {
    // Taken before the item exists, so "row 1 of 1" in the log says the new item goes after the
    // one already there.
    const std::size_t siblings = parent ? parent->children().size() : tree_.topLevel().size();
    log.push_back("before " + std::string(parent ? parent->text() : "top") + " row " +
                  std::to_string(row) + " of " + std::to_string(siblings) + " count " +
                  std::to_string(tree_.count()));
  }
  void afterAppend(NodeItem& item) override {
    // Looks the item up through its own parent and row, so the log shows whether it is already
    // linked into the tree when the observer hears of it.
    const bool inPlace = (item.parent() ? item.parent()->children() : tree_.topLevel())
                             .at(static_cast<std::size_t>(item.row()))
                             .get() == &item;
    log.push_back("after " + std::string(item.text()) + (inPlace ? " in place" : " missing") +
                  " count " + std::to_string(tree_.count()));
  }
  void textChanged(NodeItem& item) override { log.push_back("text " + std::string(item.text())); }
  void beforeClear() override { log.push_back("before clear " + std::to_string(tree_.count())); }
  void afterClear() override { log.push_back("after clear " + std::to_string(tree_.count())); }
  void beginBatch() override { log.push_back("begin"); }
  void endBatch() override { log.push_back("end"); }

  std::vector<std::string> log;

 private:
  // A reference, not a copy, so that counts and children are read at the moment of each call. The
  // tree must outlive the observer's use of it.
  const NodeTree& tree_;
};

TEST(NodeTreeTest, ObserverHearsEveryChangeInOrder) {
  NodeTree tree;
  RecordingObserver observer(tree);
  tree.setObserver(&observer);
  // The first line makes node, child and value, the second just changes the value, and the third
  // adds item 11 before it renames the node. Ids 0 and 255 must leave no trace in the log.
  Apply(tree, {"3;1;1;0;0;21", "3;1;1;0;0;22", "3;255;3;0;11;W", "0;1;1;0;0;1", "255;1;1;0;0;1"});
  tree.clear();
  // Counts show the moment of each call: before an append the old number, after it the new one.
  // "before clear 4" means the items still exist then.
  const std::vector<std::string> expected = {
      "before top row 0 of 0 count 0",
      "after 3 undefined in place count 1",
      "before 3 undefined row 0 of 0 count 1",
      "after 1 {V_TEMP} (21) in place count 2",
      "before 1 {V_TEMP} (21) row 0 of 0 count 2",
      "after 1 {V_TEMP} (21) in place count 3",
      "text 1 {V_TEMP} (22)",
      "before 3 undefined row 1 of 1 count 3",
      "after 11 {I_SKETCH_NAME} (W) in place count 4",
      "text 3 (W)",
      "before clear 4",
      "after clear 0",
  };
  EXPECT_EQ(observer.log, expected);
}

TEST(NodeTreeTest, SetTextAlwaysNotifies) {
  NodeTree tree;
  RecordingObserver observer(tree);
  NodeItem& item = tree.appendTopLevel("1 a");
  tree.setObserver(&observer);
  // The same text again is reported all the same, unlike with setTextParts, which stays silent
  // when nothing changes.
  tree.setText(item, "1 a");
  EXPECT_EQ(observer.log, std::vector<std::string>{"text 1 a"});
}

TEST(NodeTreeTest, BatchesNestAndTheObserverHearsTheOutermost) {
  NodeTree tree;
  RecordingObserver observer(tree);
  tree.setObserver(&observer);
  {
    NodeTreeBatch outer(tree);
    // The inner batch ends first, as locals are destroyed in reverse order, and neither its begin
    // nor its end reaches the observer.
    NodeTreeBatch inner(tree);
    tree.appendTopLevel("1 a");
  }
  // An extra end must not push the depth below zero, or the pair that follows would no longer
  // count as outermost and its "begin" and "end" would be missing from the log.
  tree.endBatch();  // unbalanced: ignored
  tree.beginBatch();
  tree.endBatch();
  EXPECT_EQ(observer.log,
            (std::vector<std::string>{"begin", "before top row 0 of 0 count 0",
                                      "after 1 a in place count 1", "end", "begin", "end"}));
}

}  // namespace
}  // namespace nodeterm
