// SPDX-License-Identifier: GPL-3.0-or-later
#include "picture/SplashPicture.h"

#include "core/CoreError.h"

#include <QBuffer>
#include <QImageReader>

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <memory>

namespace {

// Everything libjpeg works on lives here, on the heap and behind a pointer that does not
// change after setjmp, so a longjmp out of the library finds it as it was left.
struct JpegRun
{
    jpeg_decompress_struct info {};
    jpeg_error_mgr errors {};
    jpeg_progress_mgr progress {};
    std::jmp_buf jump {};
    char message[JMSG_LENGTH_MAX] = {};
    QImage image;
};

[[noreturn]] void onError(j_common_ptr info)
{
    auto* run = static_cast<JpegRun*>(info->client_data);
    (*info->err->format_message)(info, run->message);
    std::longjmp(run->jump, 1);
}

// Warnings (a truncated file, say) still leave a usable picture, and traces are of no use:
// nothing is printed.
void onMessage(j_common_ptr, int)
{
}

void onProgress(j_common_ptr info)
{
    auto* decompress = reinterpret_cast<j_decompress_ptr>(info);
    if (decompress->input_scan_number > SplashPicture::kMaxScans) {
        auto* run = static_cast<JpegRun*>(info->client_data);
        std::snprintf(run->message, sizeof run->message, "Progressive JPEG image has more than %d scans",
            SplashPicture::kMaxScans);
        std::longjmp(run->jump, 1);
    }
}

// What a multi-scan file keeps until its last scan: every component's blocks of 64 samples.
qint64 bufferedBytes(const jpeg_decompress_struct& info)
{
    qint64 bytes = 0;
    for (int i = 0; i < info.num_components; ++i) {
        const jpeg_component_info& component = info.comp_info[i];
        const qint64 across = (qint64(component.width_in_blocks) + component.h_samp_factor - 1)
            / component.h_samp_factor * component.h_samp_factor;
        const qint64 down = (qint64(component.height_in_blocks) + component.v_samp_factor - 1)
            / component.v_samp_factor * component.v_samp_factor;
        bytes += across * down * qint64(sizeof(JBLOCK));
    }
    return bytes;
}

// The smallest n of n/8 that keeps `size` at least `wanted` (or size itself, where smaller).
unsigned int scaleNumerator(unsigned int width, unsigned int height, const QSize& atLeast)
{
    if (atLeast.isEmpty())
        return 8;
    const auto scaled = [](unsigned int length, unsigned int n) { return (qint64(length) * n + 7) / 8; };
    const qint64 wantedWidth = qMin<qint64>(width, atLeast.width());
    const qint64 wantedHeight = qMin<qint64>(height, atLeast.height());
    for (unsigned int n = 1; n < 8; ++n) {
        if (scaled(width, n) >= wantedWidth && scaled(height, n) >= wantedHeight)
            return n;
    }
    return 8;
}

// Runs libjpeg over the bytes: the header only, or the whole picture into run.image.
// False with run.message set on any error. Between setjmp and the last library call no
// object with a destructor is made in this frame, so a longjmp skips nothing.
bool runJpeg(JpegRun& run, const QByteArray& bytes, bool headerOnly, const QSize& atLeast)
{
    jpeg_decompress_struct& info = run.info;
    info.err = jpeg_std_error(&run.errors);
    run.errors.error_exit = onError;
    run.errors.emit_message = onMessage;
    info.client_data = &run;
    if (setjmp(run.jump)) {
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_create_decompress(&info);
    run.progress.progress_monitor = onProgress;
    info.progress = &run.progress;
    jpeg_mem_src(&info, reinterpret_cast<const unsigned char*>(bytes.constData()),
        static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);

    const qint64 pixels = qint64(info.image_width) * info.image_height;
    if (headerOnly) {
        jpeg_destroy_decompress(&info);
        return true;
    }
    if (pixels <= 0 || pixels > SplashPicture::kMaxPixels) {
        std::snprintf(run.message, sizeof run.message, "JPEG image too large: %u x %u", info.image_width,
            info.image_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    if (jpeg_has_multiple_scans(&info) && bufferedBytes(info) > SplashPicture::kMaxBufferedBytes) {
        std::snprintf(run.message, sizeof run.message,
            "Progressive JPEG image too large to buffer: %u x %u needs %lld MB, the limit is %lld MB",
            info.image_width, info.image_height, static_cast<long long>(bufferedBytes(info) / 1000000),
            static_cast<long long>(SplashPicture::kMaxBufferedBytes / 1000000));
        jpeg_destroy_decompress(&info);
        return false;
    }

    // Four bytes a pixel in the order QImage::Format_RGB32 keeps them in memory; the A
    // variants (unlike X) are guaranteed to fill that byte with 0xFF.
#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
    info.out_color_space = JCS_EXT_BGRA;
#else
    info.out_color_space = JCS_EXT_ARGB;
#endif
    info.scale_num = scaleNumerator(info.image_width, info.image_height, atLeast);
    info.scale_denom = 8;
    jpeg_calc_output_dimensions(&info);
    run.image = QImage(int(info.output_width), int(info.output_height), QImage::Format_RGB32);
    if (run.image.isNull()) {
        std::snprintf(run.message, sizeof run.message, "Out of memory for a %u x %u JPEG image",
            info.output_width, info.output_height);
        jpeg_destroy_decompress(&info);
        return false;
    }
    jpeg_start_decompress(&info);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = run.image.scanLine(int(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return true;
}

QImage jpegOrThrow(const QByteArray& bytes, bool headerOnly, const QSize& atLeast, QSize* size = nullptr)
{
    auto run = std::make_unique<JpegRun>();
    if (!runJpeg(*run, bytes, headerOnly, atLeast))
        throw CoreError(QString::fromLocal8Bit(run->message));
    if (size)
        *size = QSize(int(run->info.image_width), int(run->info.image_height));
    return std::move(run->image);
}

QSize bmpSizeOrThrow(const QByteArray& bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "BMP");
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty())
        throw CoreError(QStringLiteral("Bitmap image is not valid"));
    return size;
}

} // namespace

SplashPicture::Kind SplashPicture::kindOf(const QString& tipoImage)
{
    if (tipoImage == QLatin1String("jpg") || tipoImage == QLatin1String("JPG"))
        return Kind::Jpeg;
    if (tipoImage == QLatin1String("bmp") || tipoImage == QLatin1String("BMP"))
        return Kind::Bmp;
    return Kind::None;
}

SplashPicture::Kind SplashPicture::kindOfBytes(const QByteArray& bytes)
{
    if (bytes.startsWith("\xFF\xD8\xFF"))
        return Kind::Jpeg;
    if (bytes.startsWith("BM"))
        return Kind::Bmp;
    return Kind::None;
}

QString SplashPicture::tipoImageOf(Kind kind)
{
    switch (kind) {
    case Kind::Jpeg:
        return QStringLiteral("jpg");
    case Kind::Bmp:
        return QStringLiteral("bmp");
    case Kind::None:
        break;
    }
    return QString();
}

QSize SplashPicture::sizeOf(const QByteArray& bytes, Kind kind)
{
    if (bytes.isEmpty() || kind == Kind::None)
        return QSize();
    if (kind == Kind::Bmp)
        return bmpSizeOrThrow(bytes);
    QSize size;
    jpegOrThrow(bytes, true, QSize(), &size);
    return size;
}

QImage SplashPicture::forSplash(const QByteArray& bytes, const QString& tipoImage)
{
    const QImage picture = decode(bytes, tipoImage, shownSize());
    if (picture.isNull() || picture.size() == shownSize())
        return picture;
    // Stretched here, once, so what the splash keeps is only the size it shows.
    return picture.scaled(shownSize(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

QByteArray SplashPicture::forStoring(const QByteArray& bytes, Kind kind, QSize* reducedFrom)
{
    const QSize own = sizeOf(bytes, kind);
    const QSize most = storedSize();
    if (own.width() <= most.width() && own.height() <= most.height())
        return bytes;
    // A JPEG is decoded already scaled down by libjpeg, so no full-size image is made for it.
    QImage picture = decode(bytes, tipoImageOf(kind), own.scaled(most, Qt::KeepAspectRatio));
    picture = picture.scaled(most, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    QByteArray written;
    QBuffer out(&written);
    out.open(QIODevice::WriteOnly);
    if (!picture.save(&out, kind == Kind::Jpeg ? "JPG" : "BMP", 90))
        throw CoreError(QStringLiteral("a imagem reduzida não pôde ser gravada"));
    if (reducedFrom)
        *reducedFrom = own;
    return written;
}

QImage SplashPicture::decode(const QByteArray& bytes, const QString& tipoImage, const QSize& atLeast)
{
    const Kind kind = kindOf(tipoImage);
    // An empty FOTOINI is "no picture", whatever the type says.
    if (kind == Kind::None || bytes.isEmpty())
        return QImage();
    return kind == Kind::Jpeg ? decodeJpeg(bytes, atLeast) : decodeBmp(bytes);
}

QImage SplashPicture::decodeJpeg(const QByteArray& bytes, const QSize& atLeast)
{
    return jpegOrThrow(bytes, false, atLeast);
}

QImage SplashPicture::decodeBmp(const QByteArray& bytes)
{
    const QSize size = bmpSizeOrThrow(bytes);
    if (qint64(size.width()) * size.height() > kMaxPixels)
        throw CoreError(
            QStringLiteral("Bitmap image too large: %1 x %2").arg(size.width()).arg(size.height()));
    QImage image;
    if (!image.loadFromData(bytes, "BMP") || image.isNull())
        throw CoreError(QStringLiteral("Bitmap image is not valid"));
    return image;
}
