#include "expose_filter.h"

#include <QCoreApplication>
#include <QEvent>
#include <QQuickWindow>

ExposeFilter::ExposeFilter(QQuickWindow *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

bool ExposeFilter::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Expose)
        return false;
    // Qt has already set the window's exposed state from this event.
    const bool exposed = m_window->isExposed();
    if (exposed && m_shown && m_window->size() == m_size) {
        // A full frame, started now: the render thread draws it while this thread
        // handles the events already waiting (at start-up, the decoded notes), not
        // after them as an update timer would.
        m_window->update();
        QEvent request(QEvent::UpdateRequest);
        QCoreApplication::sendEvent(m_window, &request);
        return true;
    }
    m_shown = exposed;
    m_size = m_window->size();
    return false;
}
