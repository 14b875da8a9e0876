/*
 * Holds the folder being edited with the colour chosen for it, and turns the typed name into an
 * accepted or rejected signal; storing the result is left to whoever receives it. FolderRecords
 * separately looks up a stored folder by id and unpacks a Folder value into a map for QML.
 */
#include "folder_edit.h"

#include "platform/debug_log.h"
#include "platform/wait_for.h"
#include "services/folders_service.h"
#include "vello_notes_app.h"

QVariant FolderEdit::folder() const
{
    return m_folder ? QVariant::fromValue(*m_folder) : QVariant();
}

void FolderEdit::setFolder(const QVariant &folder)
{
    // An invalid variant means a new folder and passes silently; a valid one of another type is
    // logged, then also treated as a new folder.
    if (folder.isValid() && !folder.canConvert<Folder>())
        qWarning("FolderEdit: folder is not a Folder value");
    m_folder = folder.canConvert<Folder>() ? std::optional<Folder>(folder.value<Folder>()) : std::nullopt;
    Q_EMIT folderChanged();
    // Runs after folderChanged, so a handler of that signal still reads the previous colour.
    // Setting the same folder again also discards the colour chosen so far.
    reset();
}

QString FolderEdit::title() const
{
    return isNew() ? QStringLiteral("New Folder") : QStringLiteral("Edit Folder");
}

QString FolderEdit::submitText() const
{
    return isNew() ? QStringLiteral("Create") : QStringLiteral("Save");
}

void FolderEdit::setColorIndex(qint64 index)
{
    if (index == m_colorIndex)
        return;
    m_colorIndex = index;
    Q_EMIT colorIndexChanged();
}

void FolderEdit::reset()
{
    setColorIndex(m_folder ? m_folder->colorIndex : 0);
}

bool FolderEdit::submit(const QString &text)
{
    // " Work " is accepted as "Work", while a name of spaces alone trims to nothing and is
    // rejected.
    const QString name = text.trimmed();
    if (name.isEmpty()) {
        Q_EMIT rejected(kEmptyName);
        return false;
    }
    Q_EMIT accepted(name, m_colorIndex);
    return true;
}

QVariant FolderRecords::load(VelloNotesApp *app, const QString &id) const
{
    if (!app)
        return {};
    FoldersService service(app->store(), app->clock());
    try {
        // Folders are read from memory: the task is complete when it is made.
        const QList<Folder> folders = waitForTask(service.loadFolders());
        for (const Folder &f : folders) {
            if (f.id == id)
                return QVariant::fromValue(f);
        }
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Folders could not be read: ") + QString::fromStdString(e.what()));
    }
    return {};
}

QVariantMap FolderRecords::fields(const QVariant &folder) const
{
    if (!folder.canConvert<Folder>())
        return {};
    const Folder f = folder.value<Folder>();
    return {{QStringLiteral("id"), f.id},
            {QStringLiteral("name"), f.name},
            {QStringLiteral("colorIndex"), f.colorIndex},
            {QStringLiteral("isLocked"), f.isLocked}};
}
