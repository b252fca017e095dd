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

// Texts that mix our own UTF-8 (locale formats, system error texts, "…") with foreign bytes (an
// item's text, a folder's name): each well-formed UTF-8 sequence is its character, every other
// byte one Latin-1 character.
QString FromMixedBytes(std::string_view bytes);

}  // namespace nodeterm
