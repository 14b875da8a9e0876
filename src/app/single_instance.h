#pragma once

#include <QLocalServer>
#include <QLocalSocket>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

// One running copy per data folder. Two copies would each hold the whole collection
// and rewrite the file, the later writer silently dropping the other's notes. The
// first copy holds a lock in the data folder (a crashed copy's lock is taken over)
// and listens on a local socket only its user can reach; a later launch asks it to
// come to the front and ends without reading or writing anything.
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
    QString lockPath() const;
    // Where later launches find this copy: on Unix a socket's full path in a folder only
    // this user can use, on Windows a pipe named for this user and session. Empty when
    // there is no such place (later launches are then told a copy is running).
    QString serverName() const;

    // While off, later launches wait for their answer: a copy still starting has no
    // window to bring to the front and must not tell them it did. Turning it on
    // answers those waiting. On by default.
    void setAnswering(bool answering);

    // For the preferences store: runs on its writer thread before each write of the
    // notes. The folder may have been deleted meanwhile, and its lock with it: the
    // guard makes the folder again and takes a fresh lock, or refuses the write (a
    // sentence for the user) once another copy has the folder. Safe on any thread; it
    // may outlive this object (it then refuses).
    std::function<QString()> writeGuard() const;

Q_SIGNALS:
    // A later launch asked this one to come to the front.
    void activationRequested();

private:
    enum class Answer { Nobody, Silent, Shown };
    struct Hold;

    Answer askRunningCopy(std::chrono::milliseconds answerWait);
    void listen();
    void listenAgain();
    void answer(QLocalSocket *socket);

    std::shared_ptr<Hold> m_hold; // the lock, shared with the write guard
    QLocalServer m_server;
    bool m_answering = true;
    QList<QPointer<QLocalSocket>> m_waiting;
};
