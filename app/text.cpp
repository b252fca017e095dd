#include "app/text.h"

#include <QStringDecoder>

namespace nodeterm {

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
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return utf8.hasError() ? FromLatin1(bytes) : text;
}

}  // namespace nodeterm
