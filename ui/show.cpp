#include "ui/show.h"

#include "ui/look.h"

#include <QGuiApplication>
#include <QScreen>

TShowForm::TShowForm()
    : QWidget(nullptr, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("ShowForm"));
    setWindowTitle(QString::fromUtf8(kAppTitle));
    setAccessibleName(QString::fromUtf8(kAppTitle));
    setAttribute(Qt::WA_DeleteOnClose);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);
    Image1 = new PictureBox(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    const QImage title(QStringLiteral(":/pictures/splash.jpg"));
    Image1->setPicture(title);
    Image1->setGeometry(0, 0, 400, 300);
    setFixedSize(400, 300);
    CentreOnScreen(this);
    // Enabled by the start-up once the splash is on the screen.
    Timer1 = new toolkit::Timer(this, 1000);
    Timer1->OnTimer = [this] { Timer1Timer(); };
}

void TShowForm::Timer1Timer() {
    Timer1->stop();
    close(); // released once the event has finished
}
