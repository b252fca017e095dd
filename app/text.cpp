#include "app/text.h"

#include <QStringDecoder>

namespace nodeterm {

QString FromMixedBytes(std::string_view bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
  return utf8.hasError() ? FromLatin1(bytes) : text;
}

}  // namespace nodeterm
