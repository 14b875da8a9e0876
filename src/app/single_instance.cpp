#include "single_instance.h"

#include "platform/debug_log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

constexpr char kActivate[] = "activate\n";
constexpr char kShown[] = "shown\n";

} // namespace

SingleInstance::SingleInstance(const QString &dataFolder, QObject *parent) : QObject(parent)
{
    const QString folder = QFileInfo(dataFolder).absoluteFilePath();
    QDir().mkpath(folder);
    m_lockPath = QDir(folder).filePath(QStringLiteral("nuvra.lock"));
    // Per data folder, so a portable copy with its own folder runs beside the usual one.
    const QByteArray key = QCryptographicHash::hash(QDir::cleanPath(folder).toUtf8(), QCryptographicHash::Sha256);
    m_serverName = QStringLiteral("nuvra-notes-") + QString::fromLatin1(key.toHex().left(24));
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Role SingleInstance::start(std::chrono::milliseconds answerWait)
{
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Only a dead owner makes a lock stale, never its age: the app runs for days.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0)) {
        listen();
        return Role::Primary;
    }
    if (m_lock->error() != QLockFile::LockFailedError) {
        // A folder that cannot hold a lock cannot hold the notes either; the store
        // reports that. Going on alone is no worse than before.
        debugLog(QStringLiteral("Single instance: no lock at %1 (error %2)")
                     .arg(m_lockPath)
                     .arg(int(m_lock->error())));
        return Role::Primary;
    }
    return askRunningCopy(answerWait) ? Role::HandedOver : Role::Unreachable;
}

void SingleInstance::listen()
{
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    // A socket left by a crashed copy would refuse the name.
    QLocalServer::removeServer(m_serverName);
    if (!m_server.listen(m_serverName)) {
        debugLog(QStringLiteral("Single instance: cannot listen: ") + m_server.errorString());
        return;
    }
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

bool SingleInstance::askRunningCopy(std::chrono::milliseconds answerWait)
{
    QElapsedTimer elapsed;
    elapsed.start();
#ifdef Q_OS_WIN
    // Windows lets only the foreground process hand the foreground on.
    AllowSetForegroundWindow(ASFW_ANY);
#endif
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(int(answerWait.count())))
        return false;
    socket.write(kActivate);
    if (!socket.waitForBytesWritten(int(answerWait.count())))
        return false;
    while (!socket.canReadLine()) {
        const qint64 left = answerWait.count() - elapsed.elapsed();
        if (left <= 0 || !socket.waitForReadyRead(int(left)))
            return false;
    }
    return socket.readLine() == kShown;
}
