// SPDX-License-Identifier: GPL-3.0-or-later
// The splash picture reader: which types name a reader, and what comes of good and bad bytes.

#include "core/CoreError.h"
#include "picture/SplashPicture.h"
#include "support/PictureSamples.h"

#include <QBuffer>
#include <QImage>
#include <QtTest>

namespace {

QImage sample(int width, int height)
{
    // Left half red, right half blue: a reader that swaps channels or mirrors is caught.
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, x < width / 2 ? qRgb(220, 30, 30) : qRgb(30, 30, 220));
    return image;
}

QByteArray encoded(const QImage& image, const char* format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, format, 95))
        qFatal("could not encode the sample as %s", format);
    return bytes;
}

bool near(QRgb a, QRgb b, int tolerance = 40)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
        && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

} // namespace

class TstSplashPicture : public QObject
{
    Q_OBJECT
private slots:
    void decode_data();
    void decode();
    void unreadableBytesThrowTheReadersText_data();
    void unreadableBytesThrowTheReadersText();
    void truncatedJpegStillGivesAPicture();
    void oversizedJpegHeaderIsRefused();
    void jpegIsDecodedScaledDown_data();
    void jpegIsDecodedScaledDown();
    void scaledDecodeKeepsTheColours();
    void forSplashIsAlwaysTheShownSize_data();
    void forSplashIsAlwaysTheShownSize();
    void refusesWhatTheConsoleCannotShow_data();
    void refusesWhatTheConsoleCannotShow();
    void sizeOfReadsOnlyTheHeader();
    void kindOfBytes_data();
    void kindOfBytes();
};

void TstSplashPicture::decode_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<bool>("picture");

    const QImage image = sample(64, 32);
    const QByteArray jpeg = encoded(image, "JPG");
    const QByteArray bmp = encoded(image, "BMP");

    QTest::newRow("jpg") << jpeg << "jpg" << true;
    QTest::newRow("JPG") << jpeg << "JPG" << true;
    QTest::newRow("bmp") << bmp << "bmp" << true;
    QTest::newRow("BMP") << bmp << "BMP" << true;
    // Only the two exact spellings name a reader.
    QTest::newRow("Jpg") << jpeg << "Jpg" << false;
    QTest::newRow("jPG") << jpeg << "jPG" << false;
    QTest::newRow("Bmp") << bmp << "Bmp" << false;
    QTest::newRow("bmp-trailing-blank") << bmp << "bmp " << false;
    QTest::newRow("jpg-leading-blank") << jpeg << " jpg" << false;
    QTest::newRow("jpeg") << jpeg << "jpeg" << false;
    QTest::newRow("png") << jpeg << "png" << false;
    QTest::newRow("empty-type") << jpeg << "" << false;
    QTest::newRow("null-type") << jpeg << QString() << false;
    // An unnamed type never reaches a reader, so its bytes do not matter.
    QTest::newRow("garbage-unnamed-type") << QByteArray("\x00\x01garbage", 9) << "gif" << false;
    // No picture stored: nothing to show and nothing to report, whatever the type says.
    QTest::newRow("empty-bytes-jpg") << QByteArray() << "jpg" << false;
    QTest::newRow("empty-bytes-BMP") << QByteArray() << "BMP" << false;
}

void TstSplashPicture::decode()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tipoImage);
    QFETCH(bool, picture);

    QImage image;
    try {
        image = SplashPicture::decode(bytes, tipoImage);
    } catch (const CoreError& error) {
        QFAIL(qPrintable(QStringLiteral("unexpected error: ") + error.text()));
    }
    QCOMPARE(!image.isNull(), picture);
    if (!picture)
        return;
    QCOMPARE(image.size(), QSize(64, 32));
    QVERIFY2(near(image.pixel(8, 16), qRgb(220, 30, 30)), "left half should be red");
    QVERIFY2(near(image.pixel(56, 16), qRgb(30, 30, 220)), "right half should be blue");
    QCOMPARE(qAlpha(image.pixel(8, 16)), 255);
}

void TstSplashPicture::unreadableBytesThrowTheReadersText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<QString>("textHas");

    const QImage image = sample(16, 16);
    const QByteArray jpeg = encoded(image, "JPG");
    const QByteArray bmp = encoded(image, "BMP");

    // libjpeg's own wording for a file that does not start with the JPEG marker.
    QTest::newRow("jpg-over-bmp") << bmp << "jpg"
                                  << "Not a JPEG file";
    QTest::newRow("JPG-over-garbage") << QByteArray("not a picture at all") << "JPG"
                                      << "Not a JPEG file";
    QTest::newRow("bmp-over-jpeg") << jpeg << "bmp"
                                   << "Bitmap image is not valid";
    QTest::newRow("BMP-over-garbage") << QByteArray("BM but nothing more") << "BMP"
                                      << "Bitmap image is not valid";
    QTest::newRow("jpg-marker-only") << QByteArray("\xFF\xD8", 2) << "jpg"
                                     << "";
}

void TstSplashPicture::unreadableBytesThrowTheReadersText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tipoImage);
    QFETCH(QString, textHas);

    try {
        const QImage image = SplashPicture::decode(bytes, tipoImage);
        QFAIL(qPrintable(QStringLiteral("no error; image %1x%2").arg(image.width()).arg(image.height())));
    } catch (const CoreError& error) {
        QVERIFY(!error.text().isEmpty());
        QVERIFY2(error.text().contains(textHas), qPrintable(error.text()));
    }
}

void TstSplashPicture::truncatedJpegStillGivesAPicture()
{
    // libjpeg warns about a premature end and fills the rest; the picture is still shown.
    const QByteArray jpeg = encoded(sample(64, 64), "JPG");
    const int scan = jpeg.indexOf(QByteArray("\xFF\xDA", 2));
    QVERIFY(scan > 0);
    const QByteArray cut = jpeg.left(scan + (jpeg.size() - scan) / 2);
    const QImage image = SplashPicture::decode(cut, QStringLiteral("jpg"));
    QCOMPARE(image.size(), QSize(64, 64));
    QVERIFY(near(image.pixel(4, 4), qRgb(220, 30, 30)));
}

void TstSplashPicture::oversizedJpegHeaderIsRefused()
{
    // Rewrite the frame header to claim 60000 x 60000: refused before any pixel memory is taken.
    QByteArray jpeg = encoded(sample(16, 16), "JPG");
    int sof = -1;
    for (int i = 0; i + 1 < jpeg.size(); ++i) {
        const auto marker = static_cast<unsigned char>(jpeg.at(i + 1));
        if (static_cast<unsigned char>(jpeg.at(i)) == 0xFF
            && (marker == 0xC0 || marker == 0xC1 || marker == 0xC2)) {
            sof = i;
            break;
        }
    }
    QVERIFY(sof > 0);
    // FF Cx, length (2), precision (1), height (2), width (2)
    jpeg[sof + 5] = char(0xEA);
    jpeg[sof + 6] = char(0x60);
    jpeg[sof + 7] = char(0xEA);
    jpeg[sof + 8] = char(0x60);
    QVERIFY_THROWS_EXCEPTION(CoreError, SplashPicture::decode(jpeg, QStringLiteral("JPG")));
}

void TstSplashPicture::jpegIsDecodedScaledDown_data()
{
    QTest::addColumn<QSize>("claimed");
    QTest::addColumn<QSize>("decoded");
    // The smallest n/8 that keeps 512 x 291, or the picture's own size where that is smaller.
    QTest::newRow("8192 x 8192: 1/8") << QSize(8192, 8192) << QSize(1024, 1024);
    QTest::newRow("6000 x 4000: 1/8") << QSize(6000, 4000) << QSize(750, 500);
    QTest::newRow("exactly twice: 1/2") << QSize(1024, 582) << QSize(512, 291);
    QTest::newRow("rounded up: 4/8") << QSize(1023, 581) << QSize(512, 291);
    QTest::newRow("just above the width: 8/8") << QSize(600, 300) << QSize(600, 300);
    QTest::newRow("height too small to scale: 8/8") << QSize(2000, 200) << QSize(2000, 200);
    QTest::newRow("smaller than the area: 8/8") << QSize(100, 50) << QSize(100, 50);
    QTest::newRow("width decides: 5/8") << QSize(1000, 4000) << QSize(625, 2500);
    QTest::newRow("height decides: 4/8") << QSize(4000, 700) << QSize(2000, 350);
}

void TstSplashPicture::jpegIsDecodedScaledDown()
{
    QFETCH(QSize, claimed);
    QFETCH(QSize, decoded);
    const QByteArray jpeg = PictureSamples::jpegClaiming(claimed.width(), claimed.height());
    QVERIFY(!jpeg.isEmpty());
    const QImage image = SplashPicture::decode(jpeg, QStringLiteral("jpg"), SplashPicture::shownSize());
    QCOMPARE(image.size(), decoded);
    // Without a size to keep, the picture comes whole.
    if (qint64(claimed.width()) * claimed.height() <= 2000 * 2000)
        QCOMPARE(SplashPicture::decode(jpeg, QStringLiteral("jpg")).size(), claimed);
}

void TstSplashPicture::scaledDecodeKeepsTheColours()
{
    const QByteArray jpeg = PictureSamples::encoded(PictureSamples::halves(2048, 1164), "JPG");
    const QImage image = SplashPicture::decode(jpeg, QStringLiteral("JPG"), SplashPicture::shownSize());
    QCOMPARE(image.size(), QSize(512, 291));
    QCOMPARE(image.format(), QImage::Format_RGB32);
    QVERIFY(PictureSamples::near(image.pixel(100, 150), PictureSamples::kLeft));
    QVERIFY(PictureSamples::near(image.pixel(400, 150), PictureSamples::kRight));
    QCOMPARE(qAlpha(image.pixel(100, 150)), 255);
}

void TstSplashPicture::forSplashIsAlwaysTheShownSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tipoImage");
    QTest::newRow("large jpg") << PictureSamples::jpegClaiming(8192, 8192) << "jpg";
    QTest::newRow("small jpg") << PictureSamples::encoded(PictureSamples::halves(20, 10), "JPG") << "JPG";
    QTest::newRow("bmp") << PictureSamples::encoded(PictureSamples::halves(1000, 700), "BMP") << "bmp";
}

void TstSplashPicture::forSplashIsAlwaysTheShownSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tipoImage);
    const QImage image = SplashPicture::forSplash(bytes, tipoImage);
    QCOMPARE(image.size(), QSize(512, 291));
    QVERIFY(SplashPicture::forSplash(bytes, QStringLiteral("gif")).isNull());
}

void TstSplashPicture::refusesWhatTheConsoleCannotShow_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("tipoImage");
    QTest::addColumn<QString>("textHas");

    QByteArray marker("\xFF\xD8\xFF\x67", 4);
    marker.append(QByteArray(22, 'x'));
    QTest::newRow("26 bytes starting FF D8 FF") << marker << "jpg"
                                                << "Unsupported marker type 0x67";
    QTest::newRow("claims 60000 x 60000") << PictureSamples::jpegClaiming(60000, 60000) << "jpg"
                                          << "JPEG image too large: 60000 x 60000";
    // A progressive file keeps its coefficients whole, whatever size it is decoded at.
    QTest::newRow("progressive 8192 x 8192") << PictureSamples::jpegClaiming(8192, 8192, true) << "jpg"
                                             << "Progressive JPEG image too large to buffer";
    QByteArray junk("BM");
    junk.append(QByteArray(60, '\x11'));
    QTest::newRow("BM and junk") << junk << "bmp"
                                 << "Bitmap image is not valid";
}

void TstSplashPicture::refusesWhatTheConsoleCannotShow()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, tipoImage);
    QFETCH(QString, textHas);
    for (const bool splash : { false, true }) {
        try {
            const QImage image = splash ? SplashPicture::forSplash(bytes, tipoImage)
                                        : SplashPicture::decode(bytes, tipoImage, SplashPicture::shownSize());
            QFAIL(qPrintable(QStringLiteral("no error; image %1x%2").arg(image.width()).arg(image.height())));
        } catch (const CoreError& error) {
            QVERIFY2(error.text().contains(textHas), qPrintable(error.text()));
        }
    }
}

void TstSplashPicture::sizeOfReadsOnlyTheHeader()
{
    using Kind = SplashPicture::Kind;
    QCOMPARE(
        SplashPicture::sizeOf(PictureSamples::jpegClaiming(30000, 30000), Kind::Jpeg), QSize(30000, 30000));
    QCOMPARE(SplashPicture::sizeOf(PictureSamples::encoded(PictureSamples::halves(33, 17), "BMP"), Kind::Bmp),
        QSize(33, 17));
    QCOMPARE(SplashPicture::sizeOf(QByteArray(), Kind::Jpeg), QSize());
    QVERIFY_THROWS_EXCEPTION(CoreError, SplashPicture::sizeOf(QByteArray("BM nonsense"), Kind::Bmp));
    QVERIFY_THROWS_EXCEPTION(CoreError, SplashPicture::sizeOf(QByteArray("\xFF\xD8\xFF\x67", 4), Kind::Jpeg));
    // A progressive picture within the buffer limit is read.
    const QByteArray progressive = PictureSamples::jpegClaiming(4096, 4096, true);
    QCOMPARE(SplashPicture::forSplash(progressive, QStringLiteral("jpg")).size(), QSize(512, 291));
}

void TstSplashPicture::kindOfBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("tipoImage");
    QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0", 4) << int(SplashPicture::Kind::Jpeg) << "jpg";
    QTest::newRow("bmp") << QByteArray("BM") << int(SplashPicture::Kind::Bmp) << "bmp";
    QTest::newRow("two bytes of a jpeg") << QByteArray("\xFF\xD8", 2) << int(SplashPicture::Kind::None) << "";
    QTest::newRow("png") << QByteArray("\x89PNG") << int(SplashPicture::Kind::None) << "";
    QTest::newRow("empty") << QByteArray() << int(SplashPicture::Kind::None) << "";
}

void TstSplashPicture::kindOfBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, kind);
    QFETCH(QString, tipoImage);
    QCOMPARE(int(SplashPicture::kindOfBytes(bytes)), kind);
    QCOMPARE(SplashPicture::tipoImageOf(SplashPicture::kindOfBytes(bytes)), tipoImage);
}

QTEST_MAIN(TstSplashPicture)
#include "tst_splashpicture.moc"
