#pragma once

#include "models/json_text.h"

#include <QCborValue>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

// Reading a key that holds a value of another type.
class PreferenceTypeError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The preferences file could not be written; the in-memory value stays changed.
class PreferenceWriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The per-user key-value store: one JSON object file, read once when the store is
// created, held in memory, and rewritten whole after every change. The rewrite
// goes through QSaveFile (temporary file, then rename) on a writer thread, so the
// UI thread never waits on the disk and a crash never leaves a torn file.
//
// Each change is visible in memory at once; the task it returns completes when a
// write holding the change has reached the disk and fails with
// PreferenceWriteError when that write failed.
//
// Changes a failed write held stay in memory and are written again with the next
// change and, without one, on a backing-off timer until a write succeeds. What is
// still unsaved at exit goes to a recovery file beside the preferences file, which
// the next start reports once (recoveryNotice).
class PreferencesStore : public QObject
{
    Q_OBJECT

public:
    explicit PreferencesStore(const QString &filePath, QObject *parent = nullptr);
    // What reading the file found: its top-level members, or why it could not be read.
    struct FileContents
    {
        bool exists = false;
        QList<JsonText::Member> members;
        QString problem;
    };
    // Reads and checks the file; safe on any thread, so a start can read it while the
    // UI thread does other work, then hand it to the constructor below.
    static FileContents readFile(const QString &filePath);
    PreferencesStore(const QString &filePath, FileContents &&contents, QObject *parent = nullptr);
    ~PreferencesStore() override;

    // preferences.json in the per-user application-data folder.
    static QString defaultFilePath();

    QString filePath() const { return m_filePath; }
    // Where an existing file that could not be read as a JSON object was moved;
    // empty when the file was fine.
    QString movedAsidePath() const { return m_movedAsidePath; }
    // A plain explanation for the user when the stored file had to be set aside
    // (or could not be, in which case nothing will be written); empty otherwise.
    QString startupProblem() const { return m_startupProblem; }
    // A plain message naming recovery files left by earlier runs that have not been
    // reported before; empty when there are none. Each file is reported once.
    QString recoveryNotice() const { return m_recoveryNotice; }

    bool contains(const QString &key) const { return m_values.contains(key); }
    // nullopt when absent; PreferenceTypeError when the key holds another type.
    std::optional<QString> getString(const QString &key) const;
    std::optional<qint64> getInt(const QString &key) const;
    std::optional<bool> getBool(const QString &key) const;

    QCoro::Task<void> setString(const QString &key, const QString &value);
    QCoro::Task<void> setInt(const QString &key, qint64 value);
    QCoro::Task<void> setBool(const QString &key, bool value);
    QCoro::Task<void> remove(const QString &key);

    // A decoded form of a string value, kept until that key changes, so callers that
    // parse a large stored text do it once per stored value rather than once per read.
    std::shared_ptr<const void> decoded(const QString &key) const { return m_decoded.value(key); }
    void setDecoded(const QString &key, std::shared_ptr<const void> value);
    // A string value's text, to be built on another thread: the function only reads what
    // it captured. With the version of the value, for setDecodedIfUnchanged. Empty when the
    // key is absent; PreferenceTypeError when it holds another type.
    struct TextSource
    {
        std::function<QString()> text;
        quint64 version = 0;
        // When the value is still as the file holds it: its escaped UTF-8 (what text()
        // unescapes), for a reader that unescapes piece by piece.
        QByteArray escapedSource;
        qsizetype escapedFrom = 0;
        qsizetype escapedLength = -1; // -1: none
        QByteArrayView escaped() const { return QByteArrayView(escapedSource).sliced(escapedFrom, escapedLength); }
        bool hasEscaped() const { return escapedLength >= 0; }
    };
    std::optional<TextSource> textSource(const QString &key) const;
    // Keeps a decoded form made from textSource, unless the key has changed since.
    void setDecodedIfUnchanged(const QString &key, quint64 version, std::shared_ptr<const void> value);
    // Stores a string given by its decoded form and an encoder. The text is only
    // built when needed: on the writer thread for the file, or by getString. So a
    // large collection is encoded off the UI thread. The encoder must be safe to run
    // on another thread (it only reads the decoded form it captured).
    using Encoder = std::function<QString()>;
    // Optionally, the value as the file holds it: appends the JSON string's content
    // (escaped, without quotes) as UTF-8 to the file's text. It calls write.handOn()
    // between parts, so the file takes what is ready and a large value is never whole in
    // memory, and may copy unchanged parts from the file as it was before this write
    // instead of keeping them in memory. Same thread rules as the encoder.
    using HandOn = std::function<void()>;
    struct FileWrite
    {
        // Hands what out holds so far on to the file.
        HandOn handOn;
        // Where in the file being written the end of out lies (its next byte).
        std::function<qint64()> position;
        // Reads length bytes at offset of the preferences file as it was when this write
        // began (as the store last wrote or read it, or as changed behind its back);
        // false when they cannot be had. Unset when there is no such file to read.
        std::function<bool(qint64 offset, qsizetype length, char *into)> readPrevious;
        // Runs, on the writing thread, once this write has replaced the preferences
        // file; never after a failed write or a write of another file.
        std::function<void(std::function<void()>)> whenReplaced;
    };
    using FileEncoder = std::function<void(QByteArray &out, const FileWrite &write)>;
    QCoro::Task<void> setEncodedString(const QString &key, std::shared_ptr<const void> decodedForm,
                                       Encoder encoder, FileEncoder fileEncoder = {});

    // An object kept with the store under a name for as long as the store lives (not
    // dropped by changes): a place for caches that outlive one value.
    std::shared_ptr<void> &attachment(const QString &name) { return m_attachments[name]; }

    // Completes when every change made so far is on disk (or fails like a setter).
    QCoro::Task<void> flush();

    // For the app's last moment: waits up to `limit` for the write in flight, tries
    // once more to write what is unsaved, and when that fails too writes it to
    // <name>.unsaved-<yyyyMMdd>-<HHmmss>.json beside the file. True when everything
    // is in the preferences file. Blocks; runs from the destructor if not called.
    bool finalFlush(std::chrono::milliseconds limit);
    bool hasUnsavedChanges() const { return m_generation > m_savedGeneration; }
    // True when every change is in the preferences file or in the recovery file that
    // finalFlush wrote last (recoveryPath).
    bool unsavedChangesKept() const { return m_generation <= std::max(m_savedGeneration, m_recoveredGeneration); }
    QString recoveryPath() const { return m_recoveryPath; }
    // Where a recovery file goes when the preferences file's own folder takes none (a
    // read-only mount, a full disk), in order; and where the next start looks for
    // them. None by default.
    void setFallbackRecoveryFolders(const QStringList &folders);
    // Writes of the preferences file begun since it was read.
    quint64 writesStarted() const { return m_writesStarted; }

    // While a hold is kept, no write starts: changes still apply in memory at once and
    // their tasks complete once a later write has them on disk. Dropping the last hold
    // starts that write; a hold lapses by itself after atMost, and finalFlush writes
    // regardless.
    [[nodiscard]] std::shared_ptr<void> holdWrites(std::chrono::milliseconds atMost);

    // Delays between retries of a failed write: the first, doubling up to the cap.
    void setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap);

    // Runs on the writing thread right before each write of the preferences file (not
    // of a recovery file). A text refuses that write: it fails as a failed write does,
    // with that text, and is tried again later. Empty lets it go on. Must be safe to
    // call from any thread.
    void setWriteGuard(std::function<QString()> guard) { m_writeGuard = std::move(guard); }

Q_SIGNALS:
    void writeFinished();
    // A key's value changed in memory (set or removed), right after the change; its
    // decoded form, if any, is already in place. Listeners must not change the store
    // from inside this signal: queue the work.
    void keyChanged(const QString &key);

private:
    struct Value
    {
        enum class Kind { String, Integer, Boolean, Other } kind = Kind::Other;
        QString string;
        std::shared_ptr<const Encoder> encoder; // set: string not built yet
        std::shared_ptr<const FileEncoder> fileEncoder; // preferred for writing when set
        // A large string as read from the file, still escaped: a view into the file's
        // bytes (shared), built on first read, written back as it was while unchanged.
        QByteArray escapedSource;
        qsizetype escapedFrom = 0;
        qsizetype escapedLength = 0;
        bool isEscaped = false;
        QByteArrayView escaped() const { return QByteArrayView(escapedSource).sliced(escapedFrom, escapedLength); }
        quint64 version = 0; // the change that set it (0: read from the file)
        qint64 integer = 0;
        bool boolean = false;
        QCborValue other; // kept and written back as found
    };

    void load(FileContents &&contents);
    void findRecoveryFiles();
    QString writeRecoveryFile();
    void retryWrite();
    void releaseWriteHold();
    const Value *find(const QString &key, Value::Kind kind, const char *typeName) const;
    QCoro::Task<void> change(const QString &key, std::optional<Value> &&value, bool announce = true);
    static QCoro::Task<void> failed(PreferenceWriteError error);
    void startWrite();
    void onWriteDone(quint64 generation, bool ok, const QString &error);
    QCoro::Task<void> waitForGeneration(quint64 generation);
    // The file's text into out; write.handOn() is called between parts (see FileEncoder).
    static void serialize(const QMap<QString, Value> &values, QByteArray &out, const FileWrite &write);
    // Writes path; previousPath is the preferences file, which encoders may copy from.
    // Error text or empty.
    static QString writeFile(const QString &path, const QString &previousPath, const QMap<QString, Value> &snapshot);

    QString m_filePath;
    QString m_movedAsidePath;
    QString m_startupProblem;
    QString m_recoveryNotice;
    QStringList m_recoveryNoticeFiles;
    QStringList m_reportedRecoveryFiles; // found by findRecoveryFiles, reported or not
    QStringList m_fallbackRecoveryFolders;
    QString m_recoveryPath;
    bool m_writesBlocked = false;
    mutable QMap<QString, Value> m_values; // mutable: strings are built on first read
    QHash<QString, std::shared_ptr<const void>> m_decoded;
    QHash<QString, std::shared_ptr<void>> m_attachments;

    quint64 m_generation = 0;        // changes made
    quint64 m_writesStarted = 0;
    quint64 m_writtenGeneration = 0; // changes covered by the last finished write
    quint64 m_startedGeneration = 0; // changes covered by the last write handed to the writer
    quint64 m_savedGeneration = 0;   // changes covered by the last write that succeeded
    quint64 m_recoveredGeneration = 0; // changes covered by the recovery file written at exit
    bool m_finalFlushed = false;
    struct FailedWrite
    {
        quint64 after; // the write covered the changes after this generation...
        quint64 upTo;  // ...up to this one
        QString error;
    };
    QList<FailedWrite> m_failedWrites;
    bool m_writeInFlight = false;
    int m_writeHolds = 0;
    QTimer m_retryTimer;
    std::chrono::milliseconds m_firstRetryDelay{2000};
    std::chrono::milliseconds m_maxRetryDelay{60000};
    std::chrono::milliseconds m_retryDelay{2000};
    std::function<QString()> m_writeGuard;
    // The writer reports back through this link, which the destructor cuts, so a
    // write still hanging when the store is gone touches nothing.
    struct WriterLink;
    std::shared_ptr<WriterLink> m_link;
    QThreadPool *m_writer; // left running (leaked) when a write hangs at exit
};
