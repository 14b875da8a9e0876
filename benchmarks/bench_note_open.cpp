// Opening and leaving long notes in the real editor screen, pushed on a StackView as the
// app pushes it (run it on a display: Xvfb with Mesa works).
//   bench_note_open [-mb 1,5,50] [-rounds 40] [-rounds-mb 1]
// For each size: the longest gap between the ticks of a 1 ms timer on the UI thread from the
// push until the note is shown (loaded and a frame drawn), and the time to that point. Then
// the resident memory after each of `rounds` open/close rounds of a `rounds-mb` note.
#include "collection_generator.h"
#include "controllers/settings_controller.h"
#include "platform/preferences_store.h"
#include "services/settings_service.h"
#include "state/vello_notes_app.h"

#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QPointer>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>

#include <cstdio>
#include <malloc.h>

// Links in the static QML plugin whose resources hold the editor screen that main loads by its qrc
// address.
Q_IMPORT_QML_PLUGIN(NuvraPlugin)

namespace {

// Generated notes' operations, one after another (repeated when needed), until the stored
// body reaches `bytes`.
QString longBody(qsizetype bytes)
{
    BenchCollection::Options options;
    options.noteCount = 4000;
    // A fixed time keeps the generated notes from depending on the day of the run.
    options.nowMicros = 1'700'000'000'000'000;
    const BenchCollection::Collection c = BenchCollection::generate(options);
    QStringList pieces;
    qsizetype size = 0;
    // Goes through the whole collection again while the body is too short, so at least one note
    // must have a body that starts with '[', or the loop would not end. Zero bytes gives "[]".
    while (size < bytes) {
        for (const Note &n : c.notes) {
            if (!n.body.startsWith(QLatin1Char('[')))
                continue;
            // Takes off the outer brackets so that the lists can be joined into one: "[a,b]" and
            // "[c]" become "[a,b,c]".
            pieces << n.body.mid(1, n.body.size() - 2);
            // Counts UTF-16 units, plus one for the comma. Text outside ASCII takes more bytes
            // than units, so the UTF-8 size printed for a note can be above the size asked for.
            size += pieces.last().size() + 1;
            if (size >= bytes)
                break;
        }
    }
    return QLatin1Char('[') + pieces.join(QLatin1Char(',')) + QLatin1Char(']');
}

// The second field of statm is the number of resident pages, taken here as 4096 bytes each: 25,000
// pages give 102.4 MB. The result is 0 when the file cannot be opened.
double rssMb()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.value(1).toDouble() * 4096 / 1e6;
}

// pushScreen and popScreen are called by name from open and close below, so the names must match.
// popScreen lets a page that has a state leave through it, and pops any other page directly. The
// empty first item gives the editor something to return to, as a StackView does not pop its last
// item.
const char *kStackQml = "import QtQuick\nimport QtQuick.Controls\n"
                        "StackView { id: stack\n"
                        "  function showSnackBar(text, actionText, onAction) {}\n"
                        "  function pushScreen(url, properties) { return push(url, properties) }\n"
                        "  function popScreen() { if (currentItem.state) currentItem.state.leave(); else pop() }\n"
                        "  initialItem: Item {} }";

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    // The style has to be chosen before any QML that imports the controls is loaded.
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering); // as the app draws text
    QList<double> sizes{1, 5, 50};
    int rounds = 40;
    double roundsMb = 1;
    const QStringList args = app.arguments();
    // Stops one short of the end so that args[i + 1] exists; an option given last without its
    // value is ignored.
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("-mb")) {
            // The given sizes replace the defaults: "2,8" opens two notes, not five.
            sizes.clear();
            for (const QString &s : args[i + 1].split(QLatin1Char(',')))
                sizes << s.toDouble();
        }
        if (args[i] == QLatin1String("-rounds"))
            rounds = args[i + 1].toInt();
        if (args[i] == QLatin1String("-rounds-mb"))
            roundsMb = args[i + 1].toDouble();
    }

    QTemporaryDir dir;
    PreferencesStore store(dir.filePath(QStringLiteral("preferences.json")));
    SettingsController settings{SettingsService(store)};
    VelloNotesApp root(&settings, StartupFlags{}, QString(), &store, Clock::system());

    // Declared after root and settings, which the pages receive as properties, so the engine is
    // destroyed before them.
    QQmlEngine engine;
    QQmlComponent stackComponent(&engine);
    stackComponent.setData(kStackQml, QUrl());
    auto *stack = qobject_cast<QQuickItem *>(stackComponent.create());
    if (!stack) {
        std::fprintf(stderr, "%s\n", qPrintable(stackComponent.errorString()));
        return 1;
    }
    QQuickWindow window;
    window.resize(1100, 760);
    stack->setParentItem(window.contentItem());
    stack->setSize(window.size());
    window.show();
    if (!QTest::qWaitForWindowExposed(&window))
        std::fprintf(stderr, "window not exposed\n");
    // Lets the window's first frames pass so that they do not count towards the first note.
    QTest::qWait(500);

    const QUrl screenUrl(QStringLiteral("qrc:/qt-project.org/imports/Nuvra/qml/screens/NoteEditorScreen.qml"));
    auto noteOf = [](const QString &body) {
        Note note;
        note.id = QStringLiteral("long");
        note.title = QStringLiteral("A long note");
        note.body = body;
        note.lastEdited = DateTime::fromInstant(1'700'000'000'000'000, false);
        return QVariant::fromValue(note);
    };

    // Pushes the editor; returns it once its note is shown and a frame has been drawn.
    auto open = [&](const QVariant &note, double *longestGapMs, double *shownMs) -> QQuickItem * {
        QElapsedTimer clock;
        clock.start();
        // Starting at zero makes the wait from the start of the clock to the first tick count as a
        // gap too.
        qint64 lastTick = 0;
        qint64 longest = 0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            // Prints only a gap longer than those before it. Ticks at 1, 3 and 40 ms give gaps of
            // 1, 2 and 37 ms, and all three are printed.
            if (now - lastTick > longest && qEnvironmentVariableIsSet("GAP_AT"))
                std::fprintf(stderr, "gap %.1f ms ending at %.1f ms\n", (now - lastTick) / 1e6, now / 1e6);
            longest = std::max(longest, now - lastTick);
            lastTick = now;
        });
        ticker.start();
        QVariant page;
        // Pushed from the event loop, as a click would push it, so the timer sees the stall.
        const QVariantMap properties{{QStringLiteral("app"), QVariant::fromValue(&root)},
                                     {QStringLiteral("settings"), QVariant::fromValue(&settings)},
                                     {QStringLiteral("note"), note}};
        QTimer::singleShot(0, stack, [&] {
            QMetaObject::invokeMethod(stack, "pushScreen", Q_RETURN_ARG(QVariant, page),
                                      Q_ARG(QVariant, QVariant(screenUrl)), Q_ARG(QVariant, QVariant(properties)));
        });
        QQuickItem *screen = nullptr;
        // Events are handled in short turns, with the page looked at after each. It is empty until
        // the push has run, so screen is null at first. After 15 minutes the wait is given up.
        while (clock.elapsed() < 900'000) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
            screen = qvariant_cast<QQuickItem *>(page);
            QObject *state = screen ? screen->property("state").value<QObject *>() : nullptr;
            if (state && !state->property("loading").toBool()) {
                if (qEnvironmentVariableIsSet("GAP_AT"))
                    std::fprintf(stderr, "loaded at %.1f ms\n", clock.nsecsElapsed() / 1e6);
                break;
            }
        }
        bool swapped = false;
        // Connected only once the note has loaded, so frames swapped during loading do not end the
        // wait.
        const auto c = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&] { swapped = true; });
        // Asks for a frame even if nothing on screen has changed; without it the loop below could
        // wait for a swap that never comes.
        window.update();
        while (!swapped && clock.elapsed() < 900'000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The lambda writes to a local variable, so it must be gone before this function returns.
        QObject::disconnect(c);
        *shownMs = clock.nsecsElapsed() / 1e6;
        *longestGapMs = longest / 1e6;
        return screen;
    };
    auto close = [&] {
        QMetaObject::invokeMethod(stack, "popScreen");
        // Objects given to deleteLater() die only when their event is delivered. It is sent here
        // for those queued by the pop, and again after the wait for those queued meanwhile, so
        // that the memory figures and the check for surviving objects come after the deletions.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QTest::qWait(1000);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };

    for (const double mb : sizes) {
        const QString body = longBody(qsizetype(mb * 1e6));
        double gap = 0;
        double shown = 0;
        open(noteOf(body), &gap, &shown);
        // SHOT=prefix saves what the window shows, one picture per size.
        if (qEnvironmentVariableIsSet("SHOT"))
            window.grabWindow().save(qEnvironmentVariable("SHOT") + QString::number(mb) + QStringLiteral(".png"));
        // The memory is read while the note is still open, so it includes the editor and its
        // document.
        std::printf("open %5.1f MB note: longest UI-thread stall %8.1f ms, shown after %8.1f ms, RSS %7.0f MB\n",
                    body.toUtf8().size() / 1e6, gap, shown, rssMb());
        // Flushed after each size, so the figures so far are out before a larger note is tried.
        std::fflush(stdout);
        close();
    }

    if (rounds > 0) {
        // Built once and used in each round, before the first memory figure is taken, so its text
        // is part of the starting point and not of the growth.
        const QVariant note = noteOf(longBody(qsizetype(roundsMb * 1e6)));
        std::printf("RSS before %d rounds of a %.1f MB note: %.0f MB\n", rounds, roundsMb, rssMb());
        for (int i = 1; i <= rounds; ++i) {
            double gap = 0;
            double shown = 0;
            QQuickItem *screen = open(note, &gap, &shown);
            // Both pointers are taken before closing and turn null when their object is destroyed,
            // so one still set after close() means that object lives on.
            QPointer<QObject> state = screen ? screen->property("state").value<QObject *>() : nullptr;
            QPointer<QObject> page = screen;
            close();
            if (state || page)
                std::printf("round %d: the editor was not destroyed (screen %s, state %s)\n", i,
                            page ? "alive" : "gone", state ? "alive" : "gone");
            // With 40 rounds this prints after rounds 1, 10, 20, 30 and 40.
            if (i == 1 || i % 10 == 0 || qEnvironmentVariableIsSet("EVERY_ROUND")) {
                std::printf("after round %2d: RSS %7.0f MB", i, rssMb());
                // Hands free heap memory back to the system first, so the second figure tells
                // memory still in use from memory the allocator merely kept.
                if (qEnvironmentVariableIsSet("TRIM")) { malloc_trim(0); std::printf(" trimmed %7.0f MB", rssMb()); }
                std::printf("\n");
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
