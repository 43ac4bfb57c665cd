#include <QApplication>
#include <QWidget>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("TolvaneV0.3"));
    QWidget w;
    w.setWindowTitle(QStringLiteral("TolvaneV0.3"));
    w.show();
    return app.exec();
}
