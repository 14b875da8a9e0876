#include "preferences_store.h"

#include "checked_save_file.h"
#include "debug_log.h"
#include "file_read.h"
#include "models/json_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCborMap>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QStringDecoder>
#include <QPointer>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <mutex>

struct PreferencesStore::WriterLink
{
    std::mutex mutex;
    PreferencesStore *store = nullptr;
};

namespace {
// String values longer than this (bytes) are kept escaped as read until something reads them.
constexpr qsizetype kKeepEscapedAbove = 16 * 1024;
// How long the destructor waits for a write in flight when finalFlush was not called.
constexpr std::chrono::milliseconds kExitWriteLimit{5000};
} // namespace

PreferencesStore::PreferencesStore(const QString &filePath, QObject *parent)
    : PreferencesStore(filePath, readFile(filePath), parent)
{
}

PreferencesStore::PreferencesStore(const QString &filePath, FileContents &&contents, QObject *parent)
    : QObject(parent), m_filePath(filePath), m_link(std::make_shared<WriterLink>()), m_writer(new QThreadPool)
{
    m_link->store = this;
    m_writer->setMaxThreadCount(1); // writes reach the disk in the order they were made
    m_retryTimer.setSingleShot(true);
    connect(&m_retryTimer, &QTimer::timeout, this, &PreferencesStore::retryWrite);
    load(std::move(contents));
    findRecoveryFiles();
}

PreferencesStore::~PreferencesStore()
{
    // Changes made while the last write ran would wait for the event loop to start
    // their write, and a failed one for its retry; at exit there is neither.
    if (!m_finalFlushed || m_generation > std::max(m_savedGeneration, m_recoveredGeneration))
        finalFlush(kExitWriteLimit);
    {
        const std::lock_guard lock(m_link->mutex);
        m_link->store = nullptr;
    }
    if (m_writer->waitForDone(0))
        delete m_writer;
    else
        debugLog(QStringLiteral("PreferencesStore: a write of %1 still runs at exit; left to finish").arg(m_filePath));
}

void PreferencesStore::setRetryDelays(std::chrono::milliseconds first, std::chrono::milliseconds cap)
{
    m_firstRetryDelay = first;
    m_maxRetryDelay = cap;
    m_retryDelay = first;
}

void PreferencesStore::retryWrite()
{
    if (!m_writeInFlight && m_writeHolds == 0 && !m_writesBlocked && !m_finalFlushed && hasUnsavedChanges())
        startWrite();
}

std::shared_ptr<void> PreferencesStore::holdWrites(std::chrono::milliseconds atMost)
{
    ++m_writeHolds;
    // Released once: by the holder or by the timer, whichever comes first.
    auto released = std::make_shared<bool>(false);
    auto release = [store = QPointer<PreferencesStore>(this), released] {
        if (*released)
            return;
        *released = true;
        if (store)
            store->releaseWriteHold();
    };
    QTimer::singleShot(atMost, this, release);
    return std::shared_ptr<void>(nullptr, [release](void *) { release(); });
}

void PreferencesStore::releaseWriteHold()
{
    if (--m_writeHolds == 0)
        retryWrite(); // the changes made meanwhile, in one write
}

bool PreferencesStore::finalFlush(std::chrono::milliseconds limit)
{
    m_finalFlushed = true;
    m_retryTimer.stop();
    const QDeadlineTimer deadline(limit);
    // The write in flight, and the one its end starts for later changes.
    while (m_writeInFlight && m_writer->waitForDone(int(std::max<qint64>(0, deadline.remainingTime()))))
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall); // runs onWriteDone
    if (!hasUnsavedChanges())
        return true;
    if (!m_writeInFlight && !m_writesBlocked) {
        const quint64 generation = m_generation;
        ++m_writesStarted;
        QString error = m_writeGuard ? m_writeGuard() : QString();
        if (error.isEmpty())
            error = writeFile(m_filePath, m_filePath, m_values);
        if (error.isEmpty()) {
            m_savedGeneration = m_writtenGeneration = m_startedGeneration = generation;
            return true;
        }
        debugLog(QStringLiteral("PreferencesStore: ") + error);
    }
    if (m_generation <= m_recoveredGeneration)
        return false; // already kept in a recovery file
    const QString recovery = writeRecoveryFile();
    if (!recovery.isEmpty()) {
        m_recoveredGeneration = m_generation;
        debugLog(QStringLiteral("PreferencesStore: unsaved changes were kept in %1").arg(recovery));
    }
    return false;
}

namespace {

// A recovery file in a folder of its own (not the preferences file's) says whose it is.
const QString kElsewherePrefix = QStringLiteral("Nuvra Notes unsaved changes ");

QString freeName(const QDir &dir, const QString &base)
{
    QString target = dir.filePath(base + QStringLiteral(".json"));
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = dir.filePath(QStringLiteral("%1-%2.json").arg(base).arg(n));
    return target;
}

} // namespace

void PreferencesStore::setFallbackRecoveryFolders(const QStringList &folders)
{
    m_fallbackRecoveryFolders = folders;
    findRecoveryFiles();
}

QString PreferencesStore::writeRecoveryFile()
{
    const QFileInfo info(m_filePath);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // Beside the file first. When that folder takes nothing (a read-only mount, a full
    // disk, a folder gone for good), another of the user's folders keeps the words.
    QStringList targets{freeName(info.dir(), info.completeBaseName() + QStringLiteral(".unsaved-") + stamp)};
    for (const QString &folder : std::as_const(m_fallbackRecoveryFolders)) {
        if (!folder.isEmpty() && QFileInfo(folder).isDir())
            targets << freeName(QDir(folder), kElsewherePrefix + stamp);
    }
    for (const QString &target : std::as_const(targets)) {
        const QString error = writeFile(target, m_filePath, m_values);
        if (error.isEmpty()) {
            m_recoveryPath = target;
            return target;
        }
        debugLog(QStringLiteral("PreferencesStore: ") + error);
    }
    debugLog(QStringLiteral("PreferencesStore: unsaved changes could be kept nowhere"));
    return {};
}

void PreferencesStore::findRecoveryFiles()
{
    // The names already reported live in a small side file, not in the preferences
    // file: that may be the very file that cannot be written. Files beside the
    // preferences file are named as they are, those elsewhere by their whole path.
    const QFileInfo info(m_filePath);
    const QDir dir = info.dir();
    QStringList found = dir.entryList({info.completeBaseName() + QStringLiteral(".unsaved-*.json")},
                                      QDir::Files, QDir::Name);
    for (const QString &folder : std::as_const(m_fallbackRecoveryFolders)) {
        const QDir elsewhere(folder);
        if (folder.isEmpty() || elsewhere == dir)
            continue;
        const QStringList names = elsewhere.entryList({kElsewherePrefix + QStringLiteral("*.json")}, QDir::Files, QDir::Name);
        for (const QString &name : names)
            found << elsewhere.absoluteFilePath(name);
    }
    if (found.isEmpty())
        return;
    const QString reportedPath = dir.filePath(info.completeBaseName() + QStringLiteral(".unsaved.reported"));
    QStringList reported;
    {
        // Closed before the side file is rewritten below: Windows replaces no open file.
        QFile in(reportedPath);
        if (in.open(QIODevice::ReadOnly))
            reported = QString::fromUtf8(in.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QStringList fresh;
    for (const QString &name : std::as_const(found)) {
        if (!reported.contains(name) && !m_reportedRecoveryFiles.contains(name))
            fresh << QDir::toNativeSeparators(dir.absoluteFilePath(name));
    }
    m_reportedRecoveryFiles = found;
    if (fresh.isEmpty())
        return;
    QStringList all = m_recoveryNotice.isEmpty() ? QStringList() : m_recoveryNoticeFiles;
    all << fresh;
    m_recoveryNoticeFiles = all;
    m_recoveryNotice = all.size() == 1
        ? QStringLiteral("Some changes could not be saved last time. They were kept in %1.").arg(all.first())
        : QStringLiteral("Some changes could not be saved in earlier sessions. They were kept in these files:\n")
              + all.join(QLatin1Char('\n'));
    // Names of files since removed are dropped, so the side file stays small.
    const QString error = CheckedSaveFile::writeWhole(reportedPath, found.join(QLatin1Char('\n')).toUtf8() + '\n');
    if (!error.isEmpty())
        debugLog(QStringLiteral("PreferencesStore: could not write %1: %2").arg(reportedPath, error));
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/preferences.json");
}

PreferencesStore::FileContents PreferencesStore::readFile(const QString &filePath)
{
    FileContents contents;
    QFile file(filePath);
    if (!file.exists())
        return contents;
    contents.exists = true;
    if (!file.open(QIODevice::ReadOnly)) {
        contents.problem = file.errorString();
        return contents;
    }
    const QByteArray bytes = readWholeFile(file, contents.problem);
    file.close();
    try {
        // The note and folder lists are JSON texts inside this one: they are only
        // checked here, kept as bytes of the file, and built when first read, off
        // the UI thread.
        if (contents.problem.isEmpty())
            contents.members = JsonText::parseMembers(bytes, kKeepEscapedAbove);
    } catch (const FormatError &e) {
        contents.problem = e.message();
    }
    return contents;
}

void PreferencesStore::load(FileContents &&contents)
{
    if (!contents.exists)
        return;
    const QString &problem = contents.problem;
    QList<JsonText::Member> &members = contents.members;
    if (!problem.isEmpty()) {
        // Never overwrite what we could not read: move it aside and start empty.
        const QFileInfo info(m_filePath);
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString target = info.dir().filePath(QStringLiteral("%1.unreadable-%2.json").arg(info.completeBaseName(), stamp));
        for (int n = 2; QFile::exists(target); ++n)
            target = info.dir().filePath(QStringLiteral("%1.unreadable-%2-%3.json").arg(info.completeBaseName(), stamp).arg(n));
        const QString moveError = CheckedSaveFile::moveAside(m_filePath, target);
        if (moveError.isEmpty()) {
            m_movedAsidePath = target;
            m_startupProblem = QStringLiteral("Your saved data could not be read (%1). It was kept as %2, and Nuvra Notes started with empty data.")
                                   .arg(problem, QDir::toNativeSeparators(target));
            debugLog(QStringLiteral("PreferencesStore: %1 could not be read (%2); moved to %3")
                         .arg(m_filePath, problem, target));
        } else {
            m_writesBlocked = true;
            m_startupProblem = QStringLiteral("Your saved data at %1 could not be read (%2) or moved aside. Nothing will be saved until it is fixed or removed.")
                                   .arg(QDir::toNativeSeparators(m_filePath), problem);
            debugLog(QStringLiteral("PreferencesStore: %1 could not be read (%2) nor moved aside (%3); writes are disabled")
                         .arg(m_filePath, problem, moveError));
        }
        return;
    }

    for (JsonText::Member &member : members) {
        Value v;
        const QCborValue &j = member.value;
        if (member.isEscaped) {
            v.kind = Value::Kind::String;
            v.escapedSource = member.source;
            v.escapedFrom = member.from;
            v.escapedLength = member.length;
            v.isEscaped = true;
        } else if (j.isString()) {
            v.kind = Value::Kind::String;
            v.string = j.toString();
        } else if (j.isBool()) {
            v.kind = Value::Kind::Boolean;
            v.boolean = j.toBool();
        } else if (j.isInteger()) {
            v.kind = Value::Kind::Integer;
            v.integer = j.toInteger();
        } else {
            v.other = j;
        }
        m_values.insert(member.key, v); // a repeated key: the last value
    }
}

const PreferencesStore::Value *PreferencesStore::find(const QString &key, Value::Kind kind,
                                                      const char *typeName) const
{
    const auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return nullptr;
    if (it->kind != kind)
        throw PreferenceTypeError(QStringLiteral("preference \"%1\" does not hold %2")
                                      .arg(key, QLatin1String(typeName)).toStdString());
    return &*it;
}

std::optional<QString> PreferencesStore::getString(const QString &key) const
{
    if (!find(key, Value::Kind::String, "a string"))
        return std::nullopt;
    Value &v = m_values[key];
    if (v.encoder) {
        v.string = (*v.encoder)();
        v.encoder.reset();
    } else if (v.isEscaped) {
        v.string = JsonText::unescape(v.escaped()); // checked when the file was read
        v.escapedSource.clear();
        v.isEscaped = false;
    }
    return v.string;
}

std::optional<PreferencesStore::TextSource> PreferencesStore::textSource(const QString &key) const
{
    const Value *v = find(key, Value::Kind::String, "a string");
    if (!v)
        return std::nullopt;
    if (v->encoder)
        return TextSource{[encoder = v->encoder] { return (*encoder)(); }, v->version};
    if (v->isEscaped)
        return TextSource{[source = v->escapedSource, from = v->escapedFrom, length = v->escapedLength] {
                              return JsonText::unescape(QByteArrayView(source).sliced(from, length));
                          },
                          v->version, v->escapedSource, v->escapedFrom, v->escapedLength};
    return TextSource{[string = v->string] { return string; }, v->version};
}

void PreferencesStore::setDecodedIfUnchanged(const QString &key, quint64 version,
                                             std::shared_ptr<const void> value)
{
    const auto it = m_values.constFind(key);
    if (it != m_values.constEnd() && it->version == version)
        m_decoded.insert(key, std::move(value));
}

std::optional<qint64> PreferencesStore::getInt(const QString &key) const
{
    const Value *v = find(key, Value::Kind::Integer, "an integer");
    return v ? std::optional<qint64>(v->integer) : std::nullopt;
}

std::optional<bool> PreferencesStore::getBool(const QString &key) const
{
    const Value *v = find(key, Value::Kind::Boolean, "a boolean");
    return v ? std::optional<bool>(v->boolean) : std::nullopt;
}

QCoro::Task<void> PreferencesStore::setString(const QString &key, const QString &value)
{
    Value v;
    v.kind = Value::Kind::String;
    v.string = value;
    return change(key, std::move(v));
}

QCoro::Task<void> PreferencesStore::setEncodedString(const QString &key,
                                                     std::shared_ptr<const void> decodedForm,
                                                     Encoder encoder, FileEncoder fileEncoder)
{
    Value v;
    v.kind = Value::Kind::String;
    v.encoder = std::make_shared<const Encoder>(std::move(encoder));
    if (fileEncoder)
        v.fileEncoder = std::make_shared<const FileEncoder>(std::move(fileEncoder));
    auto task = change(key, std::move(v), false); // clears the decoded form of the old value
    m_decoded.insert(key, std::move(decodedForm));
    Q_EMIT keyChanged(key);
    return task;
}

QCoro::Task<void> PreferencesStore::setInt(const QString &key, qint64 value)
{
    Value v;
    v.kind = Value::Kind::Integer;
    v.integer = value;
    return change(key, std::move(v));
}

QCoro::Task<void> PreferencesStore::setBool(const QString &key, bool value)
{
    Value v;
    v.kind = Value::Kind::Boolean;
    v.boolean = value;
    return change(key, std::move(v));
}

QCoro::Task<void> PreferencesStore::remove(const QString &key)
{
    return change(key, std::nullopt);
}

void PreferencesStore::setDecoded(const QString &key, std::shared_ptr<const void> value)
{
    m_decoded.insert(key, std::move(value));
}

QCoro::Task<void> PreferencesStore::change(const QString &key, std::optional<Value> &&value, bool announce)
{
    // Not a coroutine: the change is in memory, in call order, before this returns,
    // and the returned task does not keep the value alive.
    const quint64 generation = ++m_generation;
    if (value) {
        value->version = generation;
        m_values.insert(key, std::move(*value));
    } else {
        m_values.remove(key);
    }
    value.reset();
    m_decoded.remove(key);
    if (announce)
        Q_EMIT keyChanged(key);
    if (m_writesBlocked)
        return failed(PreferenceWriteError("the preferences file could not be read earlier, so it is not overwritten"));
    if (!m_writeInFlight && m_writeHolds == 0)
        startWrite();
    return waitForGeneration(generation);
}

QCoro::Task<void> PreferencesStore::failed(PreferenceWriteError error)
{
    throw error;
    co_return;
}

QCoro::Task<void> PreferencesStore::flush()
{
    if (m_writesBlocked && m_generation > 0)
        throw PreferenceWriteError("the preferences file could not be read earlier, so it is not overwritten");
    const quint64 generation = m_generation;
    if (generation <= m_savedGeneration)
        co_return; // a retry wrote it after the write that held it failed
    co_await waitForGeneration(generation);
}

QCoro::Task<void> PreferencesStore::waitForGeneration(quint64 generation)
{
    while (m_writtenGeneration < generation)
        co_await qCoro(this, &PreferencesStore::writeFinished);
    for (const FailedWrite &f : m_failedWrites) {
        if (generation > f.after && generation <= f.upTo)
            throw PreferenceWriteError(f.error.toStdString());
    }
}

namespace {

// A value kept as read, handed on a block at a time like the rest.
void appendInBlocks(QByteArray &out, QByteArrayView text, const PreferencesStore::HandOn &handOn)
{
    constexpr qsizetype kStep = 1 << 20;
    for (qsizetype at = 0; at < text.size(); at += kStep) {
        out += text.sliced(at, std::min(kStep, text.size() - at));
        handOn();
    }
}

} // namespace

QString PreferencesStore::writeFile(const QString &path, const QString &previousPath,
                                   const QMap<QString, Value> &snapshot)
{
    QString error;
    CheckedSaveFile file(path);
    if (!file.open()) {
        error = file.errorString();
    } else {
        // Written a block at a time as it is made: at 50,000 notes the whole text would
        // be another 80 MB in memory. A failed block leaves the file as it was.
        constexpr qsizetype kBlock = 1 << 20;
        QByteArray bytes;
        bytes.reserve(kBlock + kBlock / 4);
        bool ok = true;
        qint64 handedOn = 0;
        auto writeOut = [&] {
            if (ok && !file.write(bytes))
                ok = false;
            handedOn += bytes.size();
            bytes.resize(0); // keeps its room
        };
        // The file being replaced, opened on first use. Closed before the rename: Windows
        // does not replace a file that is open.
        std::optional<QFile> previous;
        bool previousOpen = false;
        QList<std::function<void()>> whenReplaced;
        FileWrite write;
        write.handOn = [&] {
            if (bytes.size() >= kBlock)
                writeOut();
        };
        write.position = [&] { return handedOn + bytes.size(); };
        write.readPrevious = [&](qint64 offset, qsizetype length, char *into) {
            if (!previous) {
                previous.emplace(previousPath);
                previousOpen = previous->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            }
            if (!previousOpen || offset < 0 || !previous->seek(offset))
                return false;
            for (qsizetype got = 0; got < length;) {
                const qint64 n = previous->read(into + got, length - got);
                if (n <= 0)
                    return false;
                got += qsizetype(n);
            }
            return true;
        };
        if (path == previousPath)
            write.whenReplaced = [&](std::function<void()> f) { whenReplaced.append(std::move(f)); };
        else
            write.whenReplaced = [](std::function<void()>) {};
        serialize(snapshot, bytes, write);
        writeOut();
        previous.reset();
        if (!ok)
            error = file.errorString();
        else if (!file.commit())
            error = file.errorString();
        else
            for (const std::function<void()> &f : std::as_const(whenReplaced))
                f();
    }
    if (!error.isEmpty())
        error = QStringLiteral("could not write %1: %2").arg(QDir::toNativeSeparators(path), error);
    return error;
}

void PreferencesStore::startWrite()
{
    m_writeInFlight = true;
    ++m_writesStarted;
    const quint64 generation = m_generation;
    m_startedGeneration = generation;
    const QMap<QString, Value> snapshot = m_values; // shared, copied on the next change
    const QString path = m_filePath;
    m_writer->start([link = m_link, generation, snapshot, path, guard = m_writeGuard] {
        QString error = guard ? guard() : QString();
        if (error.isEmpty())
            error = writeFile(path, path, snapshot);
        const std::lock_guard lock(link->mutex);
        if (PreferencesStore *store = link->store) {
            QMetaObject::invokeMethod(
                store, [store, generation, error] { store->onWriteDone(generation, error.isEmpty(), error); },
                Qt::QueuedConnection);
        }
    });
}

void PreferencesStore::onWriteDone(quint64 generation, bool ok, const QString &error)
{
    m_writeInFlight = false;
    if (ok) {
        m_savedGeneration = generation;
        m_retryTimer.stop();
        m_retryDelay = m_firstRetryDelay;
    } else {
        if (generation > m_writtenGeneration) // a retry with no new change fails no task
            m_failedWrites.append({m_writtenGeneration, generation, error});
        debugLog(QStringLiteral("PreferencesStore: ") + error);
    }
    m_writtenGeneration = generation;
    // Waiters hear of this write before the next one starts: a next write finishing
    // first would resume a waiter that has already gone on (and crash).
    Q_EMIT writeFinished();
    // Changes made while this write ran go out in one further write.
    if (m_generation > m_writtenGeneration && m_writeHolds == 0) {
        startWrite();
    } else if (!ok && !m_finalFlushed) {
        m_retryTimer.start(m_retryDelay);
        m_retryDelay = std::min(m_retryDelay * 2, m_maxRetryDelay);
    }
}

void PreferencesStore::serialize(const QMap<QString, Value> &values, QByteArray &out, const FileWrite &write)
{
    // Built as UTF-8 directly: large values arrive as UTF-8 pieces, so they are copied
    // once rather than converted. Encoded values are built here, on the writer thread.
    QString small; // one member's text when it is not a ready piece
    out += '{';
    bool first = true;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!first)
            out += ',';
        first = false;
        small.clear();
        small += QLatin1String("\n  ");
        JsonText::appendKey(small, it.key());
        small += QLatin1Char(' ');
        switch (it->kind) {
        case Value::Kind::String:
            if (it->isEscaped || it->fileEncoder) {
                small += QLatin1Char('"');
                out += small.toUtf8();
                write.handOn();
                if (it->isEscaped)
                    appendInBlocks(out, it->escaped(), write.handOn);
                else
                    (*it->fileEncoder)(out, write);
                out += '"';
                continue;
            }
            JsonText::appendString(small, it->encoder ? (*it->encoder)() : it->string);
            break;
        case Value::Kind::Integer: small += QString::number(it->integer); break;
        case Value::Kind::Boolean: small += it->boolean ? QLatin1String("true") : QLatin1String("false"); break;
        case Value::Kind::Other: JsonText::appendValue(small, it->other); break;
        }
        out += small.toUtf8();
        write.handOn();
    }
    out += "\n}\n";
}
