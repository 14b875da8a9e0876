#pragma once

#include <QObject>
#include <QPointer>
#include <QWindow>
#include <QtQml/qqmlregistration.h>

class NoteEditorState;
class VelloNotesApp;

// Holds the window open while the open note's last words are saved. A close (the
// close button, a signal, the session's end: they all close the window) with unsaved
// words in the editor asks the editor to leave and closes once it has. A save that
// fails keeps the window open once, with the editor's message; closing again hands
// the editor's words to the store once more and closes (the store keeps what it could
// not write). A later successful save ends that
// exception. Only the close this guard asked for closes the window.
class WindowCloseGuard : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_PROPERTY(QWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app NOTIFY appChanged)
    // A close is waiting for the editor.
    Q_PROPERTY(bool holding READ holding NOTIFY holdingChanged)

public:
    explicit WindowCloseGuard(QObject *parent = nullptr);
    ~WindowCloseGuard() override;

    QWindow *window() const { return m_window; }
    void setWindow(QWindow *window);
    bool holding() const { return m_holding; }

Q_SIGNALS:
    void windowChanged();
    void appChanged();
    void holdingChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void hold(NoteEditorState *editor);
    void finish(bool close);
    void watchEditor(NoteEditorState *editor);

    QPointer<QWindow> m_window;
    VelloNotesApp *m_app = nullptr;
    QPointer<NoteEditorState> m_watched;
    QList<QMetaObject::Connection> m_attempt;
    bool m_holding = false;
    bool m_releasing = false;
    bool m_failedOnce = false;
};
