// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Pictures for the splash picture's tests and benchmark: real JPEG and BMP files made here, and small JPEG
// files whose header claims a size far beyond their data.

#include <QByteArray>
#include <QImage>

class PictureSamples
{
public:
    static constexpr QRgb kLeft = 0xffdc1e1e; // red
    static constexpr QRgb kRight = 0xff1e1edc; // blue

    // Left half kLeft, right half kRight: a reader that swaps channels or mirrors is caught.
    static QImage halves(int width, int height);
    // The image as a file of that format ("JPG", "BMP", ...), quality 95; progressive for a JPEG
    // on request. Empty when Qt cannot write it.
    static QByteArray encoded(const QImage& image, const char* format, bool progressive = false);
    // A real 16 x 16 JPEG whose frame header then claims width x height: a reader sees a
    // picture of that size whose data ends early (a few hundred bytes in all).
    static QByteArray jpegClaiming(int width, int height, bool progressive = false);
    // Whether two colours are within tolerance in every channel.
    static bool near(QRgb a, QRgb b, int tolerance = 40);
};
