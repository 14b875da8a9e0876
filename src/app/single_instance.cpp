#include "single_instance.h"

#include "platform/debug_log.h"
#include "platform/private_folder.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLockFile>

#include <mutex>
#include <utility>

#ifdef Q_OS_WIN
#include <qt_windows.h>
#include <sddl.h>
#else
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kShown[] = "shown\n";

#ifdef Q_OS_WIN
// The folder's path with each part's long name where it was given a short (8.3) one;
// as given when the system cannot say.
QString longPathOf(const QString &path)
{
    const std::wstring native = QDir::toNativeSeparators(path).toStdWString();
    std::wstring buffer(MAX_PATH, L'\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        const DWORD size = GetLongPathNameW(native.c_str(), buffer.data(), DWORD(buffer.size()));
        if (size == 0)
            return path;
        if (size < buffer.size()) {
            buffer.resize(size);
            return QDir::fromNativeSeparators(QString::fromStdWString(buffer));
        }
        buffer.resize(size); // the length it needs, with room for the end
    }
    return path;
}
#endif

// Per data folder, so a portable copy with its own folder runs beside the usual one.
// On Windows one folder has many spellings, as its file systems ignore the case of
// letters and know each part by a short name too: every spelling gives the one key.
QString folderKey(const QString &folder)
{
#ifdef Q_OS_WIN
    const QString path = QDir::cleanPath(longPathOf(QDir::cleanPath(folder))).toCaseFolded();
#else
    const QString path = QDir::cleanPath(folder);
#endif
    const QByteArray key = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("nuvra-notes-") + QString::fromLatin1(key.toHex().left(24));
}

#ifdef Q_OS_WIN

// The user's security id as text (S-1-5-21-…); empty when it cannot be had.
QString userSid(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
        return {};
    QString sid;
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    QByteArray buffer(int(size), Qt::Uninitialized);
    if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        LPWSTR text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER *>(buffer.data())->User.Sid, &text)) {
            sid = QString::fromWCharArray(text);
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// Pipe names are one namespace for every user of the machine: the name holds this
// user's id and session, and the pipe's default access is this user's alone.
QString serverNameFor(const QString &folder)
{
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const QString sid = userSid(GetCurrentProcess());
    if (sid.isEmpty())
        return {};
    return folderKey(folder) + QLatin1Char('-') + sid + QLatin1Char('-') + QString::number(session);
}

// Anyone may make a pipe of any free name first: only a pipe served by this same user
// is the running copy.
bool servedByThisUser(const QLocalSocket &socket)
{
    ULONG pid = 0;
    if (!GetNamedPipeServerProcessId(reinterpret_cast<HANDLE>(socket.socketDescriptor()), &pid))
        return false;
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!process)
        return false;
    const QString server = userSid(process);
    CloseHandle(process);
    return !server.isEmpty() && server == userSid(GetCurrentProcess());
}

#else

// A folder only this user can enter: theirs, not a link, no access for anyone else.
bool isPrivateFolder(const QString &path)
{
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode)
           && info.st_uid == ::geteuid() && (info.st_mode & 077) == 0;
}

// Where this user's socket lives. A name in the shared temporary folder could be taken
// by any other user first; XDG_RUNTIME_DIR is the session's private folder. Without
// one (a cron job, su, some containers) a folder of this user's own in the temporary
// folder, trusted only once checked to be theirs and private. Empty when neither is.
QString privateRuntimeFolder()
{
    // A socket's path has at most 107 bytes; the name takes 37 of them.
    const auto fits = [](const QString &folder) { return QFile::encodeName(folder).size() <= 70; };
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && fits(runtime) && isPrivateFolder(runtime))
        return runtime;
    const QString own = QDir::tempPath() + QStringLiteral("/nuvra-notes-") + QString::number(::geteuid());
    ::mkdir(QFile::encodeName(own).constData(), 0700); // an existing one is checked below
    if (fits(own) && isPrivateFolder(own))
        return own;
    return {};
}

QString serverNameFor(const QString &folder)
{
    const QString runtime = privateRuntimeFolder();
    return runtime.isEmpty() ? QString() : runtime + QLatin1Char('/') + folderKey(folder);
}

bool servedByThisUser(const QLocalSocket &socket)
{
#ifdef SO_PEERCRED
    struct ucred peer;
    socklen_t size = sizeof(peer);
    if (::getsockopt(int(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == ::geteuid();
#else
    Q_UNUSED(socket);
    return true; // the socket's folder is this user's alone
#endif
}

#endif

// Which lock file is there: the one this process made, another's, or none.
struct LockIdentity
{
    bool exists = false;
    quint64 device = 0;
    quint64 node = 0;
    bool operator==(const LockIdentity &) const = default;
};

LockIdentity identityOf(const QString &path)
{
#ifdef Q_OS_WIN
    // A held lock file cannot be removed there; the process id it names says whose it is.
    qint64 pid = 0;
    QString host, app;
    if (!QLockFile(path).getLockInfo(&pid, &host, &app))
        return {};
    return {true, 0, quint64(pid)};
#else
    struct stat info;
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return {};
    return {true, quint64(info.st_dev), quint64(info.st_ino)};
#endif
}

// QLockFile calls a lock stale only when no process of the name it records runs under
// the id it records, on a host of exactly the recorded name. Windows gives a dead
// process's id to the next process at once (as does a container's own id space), and
// its host names have no fixed case, so a crashed copy's lock could keep the folder for
// good. The holder of a lock keeps its file open, on Windows without delete sharing and
// on Unix with a file lock, and the system lets go of both when the process ends,
// however it ends: a lock file that can be removed has no holder, and is taken here.
bool takeAbandoned(QLockFile &lock)
{
    // One remover at a time, so none removes a lock another has just made.
    QLockFile removing(lock.fileName() + QStringLiteral(".rmlock"));
    return removing.tryLock(0) && lock.removeStaleLockFile() && lock.tryLock(0);
}

// A lock whose file has gone (or is another's now) must never be unlocked: unlocking
// removes whatever file has that name, which may be another copy's lock. Its handle
// is left open until the process ends.
void forget(std::unique_ptr<QLockFile> &lock)
{
    [[maybe_unused]] QLockFile *left = lock.release();
}

} // namespace

struct SingleInstance::Hold
{
    enum class Take { Taken, HeldElsewhere, Failed };

    std::mutex mutex;
    QString folder;
    QString lockPath;
    QString serverName;
    std::unique_ptr<QLockFile> lock;
    LockIdentity identity; // of the file the lock made
    bool primary = false;
    bool closed = false;
    QString lost; // why this copy no longer writes; set once, for good
    SingleInstance *owner = nullptr; // cleared by its destructor

    // The caller holds the mutex.
    Take take()
    {
        makePrivateFolder(folder);
        auto fresh = std::make_unique<QLockFile>(lockPath);
        // Only a dead owner makes a lock stale, never its age: the app runs for days.
        fresh->setStaleLockTime(0);
        if (!fresh->tryLock(0)) {
            if (fresh->error() == QLockFile::LockFailedError) {
                if (!takeAbandoned(*fresh))
                    return Take::HeldElsewhere;
                debugLog(QStringLiteral("Single instance: the lock at %1 had no holder; taken over").arg(lockPath));
            } else {
                debugLog(QStringLiteral("Single instance: no lock at %1 (error %2)").arg(lockPath).arg(int(fresh->error())));
                return Take::Failed;
            }
        }
        keepFilePrivate(lockPath);
        forget(lock);
        lock = std::move(fresh);
        identity = identityOf(lockPath);
        return Take::Taken;
    }

    void lose()
    {
        lost = QStringLiteral("Another copy of Nuvra Notes is now using %1, so this copy no longer saves "
                              "there. Close this copy: what it has not saved is kept in a recovery file "
                              "in that folder.")
                   .arg(QDir::toNativeSeparators(folder));
        forget(lock);
        debugLog(QStringLiteral("Single instance: another process has the lock at %1; writes are refused").arg(lockPath));
    }

    void listenAgainIfGone()
    {
#ifndef Q_OS_WIN
        // The socket's folder may have been cleaned away (a temporary folder's clean-up).
        if (owner && primary && !serverName.isEmpty() && !QFileInfo::exists(serverName))
            QMetaObject::invokeMethod(owner, [o = owner] { o->listenAgain(); }, Qt::QueuedConnection);
#endif
    }

    // The write guard; the caller holds the mutex.
    QString check()
    {
        if (closed)
            return QStringLiteral("Nuvra Notes is closing.");
        if (!lost.isEmpty())
            return lost;
        if (lock) {
            const LockIdentity now = identityOf(lockPath);
            if (now == identity) {
                listenAgainIfGone();
                return {};
            }
            if (now.exists) {
                // Another copy made the lock while ours was gone: what it wrote since is
                // not in this copy's memory, so this copy never writes there again.
                lose();
                return lost;
            }
        }
        // The lock went with the folder (or there never was one): take one before writing.
        switch (take()) {
        case Take::Taken:
            debugLog(QStringLiteral("Single instance: the lock at %1 was gone; it is taken again").arg(lockPath));
            listenAgainIfGone();
            return {};
        case Take::HeldElsewhere:
            lose();
            return lost;
        case Take::Failed:
            // As at the start: a folder that cannot hold a lock cannot hold the notes
            // either, and the write says so.
            return {};
        }
        return {};
    }
};

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent)
    : QObject(parent), m_hold(std::make_shared<Hold>())
{
    const QString folder = QFileInfo(dataFolder).absoluteFilePath();
    makePrivateFolder(folder);
    m_hold->folder = folder;
    m_hold->lockPath = QDir(folder).filePath(QStringLiteral("nuvra.lock"));
    m_hold->serverName = serverNameFor(folder);
    m_hold->owner = this;
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
                if (!socket->canReadLine() || m_waiting.contains(socket))
                    return;
                if (m_answering)
                    answer(socket);
                else
                    m_waiting.append(socket);
            });
        }
    });
}

SingleInstance::~SingleInstance()
{
    const std::lock_guard lock(m_hold->mutex);
    m_hold->closed = true;
    m_hold->owner = nullptr;
    if (m_hold->lock && identityOf(m_hold->lockPath) != m_hold->identity)
        forget(m_hold->lock);
    m_hold->lock.reset(); // removes the lock file
}

QString SingleInstance::lockPath() const
{
    const std::lock_guard lock(m_hold->mutex);
    return m_hold->lockPath;
}

QString SingleInstance::serverName() const
{
    const std::lock_guard lock(m_hold->mutex);
    return m_hold->serverName;
}

std::function<QString()> SingleInstance::writeGuard() const
{
    return [hold = m_hold] {
        const std::lock_guard lock(hold->mutex);
        return hold->check();
    };
}

SingleInstance::Role SingleInstance::start(std::chrono::milliseconds answerWait)
{
    // A copy that answers for this folder owns it, even when its lock went with a
    // deleted folder: asked before the lock is tried, so no launch takes the folder
    // from under a live copy.
    switch (askRunningCopy(answerWait)) {
    case Answer::Shown:
        return Role::HandedOver;
    case Answer::Silent:
        return Role::Unreachable;
    case Answer::Nobody:
        break;
    }
    Hold::Take taken;
    {
        const std::lock_guard lock(m_hold->mutex);
        taken = m_hold->take();
        m_hold->primary = taken != Hold::Take::HeldElsewhere;
    }
    switch (taken) {
    case Hold::Take::Taken:
        listen();
        return Role::Primary;
    case Hold::Take::Failed:
        // A folder that cannot hold a lock cannot hold the notes either; the store
        // reports that. Going on alone is no worse than before.
        return Role::Primary;
    case Hold::Take::HeldElsewhere:
        break;
    }
    // The holder may have taken the lock just now and be about to listen.
    return askRunningCopy(answerWait) == Answer::Shown ? Role::HandedOver : Role::Unreachable;
}

void SingleInstance::listen()
{
    const QString name = serverName();
    m_server.close();
    if (name.isEmpty()) {
        debugLog(QStringLiteral("Single instance: no private folder for the socket; later launches cannot reach this copy"));
        return;
    }
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
#ifndef Q_OS_WIN
    // A socket left by a crashed copy would refuse the name; the folder is this user's.
    QLocalServer::removeServer(name);
#endif
    if (!m_server.listen(name))
        debugLog(QStringLiteral("Single instance: cannot listen: ") + m_server.errorString());
}

void SingleInstance::listenAgain()
{
    // The folder is looked for again: it may be made anew, or be another one now.
    const QString name = serverNameFor(m_hold->folder);
    {
        const std::lock_guard lock(m_hold->mutex);
        m_hold->serverName = name;
    }
    debugLog(QStringLiteral("Single instance: the socket was gone; listening again"));
    listen();
}

void SingleInstance::answer(QLocalSocket *socket)
{
    if (socket->readLine() == kActivate) {
        Q_EMIT activationRequested();
        socket->write(kShown);
        socket->flush();
    }
    socket->disconnectFromServer();
}

void SingleInstance::setAnswering(bool answering)
{
    m_answering = answering;
    if (!answering)
        return;
    const QList<QPointer<QLocalSocket>> waiting = std::exchange(m_waiting, {});
    for (const QPointer<QLocalSocket> &socket : waiting) {
        if (socket && socket->state() == QLocalSocket::ConnectedState)
            answer(socket);
    }
}

SingleInstance::Answer SingleInstance::askRunningCopy(std::chrono::milliseconds answerWait)
{
    const QString name = serverName();
    if (name.isEmpty())
        return Answer::Nobody;
    QElapsedTimer elapsed;
    elapsed.start();
#ifdef Q_OS_WIN
    // Windows lets only the foreground process hand the foreground on.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(int(answerWait.count())))
        return Answer::Nobody;
    if (!servedByThisUser(socket)) {
        debugLog(QStringLiteral("Single instance: %1 is served by another user; not asked").arg(name));
        return Answer::Nobody;
    }
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(int(answerWait.count())))
        return Answer::Silent;
    while (!socket.canReadLine()) {
        const qint64 left = answerWait.count() - elapsed.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            return Answer::Silent;
    }
    return socket.readLine() == kShown ? Answer::Shown : Answer::Silent;
}
