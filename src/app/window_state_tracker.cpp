/*
 * Keeps the last normal rectangle of a window by listening to its geometry and state signals. Each
 * accepted geometry pushes the former one into a one-step history, which a later state change can
 * restore. Hiding the window emits the resulting state.
 */
#include "window_state_tracker.h"

#include <QWindow>

namespace {

bool isNormal(const QWindow *window)
{
    return !(window->windowStates() & (Qt::WindowMaximized | Qt::WindowFullScreen | Qt::WindowMinimized));
}

} // namespace

WindowStateTracker::WindowStateTracker(QWindow *window, QObject *parent)
    : QObject(parent), m_window(window), m_normal(window->geometry()), m_previousNormal(m_normal)
{
    connect(window, &QWindow::xChanged, this, &WindowStateTracker::geometryChanged);
    connect(window, &QWindow::yChanged, this, &WindowStateTracker::geometryChanged);
    connect(window, &QWindow::widthChanged, this, &WindowStateTracker::geometryChanged);
    connect(window, &QWindow::heightChanged, this, &WindowStateTracker::geometryChanged);
    connect(window, &QWindow::windowStateChanged, this, &WindowStateTracker::windowStateChanged);
    connect(window, &QWindow::visibleChanged, this, [this](bool visible) {
        if (!visible)
            Q_EMIT hidden(state());
    });
}

WindowState WindowStateTracker::state() const
{
    // m_window becomes null once the window is destroyed; the remembered rectangle is then still
    // returned, as not maximised.
    return WindowState{m_normal, m_window && m_window->windowStates().testFlag(Qt::WindowMaximized)};
}

void WindowStateTracker::geometryChanged()
{
    // One resize can raise several of the four signals. Ignoring repeats of the same rectangle
    // keeps them from overwriting m_previousNormal, which windowStateChanged may need: normal A,
    // then maximised M reported early gives previous A and normal M, and the state change puts A
    // back.
    if (!isNormal(m_window) || m_window->geometry() == m_normal)
        return;
    m_previousNormal = m_normal;
    m_normal = m_window->geometry();
}

void WindowStateTracker::windowStateChanged()
{
    // Platforms may report the maximised (or minimised) geometry just before the
    // state that explains it: that geometry was never a normal one.
    if (!isNormal(m_window) && m_window->geometry() == m_normal)
        m_normal = m_previousNormal;
}
