#pragma once

#include "models/date_time.h"
#include "models/note.h"

#include <QFutureWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <optional>

class PreferencesStore;

// Earlier versions of each note, kept in a file of their own beside the preferences
// file (note-history.json), so a note overwritten by an edit, a sync or a delete can be
// brought back.
//
// Nothing is read at start-up: the file is read on a worker the first time a version is
// kept or asked for. Versions kept before that wait in memory and are applied once it is
// read. Writes are whole-file (temporary file, then rename, every byte checked) on a
// worker, coalesced to one per event-loop turn that kept something. A file that cannot
// be read is moved aside and never written over; when it cannot be moved either,
// nothing is written and the reason is kept in problem().
class NoteHistory : public QObject
{
    Q_OBJECT

public:
    enum class Reason { Edit, BeforeSync, Conflict, BeforeDelete, Restore };

    struct Version
    {
        Note note;
        DateTime keptAt; // a UTC value
        Reason reason = Reason::Edit;
        qsizetype size = 0; // of its stored text, in characters: what the total cap counts
    };

    struct Limits
    {
        qint64 editSpacingMicros = 10LL * 60 * 1000000;          // one edit version per note per 10 min
        qint64 maxAgeMicros = 30LL * 24 * 3600 * 1000000;         // 30 days of elapsed time
        qsizetype perNote = 50;
        qint64 totalSize = 20LL * 1000 * 1000;                    // characters of stored text
    };

    static inline const QString kFileName = QStringLiteral("note-history.json");

    NoteHistory(QString filePath, Clock clock, QObject *parent = nullptr);
    ~NoteHistory() override; // waits for the worker and writes what is not on disk yet

    // note-history.json in the preferences file's folder.
    static QString pathBeside(const QString &preferencesPath);
    QString filePath() const { return m_path; }

    // Makes this the history that NotesService operations on the store keep versions in.
    void attachTo(PreferencesStore &store);
    static NoteHistory *of(PreferencesStore &store);

    void setLimits(const Limits &limits) { m_limits = limits; }
    const Limits &limits() const { return m_limits; }

    // The stored note is being replaced by an edit: it is kept when its text differs from
    // the replacement's and no edit version of it was kept in the last 10 minutes.
    void noteReplaced(const Note &stored, const Note &replacement);
    // A sync is about to replace this stored note.
    void keepBeforeReplace(const Note &old) { keep(old, Reason::BeforeSync); }
    // Any other reason; a version the same as the note's newest kept one is not kept.
    void keep(const Note &note, Reason reason);

    // Starts reading the file if that has not started.
    void ensureLoaded();
    bool isLoaded() const { return m_state == State::Loaded; }
    // Completes once the file has been read (or found unreadable).
    QCoro::Task<void> whenLoaded();
    // The note's versions, newest first; empty until loaded.
    QList<Version> versionsOf(const QString &noteId) const;
    qsizetype versionCount() const;
    qint64 totalSize() const { return m_totalSize; }

    // Why the file could not be read or written, in plain words; empty when fine.
    QString problem() const;
    // Where an unreadable file was moved; empty when none was.
    QString movedAsidePath() const { return m_movedAside; }

    // Completes when everything kept so far is on disk; fails with a runtime_error when
    // the write that held it failed.
    QCoro::Task<void> flush();

    static QString reasonKey(Reason reason);
    static std::optional<Reason> reasonFromKey(QStringView key);
    // "kept before a sync", for lists and screen readers.
    static QString reasonLabel(Reason reason);

Q_SIGNALS:
    void loaded();
    // The versions of a note changed (one kept, or dropped by the caps).
    void changed(const QString &noteId);
    void writeFinished();
    void writeFailed(const QString &error);

private:
    enum class State { NotLoaded, Loading, Loaded };
    struct Request
    {
        Note note;
        Reason reason;
        qint64 atMicros;
    };
    struct ReadResult
    {
        QList<Version> versions;
        QString problem;
        QString movedAside;
        bool blocked = false; // the file is unreadable and still there: never write it
    };

    static ReadResult readFile(const QString &path, qint64 nowMicros);
    static QString writeFile(const QString &path, const QHash<QString, QList<Version>> &versions);
    void takeRead(ReadResult &&result);
    bool apply(const Request &request);
    void dropOldest(const QString &noteId);
    void applyCaps(const QString &noteId, qint64 nowMicros);
    void dropExpired(qint64 nowMicros);
    void scheduleWrite();
    void startWrite();
    void writeDone(quint64 generation, const QString &error);

    QString m_path;
    Clock m_clock;
    Limits m_limits;
    State m_state = State::NotLoaded;
    QList<Request> m_pending; // kept before the file was read
    QHash<QString, QList<Version>> m_versions; // per note id, oldest first
    QHash<QString, qint64> m_noteSizes;
    QHash<QString, qint64> m_editMarks; // when each note's last edit version was due
    qint64 m_totalSize = 0;
    QString m_problem;
    QString m_movedAside;
    bool m_writesBlocked = false;

    quint64 m_generation = 0;        // changes made
    quint64 m_startedGeneration = 0; // held by the write in flight or the last one
    quint64 m_savedGeneration = 0;   // on disk
    quint64 m_failedGeneration = 0;  // held by the last failed write
    QString m_writeError;
    bool m_writeScheduled = false;
    bool m_writeInFlight = false;
    QTimer m_retryTimer;

    QThreadPool m_worker;
    QFutureWatcher<ReadResult> m_reading;
    QFutureWatcher<QString> m_writing;
};
