#pragma once

#include <QObject>
#include <QSize>

class QQuickWindow;

// Turns a window system's repeated expose of a window already exposed at the same size
// into an ordinary update. Qt Quick draws every expose before the UI thread may go on,
// and X sends one more right after the first: at start-up that blocked the UI thread
// for a whole frame of unchanged content while the notes waited to be shown. The
// first expose, one after the window was hidden or obscured, and one at a new size
// (a resize, whose frame must match the new size at once) still go through.
class ExposeFilter : public QObject
{
    Q_OBJECT

public:
    explicit ExposeFilter(QQuickWindow *window);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QQuickWindow *m_window;
    bool m_shown = false; // an exposing expose went through and nothing hid it since
    QSize m_size;         // the window's size then
};
