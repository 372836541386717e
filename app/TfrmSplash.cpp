// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TfrmSplash.h"

#include "app/SplashProgressBar.h"
#include "data/Database.h"
#include "data/StationStore.h"
#include "picture/SplashPicture.h"
#include "ui/KelvarinApplication.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

TfrmSplash::TfrmSplash(const QString& databaseFolder, int splashPeriodMs, QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint)
    , m_databaseFolder(databaseFolder)
{
    setObjectName(QStringLiteral("frmSplash"));
    setWindowTitle(QStringLiteral("Kelvarin"));
    // The console alone decides when the program ends; a hidden splash keeps nothing alive.
    setAttribute(Qt::WA_QuitOnClose, false);
    setFixedSize(kClientWidth, kClientHeight);

    m_imgInicial = new QLabel(this);
    m_imgInicial->setObjectName(QStringLiteral("imgInicial"));
    m_imgInicial->setGeometry(QRect(QPoint(0, 0), SplashPicture::shownSize()));
    m_imgInicial->setScaledContents(true); // stretched: the aspect ratio is not kept

    m_banner = new QLabel(this);
    m_banner->setObjectName(QStringLiteral("Banner"));
    m_banner->setGeometry(3, -5, 507, 108);
    // Rendered at the size it is shown, so the drawing stays sharp; its transparent parts let the picture
    // through.
    QImageReader bannerReader(QStringLiteral(":/images/banner.svg"));
    bannerReader.setScaledSize(m_banner->size());
    m_banner->setPixmap(QPixmap::fromImage(bannerReader.read()));

    m_progressBar = new SplashProgressBar(this);
    m_progressBar->setObjectName(QStringLiteral("progressBar"));
    m_progressBar->setGeometry(5, 261, 504, 21);

    m_timeSplash = new QTimer(this);
    m_timeSplash->setObjectName(QStringLiteral("TimeSplash"));
    m_timeSplash->setSingleShot(true);
    m_timeSplash->setInterval(splashPeriodMs);
    connect(m_timeSplash, &QTimer::timeout, this, &TfrmSplash::onTimeSplash);
    m_timeSplash->start();

    centreOnDesktop();
}

TfrmSplash::~TfrmSplash()
{
    if (m_ownsConnection)
        Database::close();
}

QString TfrmSplash::databaseFolder() const
{
    return m_databaseFolder.isEmpty() ? Database::defaultFolder() : m_databaseFolder;
}

void TfrmSplash::centreOnDesktop()
{
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size());
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
}

void TfrmSplash::setVisible(bool visible)
{
    // Only the program's own show() runs the show step: a window system's re-show (after
    // un-minimising and the like) does not come through here.
    const bool showing = visible && !isVisible();
    QWidget::setVisible(visible);
    if (showing && isVisible())
        FormShow();
}

void TfrmSplash::FormShow()
{
    KelvarinApplication::guarded([this] {
        Database::open(databaseFolder());
        m_ownsConnection = true;
        loadPicture();
    });
}

void TfrmSplash::loadPicture()
{
    // The picture's columns only: the splash has no use for the rest of the row.
    const ConfigRow config = StationStore().readSplashPicture();
    m_imgInicial->clear();
    if (!config.present)
        return;
    const QImage picture = SplashPicture::forSplash(config.fotoIni, config.tipoImage);
    if (!picture.isNull())
        m_imgInicial->setPixmap(QPixmap::fromImage(picture));
}

void TfrmSplash::onTimeSplash()
{
    m_periodExpired = true;
    // An expiry inside a nested loop of start-up (the processEvents step, an error box)
    // waits until the console has been shown and disabled.
    if (m_startUpFinished)
        TimeSplashTimer();
}

void TfrmSplash::startUpFinished()
{
    m_startUpFinished = true;
    if (m_periodExpired)
        QMetaObject::invokeMethod(this, &TfrmSplash::TimeSplashTimer, Qt::QueuedConnection);
}

void TfrmSplash::TimeSplashTimer()
{
    if (m_ended)
        return;
    m_ended = true;
    if (m_mainWindow)
        m_mainWindow->setEnabled(true);
    close(); // only hides: the splash and its database connection live until the process ends
    // The splash is never shown again: its picture need not stay in memory for the run.
    m_imgInicial->clear();
#ifdef __GLIBC__
    // Reading the picture freed large blocks that glibc keeps in its heap for reuse once its
    // mmap threshold has grown; give them back to the system.
    malloc_trim(0);
#endif
    m_timeSplash->stop();
    emit splashEnded();
}
