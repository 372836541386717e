// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/PictureSamples.h"

#include <QBuffer>
#include <QImageWriter>

QImage PictureSamples::halves(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = x < width / 2 ? kLeft : kRight;
    }
    return image;
}

QByteArray PictureSamples::encoded(const QImage& image, const char* format, bool progressive)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(95);
    writer.setProgressiveScanWrite(progressive);
    if (!writer.write(image))
        return QByteArray();
    return bytes;
}

QByteArray PictureSamples::jpegClaiming(int width, int height, bool progressive)
{
    QByteArray bytes = encoded(halves(16, 16), "JPG", progressive);
    // Walk the marker segments up to the first frame header (SOF0 to SOF15, not DHT, JPG, DAC).
    qsizetype pos = 2;
    while (pos + 9 < bytes.size() && quint8(bytes.at(pos)) == 0xFF) {
        const quint8 marker = quint8(bytes.at(pos + 1));
        const bool frame
            = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // FF Cn, length (2), precision (1), height (2), width (2)
            bytes[pos + 5] = char(height >> 8);
            bytes[pos + 6] = char(height & 0xFF);
            bytes[pos + 7] = char(width >> 8);
            bytes[pos + 8] = char(width & 0xFF);
            return bytes;
        }
        const int length = quint8(bytes.at(pos + 2)) << 8 | quint8(bytes.at(pos + 3));
        pos += 2 + length;
    }
    return QByteArray();
}

bool PictureSamples::near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}
