// Key-to-repaint time while typing in the middle of a long note: the real editor screen
// against a plain rich-text TextArea holding the same text, in real windows (run it on a
// display: Xvfb with Mesa works). Each key press is sent to the window and timed until the
// frame that shows it has been swapped.
//   bench_editor_typing [-keys N] [-kb SIZE]     (defaults: 80 keys, a 200 KB stored body)
// PLAIN_QML in the environment replaces the plain side's QML (an item with an `area` property).
#include "collection_generator.h"
#include "controllers/settings_controller.h"
#include "document/note_document.h"
#include "platform/preferences_store.h"
#include "services/settings_service.h"
#include "state/vello_notes_app.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickTextDocument>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QtQml/QQmlExtensionPlugin>

#include <algorithm>
#include <cstdio>

Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// Bodies of generated notes, one after another, until the stored body reaches `bytes`.
QString longBody(qsizetype bytes)
{
    BenchCollection::Options options;
    options.noteCount = 4000;
    options.nowMicros = 1'700'000'000'000'000;
    const BenchCollection::Collection c = BenchCollection::generate(options);
    QString joined;
    for (const Note &n : c.notes) {
        if (!n.body.startsWith(QLatin1Char('[')))
            continue;
        if (!joined.isEmpty())
            joined += QLatin1Char(',');
        joined += QStringView(n.body).mid(1, n.body.size() - 2);
        if (joined.toUtf8().size() >= bytes)
            break;
    }
    return QLatin1Char('[') + joined + QLatin1Char(']');
}

struct Timing
{
    QList<double> ms;
    double median() const { return ms[ms.size() / 2]; }
    double p90() const { return ms[ms.size() * 9 / 10]; }
    double share(double over) const
    {
        return 100.0 * std::count_if(ms.begin(), ms.end(), [&](double v) { return v > over; }) / ms.size();
    }
};

// Types `keys` letters into the focused text area, each timed to its swapped frame.
Timing typeInto(QQuickWindow *window, QQuickItem *area, int keys)
{
    area->forceActiveFocus();
    QTextDocument *doc = area->property("textDocument").value<QQuickTextDocument *>()->textDocument();
    // The middle of the text, where words are added to a long note.
    area->setProperty("cursorPosition", doc->characterCount() / 2);
    QTest::qWait(500);
    Timing t;
    for (int i = 0; i < keys; ++i) {
        bool swapped = false;
        const auto c = QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { swapped = true; },
                                        Qt::DirectConnection);
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(window, char('a' + i % 26));
        while (!swapped && clock.elapsed() < 5000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        t.ms << clock.nsecsElapsed() / 1e6;
        QObject::disconnect(c);
        QTest::qWait(30); // a typist's pace, well under one key per frame
    }
    std::sort(t.ms.begin(), t.ms.end());
    return t;
}

void report(const char *what, const Timing &t)
{
    std::printf("%-34s median %7.1f ms   p90 %7.1f ms   keys > 50 ms: %5.1f %%\n", what, t.median(), t.p90(),
                t.share(50));
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering); // as the app draws text
    int keys = 80;
    qsizetype kb = 200;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("-keys"))
            keys = args[i + 1].toInt();
        if (args[i] == QLatin1String("-kb"))
            kb = args[i + 1].toInt();
    }

    const QString body = longBody(kb * 1000);
    QTextDocument probe;
    NoteDocument::load(&probe, body);
    std::printf("note: %lld KB stored, %d characters, %d lines\n", qlonglong(body.toUtf8().size() / 1000),
                probe.characterCount(), probe.blockCount());

    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    SettingsController settings{SettingsService(store)};
    VelloNotesApp root(&settings, StartupFlags{}, QString(), &store, Clock::system());
    Note note;
    note.id = QStringLiteral("long");
    note.title = QStringLiteral("A long note");
    note.body = body;
    note.lastEdited = DateTime::fromInstant(1'700'000'000'000'000, false);

    QQmlEngine engine;
    auto show = [&](QQuickItem *content) {
        auto *window = new QQuickWindow;
        window->resize(1100, 760);
        content->setParentItem(window->contentItem());
        content->setSize(window->size());
        window->show();
        if (!QTest::qWaitForWindowExposed(window))
            std::fprintf(stderr, "window not exposed\n");
        QTest::qWait(1000); // first frames, splash of work done once
        return window;
    };

    // The real editor screen.
    QQmlComponent editorComponent(&engine, QUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/screens/NoteEditorScreen.qml")));
    QObject *editorObject = editorComponent.createWithInitialProperties(
        {{QStringLiteral("app"), QVariant::fromValue(&root)},
         {QStringLiteral("settings"), QVariant::fromValue(&settings)},
         {QStringLiteral("note"), QVariant::fromValue(note)}});
    if (!editorObject) {
        std::fprintf(stderr, "%s\n", qPrintable(editorComponent.errorString()));
        return 1;
    }
    auto *editor = qobject_cast<QQuickItem *>(editorObject);
    QQuickWindow *editorWindow = show(editor);
    const Timing real = typeInto(editorWindow, editor->findChild<QQuickItem *>(QStringLiteral("bodyArea")), keys);
    delete editorWindow;

    // The floor: a plain rich-text TextArea in a ScrollView with the same text.
    QQmlComponent plainComponent(&engine);
    const QByteArray plainQml = qEnvironmentVariableIsSet("PLAIN_QML")
        ? qgetenv("PLAIN_QML")
        : QByteArray("ScrollView { property alias area: area\n"
                     "  TextArea { id: area; textFormat: TextEdit.RichText; wrapMode: TextEdit.Wrap;"
                     " font.pixelSize: 16; leftPadding: 16; rightPadding: 16 } }");
    plainComponent.setData("import QtQuick\nimport QtQuick.Controls\n" + plainQml, QUrl());
    auto *plain = qobject_cast<QQuickItem *>(plainComponent.create());
    auto *plainArea = plain->property("area").value<QQuickItem *>();
    plainArea->property("textDocument").value<QQuickTextDocument *>()->textDocument()->setHtml(probe.toHtml());
    QQuickWindow *plainWindow = show(plain);
    const Timing floor = typeInto(plainWindow, plainArea, keys);
    delete plainWindow;

    report("editor screen", real);
    report("plain rich-text TextArea", floor);
    std::printf("editor / plain (median): %.2f\n", real.median() / floor.median());
    return 0;
}
