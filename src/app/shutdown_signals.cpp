#include "shutdown_signals.h"

#include <algorithm>

#include <QEventLoop>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWindow>

#if QT_CONFIG(sessionmanager)
#include <QSessionManager>
#endif

#ifdef Q_OS_WIN
#include <QSemaphore>
#include <atomic>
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

// Long enough for a note to reach the disk, short of the few seconds Windows and
// session managers give before they end the process themselves.
constexpr int kCloseWaitMs = 4000;

ShutdownSignals *g_instance = nullptr;

bool anyWindowShown()
{
    const auto windows = QGuiApplication::topLevelWindows();
    return std::any_of(windows.cbegin(), windows.cend(), [](const QWindow *w) { return w->isVisible(); });
}

#ifdef Q_OS_WIN

std::atomic<bool> g_closing{false};
QSemaphore g_closed;

// Runs on a thread of its own; the process ends when it returns TRUE for a console
// close, logoff or shutdown, so it waits for the UI thread to close the windows.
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
    if (g_closing.exchange(true))
        return FALSE; // asked again: the default handler ends the process
    g_closed.acquire(g_closed.available());
    QMetaObject::invokeMethod(qApp, &ShutdownSignals::closeWindows, Qt::QueuedConnection);
    g_closed.tryAcquire(1, kCloseWaitMs);
    return TRUE;
}

#else

int g_fds[2] = {-1, -1};
volatile sig_atomic_t g_closing = 0;
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGTERM, SIGINT};

void onSignal(int signo)
{
    if (g_closing) {
        // Asked again while the windows are still closing: end now, as the signal would have.
        signal(signo, SIG_DFL);
        raise(signo);
        return;
    }
    g_closing = 1;
    const int savedErrno = errno;
    const char byte = char(signo);
    [[maybe_unused]] const auto written = ::write(g_fds[0], &byte, 1);
    errno = savedErrno;
}

#endif

} // namespace

ShutdownSignals::ShutdownSignals(QObject *parent) : QObject(parent)
{
    Q_ASSERT(!g_instance);
    g_instance = this;
#ifdef Q_OS_WIN
    g_closing = false;
    // Released once the windows have closed, for the console handler waiting on it.
    connect(qGuiApp, &QGuiApplication::lastWindowClosed, this, [] { g_closed.release(); });
    connect(qGuiApp, &QCoreApplication::aboutToQuit, this, [] { g_closed.release(); });
    SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
    g_closing = 0;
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
    // The session is ending: nothing runs after this returns, so wait for the close.
    connect(qGuiApp, &QGuiApplication::commitDataRequest, this,
            [](QSessionManager &) { closeWindowsAndWait(kCloseWaitMs); }, Qt::DirectConnection);
#endif
}

ShutdownSignals::~ShutdownSignals()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_closed.release();
#else
    if (g_fds[0] >= 0) {
        for (int i = 0; i < 2; ++i)
            sigaction(kSignals[i], &g_previous[i], nullptr);
        ::close(g_fds[0]);
        ::close(g_fds[1]);
        g_fds[0] = g_fds[1] = -1;
    }
#endif
    g_instance = nullptr;
}

void ShutdownSignals::closeWindows()
{
    QList<QPointer<QWindow>> shown;
    for (QWindow *window : QGuiApplication::topLevelWindows()) {
        if (window->isVisible())
            shown.append(window);
    }
    if (shown.isEmpty()) {
        QCoreApplication::quit();
        return;
    }
    // Closing one window may delete another.
    for (const QPointer<QWindow> &window : shown) {
        if (window)
            window->close();
    }
}

void ShutdownSignals::closeWindowsAndWait(int timeoutMs)
{
    closeWindows();
    if (!anyWindowShown())
        return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    connect(qGuiApp, &QGuiApplication::lastWindowClosed, &loop, &QEventLoop::quit);
    loop.exec();
}

void ShutdownSignals::readSignal()
{
#ifndef Q_OS_WIN
    char byte = 0;
    [[maybe_unused]] const auto read = ::read(g_fds[1], &byte, 1);
    closeWindows();
#endif
}
