#include "protocol/gateway_line.h"

#include <array>
#include <climits>
#include <cstring>
#include <utility>

namespace nodeterm {

namespace {

constexpr char kSeparator = ';';
constexpr std::size_t kNumberItems = 5;
constexpr std::size_t kKeptItems =
    7;  // five numbers, the payload item, one to tell "more than six"

constexpr bool IsSkippedAtItemStart(char c) {
  return c == ' ' || c == '\r' || c == '\n';
}
constexpr bool EndsItem(char c) {
  return c == kSeparator || c == '\r' || c == '\n';
}
constexpr bool OpensQuote(char c) {
  return c == '\'' || c == '"';
}

// The characters that end an item or open a quote, by byte: any other byte simply continues the
// item, with one look-up instead of five comparisons.
constexpr std::array<bool, 256> kItemStops = [] {
  std::array<bool, 256> stops{};
  for (int c = 0; c < 256; ++c)
    stops[c] = EndsItem(static_cast<char>(c)) || OpensQuote(static_cast<char>(c));
  return stops;
}();

// Finds the next item at or after `pos`; moves `pos` past the character that ended it. Gives an
// empty view for an empty item; `pos` reaches text.size() when the text is used up.
std::string_view NextItem(std::string_view text, std::size_t& pos) {
  const std::size_t size = text.size();
  while (pos < size && IsSkippedAtItemStart(text[pos])) ++pos;
  const std::size_t start = pos;
  char quote = 0;
  for (; pos < size; ++pos) {
    const char c = text[pos];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (!kItemStops[static_cast<unsigned char>(c)]) {
      continue;
    } else if (EndsItem(c)) {
      break;
    } else {
      quote = c;
    }
  }
  const std::string_view item = text.substr(start, pos - start);
  if (pos < size) ++pos;
  return item;
}

// Calls `use` with each non-empty item in order; stops early when `use` gives false.
template <typename Use>
void ForEachItem(std::string_view text, Use use) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::string_view item = NextItem(text, pos);
    if (!item.empty() && !use(item)) return;
  }
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Length of the hexadecimal prefix at the start of `text`: "$", "x", "X" (1), "0x", "0X" (2), or 0.
std::size_t HexPrefixLength(std::string_view text) {
  if (text.empty()) return 0;
  if (text[0] == '$' || text[0] == 'x' || text[0] == 'X') return 1;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) return 2;
  return 0;
}

// The readers give a 64-bit value so that a failure needs no flag beside it: anything outside the
// 32-bit range means "not a number". This keeps the hot path free of optional temporaries.
constexpr std::int64_t kNotANumber = INT64_MIN;

// At most 8 significant digits; the 32-bit pattern is two's complement, negated modulo 2^32.
std::int64_t ReadHex(std::string_view digits, bool negative) {
  if (digits.empty()) return kNotANumber;
  std::uint32_t value = 0;
  int significant = 0;
  for (const char c : digits) {
    const int d = HexDigitValue(c);
    if (d < 0) return kNotANumber;
    if (significant > 0 || d != 0) ++significant;
    if (significant > 8) return kNotANumber;
    value = (value << 4) | static_cast<std::uint32_t>(d);
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

std::int64_t ReadDecimal(std::string_view digits, bool negative) {
  if (digits.empty()) return kNotANumber;
  const std::int64_t limit = negative ? 2147483648ll : 2147483647ll;
  std::int64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return kNotANumber;
    value = value * 10 + (c - '0');
    if (value > limit) return kNotANumber;
  }
  return negative ? -value : value;
}

std::int64_t ReadInteger(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size() && text[pos] == ' ') ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  const std::string_view rest = text.substr(pos);
  const std::size_t prefix = HexPrefixLength(rest);
  if (prefix > 0) return ReadHex(rest.substr(prefix), negative);
  return ReadDecimal(rest, negative);
}

// Error texts of the number items, by item position.
constexpr std::array<const char*, kNumberItems> kNotIntErrors = {
    " Error Node ID : not int", " Error Sensor ID : not int", " Error Message Type : not int",
    " Error ACK : not int", " Error Sub Type : not int"};

// The payload by the number of items: " " for five, item 6 for six, the raw line after its fifth
// semicolon for more. A line with more than six items but no text after a fifth semicolon gets the
// empty payload, so nothing of an earlier line is handed on.
std::string_view PayloadOf(std::string_view line,
                           const std::array<std::string_view, kKeptItems>& items,
                           std::size_t count) {
  if (count == kNumberItems) return " ";
  if (count == kNumberItems + 1) return items[kNumberItems].substr(0, kMaxPayloadLength);
  const int p = FindSeparator(kSeparator, line, static_cast<int>(kNumberItems));
  if (p < 0) return {};
  return line.substr(static_cast<std::size_t>(p)).substr(0, kMaxPayloadLength);
}

// Most lines carry their numbers as plain decimal digits, each ended by a semicolon. Read that
// way, an item of one to nine digits means the same as under the general rules (no blank, sign,
// quote or hexadecimal prefix can be in it, and nine digits always fit), so such a line skips the
// item scan for its numbers. Gives false, with nothing decided, when the line starts otherwise.
constexpr std::size_t kPlainDigits = 9;

bool ReadPlainNumbers(std::string_view line, std::array<std::int32_t, kNumberItems>& numbers,
                      std::size_t& rest) {
  std::size_t pos = 0;
  for (std::int32_t& number : numbers) {
    const std::size_t start = pos;
    std::int32_t value = 0;
    while (pos < line.size() && pos - start < kPlainDigits && line[pos] >= '0' && line[pos] <= '9')
      value = value * 10 + (line[pos++] - '0');
    if (pos == start || pos >= line.size() || line[pos] != kSeparator) return false;
    number = value;
    ++pos;
  }
  rest = pos;
  return true;
}

// The payload of a line whose five numbers were plain, from the text after its fifth semicolon:
// the same three cases as PayloadOf.
std::string_view PlainPayload(std::string_view rest) {
  std::array<std::string_view, 2> items;
  std::size_t count = 0;
  ForEachItem(rest, [&](std::string_view item) {
    items[count++] = item;
    return count < items.size();
  });
  if (count == 0) return " ";
  return (count == 1 ? items[0] : rest).substr(0, kMaxPayloadLength);
}

}  // namespace

std::vector<std::string_view> SplitItems(std::string_view text) {
  std::vector<std::string_view> items;
  ForEachItem(text, [&items](std::string_view item) {
    items.push_back(item);
    return true;
  });
  return items;
}

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  const std::int64_t value = ReadInteger(text);
  if (value == kNotANumber) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

int FindSeparator(char c, std::string_view text, int n) {
  if (n < 1) return -1;
  const char* const begin = text.data();
  const char* const end = begin + text.size();
  for (const char* at = begin; at < end; ++at) {
    at = static_cast<const char*>(std::memchr(at, c, static_cast<std::size_t>(end - at)));
    if (!at) return -1;
    if (--n == 0) return at - begin < INT_MAX ? static_cast<int>(at - begin) + 1 : -1;
  }
  return -1;
}

namespace {

void Accept(TGatewayMessage& msg, const std::array<std::int32_t, kNumberItems>& numbers,
            std::string_view payload) {
  msg.NodeID = numbers[0];
  msg.ChildID = numbers[1];
  msg.MsgType = numbers[2];
  msg.Ack = numbers[3];
  msg.SubType = numbers[4];
  msg.Payload.assign(payload);
}

}  // namespace

const char* ParseGatewayLineInto(std::string_view line, TGatewayMessage& msg) {
  if (line.size() > kMaxLineLength) return " Error input packet! > 255";

  std::array<std::int32_t, kNumberItems> numbers{};
  std::size_t rest = 0;
  if (ReadPlainNumbers(line, numbers, rest)) {
    Accept(msg, numbers, PlainPayload(line.substr(rest)));
    return nullptr;
  }

  std::array<std::string_view, kKeptItems> items;
  std::size_t count = 0;
  ForEachItem(line, [&](std::string_view item) {
    items[count++] = item;
    return count < kKeptItems;
  });
  if (count < kNumberItems) return " Error Packet : parse argument < 5";

  for (std::size_t i = 0; i < kNumberItems; ++i) {
    const std::int64_t value = ReadInteger(items[i]);
    if (value == kNotANumber) return kNotIntErrors[i];
    numbers[i] = static_cast<std::int32_t>(value);
  }
  Accept(msg, numbers, PayloadOf(line, items, count));
  return nullptr;
}

ParseResult ParseGatewayLine(std::string_view line) {
  TGatewayMessage msg;
  if (const char* error = ParseGatewayLineInto(line, msg)) return ParseResult{std::nullopt, error};
  return ParseResult{std::move(msg), std::string()};
}

}  // namespace nodeterm
