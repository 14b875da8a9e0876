#pragma once

#include <QHash>
#include <QOAuthOobReplyHandler>
#include <QTcpServer>

class QTcpSocket;

// The loopback listener the browser comes back to after the consent page. Any process
// on this machine can reach it, so only a GET of the callback path that carries this
// sign-in's state is handed on to the flow (callbackReceived); every other request gets
// a short error page and the listener keeps waiting. Nothing from a request is ever
// echoed back.
class LoopbackReplyHandler : public QOAuthOobReplyHandler
{
    Q_OBJECT

public:
    // Listens on 127.0.0.1 at a free port; see isListening().
    LoopbackReplyHandler(QString expectedState, QString doneText, QObject *parent = nullptr);
    ~LoopbackReplyHandler() override;

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    QString callback() const override;
    // Stops listening and drops the connections still open.
    void close();

Q_SIGNALS:
    // A request that was answered with an error page, for the log.
    void requestRefused(const QString &reason);

private:
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, QByteArray status, const QString &text);
    void refuse(QTcpSocket *socket, QByteArray status, const QString &reason, const QString &text);

    QTcpServer m_server;
    QHash<QTcpSocket *, QByteArray> m_unanswered; // the request head read so far
    QString m_expectedState;
    QString m_doneText;
    bool m_handedOn = false;
};
