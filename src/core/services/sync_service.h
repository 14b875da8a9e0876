#pragma once

#include "models/date_time.h"
#include "models/folder.h"
#include "models/note.h"
#include "services/drive_client.h"
#include "services/google_config.h"
#include "services/oauth_credentials.h"
#include "services/sync_payload.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>

class AuthorizedClient;
class CredentialStore;
class PreferencesStore;

// The one backup service: the Google account connection (interactive sign-in in the
// system browser, silent restore at start, sign-out) and the Drive backup run.
// Its operations never throw: they answer with a SyncResult, true/false or nothing,
// and log one "SyncService.<operation> error: " line for a failure.
class SyncService : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString accountEmail READ accountEmailText NOTIFY accountEmailChanged)
    Q_PROPERTY(bool hasAccount READ hasAccount NOTIFY accountEmailChanged)

public:
    static constexpr auto kBackupFileName = "nuvra_notes_backup.json";
    static constexpr auto kCredentialsKey = "sync_desktop_credentials";
    static constexpr auto kEmailKey = "sync_desktop_email";

    SyncService(PreferencesStore &preferences, CredentialStore &credentials, GoogleConfig config, Clock clock,
                QObject *parent = nullptr);
    ~SyncService() override;

    // The signed-in account as shown to the user; its presence means signed in.
    std::optional<QString> accountEmail() const { return m_accountEmail; }
    QString accountEmailText() const { return m_accountEmail.value_or(QString()); }
    bool hasAccount() const { return m_accountEmail.has_value(); }
    // The connection to Google; null when signed out.
    AuthorizedClient *authClient() const { return m_authClient; }

    QCoro::Task<bool> signIn();
    QCoro::Task<void> trySilentSignIn();
    QCoro::Task<void> signOut();

    // Merges the local collection (every note, active, archived and deleted) with the
    // backup, writes the result back and says whether the local collection must change.
    // A resent create can leave several backup files: all are merged, the result goes
    // into the first listed and the others are deleted. A backup that cannot be read is
    // copied beside the preferences file before it is overwritten; one that holds an item
    // past BackupLimits is treated so too, and the run then ends as an error naming it
    // (unless notes from another file must still reach this computer). A backup file
    // past BackupLimits::kMaxBytes is not read at all: the run ends as an error and
    // nothing is written.
    //
    // `deletedNotes` are this machine's tombstones; `changedAfter` (microseconds) is its
    // last successful run, after which a note changed on both sides keeps both versions.
    QCoro::Task<SyncResult> syncNow(QList<Note> notes, QList<Folder> folders, DateTime lastModified,
                                    QList<Tombstone> deletedNotes = {}, std::optional<qint64> changedAfter = std::nullopt);
    // True when every backup file is gone or there was none.
    QCoro::Task<bool> deleteBackup();

    // How the consent page reaches a browser; the default hands it to the system's
    // URL handler. Tests act as the browser.
    void setBrowserOpener(std::function<void(const QUrl &)> opener) { m_browserOpener = std::move(opener); }
    void setConsentTimeLimit(std::chrono::milliseconds limit) { m_consentTimeLimit = limit; }
    void setRestoreTimeLimit(std::chrono::milliseconds limit) { m_restoreTimeLimit = limit; }
    // A run still going after this long is stopped as an error, uploading nothing more.
    void setRunTimeLimit(std::chrono::milliseconds limit) { m_runTimeLimit = limit; }

Q_SIGNALS:
    void accountEmailChanged();
    // A silent restore has ended (in time or not).
    void restoreFinished();

private:
    QCoro::Task<bool> signInDesktop();
    bool openBrowserUrl(const QUrl &consentUrl);
    QCoro::Task<void> saveDesktopCreds(const OAuthCredentials &credentials);
    QCoro::Task<void> restoreDesktopClient();
    QCoro::Task<void> runRestore(std::shared_ptr<bool> ended);
    QCoro::Task<void> clearDesktopCreds();

    class RunLimit;
    struct DownloadedBackup
    {
        QByteArray bytes;
        std::optional<SyncPayload> payload; // none: the content arrived but cannot be read
        std::optional<QString> oversize;    // why, when it holds an item past BackupLimits
    };

    std::optional<DriveClient> getDriveApi();
    QCoro::Task<void> uploadBackup(DriveClient &drive, std::optional<QString> fileId, const SyncPayload &payload,
                                   const RunLimit &limit);
    QCoro::Task<DownloadedBackup> downloadBackup(DriveClient &drive, QString fileId);
    QString keepUnreadableBackup(const QByteArray &bytes);

    void setAccountEmail(std::optional<QString> email);
    void replaceClient(AuthorizedClient *client);
    std::optional<QString> preference(const QString &key) const;

    PreferencesStore &m_preferences;
    CredentialStore &m_credentials;
    GoogleConfig m_config;
    Clock m_clock;
    QPointer<AuthorizedClient> m_authClient;
    std::optional<QString> m_accountEmail;
    std::function<void(const QUrl &)> m_browserOpener;
    std::chrono::milliseconds m_consentTimeLimit = std::chrono::minutes(5);
    std::chrono::milliseconds m_restoreTimeLimit = std::chrono::seconds(10);
    std::chrono::milliseconds m_runTimeLimit = std::chrono::minutes(3);
};
