#include "protocol/gateway_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace nodeterm {
namespace {

// Makes control characters visible in failure messages; the comparisons themselves use the raw
// text.
std::string Printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\r')
      out += "\\r";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// ---- ParseInteger ----

struct IntegerCase {
  const char* text;
  std::optional<std::int32_t> value;
};

// Leading blanks and one sign may come before the digits, but nothing may follow them, not even a
// blank. Decimal text must fit a signed 32-bit number. Hex text may fill all 32 bits and wraps:
// "$FFFFFFFF" is -1, and a minus sign before it gives 1. Leading zeros do not count towards the
// size, while "$100000000" needs a 33rd bit and is refused.
TEST(ParseInteger, Table) {
  const IntegerCase cases[] = {
      {"0", 0},
      {"7", 7},
      {"007", 7},
      {"-0", 0},
      {"+1", 1},
      {"-12", -12},
      {"   42", 42},
      {"  -5", -5},
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"+2147483647", 2147483647},
      {"0000000000002147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"$FFFFFFFF", -1},
      {"$ffffffff", -1},
      {"0x7FFFFFFF", 2147483647},
      {"0x80000000", INT32_MIN},
      {"0X10", 16},
      {"x1f", 31},
      {"X4", 4},
      {"$3", 3},
      {"0x2", 2},
      {"-$1", -1},
      {"-0x80000000", INT32_MIN},
      {"-$FFFFFFFF", 1},
      {"+$10", 16},
      {"$000000000FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"$FFFFFFFFF", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"-0x", std::nullopt},
      {"1 ", std::nullopt},
      {"1\r", std::nullopt},
      {"\t4", std::nullopt},
      {"1.5", std::nullopt},
      {"+-1", std::nullopt},
      {"- 1", std::nullopt},
      {"$G", std::nullopt},
      {"0x1g", std::nullopt},
      {"12a", std::nullopt},
      {"0$1", std::nullopt},
      {"$-1", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseInteger(c.text), c.value) << '"' << c.text << '"';
}

// An item is a view into its line: the bytes after the view, here a blank and a hex prefix, are
// never read.
TEST(ParseInteger, ReadsNothingPastTheView) {
  const std::string_view blanks = std::string_view("    ").substr(0, 2);
  const std::string_view sign = std::string_view("-x1").substr(0, 1);
  EXPECT_EQ(ParseInteger(blanks), std::nullopt);
  EXPECT_EQ(ParseInteger(sign), std::nullopt);
}

// ---- SplitItems ----

struct SplitCase {
  std::string text;
  std::vector<std::string_view> items;
};

// Semicolon, carriage return and line feed end an item; empty items vanish. Blanks before an item
// are dropped, those after it stay, and a tab is ordinary text. A quote anywhere in an item
// shields separators up to the next quote of the same kind, and the quotes stay in the item. An
// unclosed quote runs to the end of the text, so "it's;x" is one item.
TEST(SplitItems, Table) {
  const SplitCase cases[] = {
      {"", {}},
      {"   ", {}},
      {";;;", {}},
      {"\r\n\r", {}},
      {"a;b;c", {"a", "b", "c"}},
      {"a;;b;", {"a", "b"}},
      {"  a ;  b  ", {"a ", "b  "}},
      {"a; ;b", {"a", "b"}},
      {"a\rb\nc", {"a", "b", "c"}},
      {"a\r;b", {"a", "b"}},
      {"\ta;b\t", {"\ta", "b\t"}},
      {"'a;b';c", {"'a;b'", "c"}},
      {"\"a;'b\";c", {"\"a;'b\"", "c"}},
      {"'a\"b';c", {"'a\"b'", "c"}},
      {"x'a\rb'y;z", {"x'a\rb'y", "z"}},
      {"it's;x", {"it's;x"}},
      {"a;\"open\r\n;", {"a", "\"open\r\n;"}},
      {"'';b", {"''", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitItems(c.text), c.items) << Printable(c.text);
}

// The items are slices of the caller's text, not copies, so they are valid only while that text
// lives unchanged.
TEST(SplitItems, ViewsPointIntoTheText) {
  const std::string text = " 1;'2;3' ;x";
  for (const std::string_view item : SplitItems(text)) {
    EXPECT_GE(item.data(), text.data());
    EXPECT_LE(item.data() + item.size(), text.data() + text.size());
  }
}

// ---- FindSeparator ----

TEST(FindSeparator, Table) {
  struct Case {
    std::string_view text;
    int n;
    int position;
  };
  // Positions count from one: in "1;2;3;0;4;x" the fifth semicolon has index 9 and gives 10, which
  // is also the index of the first character after it. Too few separators, or n = 0, give -1.
  const Case cases[] = {
      {"1;2;3;0;4;x", 5, 10}, {"1;2;3;0;4;x", 1, 2}, {"1;2;3;0;4", 5, -1},
      {"1;2;3;0;4;", 5, 10},  {"", 1, -1},           {";", 1, 1},
      {"ab", 1, -1},          {"a;b", 0, -1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FindSeparator(';', c.text, c.n), c.position) << c.text << " n=" << c.n;
}

// ---- ParseGatewayLine ----

struct AcceptCase {
  std::string line;
  TGatewayMessage message;
};

void ExpectMessage(const TGatewayMessage& m, const TGatewayMessage& expected) {
  EXPECT_EQ(m.NodeID, expected.NodeID);
  EXPECT_EQ(m.ChildID, expected.ChildID);
  EXPECT_EQ(m.MsgType, expected.MsgType);
  EXPECT_EQ(m.Ack, expected.Ack);
  EXPECT_EQ(m.SubType, expected.SubType);
  EXPECT_EQ(m.Payload, expected.Payload) << Printable(m.Payload);
}

// A message as an earlier line left it, its payload's storage large enough for any payload.
TGatewayMessage EarlierMessage() {
  // The numbers all differ from the 1, 2, 3, 0, 4 that most cases expect, so a field the parser
  // forgets to write is noticed.
  return TGatewayMessage{7, 8, 9, 1, 2, std::string(kMaxPayloadLength, 'e')};
}

// Both ways of parsing: a fresh result, and into a message an earlier line filled, whose storage
// the payload reuses.
void ExpectAccepted(const std::string& line, const TGatewayMessage& expected) {
  SCOPED_TRACE(Printable(line));
  const ParseResult result = ParseGatewayLine(line);
  // The message is dereferenced below, so a refused line has to leave the helper here.
  ASSERT_TRUE(result.accepted()) << result.error;
  EXPECT_TRUE(result.error.empty());
  ExpectMessage(*result.message, expected);

  TGatewayMessage into = EarlierMessage();
  // The address is taken before parsing and compared after it: a payload moved in or reallocated
  // would change it.
  const char* const storage = into.Payload.data();
  const char* const error = ParseGatewayLineInto(line, into);
  EXPECT_EQ(error, nullptr) << error;
  ExpectMessage(into, expected);
  EXPECT_EQ(into.Payload.data(), storage);
}

// Both ways give the error; the message parsed into stays as the earlier line left it.
void ExpectRejected(const std::string& line, const std::string& expectedError) {
  SCOPED_TRACE(Printable(line));
  const ParseResult result = ParseGatewayLine(line);
  EXPECT_FALSE(result.accepted());
  EXPECT_EQ(result.error, expectedError);

  TGatewayMessage into = EarlierMessage();
  const char* const error = ParseGatewayLineInto(line, into);
  // Building a std::string from a null pointer is undefined, so this check must end the helper.
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(std::string(error), expectedError);
  // No field may be stored before all of them are read: in "1;2;c;0;4;x" the first two numbers are
  // good, yet the message must keep its 7 and 8.
  ExpectMessage(into, EarlierMessage());
}

TEST(ParseGatewayLine, AcceptedLines) {
  // The number of items decides the payload. Five items give a single blank. Six give the sixth
  // item, without its leading blanks and a closing carriage return. More than six give the raw
  // text after the fifth semicolon, so "a;b\r" keeps its carriage return. Empty items are not
  // counted but their semicolons are: in "1;;2;3;0;4;5;6" the fifth semicolon stands before the 4,
  // and the payload is "4;5;6".
  const AcceptCase cases[] = {
      {"1;2;3;0;4", {1, 2, 3, 0, 4, " "}},
      {"1;2;3;0;4;", {1, 2, 3, 0, 4, " "}},
      {"1;2;3;0;4;\r", {1, 2, 3, 0, 4, " "}},
      {"1;2;3;0;4;23.5\r", {1, 2, 3, 0, 4, "23.5"}},
      {"1;2;3;0;4;a;b\r", {1, 2, 3, 0, 4, "a;b\r"}},
      {"1;2;3;0;4; hello", {1, 2, 3, 0, 4, "hello"}},
      {"1;2;3;0;4; a;b", {1, 2, 3, 0, 4, " a;b"}},
      {"1;;2;3;0;4", {1, 2, 3, 0, 4, " "}},
      {"1;;2;3;0;4;5;6", {1, 2, 3, 0, 4, "4;5;6"}},
      {"1;2;3;0;4;'a;b'", {1, 2, 3, 0, 4, "'a;b'"}},
      {"1;2;3;0;4;it's;x", {1, 2, 3, 0, 4, "it's;x"}},
      {"+1;0x2;$3;X4;-0;x", {1, 2, 3, 4, 0, "x"}},
      {"2147483647;-2147483648;0;0;0;v", {2147483647, INT32_MIN, 0, 0, 0, "v"}},
      {"$FFFFFFFF;1;1;0;0;v", {-1, 1, 1, 0, 0, "v"}},
      {"255;255;3;0;3;", {255, 255, 3, 0, 3, " "}},
      {"12;6;1;0;0;36.5 \t", {12, 6, 1, 0, 0, "36.5 \t"}},
      {"  1;2;3;0;4;x y", {1, 2, 3, 0, 4, "x y"}},
      {"1;2;3;0;4;a=b", {1, 2, 3, 0, 4, "a=b"}},
      {"1;2;3;0;4;\"q;r\";s", {1, 2, 3, 0, 4, "\"q;r\";s"}},
  };
  for (const auto& c : cases) ExpectAccepted(c.line, c.message);
}

struct RejectCase {
  std::string line;
  const char* error;
};

TEST(ParseGatewayLine, RejectedLines) {
  const RejectCase cases[] = {
      {"", " Error Packet : parse argument < 5"},
      {"     ", " Error Packet : parse argument < 5"},
      {"\r", " Error Packet : parse argument < 5"},
      {"1;2;3;0", " Error Packet : parse argument < 5"},
      {"1;2;3;0;", " Error Packet : parse argument < 5"},
      {"1;;2;;3;;0;;", " Error Packet : parse argument < 5"},
      {";;;;;x", " Error Packet : parse argument < 5"},
      {"'1;2;3;0;4;5'", " Error Packet : parse argument < 5"},
      {"1 ;2;3;0;4;x", " Error Node ID : not int"},
      {"a;b;3;0;4;x", " Error Node ID : not int"},
      {"1;b;3;0;4;x", " Error Sensor ID : not int"},
      {"1;2;c;0;4;x", " Error Message Type : not int"},
      {"1;2;3;d;4;x", " Error ACK : not int"},
      {"1;2;3;0;\t4;x", " Error Sub Type : not int"},
      {"1;2;3;0;4\t;x", " Error Sub Type : not int"},
      {"1;2;3;0;4 ;x", " Error Sub Type : not int"},
      {"2147483648;2;3;0;4", " Error Node ID : not int"},
      {"1;$123456789;3;0;4", " Error Sensor ID : not int"},
      {"1;2;3;0;4.0;x", " Error Sub Type : not int"},
      {"1;'2;3';0;4;x", " Error Sensor ID : not int"},
  };
  for (const auto& c : cases) ExpectRejected(c.line, c.error);
}

// A valid line padded with payload characters to `length`, ending in `last`.
std::string LineOfLength(std::size_t length, char last = 'z') {
  std::string line = "1;2;3;0;4;";
  // The prefix takes 10 characters, so a length below 11 would cut into it.
  line.resize(length - 1, 'p');
  line += last;
  return line;
}

// A line is a view into what was received: the byte after it, here a ";" that would give the
// plain numbers a sixth field, is never read.
TEST(ParseGatewayLine, ReadsNothingPastTheLine) {
  const std::string_view line = std::string_view("1;2;3;0;4;x").substr(0, 9);
  const ParseResult result = ParseGatewayLine(line);
  ASSERT_TRUE(result.accepted()) << result.error;
  ExpectMessage(*result.message, {1, 2, 3, 0, 4, " "});
}

TEST(ParseGatewayLine, LengthLimitCountsTheCarriageReturn) {
  const std::string exact = LineOfLength(255);
  ExpectAccepted(exact, {1, 2, 3, 0, 4, exact.substr(10)});
  // The carriage return is the 255th character and is then dropped, which leaves 255 - 10 - 1 =
  // 244.
  ExpectAccepted(LineOfLength(255, '\r'), {1, 2, 3, 0, 4, std::string(244, 'p')});

  for (const std::string& line : {LineOfLength(256), LineOfLength(255) + "\r"})
    ExpectRejected(line, " Error input packet! > 255");
}

TEST(ParseGatewayLine, LengthIsCheckedBeforeAnythingElse) {
  // This line also has too few items, yet the length error is the one reported.
  ExpectRejected(std::string(300, 'a'), " Error input packet! > 255");
  ExpectRejected("1;2;3;0;4;" + std::string(300, 'p'), " Error input packet! > 255");
}

TEST(ParseGatewayLine, LongestPossiblePayloadsStayWhole) {
  const std::string six = LineOfLength(255);
  EXPECT_EQ(ParseGatewayLine(six).message->Payload.size(), 245u);
  // The prefix with "a;" has 12 characters, and 243 more make 255. With seven items the payload is
  // the raw text from index 10, again 245 characters.
  const std::string seven = "1;2;3;0;4;a;" + std::string(243, 'b');
  ASSERT_EQ(seven.size(), 255u);
  EXPECT_EQ(ParseGatewayLine(seven).message->Payload, seven.substr(10));
}

// Lines with more than six items but no text after a fifth semicolon (carriage returns split the
// items) get the empty payload, never the payload of an earlier line.
TEST(ParseGatewayLine, MoreThanSixItemsWithoutTextAfterFifthSemicolon) {
  const std::string cases[] = {
      "1\r2\r3\r0\r4\r5\r6",  // no semicolon at all
      "1;2;3\r0\r4\r5\r6",    // two semicolons
      "1\r2\r3;0;4;5;6;",     // the fifth semicolon is the last character
  };
  for (const std::string& line : cases) {
    // An accepted line with a payload goes first, so text kept between calls would show up in the
    // next result.
    ASSERT_TRUE(ParseGatewayLine("9;9;1;0;0;stale").accepted());
    ExpectAccepted(line, {1, 2, 3, 0, 4, ""});
  }
}

TEST(ParseGatewayLine, AcceptedAndErrorAreExclusive) {
  for (const std::string line : {"1;2;3;0;4;x", "1;2;3", ""}) {
    const ParseResult result = ParseGatewayLine(line);
    // Both sides are bool, so this demands that exactly one of them is true.
    EXPECT_NE(result.accepted(), !result.error.empty()) << line;
  }
}

TEST(ParseGatewayLine, EightBitBytesPassUnchanged) {
  // The literal is split because a hex escape takes every hex digit that follows: "\xB0C" would be
  // read as one escape.
  const std::string line = std::string("1;2;3;0;4;") + "\xB0" + "C\xFF";
  ExpectAccepted(line, {1, 2, 3, 0, 4,
                        "\xB0"
                        "C\xFF"});
}

// A line that opens with digits may be read by a shortcut for plain numbers; behind a leading
// blank the same line takes the general item scan, which must give the same message or error.
// The lines are built from digit runs of 0 to 10 and the bytes that end, open or spoil an item,
// so the fifth semicolon falls on both sides of the shortcut's reach.
TEST(ParseGatewayLine, PlainNumbersReadAsTheGeneralRulesRead) {
  // The fixed seed lets a failure come back on the next run.
  std::mt19937 random(20261222);
  // '/' and ':' are the neighbours of '0' and '9' in ASCII, so a digit test that is off by one is
  // caught.
  const std::string spoilers = ";;;;; \t\r'\"x$-+.\n/:";
  for (int round = 0; round < 200000; ++round) {
    std::string line;
    const int items = 1 + static_cast<int>(random() % 8);
    for (int i = 0; i < items; ++i) {
      // Runs of ten digits can exceed 32 bits, as 9999999999 does, so overflow is compared too.
      line.append(random() % 11, static_cast<char>('0' + random() % 10));
      line += random() % 6 == 0 ? spoilers[random() % spoilers.size()] : ';';
    }
    if (random() % 4 == 0) line += "23.5";
    if (line.empty() || line[0] < '0' || line[0] > '9') line.insert(0, 1, '7');

    TGatewayMessage shortcut, general;
    const char* const shortcutError = ParseGatewayLineInto(line, shortcut);
    // The blank is dropped before the first item and changes no field. Lines here stay under 100
    // characters, so the extra one cannot reach the length limit.
    const char* const generalError = ParseGatewayLineInto(" " + line, general);
    ASSERT_EQ(shortcutError == nullptr, generalError == nullptr) << Printable(line);
    if (shortcutError) {
      EXPECT_STREQ(shortcutError, generalError) << Printable(line);
      continue;
    }
    SCOPED_TRACE(Printable(line));
    ExpectMessage(shortcut, general);
  }
}

}  // namespace
}  // namespace nodeterm
