#include "shutdown_signals.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"

#include <algorithm>
#include <cstdio>
#include <atomic>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QWindow>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

// How long the end waits for a write already in flight before it writes the recovery
// file: well inside the few seconds Windows and session managers give before they end
// the process themselves. A failed write is not waited on at all.
constexpr std::chrono::milliseconds kWriteWait{3000};

enum State : int {
    Idle,      // running
    Ending,    // the windows are closing and the store writes what it holds
    Kept,      // everything is kept; the event loop is ending
};
// Read and set from signal handlers and the console's thread: lock-free, so safe there.
std::atomic<int> g_state{Idle};
static_assert(std::atomic<int>::is_always_lock_free);

ShutdownSignals *g_instance = nullptr;

#ifdef Q_OS_WIN

// Set once an end has run (kept or not), for console events waiting on it.
HANDLE g_finished = nullptr;
// Within the five seconds Windows gives a console close, logoff or shutdown.
constexpr DWORD kConsoleWaitMs = 4500;

// Runs on a thread of its own. For a console close, logoff or shutdown the process
// ends as soon as this returns, so it returns only once the UI thread has kept the
// words (or the time Windows gives is nearly up); a second event waits the same way.
BOOL WINAPI onConsoleEvent(DWORD type)
{
    switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    int expected = Idle;
    if (g_state.compare_exchange_strong(expected, Ending)) {
        ResetEvent(g_finished);
        QMetaObject::invokeMethod(qApp, [] {
            if (g_instance)
                g_instance->shutDown();
            SetEvent(g_finished);
        }, Qt::QueuedConnection);
    }
    WaitForSingleObject(g_finished, kConsoleWaitMs);
    return TRUE;
}

#else

int g_fds[2] = {-1, -1};
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

void onSignal(int)
{
    switch (g_state.load()) {
    case Kept:
        // Everything is on disk already: end now, as asked.
        _exit(0);
    case Ending:
        // Asked again while the words are being written: they are written first.
        return;
    default:
        break;
    }
    g_state = Ending;
    const int savedErrno = errno;
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_fds[0], &byte, 1);
    errno = savedErrno;
}

#endif

} // namespace

ShutdownSignals::ShutdownSignals(PreferencesStore &store, QObject *parent) : QObject(parent), m_store(store)
{
    Q_ASSERT(!g_instance);
    g_instance = this;
    g_state = Idle;
    m_quitOnLastWindowClosed = QGuiApplication::quitOnLastWindowClosed();
#ifdef Q_OS_WIN
    g_finished = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    // The handler may only write a byte; the notifier turns it into work on the UI thread.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_fds) == 0) {
        auto *notifier = new QSocketNotifier(g_fds[1], QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, &ShutdownSignals::readSignal);
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int i = 0; i < 2; ++i)
            sigaction(kSignals[i], &action, &g_previous[i]);
    } else {
        qWarning("ShutdownSignals: no socket pair, signals end the process as before");
    }
#endif
#if QT_CONFIG(sessionmanager)
    // The session is ending (on Windows WM_QUERYENDSESSION; WM_ENDSESSION then ends the
    // process): nothing may be left to write when this returns. Words kept nowhere
    // hold the session's end back, as the app stays open with them.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager &manager) {
        shutDown();
        if (!kept())
            manager.cancel();
    }, Qt::DirectConnection);
#endif
}

ShutdownSignals::~ShutdownSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    // A console event still waiting returns now.
    SetEvent(g_finished);
#else
    if (g_fds[0] >= 0) {
        for (int i = 0; i < 2; ++i)
            sigaction(kSignals[i], &g_previous[i], nullptr);
        ::close(g_fds[0]);
        ::close(g_fds[1]);
        g_fds[0] = g_fds[1] = -1;
    }
#endif
    QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    g_instance = nullptr;
}

bool ShutdownSignals::keepUnsaved(PreferencesStore &store, std::chrono::milliseconds limit)
{
    // Kept when in the preferences file or, failing that, in a recovery file.
    return store.finalFlush(limit) || store.unsavedChangesKept();
}

bool ShutdownSignals::kept()
{
    return g_state == Kept;
}

void ShutdownSignals::shutDown()
{
    if (m_running || g_state == Kept)
        return;
    m_running = true;
    g_state = Ending;
#ifdef Q_OS_WIN
    // Console events from now on wait for this end, whatever asked for it.
    ResetEvent(g_finished);
    const auto finished = qScopeGuard([] { SetEvent(g_finished); });
#endif
    Q_EMIT ending();
    // A window that closes must not end the event loop before the words are written.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    QList<QPointer<QWindow>> shown;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            shown.append(window);
    }
    // Closing one window may delete another. The close guard has the open editor hand
    // its words to the store here; a save that fails then keeps the window open, and
    // is not waited on.
    for (const QPointer<QWindow> &window : std::as_const(shown)) {
        if (window)
            window->close();
    }
    const bool kept = keepUnsaved(m_store, kWriteWait);
    m_running = false;
    if (kept) {
        g_state = Kept;
        // Not quit(): that closes the windows again, and a held one would call it off.
        // Outside an event loop (a test calling this) exit() would end every later one.
        if (QThread::currentThread()->loopLevel() > 0)
            QCoreApplication::exit(0);
        return;
    }
    // Nowhere to write: ending now would lose the words, so the app stays open with
    // them; the next request tries again.
    debugLog(QStringLiteral("Asked to end, but the changes could not be written to %1 nor kept in a recovery file; "
                            "the app stays open")
                 .arg(QDir::toNativeSeparators(m_store.filePath())));
    QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
    for (const QPointer<QWindow> &window : std::as_const(shown)) {
        if (window && !window->isVisible())
            window->show();
    }
    g_state = Idle;
}

void ShutdownSignals::readSignal()
{
#ifndef Q_OS_WIN
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(g_fds[1], &byte, 1);
    shutDown();
#endif
}

int ShutdownSignals::endProcess(int status)
{
#ifdef Q_OS_WIN
    std::fflush(nullptr);
    TerminateProcess(GetCurrentProcess(), UINT(status));
#endif
    return status;
}
