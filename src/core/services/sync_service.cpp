#include "sync_service.h"


#include "platform/checked_save_file.h"
#include "platform/credential_store.h"
#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "services/authorized_client.h"
#include "services/consent_flow.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QNetworkReply>
#include <QProcess>
#include <QStringDecoder>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#endif

namespace {

QString errorText(const std::exception &error)
{
    return QString::fromStdString(error.what());
}

// The backup could not be read and its bytes could not be kept either.
class BackupNotKeptError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

SyncFailure failureOf(const std::exception &error)
{
    if (dynamic_cast<const DownloadTooLargeError *>(&error))
        return SyncFailure::None; // says what happened already
    if (dynamic_cast<const BackupNotKeptError *>(&error))
        return SyncFailure::BackupUnreadable;
    const auto *google = dynamic_cast<const GoogleRequestError *>(&error);
    if (!google)
        return SyncFailure::Unexpected;
    switch (google->kind()) {
    case GoogleRequestError::Kind::NoConnection:
        return SyncFailure::NoConnection;
    case GoogleRequestError::Kind::TimedOut:
        return SyncFailure::TooSlow;
    case GoogleRequestError::Kind::SignedOut:
        return SyncFailure::SignedOut;
    case GoogleRequestError::Kind::StorageFull:
        return SyncFailure::StorageFull;
    case GoogleRequestError::Kind::Busy:
        return SyncFailure::Busy;
    case GoogleRequestError::Kind::Other:
        break;
    }
    return SyncFailure::Unexpected;
}

void logError(const char *operation, const QString &text)
{
    debugLog(QStringLiteral("SyncService.%1 error: %2").arg(QLatin1String(operation), text));
}

qint64 effectiveMicros(const Note &note)
{
    return (note.deletedAt ? *note.deletedAt : note.lastEdited).instantMicros();
}

// The same instant can be stored as UTC or not; comparing this flag as well lets localMustChange()
// notice a copy that differs only in that.
bool effectiveUtc(const Note &note)
{
    return (note.deletedAt ? *note.deletedAt : note.lastEdited).isUtc();
}

// True when the merge took at least one note from the backup: a note the local
// collection lacks, or one whose effective change time differs from the local copy;
// or when a tombstone removed a local note.
bool localMustChange(const QList<Note> &local, const QList<Note> &merged)
{
    if (merged.size() < local.size())
        return true;
    {
        QSet<QStringView> mergedIds;
        mergedIds.reserve(merged.size());
        for (const Note &note : merged)
            mergedIds.insert(note.id);
        for (const Note &note : local)
            if (!mergedIds.contains(note.id))
                return true;
    }
    QHash<QString, const Note *> byId;
    byId.reserve(local.size());
    for (const Note &note : local)
        if (!byId.contains(note.id))
            byId.insert(note.id, &note);
    for (const Note &note : merged) {
        const auto it = byId.constFind(note.id);
        if (it == byId.constEnd())
            return true;
        const Note &mine = **it;
        if (effectiveMicros(mine) != effectiveMicros(note) || effectiveUtc(mine) != effectiveUtc(note))
            return true;
    }
    return false;
}

// Encoding and decoding a whole collection takes a noticeable part of a second at
// ten thousand notes, so it runs on a worker thread.
QCoro::Task<QByteArray> encodeOffThread(SyncPayload payload)
{
    // The lambda owns the payload, so the worker does not depend on the caller's object staying
    // alive.
    auto future = QtConcurrent::run([payload = std::move(payload)] { return payload.toJson().toUtf8(); });
    co_return co_await future;
}

struct Decoded
{
    std::optional<SyncPayload> payload;
    QString error; // when there is no payload
    bool oversize = false;
};

Decoded decode(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return {std::nullopt, QStringLiteral("the backup is not valid UTF-8")};
    try {
        return {SyncPayload::fromJsonText(text)};
    } catch (const OversizeError &error) {
        return {std::nullopt, errorText(error), true};
    } catch (const std::exception &error) {
        return {std::nullopt, errorText(error)};
    }
}

} // namespace

// Keeps references to both stores, which must outlive the service; the configuration and the clock
// are held by value.
SyncService::SyncService(PreferencesStore &preferences, CredentialStore &credentials, GoogleConfig config, Clock clock,
                         QObject *parent)
    : QObject(parent), m_preferences(preferences), m_credentials(credentials), m_config(std::move(config)),
      m_clock(std::move(clock))
{
}

// Closes the client while the service's members still exist; as a child object it is deleted only
// later, by the QObject destructor.
SyncService::~SyncService()
{
    if (m_authClient)
        m_authClient->close();
}

void SyncService::setAccountEmail(std::optional<QString> email)
{
    // Signals real changes only, and after the member is set, so a handler reads the new address.
    if (email == m_accountEmail)
        return;
    m_accountEmail = std::move(email);
    Q_EMIT accountEmailChanged();
}

// Makes client the current connection; null leaves none. The old one is closed at once but deleted
// from the event loop, so code of it that is still on the call stack can return.
void SyncService::replaceClient(AuthorizedClient *client)
{
    if (m_authClient && m_authClient != client) {
        m_authClient->close();
        m_authClient->deleteLater();
    }
    m_authClient = client;
}

// An entry of the wrong type counts as absent, so it cannot end a restore with an exception.
std::optional<QString> SyncService::preference(const QString &key) const
{
    try {
        return m_preferences.getString(key);
    } catch (const PreferenceTypeError &error) {
        debugLog(QStringLiteral("SyncService: %1 is not text; ignored").arg(key));
        return std::nullopt;
    }
}

// ---- Sign-in --------------------------------------------------------------------

QCoro::Task<bool> SyncService::signIn()
{
    try {
        auto task = signInDesktop();
        co_return co_await task;
    } catch (const std::exception &error) {
        logError("signIn", errorText(error));
    }
    co_return false;
}

QCoro::Task<bool> SyncService::signInDesktop()
{
    QPointer<SyncService> self(this);
    try {
        // Tested before the flow starts, so no browser opens for a sign-in that cannot succeed.
        if (!m_config.hasClient())
            throw GoogleRequestError(QStringLiteral(
                "no Google OAuth client is configured (NUVRA_GOOGLE_CLIENT_ID and NUVRA_GOOGLE_CLIENT_SECRET)"));
        // The callback may run when the service is already gone, so self is tested before a member
        // function is called; it then returns false, just as when no browser could be started.
        auto flow = runConsentFlow(m_config, m_clock, [this, self](const QUrl &url) {
            return self && openBrowserUrl(url);
        }, m_consentTimeLimit);
        const OAuthCredentials credentials = co_await flow;
        // The wait lasts as long as the user takes in the browser, up to the consent limit. No
        // member may be touched before this test.
        if (!self)
            co_return false;
        // Must come before the e-mail lookup, which asks Drive through this client.
        replaceClient(new AuthorizedClient(m_config, credentials, m_clock, AuthorizedClient::Renewal::Optional, this));

        std::optional<QString> email = extractEmailFromIdToken(credentials.idToken);
        if (!email) {
            // The app-data scope alone brings no id token; Drive still knows the address.
            try {
                DriveClient drive(m_authClient, m_config.apiRoot);
                auto asking = drive.userEmail();
                email = co_await asking;
            } catch (const GoogleRequestError &error) {
                debugLog(QStringLiteral("SyncService._signInDesktop: no account e-mail from Drive: %1").arg(error.message()));
            }
            if (!self)
                co_return false;
        }
        // Must come before the saving, because saveDesktopCreds() stores m_accountEmail. The
        // fallback text matters: without an address the account would count as signed out, and the
        // next restore would find none and give up.
        setAccountEmail(email.value_or(QStringLiteral("Google Account")));

        auto saving = saveDesktopCreds(credentials);
        co_await saving;
        co_return true;
    } catch (const std::exception &error) {
        logError("_signInDesktop", errorText(error));
    }
    co_return false;
}

bool SyncService::openBrowserUrl(const QUrl &consentUrl)
{
    // The URL already has a query; Google then always shows its account chooser.
    const QString url = consentUrl.toString(QUrl::FullyEncoded) + QStringLiteral("&prompt=select_account");
    if (m_browserOpener) {
        m_browserOpener(QUrl(url, QUrl::StrictMode));
        return true;
    }
    // Arguments go straight to the program, never through a shell.
#ifdef Q_OS_WIN
    // By its full path: a bare name is looked for in the current folder first.
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    const QString program = QDir(QString::fromWCharArray(system, int(length))).filePath(QStringLiteral("rundll32.exe"));
    const QStringList arguments{QStringLiteral("url.dll,FileProtocolHandler"), url};
#elif defined(Q_OS_MACOS)
    const QString program = QStringLiteral("open");
    const QStringList arguments{url};
#else
    const QString program = QStringLiteral("xdg-open");
    const QStringList arguments{url};
#endif
    auto *process = new QProcess(this);
    connect(process, &QProcess::finished, process, &QObject::deleteLater);
    process->start(program, arguments);
    // Its exit status says nothing useful, but a handler that cannot even start
    // would leave the sign-in waiting for minutes.
    if (!process->waitForStarted(5000)) {
        debugLog(QStringLiteral("SyncService._openBrowserUrl: could not start %1: %2").arg(program, process->errorString()));
        process->deleteLater();
        return false;
    }
    return true;
}

// The credentials go to the credential store and the address to the preferences;
// restoreDesktopClient() needs both. The credentials are written first, so if that throws, the
// stored address has not been touched.
QCoro::Task<void> SyncService::saveDesktopCreds(const OAuthCredentials &credentials)
{
    const QString json = credentials.toJson();
    auto writing = m_credentials.write(QString::fromLatin1(kCredentialsKey), json);
    co_await writing;
    if (m_accountEmail) {
        auto storing = m_preferences.setString(QString::fromLatin1(kEmailKey), *m_accountEmail);
        co_await storing;
    }
}

// ---- Silent restore and sign-out ------------------------------------------------

QCoro::Task<void> SyncService::trySilentSignIn()
{
    // Shared ownership, because runRestore() can outlive this coroutine and still sets the flag at
    // its end; a reference to a local variable would dangle by then.
    auto ended = std::make_shared<bool>(false);
    QPointer<SyncService> self(this);
    // Not awaited: a restore that outlives the limit goes on and may still finish.
    runRestore(ended);
    // restoreFinished also ends overlapping calls' restores: wait for this one's own.
    const QDeadlineTimer deadline(m_restoreTimeLimit);
    // The restore may have ended before it first gave back control, with its signal already sent,
    // so the flag is tested before the first wait. After another call's signal the loop simply
    // waits again for the time left.
    while (self && !*ended && !deadline.hasExpired()) {
        // remainingTime() is 0 if the limit passes between the loop test and this line; the floor
        // of 1 ms keeps the timeout positive. With 3200 ms left, one wait takes at most 3200 ms.
        auto waiting = qCoro(this, &SyncService::restoreFinished,
                             std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
        co_await waiting;
    }
    if (self && !*ended) {
        debugLog(QStringLiteral("SyncService.trySilentSignIn: desktop restore timed out"));
        setAccountEmail(std::nullopt);
    }
}

// Catches exceptions itself, because trySilentSignIn() does not await it and nobody else would see
// them. The flag is set even when the service is gone.
QCoro::Task<void> SyncService::runRestore(std::shared_ptr<bool> ended)
{
    QPointer<SyncService> self(this);
    try {
        auto restoring = restoreDesktopClient();
        co_await restoring;
    } catch (const std::exception &error) {
        if (self) {
            logError("trySilentSignIn", errorText(error));
            setAccountEmail(std::nullopt);
        }
    }
    *ended = true;
    // Comes after the flag is set: the waiter wakes on this signal and then reads the flag, so the
    // other order could send it back to waiting.
    if (self)
        Q_EMIT restoreFinished();
}

// Without stored credentials or without a stored address it returns and leaves the client as it
// was. With both it builds a client, and if that or the move to the credential store fails, it
// drops the client, the address and the stored entries.
QCoro::Task<void> SyncService::restoreDesktopClient()
{
    QPointer<SyncService> self(this);
    const QString key = QString::fromLatin1(kCredentialsKey);
    auto reading = m_credentials.read(key);
    std::optional<QString> text = co_await reading;
    if (!self)
        co_return;
    // Credentials missing from the credential store may still lie in the preferences under the
    // same key. They are used from there and moved over below.
    const bool legacy = !text;
    if (legacy)
        text = preference(key);
    const std::optional<QString> email = preference(QString::fromLatin1(kEmailKey));
    setAccountEmail(email);
    if (!text || !email)
        co_return;

    // A coroutine cannot co_await inside a catch block, so the error is carried out as text and
    // the cleanup happens after it. An empty text counts as success.
    QString failure;
    try {
        const OAuthCredentials credentials = OAuthCredentials::fromJson(*text);
        replaceClient(new AuthorizedClient(m_config, credentials, m_clock, AuthorizedClient::Renewal::Required, this));
        if (legacy) {
            // The preferences entry is removed only after the write has ended, so a program that
            // stops between the two leaves the credentials in both places and not in neither.
            auto moving = m_credentials.write(key, *text);
            co_await moving;
            auto removing = m_preferences.remove(key);
            co_await removing;
        }
    } catch (const std::exception &error) {
        failure = errorText(error);
    }
    if (failure.isEmpty() || !self)
        co_return;
    logError("_restoreDesktopClient", failure);
    replaceClient(nullptr);
    setAccountEmail(std::nullopt);
    // Unusable credentials are dropped so the next start does not try them again.
    auto clearing = clearDesktopCreds();
    co_await clearing;
}

// Clears both places the credentials can be in. The restore falls back to the preferences copy, so
// one left behind would connect the account again at the next start.
QCoro::Task<void> SyncService::clearDesktopCreds()
{
    const QString key = QString::fromLatin1(kCredentialsKey);
    auto removingSecret = m_credentials.remove(key);
    co_await removingSecret;
    if (m_preferences.contains(key)) {
        auto removingLegacy = m_preferences.remove(key);
        co_await removingLegacy;
    }
    if (m_preferences.contains(QString::fromLatin1(kEmailKey))) {
        auto removingEmail = m_preferences.remove(QString::fromLatin1(kEmailKey));
        co_await removingEmail;
    }
}

QCoro::Task<void> SyncService::signOut()
{
    QPointer<SyncService> self(this);
    try {
        // The connection is closed before the stored entries go, so it ends even when clearing
        // them throws. The address is reset after the try for the same reason.
        replaceClient(nullptr);
        auto clearing = clearDesktopCreds();
        co_await clearing;
    } catch (const std::exception &error) {
        if (self)
            logError("signOut", errorText(error));
    }
    if (self)
        setAccountEmail(std::nullopt);
}

// ---- Backup ---------------------------------------------------------------------

namespace {

// Picks the largest unit that divides the limit exactly: 180000 gives "3 minutes", 60000 "1
// minute", 90000 "90 seconds" and 1500 "1500 milliseconds".
QString durationText(std::chrono::milliseconds limit)
{
    const qint64 ms = limit.count();
    auto counted = [](qint64 n, QLatin1String unit) {
        return QStringLiteral("%1 %2%3").arg(n).arg(unit, n == 1 ? QString() : QStringLiteral("s"));
    };
    if (ms % 60000 == 0)
        return counted(ms / 60000, QLatin1String("minute"));
    if (ms % 1000 == 0)
        return counted(ms / 1000, QLatin1String("second"));
    return counted(ms, QLatin1String("millisecond"));
}

} // namespace

// Stops a run that outlives its time limit: the request in flight is aborted and no
// other is started. A trickling answer never trips a transfer timeout, so only an
// overall limit ends it.
class SyncService::RunLimit
{
public:
    // Keeps the time twice. The timer needs a running event loop and is what aborts a request
    // during a wait; the deadline lets passed() answer correctly even when the loop has been too
    // busy to fire the timer.
    explicit RunLimit(std::chrono::milliseconds limit) : m_limit(limit), m_deadline(limit, Qt::PreciseTimer)
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // Records the timeout itself, so passed() is true from then on even if the separate
        // deadline is still a moment short.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { m_fired = true; });
        m_timer.start(limit);
    }

    bool passed() const { return m_fired || m_deadline.hasExpired(); }
    QString message() const
    {
        return QStringLiteral("The sync took longer than %1 and was stopped").arg(durationText(m_limit));
    }
    // Called between steps, where no request is in flight that the timer could abort.
    void check() const
    {
        if (passed())
            throw std::runtime_error(message().toStdString());
    }
    // The timer fires once, so a reply that starts after the limit would get no signal; it is
    // aborted here at once.
    void watch(QNetworkReply *reply)
    {
        if (passed()) {
            reply->abort();
            return;
        }
        // Queued: the aborted run may end and destroy this timer before its signal returns.
        QObject::connect(&m_timer, &QTimer::timeout, reply, &QNetworkReply::abort, Qt::QueuedConnection);
    }

private:
    std::chrono::milliseconds m_limit;
    QDeadlineTimer m_deadline;
    QTimer m_timer;
    bool m_fired = false;
};

std::optional<DriveClient> SyncService::getDriveApi()
{
    if (!m_authClient)
        return std::nullopt;
    return DriveClient(m_authClient, m_config.apiRoot);
}

// Overwrites the file with the given id, or creates one when there is none. drive and limit are
// references used after a wait, so the caller must keep them alive until the task is done;
// syncNow() does so by awaiting it.
QCoro::Task<void> SyncService::uploadBackup(DriveClient &drive, std::optional<QString> fileId, const SyncPayload &payload,
                                            const RunLimit &limit)
{
    auto encoding = encodeOffThread(payload);
    QByteArray bytes = co_await encoding;
    // Encoding takes time without any request to abort, so the limit is tested again before the
    // write starts.
    limit.check();
    if (fileId) {
        auto updating = drive.updateFile(*fileId, std::move(bytes));
        co_await updating;
    } else {
        auto creating = drive.createAppDataFile(QString::fromLatin1(kBackupFileName), std::move(bytes));
        co_await creating;
    }
}

QCoro::Task<SyncService::DownloadedBackup> SyncService::downloadBackup(DriveClient &drive, QString fileId)
{
    QByteArray bytes;
    try {
        auto downloading = drive.download(fileId, BackupLimits::kMaxBytes);
        bytes = co_await downloading;
    } catch (const DownloadTooLargeError &) {
        // Logged once by the run. No copy is kept here: the run writes nothing, so the
        // file stays whole on Drive, and a cut-off prefix would hold nothing more.
        throw;
    } catch (const std::exception &error) {
        // Nothing arrived: the run must not upload over a backup it could not read.
        logError("_downloadBackup", errorText(error));
        throw;
    }
    auto future = QtConcurrent::run([bytes] { return decode(bytes); });
    Decoded decoded = co_await future;
    if (decoded.payload)
        co_return DownloadedBackup{std::move(bytes), std::move(decoded.payload)};
    logError("_downloadBackup", decoded.error);
    co_return DownloadedBackup{std::move(bytes), std::nullopt,
                               decoded.oversize ? std::optional<QString>(decoded.error) : std::nullopt};
}

// The exact bytes of a backup about to be overwritten because they cannot be read,
// so whatever they hold can still be recovered by hand. Returns where they went; throws
// when they cannot be kept.
QString SyncService::keepUnreadableBackup(const QByteArray &bytes)
{
    const QDir folder = QFileInfo(m_preferences.filePath()).absoluteDir();
    const DateTime now = m_clock.nowLocal();
    const QString stem = QStringLiteral("backup.unreadable-%1%2%3-%4%5%6")
                             .arg(now.year(), 4, 10, QLatin1Char('0'))
                             .arg(now.month(), 2, 10, QLatin1Char('0'))
                             .arg(now.day(), 2, 10, QLatin1Char('0'))
                             .arg(now.hour(), 2, 10, QLatin1Char('0'))
                             .arg(now.minute(), 2, 10, QLatin1Char('0'))
                             .arg(now.second(), 2, 10, QLatin1Char('0'));
    QString path = folder.filePath(stem + QStringLiteral(".json"));
    for (int n = 2; QFileInfo::exists(path); ++n)
        path = folder.filePath(QStringLiteral("%1-%2.json").arg(stem).arg(n));

    // Only a copy whose every byte is on the disk lets the backup be replaced.
    const QString error = CheckedSaveFile::writeWhole(path, bytes);
    if (!error.isEmpty())
        throw BackupNotKeptError(QStringLiteral("The backup cannot be read and a copy of it could not be kept "
                                                "at %1 (%2), so it was left unchanged")
                                     .arg(QDir::toNativeSeparators(path), error)
                                     .toStdString());
    debugLog(QStringLiteral("SyncService: the unreadable backup was kept at %1").arg(QDir::toNativeSeparators(path)));
    return path;
}

QCoro::Task<SyncResult> SyncService::syncNow(QList<Note> notes, QList<Folder> folders, DateTime lastModified,
                                             QList<Tombstone> deletedNotes, std::optional<qint64> changedAfter)
{
    RunLimit limit(m_runTimeLimit);
    try {
        std::optional<DriveClient> drive = getDriveApi();
        if (!drive)
            co_return SyncResult{SyncResultType::Error, std::nullopt, QStringLiteral("Not signed in")};
        drive->setRequestStartedHook([&limit](QNetworkReply *reply) { limit.watch(reply); });
        SyncPayload local{std::move(notes), std::move(folders), lastModified};
        local.deletedNotes = std::move(deletedNotes);

        auto listing = drive->listAppDataFiles(QString::fromLatin1(kBackupFileName));
        const QStringList fileIds = co_await listing;
        if (fileIds.isEmpty()) {
            auto creating = uploadBackup(*drive, std::nullopt, local, limit);
            co_await creating;
            co_return SyncResult{SyncResultType::Uploaded, std::nullopt, std::nullopt};
        }

        // Every file is read before any is written: one that fails to arrive ends the run.
        QList<DownloadedBackup> backups;
        for (const QString &id : fileIds) {
            limit.check();
            auto downloading = downloadBackup(*drive, id);
            backups.append(co_await downloading);
        }

        // Local first, then each file in listed order; an unreadable one counts as
        // absent once its bytes are safe.
        std::optional<SyncPayload> merged;
        MergeReport report;
        std::optional<QString> oversizeNotice;
        for (const DownloadedBackup &backup : std::as_const(backups)) {
            if (!backup.payload) {
                const QString kept = keepUnreadableBackup(backup.bytes);
                if (backup.oversize && !oversizeNotice)
                    oversizeNotice = QStringLiteral("The backup on Google Drive was not read: %1. It was kept at %2 "
                                                    "and replaced by the notes on this computer")
                                         .arg(*backup.oversize, QDir::toNativeSeparators(kept));
                continue;
            }
            merged = mergePayloads(merged ? *merged : local, *backup.payload, m_clock, changedAfter, &report);
        }

        // With nothing readable, the local collection replaces the backup as it is.
        auto uploading = uploadBackup(*drive, fileIds.first(), merged ? *merged : local, limit);
        co_await uploading;

        for (const QString &id : fileIds.mid(1)) {
            try {
                limit.check();
                auto deleting = drive->deleteFile(id);
                co_await deleting;
            } catch (const std::exception &error) {
                // Its notes are in the merged file now; the next run merges it again.
                debugLog(QStringLiteral("SyncService.syncNow: an extra backup file was not deleted: %1")
                             .arg(errorText(error)));
            }
        }

        if (!merged || !localMustChange(local.notes, merged->notes)) {
            // Unlike a damaged file, an oversize one may be a real note from another
            // machine that did not come across: the user is told, though the run went on.
            if (oversizeNotice)
                co_return SyncResult{SyncResultType::Error, std::nullopt, oversizeNotice};
            co_return SyncResult{SyncResultType::Uploaded, std::nullopt, std::nullopt, std::move(report)};
        }
        co_return SyncResult{SyncResultType::Downloaded, std::move(merged), std::nullopt, std::move(report)};
    } catch (const std::exception &error) {
        const bool tooSlow = limit.passed();
        const QString text = tooSlow ? limit.message() : errorText(error);
        logError("syncNow", text);
        co_return SyncResult{SyncResultType::Error, std::nullopt, text, {},
                             tooSlow ? SyncFailure::TooSlow : failureOf(error)};
    }
}

// One failed deletion does not stop the others: the loop goes on and only the answer becomes
// false. With no files listed the loop does nothing and the answer is true.
QCoro::Task<bool> SyncService::deleteBackup()
{
    try {
        std::optional<DriveClient> drive = getDriveApi();
        if (!drive)
            co_return false;
        auto listing = drive->listAppDataFiles(QString::fromLatin1(kBackupFileName));
        const QStringList fileIds = co_await listing;
        bool allGone = true;
        for (const QString &id : fileIds) {
            try {
                auto deleting = drive->deleteFile(id);
                co_await deleting;
            } catch (const std::exception &error) {
                logError("deleteBackup", errorText(error));
                allGone = false;
            }
        }
        co_return allGone;
    } catch (const std::exception &error) {
        logError("deleteBackup", errorText(error));
    }
    co_return false;
}
