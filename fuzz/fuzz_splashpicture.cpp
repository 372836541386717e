// SPDX-License-Identifier: GPL-3.0-or-later
// The splash picture: FOTOINI bytes read with each TIPOIMAGE the config row may hold. The
// first byte picks the type, the rest is the picture. Whatever the bytes:
//  - a type that names no reader, or no bytes, is "no picture" and nothing is read;
//  - otherwise the answer, read as the splash reads it (scaled down at decode time), is a
//    picture or a CoreError with a text to show; never a crash or a null picture passed off
//    as one;
//  - a picture read has a header of a sane size, and was scaled to between the splash's
//    picture area and that size.

#include "core/CoreError.h"
#include "picture/SplashPicture.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <iterator>

namespace {

const char* const kTypes[] = { "jpg", "JPG", "bmp", "BMP", "Jpg", "jpeg", "png", "", "bmp ", "BM" };

[[noreturn]] void fail(const char* what, const char* type, qsizetype size)
{
    std::fprintf(stderr, "splash picture property broken: %s (TIPOIMAGE \"%s\", %lld bytes)\n", what, type,
        static_cast<long long>(size));
    std::abort();
}

// The readers' own warnings about broken files would be most of what a run prints.
void quiet(QtMsgType, const QMessageLogContext&, const QString&)
{
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler(quiet);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const char* type = kTypes[data[0] % std::size(kTypes)];
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
    const QString tipoImage = QString::fromLatin1(type);
    const SplashPicture::Kind kind = SplashPicture::kindOf(tipoImage);

    // Read as the splash reads it: scaled down at decode time, before the stretch (plain Qt,
    // which would cost most of a run).
    const QSize shown = SplashPicture::shownSize();
    QImage image;
    try {
        image = SplashPicture::decode(bytes, tipoImage, shown);
    } catch (const CoreError& error) {
        if (kind == SplashPicture::Kind::None || bytes.isEmpty())
            fail("an error for a picture that is not to be read", type, bytes.size());
        if (error.text().trimmed().isEmpty())
            fail("an error without a text to show", type, bytes.size());
        return 0;
    }
    if (kind == SplashPicture::Kind::None || bytes.isEmpty()) {
        if (!image.isNull())
            fail("a picture from a type that names no reader, or from no bytes", type, bytes.size());
        return 0;
    }
    if (image.isNull())
        fail("a readable type gave neither a picture nor an error", type, bytes.size());

    // Its own size, from the header: sane, and the decoded picture between it and the
    // picture area (or its own size, where that is smaller).
    QSize own;
    try {
        own = SplashPicture::sizeOf(bytes, kind);
    } catch (const CoreError&) {
        fail("a picture read whose header cannot be read", type, bytes.size());
    }
    if (own.width() <= 0 || own.height() <= 0
        || qint64(own.width()) * own.height() > SplashPicture::kMaxPixels)
        fail("a picture of an insane size", type, bytes.size());
    if (image.width() > own.width() || image.height() > own.height()
        || image.width() < qMin(own.width(), shown.width())
        || image.height() < qMin(own.height(), shown.height()))
        fail("a picture scaled for the splash to a wrong size", type, bytes.size());
    return 0;
}
