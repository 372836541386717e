// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The splash's progress bar: 20 segments shading from lime to pale green, a border and the percentage as
// text.

#include <QColor>
#include <QWidget>

class SplashProgressBar : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSegments = 20;
    static constexpr int kMinimum = 0;
    static constexpr int kMaximum = 100;

    explicit SplashProgressBar(QWidget* parent = nullptr);

    int position() const { return m_position; }
    // Clamps to 0..100 and repaints at once: start-up moves the bar before any message loop runs.
    void setPosition(int position);

    // The colour of a segment; it depends on the segment only, never on the level reached.
    static QColor segmentColor(int segment);
    // The text drawn over the bar, "NN%".
    QString text() const;

signals:
    void positionChanged(int position);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_position = kMinimum;
};
