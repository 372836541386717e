// The splash picture reader: which types name a reader, and what comes of good and bad bytes.

#include "app/SplashPicture.h"
#include "core/CoreError.h"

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

QTEST_MAIN(TstSplashPicture)
#include "tst_splashpicture.moc"
