// Conversions at the window's edge: the core holds texts as bytes, the controls as QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace nodeterm {

// Bytes from the port or node.dat, one character per byte.
inline QString FromLatin1(std::string_view bytes) {
  return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// Whether every character of the text has an 8-bit (Latin-1) code, so ToLatin1 keeps it whole.
bool FitsLatin1(const QString& text);

// A typed or shown text as bytes; characters beyond Latin-1 become '?'.
inline std::string ToLatin1(const QString& text) {
  return text.toLatin1().toStdString();
}

// The most characters a view (the tree, the log grid) shows of a text; a longer text shows this
// many, then "…". The views are a few hundred pixels wide: the rest would never be seen, yet
// laying it out at every paint would freeze the window for a text of megabytes. The data keeps
// every byte.
constexpr qsizetype kShownTextLength = 256;

// What a view shows of `text`.
QString ShownText(QStringView text);
// The same for bytes, one character per byte: only the shown part is converted.
QString ShownText(std::string_view bytes);
// True when ShownText shortens a text of `length` characters.
constexpr bool ShownShorter(std::size_t length) {
  return length > static_cast<std::size_t>(kShownTextLength);
}

// Texts that mix our own UTF-8 (locale formats, system error texts, "…") with foreign bytes (an
// item's text, a folder's name): each well-formed UTF-8 sequence is its character, every other
// byte one Latin-1 character.
QString FromMixedBytes(std::string_view bytes);

}  // namespace nodeterm
