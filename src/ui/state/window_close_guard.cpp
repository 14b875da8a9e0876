/*
 * Catches the window's close events and, while the open editor has unsaved words, blocks them and
 * asks the editor to leave. The editor's signals then lead to finish, which closes the window or
 * leaves it open. m_holding keeps repeated closes from starting a second attempt, and m_failedOnce
 * lets a close through after a failed save.
 */
#include "window_close_guard.h"

#include "note_editor_state.h"
#include "platform/debug_log.h"
#include "vello_notes_app.h"

#include <QEvent>

WindowCloseGuard::WindowCloseGuard(QObject *parent) : QObject(parent) {}

WindowCloseGuard::~WindowCloseGuard()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void WindowCloseGuard::setWindow(QWindow *window)
{
    if (window == m_window)
        return;
    if (m_window)
        m_window->removeEventFilter(this);
    m_window = window;
    if (m_window)
        m_window->installEventFilter(this);
    Q_EMIT windowChanged();
}

bool WindowCloseGuard::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_window || event->type() != QEvent::Close || m_releasing)
        return QObject::eventFilter(watched, event);
    NoteEditorState *editor = m_app ? m_app->openEditor() : nullptr;
    if (editor)
        watchEditor(editor);
    if (!editor || !editor->hasUnsavedWords())
        return false;
    if (m_failedOnce) {
        // The user has seen the save fail and closes anyway. What was typed since goes
        // to the store too, which keeps what it cannot write.
        debugLog(QStringLiteral("Window closed with a note whose last save failed"));
        editor->leave();
        return false;
    }
    // Returning true only keeps the event from the window; a close event starts out accepted, so
    // it must be ignored for the window to stay open.
    event->ignore();
    if (!m_holding)
        hold(editor);
    return true;
}

void WindowCloseGuard::watchEditor(NoteEditorState *editor)
{
    if (editor == m_watched)
        return;
    if (m_watched)
        disconnect(m_watched, &NoteEditorState::unsavedWordsChanged, this, nullptr);
    m_watched = editor;
    m_failedOnce = false;
    // Saved after all: the next close saves first again.
    connect(editor, &NoteEditorState::unsavedWordsChanged, this, [this] {
        if (m_watched && !m_watched->hasUnsavedWords())
            m_failedOnce = false;
    });
}

void WindowCloseGuard::hold(NoteEditorState *editor)
{
    m_holding = true;
    Q_EMIT holdingChanged();
    m_attempt << connect(editor, &NoteEditorState::closeRequested, this, [this] { finish(true); });
    m_attempt << connect(editor, &NoteEditorState::saveFailed, this, [this] {
        m_failedOnce = true;
        finish(false);
    });
    m_attempt << connect(editor, &NoteEditorState::leaveAbandoned, this, [this] { finish(false); });
    m_attempt << connect(editor, &QObject::destroyed, this, [this] { finish(true); });
    // Called after the connections are made, since the editor may answer within the call.
    editor->leave();
}

void WindowCloseGuard::finish(bool close)
{
    // The first outcome ends the attempt: an editor that asks to close and is then destroyed must
    // not run this twice.
    for (const auto &c : std::as_const(m_attempt))
        disconnect(c);
    m_attempt.clear();
    m_holding = false;
    Q_EMIT holdingChanged();
    if (!close || !m_window)
        return;
    // close() delivers its event within the call, so the flag covers just that one. Without it, an
    // editor still reporting unsaved words would hold the window again.
    m_releasing = true;
    m_window->close();
    m_releasing = false;
}
