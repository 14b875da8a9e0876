#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>

// One running copy per data folder. Two copies would each hold the whole collection
// and rewrite the file, the later writer silently dropping the other's notes. The
// first copy holds a lock in the data folder (a crashed copy's lock is taken over)
// and listens on a local socket; a later launch asks it to come to the front and ends
// without reading or writing anything.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    enum class Role {
        Primary,     // this process owns the data folder
        HandedOver,  // the running copy was asked to show itself; end now
        Unreachable, // another copy holds the folder but does not answer
    };

    explicit SingleInstance(const QString &dataFolder, QObject *parent = nullptr);
    ~SingleInstance() override;

    Role start(std::chrono::milliseconds answerWait = std::chrono::seconds(3));
    QString lockPath() const { return m_lockPath; }

    // While off, later launches wait for their answer: a copy still starting has no
    // window to bring to the front and must not tell them it did. Turning it on
    // answers those waiting. On by default.
    void setAnswering(bool answering);

Q_SIGNALS:
    // A later launch asked this one to come to the front.
    void activationRequested();

private:
    bool askRunningCopy(std::chrono::milliseconds answerWait);
    void listen();
    void answer(QLocalSocket *socket);

    QString m_lockPath;
    QString m_serverName;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer m_server;
    bool m_answering = true;
    QList<QPointer<QLocalSocket>> m_waiting;
};
