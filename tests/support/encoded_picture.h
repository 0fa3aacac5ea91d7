// A picture for tests: aWidth x aHeight of one colour, encoded in aFormat
// ("PNG", "BMP", "JPG" ...) as a file of that format would hold it.
#pragma once

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

namespace vorel::test {

// Empty when Qt cannot write aFormat.
inline QByteArray EncodedPicture(int aWidth, int aHeight, const char* aFormat,
                                 QColor aFill = QColor(30, 120, 200)) {
  QImage picture(aWidth, aHeight, QImage::Format_RGB32);
  picture.fill(aFill);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, aFormat)) return {};
  return bytes;
}

}  // namespace vorel::test
