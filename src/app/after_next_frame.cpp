#include "after_next_frame.h"

#include <QQuickWindow>

#include <atomic>
#include <memory>

void afterNextFrame(QQuickWindow *window, std::function<void()> then)
{
    // The render thread emits both signals; it only touches the flags. A slot running
    // there while the connections are dropped keeps its captures alive.
    struct State
    {
        std::atomic<bool> synced{false};
        std::atomic<bool> swapped{false};
        std::function<void()> then;
        QMetaObject::Connection sync;
        QMetaObject::Connection swap;
    };
    auto state = std::make_shared<State>();
    state->then = std::move(then);
    // A frame syncs while this thread waits, so one that syncs after now began after now.
    state->sync = QObject::connect(window, &QQuickWindow::beforeSynchronizing, window,
                                   [state] { state->synced = true; }, Qt::DirectConnection);
    state->swap = QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [state, window] {
            if (!state->synced || state->swapped.exchange(true))
                return;
            QMetaObject::invokeMethod(
                window,
                [state] {
                    QObject::disconnect(state->sync);
                    QObject::disconnect(state->swap);
                    std::function<void()> then = std::move(state->then);
                    then();
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}
