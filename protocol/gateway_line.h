// The gateway's line grammar: splitting a received line into items, reading its numbers and
// its payload. Pure functions; ParsePacket in the window records the outcome.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nodeterm {

constexpr std::size_t kMaxLineLength = 255;     // characters, any carriage return included
constexpr std::size_t kMaxPayloadLength = 255;  // characters

struct TGatewayMessage {
  std::int32_t NodeID = 0;
  std::int32_t ChildID = 0;
  std::int32_t MsgType = 0;
  std::int32_t Ack = 0;
  std::int32_t SubType = 0;
  std::string Payload;
};

// Either the accepted message or the error text (which begins with a blank), never both.
struct ParseResult {
  std::optional<TGatewayMessage> message;
  std::string error;
  bool accepted() const { return message.has_value(); }
};

// Items of a text: leading blanks, CR and LF skipped; an item ends at ';', CR, LF or the end
// outside a quoted stretch; empty items are dropped. The views point into `text`.
std::vector<std::string_view> SplitItems(std::string_view text);

// Whole-text integer: optional leading blanks and sign, decimal or hexadecimal ($, x, X, 0x,
// 0X) digits, 32-bit rules. nullopt when the text is not a number.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// 1-based position of the n-th occurrence of c in text; -1 when the text holds fewer than n (or
// n is below 1).
int FindSeparator(char c, std::string_view text, int n);

// Checks and reads one line (without its line feed).
ParseResult ParseGatewayLine(std::string_view line);

// The same into `msg`, reusing its payload's storage: null when the line is accepted, else the
// error text. A rejected line leaves `msg` as it was. The receive path's way, one line after
// another with no result to build.
const char* ParseGatewayLineInto(std::string_view line, TGatewayMessage& msg);

}  // namespace nodeterm
