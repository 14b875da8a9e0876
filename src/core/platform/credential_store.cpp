/*
 * Keeps secrets in the system keychain through QKeychain, with coroutines that wait for each
 * keychain job. KeychainCredentialStore passes calls to its Records class, which maps one name to
 * one keychain entry, or, when a record limit is set, through ChunkedCredentialStore on top of it.
 * That layer stores a long secret as numbered pieces plus a header under the secret's own name,
 * holding the piece count and a SHA-256 digest. The order of writes and removals matters, because
 * several entries cannot be changed in one step.
 */
#include "credential_store.h"

#include <QCryptographicHash>
#include <QStringList>

#include <qt6keychain/keychain.h>

#include <qcoro/qcorosignal.h>

#include <memory>
#include <stdexcept>

namespace {

// Leaves the deletion to the event loop, because a coroutine may be resumed from inside the job's
// own finished signal, where deleting the sender at once would break the emission.
struct DeleteLater
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
template<class Job>
using JobPtr = std::unique_ptr<Job, DeleteLater>;

// Starts the job and waits for its end. Secrets never go to a plain file.
QCoro::Task<void> run(QKeychain::Job *job)
{
    // The caller's JobPtr owns the job and reads its error and text after the end, so the job must
    // not delete itself.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    // The wait is set up before start(), so that a job which ends quickly is still noticed.
    auto finished = qCoro(job, &QKeychain::Job::finished);
    job->start();
    co_await finished;
}

[[noreturn]] void fail(const QKeychain::Job &job, const char *what)
{
    throw CredentialStoreError(QStringLiteral("credential store %1 failed: %2").arg(QLatin1String(what), job.errorString()));
}

// Marks a record as a header; the count, a colon and the digest follow. Changing it would make
// headers already stored read back as plain secrets.
const QString kChunkHeader = QStringLiteral("nuvra-chunked:v1:");

// Gives 64 hex digits for the 32 bytes of the hash, the length parseHeader() checks for.
QString digestOf(const QString &secret)
{
    return QString::fromLatin1(QCryptographicHash::hash(secret.toUtf8(), QCryptographicHash::Sha256).toHex());
}

struct ChunkHeader
{
    // Zero stands for a plain record: write() and remove() fall back to a default header when
    // there is none, and so find no pieces to remove.
    int count = 0;
    QString digest;
};

// nullopt: a plain record. Throws for a header that cannot be read.
std::optional<ChunkHeader> parseHeader(const QString &record)
{
    if (!record.startsWith(kChunkHeader))
        return std::nullopt;
    const QStringList fields = record.mid(kChunkHeader.size()).split(QLatin1Char(':'));
    bool ok = false;
    const int count = fields.value(0).toInt(&ok);
    // Expects a text like 3:<64 digits> after the prefix. The field count is tested first, so
    // fields[1] is not touched when the colon is missing.
    if (fields.size() != 2 || !ok || count < 1 || fields[1].size() != 64)
        throw CredentialStoreError(QStringLiteral("credential store record is damaged"));
    return ChunkHeader{count, fields[1]};
}

// Pieces of at most maxBytes UTF-8 bytes each, never splitting a character.
QStringList split(const QString &secret, qsizetype maxBytes)
{
    // Fills each piece as far as it goes before starting the next. maxBytes must be at least 4, or
    // a wide character would push out an empty piece ahead of it.
    QStringList pieces;
    QString piece;
    qsizetype pieceBytes = 0;
    for (qsizetype i = 0; i < secret.size();) {
        const bool pair = secret[i].isHighSurrogate() && i + 1 < secret.size() && secret[i + 1].isLowSurrogate();
        const QStringView character = QStringView(secret).mid(i, pair ? 2 : 1);
        const char16_t unit = secret[i].unicode();
        // UTF-8 length of the character: 1 byte below 0x80, 2 below 0x800, 3 for other single
        // units and 4 for a surrogate pair.
        const qsizetype bytes = pair ? 4 : unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3;
        // With maxBytes 5, "ab€€" gives "ab€" (1 + 1 + 3 bytes) and then "€".
        if (pieceBytes + bytes > maxBytes) {
            pieces << piece;
            piece.clear();
            pieceBytes = 0;
        }
        piece += character;
        pieceBytes += bytes;
        i += character.size();
    }
    if (!piece.isEmpty())
        pieces << piece;
    return pieces;
}

} // namespace

ChunkedCredentialStore::ChunkedCredentialStore(CredentialStore &records, qsizetype maxRecordBytes)
    : m_records(records), m_maxRecordBytes(maxRecordBytes)
{
    // The header goes into one record whatever the limit is. With a one-digit count it takes 17 +
    // 1 + 1 + 64 = 83 bytes, so the minimum has to leave room for that.
    if (maxRecordBytes < kMinRecordBytes)
        throw std::invalid_argument("credential record limit too small");
}

// Pieces count from 1: name "login" gives login#1, login#2 and so on.
QString ChunkedCredentialStore::chunkName(const QString &name, int index)
{
    return name + QLatin1Char('#') + QString::number(index);
}

// The name is held by reference across the waits, so the caller must keep it alive until the task
// ends; the same goes for write() and remove().
QCoro::Task<std::optional<QString>> ChunkedCredentialStore::read(const QString &name)
{
    auto reading = m_records.read(name);
    const std::optional<QString> record = co_await reading;
    if (!record)
        co_return std::nullopt;
    const std::optional<ChunkHeader> header = parseHeader(*record);
    if (!header)
        co_return record;
    QString secret;
    // A missing piece throws instead of giving nullopt, so a broken secret is not mistaken for one
    // that was never stored.
    for (int i = 1; i <= header->count; ++i) {
        const QString pieceName = chunkName(name, i); // outlives the task that refers to it
        auto readingPiece = m_records.read(pieceName);
        const std::optional<QString> piece = co_await readingPiece;
        if (!piece)
            throw CredentialStoreError(QStringLiteral("credential store record is incomplete"));
        secret += *piece;
    }
    // Pieces left from an interrupted rewrite do not add up to the header's secret.
    if (digestOf(secret) != header->digest)
        throw CredentialStoreError(QStringLiteral("credential store record is damaged"));
    co_return secret;
}

QCoro::Task<void> ChunkedCredentialStore::write(const QString &name, const QString &secret)
{
    // The old record is read first because its header, soon overwritten, is what tells how many
    // pieces there are to clean up.
    auto reading = m_records.read(name);
    const std::optional<QString> old = co_await reading;
    int oldCount = 0;
    try {
        if (old)
            oldCount = parseHeader(*old).value_or(ChunkHeader{}).count;
    } catch (const CredentialStoreError &) {
        // A damaged header is overwritten below; its pieces cannot be counted.
    }

    // Stays 0 for a plain record, so the loop at the end then removes the old pieces from #1 on.
    int newCount = 0;
    // A secret that looks like a header is stored in pieces too, so it reads back as itself.
    if (secret.toUtf8().size() <= m_maxRecordBytes && !secret.startsWith(kChunkHeader)) {
        auto writing = m_records.write(name, secret);
        co_await writing;
    } else {
        const QStringList pieces = split(secret, m_maxRecordBytes);
        newCount = int(pieces.size());
        for (int i = 1; i <= newCount; ++i) {
            const QString pieceName = chunkName(name, i);
            auto writingPiece = m_records.write(pieceName, pieces[i - 1]);
            co_await writingPiece;
        }
        // The header last: until then a reader finds the previous secret or a mismatch.
        const QString header = kChunkHeader + QString::number(newCount) + QLatin1Char(':') + digestOf(secret);
        auto writing = m_records.write(name, header);
        co_await writing;
    }
    // Going from 5 pieces to 3 removes #4 and #5; the first three were overwritten. This comes
    // last, so a failed removal still leaves the new secret readable, though the caller gets the
    // error.
    for (int i = newCount + 1; i <= oldCount; ++i) {
        const QString pieceName = chunkName(name, i);
        auto removing = m_records.remove(pieceName);
        co_await removing;
    }
}

QCoro::Task<void> ChunkedCredentialStore::remove(const QString &name)
{
    auto reading = m_records.read(name);
    const std::optional<QString> old = co_await reading;
    // Read before the header is removed. A plain or damaged record leaves it at 0, and then just
    // the main record goes.
    int count = 0;
    try {
        if (old)
            count = parseHeader(*old).value_or(ChunkHeader{}).count;
    } catch (const CredentialStoreError &) {
    }
    // The header first, so the secret is gone even if a later removal fails.
    auto removing = m_records.remove(name);
    co_await removing;
    for (int i = 1; i <= count; ++i) {
        const QString pieceName = chunkName(name, i);
        auto removingPiece = m_records.remove(pieceName);
        co_await removingPiece;
    }
}

// The keychain's own records, each taken whole.
class KeychainCredentialStore::Records : public CredentialStore
{
public:
    explicit Records(QString service) : m_service(std::move(service)) {}

    QCoro::Task<std::optional<QString>> read(const QString &name) override;
    QCoro::Task<void> write(const QString &name, const QString &secret) override;
    QCoro::Task<void> remove(const QString &name) override;

private:
    QString m_service;
};

KeychainCredentialStore::KeychainCredentialStore(QString service, qsizetype maxRecordBytes)
    : m_records(std::make_unique<Records>(std::move(service)))
{
    // A limit of 0 or less means no splitting. The chunked store works on *m_records, which
    // therefore has to live as long as it does.
    if (maxRecordBytes > 0)
        m_chunked = std::make_unique<ChunkedCredentialStore>(*m_records, maxRecordBytes);
}

// Defined here because Records is a complete type only in this file, and unique_ptr needs that to
// delete it.
KeychainCredentialStore::~KeychainCredentialStore() = default;

QCoro::Task<std::optional<QString>> KeychainCredentialStore::read(const QString &name)
{
    // Not a coroutine itself: it hands on the inner task, which still refers to the caller's name.
    return m_chunked ? m_chunked->read(name) : m_records->read(name);
}

QCoro::Task<void> KeychainCredentialStore::write(const QString &name, const QString &secret)
{
    return m_chunked ? m_chunked->write(name, secret) : m_records->write(name, secret);
}

QCoro::Task<void> KeychainCredentialStore::remove(const QString &name)
{
    return m_chunked ? m_chunked->remove(name) : m_records->remove(name);
}


QCoro::Task<std::optional<QString>> KeychainCredentialStore::Records::read(const QString &name)
{
    JobPtr<QKeychain::ReadPasswordJob> job(new QKeychain::ReadPasswordJob(m_service));
    job->setKey(name);
    auto task = run(job.get());
    co_await task;
    // No entry is a normal answer, reported as nullopt; other errors throw.
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        fail(*job, "read");
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::Records::write(const QString &name, const QString &secret)
{
    JobPtr<QKeychain::WritePasswordJob> job(new QKeychain::WritePasswordJob(m_service));
    job->setKey(name);
    job->setTextData(secret);
    auto task = run(job.get());
    co_await task;
    if (job->error() != QKeychain::NoError)
        fail(*job, "write");
}

QCoro::Task<void> KeychainCredentialStore::Records::remove(const QString &name)
{
    JobPtr<QKeychain::DeletePasswordJob> job(new QKeychain::DeletePasswordJob(m_service));
    job->setKey(name);
    auto task = run(job.get());
    co_await task;
    // An entry that is already gone counts as removed, so a removal that was cut short can be
    // repeated.
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        fail(*job, "remove");
}
