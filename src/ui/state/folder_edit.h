#pragma once

#include "models/folder.h"

#include <QObject>
#include <QVariant>
#include <QtQml/qqml.h>

class VelloNotesApp;

// The folder sheet's state: the folder it edits (none: a new folder), the colour
// chosen so far and the name check. The colour is kept as stored (12 stays 12)
// until a swatch is tapped.
class FolderEdit : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QVariant folder READ folder WRITE setFolder NOTIFY folderChanged) // a Folder, or nothing
    Q_PROPERTY(bool isNew READ isNew NOTIFY folderChanged)
    Q_PROPERTY(QString title READ title NOTIFY folderChanged)
    Q_PROPERTY(QString submitText READ submitText NOTIFY folderChanged)
    Q_PROPERTY(QString initialName READ initialName NOTIFY folderChanged)
    Q_PROPERTY(qint64 colorIndex READ colorIndex WRITE setColorIndex NOTIFY colorIndexChanged)

public:
    using QObject::QObject;

    static inline const QString kEmptyName = QStringLiteral("Folder name cannot be empty");

    QVariant folder() const;
    void setFolder(const QVariant &folder);
    bool isNew() const { return !m_folder.has_value(); }
    QString title() const;
    QString submitText() const;
    QString initialName() const { return m_folder ? m_folder->name : QString(); }
    qint64 colorIndex() const { return m_colorIndex; }
    void setColorIndex(qint64 index);

    // The colour the sheet opens with: the folder's, or 0 for a new folder.
    Q_INVOKABLE void reset();
    // Sends accepted with the trimmed name and the colour, or rejected when the
    // name is blank; true when accepted.
    Q_INVOKABLE bool submit(const QString &text);

Q_SIGNALS:
    void folderChanged();
    void colorIndexChanged();
    void accepted(const QString &name, qint64 colorIndex);
    void rejected(const QString &message);

private:
    std::optional<Folder> m_folder;
    qint64 m_colorIndex = 0;
};

// Folder records as values for QML, which carries them as it carries a Note.
class FolderRecords : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The stored folder with this id, or nothing when there is none or the
    // folders cannot be read.
    Q_INVOKABLE QVariant load(VelloNotesApp *app, const QString &id) const;
    // A Folder value's fields by their JSON names, or an empty map for anything else.
    Q_INVOKABLE QVariantMap fields(const QVariant &folder) const;
};
