// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads the stored splash picture (config FOTOINI with its TIPOIMAGE) for the console and for kelvarin-banco
// foto alike; pure, so it can be fuzzed.

#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

class SplashPicture
{
public:
    enum class Kind { None, Jpeg, Bmp };

    // The picture area of the splash window: every picture is stretched to it.
    static constexpr int kShownWidth = 512;
    static constexpr int kShownHeight = 291;
    // Pictures larger than this are refused before any pixel memory is taken: a JPEG
    // header can claim 65535 x 65535 in a handful of bytes.
    static constexpr qint64 kMaxPixels = qint64(8192) * 8192;
    // The multi-scan buffer below is sized for a picture of 16 megapixels.
    static constexpr qint64 kMaxStoredPixels = qint64(16) * 1024 * 1024;
    // kelvarin-banco foto takes a picture up to 50 megapixels (a camera's or a phone's photo), and
    // stores it no larger than twice what the splash shows, so the splash never decodes a big one.
    static constexpr qint64 kMaxTakenPixels = 50'000'000;
    static QSize storedSize() { return shownSize() * 2; }
    // A progressive (or otherwise multi-scan) JPEG keeps every coefficient of the whole
    // picture until its last scan, whatever size it is decoded at: 2 bytes a sample. This is
    // what a 16-megapixel picture with full-resolution colour needs; a larger buffer is refused.
    static constexpr qint64 kMaxBufferedBytes = kMaxStoredPixels * 3 * 2;
    // A progressive file with more scans than this is refused, so a crafted one cannot keep
    // the window thread busy.
    static constexpr int kMaxScans = 500;

    static QSize shownSize() { return QSize(kShownWidth, kShownHeight); }

    // "jpg" or "JPG" exactly: Jpeg; "bmp" or "BMP" exactly: Bmp; anything else: None.
    static Kind kindOf(const QString& tipoImage);
    // By content, for a file about to be stored: FF D8 FF is a JPEG, "BM" a bitmap.
    static Kind kindOfBytes(const QByteArray& bytes);
    // The TIPOIMAGE text stored for a kind: "jpg", "bmp", or empty for None.
    static QString tipoImageOf(Kind kind);

    // The picture's own size, read from its header only. Throws CoreError with the
    // reader's text when the header cannot be read.
    static QSize sizeOf(const QByteArray& bytes, Kind kind);

    // The picture as the splash shows it: stretched to shownSize(), a JPEG decoded scaled
    // down on the way (see decodeJpeg), so no full-size image is ever made for it. A null
    // image when the type names no reader or there are no bytes; bytes the named reader
    // cannot read throw CoreError with the reader's own text.
    static QImage forSplash(const QByteArray& bytes, const QString& tipoImage);

    // The picture, or a null image when the type names no reader or there are no bytes.
    // A JPEG is decoded at the smallest of libjpeg's scaling factors (1/8 to 8/8) that keeps
    // it at least atLeast in each direction (or its own size, where that is smaller); an
    // empty atLeast decodes it whole. Unreadable bytes throw CoreError with the reader's text.
    static QImage decode(const QByteArray& bytes, const QString& tipoImage, const QSize& atLeast = QSize());

    // What kelvarin-banco foto stores for a picture: the bytes as given when it fits in
    // storedSize(), else the picture scaled down (aspect kept) to fit it, written anew in its own
    // format. reducedFrom gets the picture's own size when it was scaled. Throws CoreError as decode.
    static QByteArray forStoring(const QByteArray& bytes, Kind kind, QSize* reducedFrom = nullptr);

    // The readers themselves; both throw CoreError on unreadable bytes.
    static QImage decodeJpeg(const QByteArray& bytes, const QSize& atLeast = QSize());
    static QImage decodeBmp(const QByteArray& bytes);
};
