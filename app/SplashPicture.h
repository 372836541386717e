#pragma once
// Turns the stored splash picture (config FOTOINI with its TIPOIMAGE) into an image; pure, so it can be
// fuzzed.

#include <QByteArray>
#include <QImage>
#include <QString>

class SplashPicture
{
public:
    enum class Kind { None, Jpeg, Bmp };

    // Pictures larger than this are refused before any pixel memory is taken: a JPEG
    // header can claim 65535 x 65535 in a handful of bytes.
    static constexpr qint64 kMaxPixels = qint64(8192) * 8192;

    // "jpg" or "JPG" exactly: Jpeg; "bmp" or "BMP" exactly: Bmp; anything else: None.
    static Kind kindOf(const QString& tipoImage);

    // The picture, or a null image when the type names no reader or there are no bytes.
    // Bytes the named reader cannot read throw CoreError with the reader's own text.
    static QImage decode(const QByteArray& bytes, const QString& tipoImage);

    // The readers themselves; both throw CoreError on unreadable bytes.
    static QImage decodeJpeg(const QByteArray& bytes);
    static QImage decodeBmp(const QByteArray& bytes);
};
