#include "preferences_store.h"

#include "debug_log.h"
#include "models/json_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QCborMap>
#include <QStringDecoder>
#include <QPointer>
#include <QSaveFile>
#include <QStandardPaths>

#include <qcoro/qcorosignal.h>

PreferencesStore::PreferencesStore(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(filePath)
{
    m_writer.setMaxThreadCount(1); // writes reach the disk in the order they were made
    load();
}

PreferencesStore::~PreferencesStore()
{
    m_writer.waitForDone();
    // Changes made while the last write ran would wait for the event loop to start
    // their write; at exit there is none, so write them here.
    if (!m_writesBlocked && m_generation > m_startedGeneration) {
        const QString error = writeFile(m_filePath, m_values);
        if (!error.isEmpty())
            debugLog(QStringLiteral("PreferencesStore: ") + error);
    }
}

QString PreferencesStore::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
           + QStringLiteral("/preferences.json");
}

void PreferencesStore::load()
{
    QFile file(m_filePath);
    if (!file.exists())
        return;

    QString problem;
    QCborMap object;
    if (!file.open(QIODevice::ReadOnly)) {
        problem = file.errorString();
    } else {
        const QByteArray bytes = file.readAll();
        file.close();
        QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString text = decoder(bytes);
        try {
            if (decoder.hasError())
                throw FormatError(QStringLiteral("not valid UTF-8"));
            const QCborValue doc = JsonText::parse(text);
            if (!doc.isMap())
                throw FormatError(QStringLiteral("not a JSON object"));
            object = doc.toMap();
        } catch (const FormatError &e) {
            problem = e.message();
        }
    }

    if (!problem.isEmpty()) {
        // Never overwrite what we could not read: move it aside and start empty.
        const QFileInfo info(m_filePath);
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString target = info.dir().filePath(QStringLiteral("%1.unreadable-%2.json").arg(info.completeBaseName(), stamp));
        for (int n = 2; QFile::exists(target); ++n)
            target = info.dir().filePath(QStringLiteral("%1.unreadable-%2-%3.json").arg(info.completeBaseName(), stamp).arg(n));
        if (QFile::rename(m_filePath, target)) {
            m_movedAsidePath = target;
            m_startupProblem = QStringLiteral("Your saved data could not be read (%1). It was kept as %2, and Nuvra Notes started with empty data.")
                                   .arg(problem, QDir::toNativeSeparators(target));
            debugLog(QStringLiteral("PreferencesStore: %1 could not be read (%2); moved to %3")
                         .arg(m_filePath, problem, target));
        } else {
            m_writesBlocked = true;
            m_startupProblem = QStringLiteral("Your saved data at %1 could not be read (%2) or moved aside. Nothing will be saved until it is fixed or removed.")
                                   .arg(QDir::toNativeSeparators(m_filePath), problem);
            debugLog(QStringLiteral("PreferencesStore: %1 could not be read (%2) nor moved aside; writes are disabled")
                         .arg(m_filePath, problem));
        }
        return;
    }

    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        Value v;
        const QCborValue j = it.value();
        if (j.isString()) {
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
        m_values.insert(it.key().toString(), v);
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
    }
    return v.string;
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
                                                     Encoder encoder)
{
    Value v;
    v.kind = Value::Kind::String;
    v.encoder = std::make_shared<const Encoder>(std::move(encoder));
    auto task = change(key, std::move(v)); // clears the decoded form of the old value
    m_decoded.insert(key, std::move(decodedForm));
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

QCoro::Task<void> PreferencesStore::change(const QString &key, std::optional<Value> &&value)
{
    // Not a coroutine: the change is in memory, in call order, before this returns,
    // and the returned task does not keep the value alive.
    if (value)
        m_values.insert(key, std::move(*value));
    else
        m_values.remove(key);
    value.reset();
    m_decoded.remove(key);
    const quint64 generation = ++m_generation;
    if (m_writesBlocked)
        return failed(PreferenceWriteError("the preferences file could not be read earlier, so it is not overwritten"));
    if (!m_writeInFlight)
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
    co_await waitForGeneration(m_generation);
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

QString PreferencesStore::writeFile(const QString &path, const QMap<QString, Value> &snapshot)
{
    QString error;
    const QByteArray bytes = serialize(snapshot);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        error = file.errorString();
    else if (file.write(bytes) != bytes.size())
        error = file.errorString();
    else if (!file.commit())
        error = file.errorString();
    if (!error.isEmpty())
        error = QStringLiteral("could not write %1: %2").arg(path, error);
    return error;
}

void PreferencesStore::startWrite()
{
    m_writeInFlight = true;
    const quint64 generation = m_generation;
    m_startedGeneration = generation;
    const QMap<QString, Value> snapshot = m_values; // shared, copied on the next change
    const QString path = m_filePath;
    m_writer.start([this, generation, snapshot, path] {
        const QString error = writeFile(path, snapshot);
        QMetaObject::invokeMethod(
            this, [this, generation, error] { onWriteDone(generation, error.isEmpty(), error); },
            Qt::QueuedConnection);
    });
}

void PreferencesStore::onWriteDone(quint64 generation, bool ok, const QString &error)
{
    m_writeInFlight = false;
    if (!ok) {
        m_failedWrites.append({m_writtenGeneration, generation, error});
        debugLog(QStringLiteral("PreferencesStore: ") + error);
    }
    m_writtenGeneration = generation;
    // Waiters hear of this write before the next one starts: a next write finishing
    // first would resume a waiter that has already gone on (and crash).
    Q_EMIT writeFinished();
    // Changes made while this write ran go out in one further write.
    if (m_generation > m_writtenGeneration)
        startWrite();
}

QByteArray PreferencesStore::serialize(const QMap<QString, Value> &values)
{
    QString out;
    qsizetype size = 2;
    for (const Value &v : values)
        size += v.string.size() + 32;
    // Encoded values are built here, on the writer thread.
    out.reserve(size + size / 8);
    out += QLatin1Char('{');
    bool first = true;
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1String("\n  ");
        JsonText::appendKey(out, it.key());
        out += QLatin1Char(' ');
        switch (it->kind) {
        case Value::Kind::String:
            JsonText::appendString(out, it->encoder ? (*it->encoder)() : it->string);
            break;
        case Value::Kind::Integer: out += QString::number(it->integer); break;
        case Value::Kind::Boolean: out += it->boolean ? QLatin1String("true") : QLatin1String("false"); break;
        case Value::Kind::Other: JsonText::appendValue(out, it->other); break;
        }
    }
    out += QLatin1String("\n}\n");
    return out.toUtf8();
}
