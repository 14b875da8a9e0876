// The least a Qt Quick Controls app has to do to show a list: a Material window with a
// tool bar and one screen of rows, no data file. scripts/bench-startup.sh starts it next
// to the real app, so its figures read as the floor the app cannot go below.

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QUrl>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    QObject::connect(&engine, &QQmlApplicationEngine::objectCreationFailed, &app,
                     [] { QCoreApplication::exit(1); }, Qt::QueuedConnection);
    engine.load(QUrl(QStringLiteral("qrc:/Floor/FloorWindow.qml")));
    return QGuiApplication::exec();
}
