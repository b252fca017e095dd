#include "app/text.h"

#include <algorithm>
#include <cstddef>

namespace nodeterm {

bool FitsLatin1(const QString& text) {
  return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() <= 0xFF; });
}

namespace {

// The well-formed UTF-8 sequences by their first byte: the length and the range of the second
// byte (the rest are 0x80 to 0xBF). Overlong forms, surrogates and code points beyond U+10FFFF
// have no row.
struct Utf8Lead {
  unsigned char first, last;  // range of the first byte
  std::size_t length;
  unsigned char low, high;  // range of the second byte
};

constexpr Utf8Lead kUtf8Leads[] = {
    {0xC2, 0xDF, 2, 0x80, 0xBF}, {0xE0, 0xE0, 3, 0xA0, 0xBF}, {0xE1, 0xEC, 3, 0x80, 0xBF},
    {0xED, 0xED, 3, 0x80, 0x9F}, {0xEE, 0xEF, 3, 0x80, 0xBF}, {0xF0, 0xF0, 4, 0x90, 0xBF},
    {0xF1, 0xF3, 4, 0x80, 0xBF}, {0xF4, 0xF4, 4, 0x80, 0x8F},
};

// The length of the well-formed UTF-8 sequence that `bytes` begins with, or 0 when it begins
// with none.
std::size_t Utf8SequenceLength(std::string_view bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (at(0) < 0x80) return 1;
  for (const Utf8Lead& lead : kUtf8Leads) {
    if (at(0) < lead.first || at(0) > lead.last) continue;
    if (bytes.size() < lead.length || at(1) < lead.low || at(1) > lead.high) return 0;
    for (std::size_t i = 2; i < lead.length; ++i) {
      if ((at(i) & 0xC0) != 0x80) return 0;
    }
    return lead.length;
  }
  return 0;
}

QString FromUtf8(std::string_view bytes) {
  return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

}  // namespace

namespace {

constexpr QChar kEllipsis(0x2026);  // "…"

}  // namespace

QString ShownText(QStringView text) {
  if (!ShownShorter(static_cast<std::size_t>(text.size()))) return text.toString();
  QString shown = text.first(kShownTextLength).toString();
  shown.append(kEllipsis);
  return shown;
}

QString ShownText(std::string_view bytes) {
  if (!ShownShorter(bytes.size())) return FromLatin1(bytes);
  QString shown = FromLatin1(bytes.substr(0, static_cast<std::size_t>(kShownTextLength)));
  shown.append(kEllipsis);
  return shown;
}

QString FromMixedBytes(std::string_view bytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  std::size_t run = 0;  // where the current run of UTF-8 began
  for (std::size_t i = 0; i < bytes.size();) {
    if (const std::size_t length = Utf8SequenceLength(bytes.substr(i))) {
      i += length;
      continue;
    }
    text += FromUtf8(bytes.substr(run, i - run));
    text += QChar(static_cast<unsigned char>(bytes[i]));  // Latin-1: the code is the byte
    run = ++i;
  }
  return text += FromUtf8(bytes.substr(run));
}

}  // namespace nodeterm
