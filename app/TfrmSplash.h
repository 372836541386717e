// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The splash window: picture, banner and progress bar while start-up runs; it holds the database connection
// for the whole run.

#include <QString>
#include <QWidget>

class QLabel;
class QTimer;
class SplashProgressBar;

class TfrmSplash : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kSplashPeriodMs = 5000;
    static constexpr int kClientWidth = 513;
    static constexpr int kClientHeight = 291;

    // databaseFolder empty: Banco/ beside the executable. The splash period starts counting now.
    explicit TfrmSplash(const QString& databaseFolder = QString(), int splashPeriodMs = kSplashPeriodMs,
        QWidget* parent = nullptr);
    // Closes the database connection the show step opened.
    ~TfrmSplash() override;

    // Show step: opens the database, then loads the picture of the config row. Each error is
    // reported through the top-level handler; the splash is shown all the same.
    void FormShow();
    // Showing runs the show step once the window is on screen, so a box it raises opens over
    // a splash that is already there.
    void setVisible(bool visible) override;
    // Splash end: enables the main window, closes (hides) the splash, stops the timer.
    void TimeSplashTimer();

    // The window the splash end enables.
    void setMainWindow(QWidget* window) { m_mainWindow = window; }
    // Start-up has shown and disabled the main window: an expiry that came earlier, in a
    // nested loop, now takes effect from the message loop.
    void startUpFinished();

    bool periodExpired() const { return m_periodExpired; }
    QString databaseFolder() const;

    QLabel* imgInicial() const { return m_imgInicial; }
    QLabel* Banner() const { return m_banner; }
    SplashProgressBar* progressBar() const { return m_progressBar; }
    QTimer* TimeSplash() const { return m_timeSplash; }

signals:
    // The splash period is over and the main window accepts input.
    void splashEnded();

private:
    void onTimeSplash();
    void loadPicture();
    void centreOnDesktop();

    QString m_databaseFolder;
    QWidget* m_mainWindow = nullptr;
    bool m_periodExpired = false;
    bool m_startUpFinished = false;
    bool m_ended = false;
    bool m_ownsConnection = false;
    QLabel* m_imgInicial = nullptr;
    QLabel* m_banner = nullptr;
    SplashProgressBar* m_progressBar = nullptr;
    QTimer* m_timeSplash = nullptr;
};
