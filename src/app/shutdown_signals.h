#pragma once

#include <QObject>

#include <chrono>

class PreferencesStore;

// Turns a request from outside to end the process (SIGTERM and SIGINT; on Windows the
// console's close, logoff and shutdown events; the session's end) into an end that
// loses nothing. The top-level windows are closed the normal way, so the open editor
// hands its last words to the store; then, without waiting on a save that keeps
// failing, the store writes what it holds, to the preferences file or else to a
// recovery file beside it, and only then does the event loop end (status 0). A further
// request while that runs waits for it; one after it ends the process at once. When
// nothing could be written anywhere the app stays open, so the words can still be
// copied out, and the next request tries again.
// One instance at a time; it restores the previous handlers when destroyed.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(PreferencesStore &store, QObject *parent = nullptr);
    ~ShutdownSignals() override;

    // Does what a request to end does, synchronously; a call while one runs returns.
    void shutDown();
    // A request to end has had every change kept.
    static bool kept();

    // Writes what the store has not saved, waiting at most `limit` for a write in
    // flight: to the preferences file, else to a recovery file. True when every change
    // is in one of them.
    static bool keepUnsaved(PreferencesStore &store, std::chrono::milliseconds limit);

    // The last call of main, once everything is written and closed. On Windows it ends the
    // process at once: the MinGW C++ runtime's clean-up at exit (libstdc++'s DLL
    // detaching, in winpthreads' pthread_key_delete) can wait forever on a lock a thread
    // ended by the exit still held, once Qt's threads have run. Qt's DLLs load that
    // runtime themselves, so linking it statically into the program would not avoid it.
    // Elsewhere it returns status.
    static int endProcess(int status);

Q_SIGNALS:
    // A request to end begins: nobody is there to answer a question now.
    void ending();

private:
    void readSignal();

    PreferencesStore &m_store;
    bool m_running = false;
    bool m_quitOnLastWindowClosed = true;
};
