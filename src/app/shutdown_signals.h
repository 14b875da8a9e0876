#pragma once

#include <QObject>

// Turns a request from outside to end the process (SIGTERM and SIGINT; on Windows the
// console's close, logoff and shutdown events; the session's end) into closing the
// top-level windows the normal way, so their closing handlers can save what was typed
// last. A second request while that close is still pending ends the process at once.
// One instance at a time; it restores the previous handlers when destroyed.
class ShutdownSignals : public QObject
{
    Q_OBJECT

public:
    explicit ShutdownSignals(QObject *parent = nullptr);
    ~ShutdownSignals() override;

    // Closes every shown top-level window; quits when none is shown.
    static void closeWindows();

private:
    // Closes the windows and waits (bounded) until they have closed, for callers
    // after which the process may end at once.
    static void closeWindowsAndWait(int timeoutMs);
    void readSignal();
};
