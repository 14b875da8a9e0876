#include "home_screen_state.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/notes_service.h"
#include "vello_notes_app.h"

#include <QDir>
#include <QPointer>

HomeScreenState::HomeScreenState(QObject *parent) : QObject(parent) {}

void HomeScreenState::reload()
{
    auto task = reloadTask();
    Q_UNUSED(task);
}

QCoro::Task<void> HomeScreenState::reloadTask()
{
    QPointer<HomeScreenState> self(this);
    NotesService service(m_app->store(), m_app->clock());
    try {
        auto task = service.loadNotes();
        QList<Note> notes = co_await task;
        if (!self)
            co_return;
        m_notes.setNotes(std::move(notes));
        m_loadError.clear();
    } catch (const std::exception &e) {
        if (!self)
            co_return;
        debugLog(QStringLiteral("Home: notes could not be read: ") + QString::fromStdString(e.what()));
        m_loadError = QStringLiteral("Your notes could not be read. Nothing was changed; the data file is %1")
                          .arg(QDir::toNativeSeparators(m_app->store().filePath()));
    }
    Q_EMIT loadErrorChanged();
}
