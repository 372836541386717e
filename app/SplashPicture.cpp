#include "app/SplashPicture.h"

#include "core/CoreError.h"

#include <turbojpeg.h>

namespace {

// Frees the decompressor whichever way decodeJpeg leaves.
class TurboHandle
{
public:
    TurboHandle()
        : m_handle(tjInitDecompress())
    {
    }
    ~TurboHandle()
    {
        if (m_handle)
            tjDestroy(m_handle);
    }
    TurboHandle(const TurboHandle&) = delete;
    TurboHandle& operator=(const TurboHandle&) = delete;

    tjhandle get() const { return m_handle; }
    QString errorText() const { return QString::fromLocal8Bit(tjGetErrorStr2(m_handle)); }

private:
    tjhandle m_handle;
};

} // namespace

SplashPicture::Kind SplashPicture::kindOf(const QString& tipoImage)
{
    if (tipoImage == QLatin1String("jpg") || tipoImage == QLatin1String("JPG"))
        return Kind::Jpeg;
    if (tipoImage == QLatin1String("bmp") || tipoImage == QLatin1String("BMP"))
        return Kind::Bmp;
    return Kind::None;
}

QImage SplashPicture::decode(const QByteArray& bytes, const QString& tipoImage)
{
    const Kind kind = kindOf(tipoImage);
    // An empty FOTOINI is "no picture", whatever the type says.
    if (kind == Kind::None || bytes.isEmpty())
        return QImage();
    return kind == Kind::Jpeg ? decodeJpeg(bytes) : decodeBmp(bytes);
}

QImage SplashPicture::decodeJpeg(const QByteArray& bytes)
{
    TurboHandle handle;
    if (!handle.get())
        throw CoreError(QString::fromLocal8Bit(tjGetErrorStr2(nullptr)));

    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colorspace = 0;
    if (tjDecompressHeader3(handle.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
        throw CoreError(handle.errorText());
    if (width <= 0 || height <= 0 || qint64(width) * height > kMaxPixels)
        throw CoreError(QStringLiteral("JPEG image too large: %1 x %2").arg(width).arg(height));

    // RGBX is one byte per channel in memory order on every platform, like Format_RGBX8888.
    QImage image(width, height, QImage::Format_RGBX8888);
    if (image.isNull())
        throw CoreError(QStringLiteral("Out of memory for a %1 x %2 JPEG image").arg(width).arg(height));
    // Scans are limited so a crafted progressive file cannot keep the window thread busy.
    const int flags = TJFLAG_LIMITSCANS;
    if (tjDecompress2(handle.get(), data, size, image.bits(), width, int(image.bytesPerLine()), height,
            TJPF_RGBX, flags)
        != 0) {
        // A warning (a truncated file, say) still leaves a usable picture, as the IJG reader does.
        if (tjGetErrorCode(handle.get()) != TJERR_WARNING)
            throw CoreError(handle.errorText());
    }
    return image.convertToFormat(QImage::Format_RGB32);
}

QImage SplashPicture::decodeBmp(const QByteArray& bytes)
{
    QImage image;
    if (!image.loadFromData(bytes, "BMP") || image.isNull())
        throw CoreError(QStringLiteral("Bitmap image is not valid"));
    return image;
}
