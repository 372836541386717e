// The splash picture: FOTOINI bytes read with each TIPOIMAGE the config row may hold. The
// first byte picks the type, the rest is the picture. Whatever the bytes:
//  - a type that names no reader, or no bytes, is "no picture" and nothing is read;
//  - otherwise the answer is a picture of a sane size or a CoreError with a text to show;
//    never a crash, a null picture passed off as one, or a picture too large to show;
//  - a picture read whole is also read for the splash, at exactly the splash's size.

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

    QImage image;
    try {
        image = SplashPicture::decode(bytes, tipoImage);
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
    if (image.width() <= 0 || image.height() <= 0
        || qint64(image.width()) * image.height() > SplashPicture::kMaxPixels)
        fail("a picture of an insane size", type, bytes.size());

    // What the splash shows of a picture the reader took: exactly its picture area, read
    // scaled down the same way.
    try {
        if (SplashPicture::forSplash(bytes, tipoImage).size() != SplashPicture::shownSize())
            fail("a splash picture not of the shown size", type, bytes.size());
    } catch (const CoreError&) {
        fail("a picture read whole but refused for the splash", type, bytes.size());
    }
    return 0;
}
