#pragma once

#include "window_placement.h"

#include <QObject>
#include <QPointer>

class QWindow;

// Follows a top-level window's normal geometry and maximised state, so they can be
// remembered when it closes: a maximised window reports its maximised geometry,
// and no platform API gives the normal one back.
class WindowStateTracker : public QObject
{
    Q_OBJECT

public:
    explicit WindowStateTracker(QWindow *window, QObject *parent = nullptr);

    WindowState state() const;

signals:
    // The window was hidden (closed), with the state to remember.
    void hidden(const WindowState &state);

private:
    void geometryChanged();
    void windowStateChanged();

    QPointer<QWindow> m_window;
    QRect m_normal;
    QRect m_previousNormal;
};
