/*
 * Runs a small HTTP listener that accepts one sign-in redirect and answers everything else with an
 * error page. Each connection enters m_unanswered with an empty head; read() adds bytes as they
 * arrive, checks the finished head step by step, and ends in refuse() or in the one hand-over
 * through callbackReceived. answer() takes the socket out of m_unanswered, and that membership
 * decides whether later bytes are parsed and whether close() aborts the connection.
 */
#include "loopback_reply_handler.h"

#include <QHostAddress>
#include <QTcpSocket>
#include <QUrlQuery>

namespace {

// A browser's redirect is a request line and a few headers; anything longer is not one.
constexpr qsizetype kMaxRequestHead = 16 * 1024;

QString page(const QString &text)
{
    return QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>Nuvra Notes</title></head>"
                          "<body><p>%1</p></body></html>")
        .arg(text.toHtmlEscaped());
}

} // namespace

LoopbackReplyHandler::LoopbackReplyHandler(QString expectedState, QString doneText, QObject *parent)
    : QOAuthOobReplyHandler(parent), m_expectedState(std::move(expectedState)), m_doneText(std::move(doneText))
{
    connect(&m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            // The server owns a pending connection until it gets another parent; under the handler
            // it is deleted after it disconnects, or with the handler at the latest.
            socket->setParent(this);
            m_unanswered.insert(socket, QByteArray());
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                m_unanswered.remove(socket);
                socket->deleteLater();
            });
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        }
    });
    // Port 0 lets the system pick a free port, so callback() gives a usable address only after
    // this call.
    m_server.listen(QHostAddress::LocalHost, 0);
}

LoopbackReplyHandler::~LoopbackReplyHandler() = default;

QString LoopbackReplyHandler::callback() const
{
    return QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort());
}

void LoopbackReplyHandler::close()
{
    m_server.close();
    // Answered ones are left to finish writing their page.
    const auto unanswered = m_unanswered.keys();
    m_unanswered.clear();
    for (QTcpSocket *socket : unanswered) {
        // abort() emits disconnected; cutting the connections first keeps the constructor's lambda
        // from running, and the deletion is done here instead.
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
}

void LoopbackReplyHandler::read(QTcpSocket *socket)
{
    const auto pending = m_unanswered.find(socket);
    if (pending == m_unanswered.end()) {
        socket->readAll(); // answered already; the rest is ignored
        return;
    }
    QByteArray &head = *pending;
    // Reads at most one byte past the limit, which is enough to tell "too long" from "exactly
    // full": with 16000 bytes held, up to 385 more are taken, 16385 in all. A head without its
    // blank line by then is refused below.
    head += socket->read(kMaxRequestHead + 1 - head.size());
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > kMaxRequestHead)
            refuse(socket, "431 Request Header Fields Too Large", QStringLiteral("a request too large to be a redirect"),
                   QStringLiteral("This request is too large."));
        return;
    }
    const QByteArray requestHead = head.left(end); // head goes with the answer

    const QList<QByteArray> requestLine = requestHead.left(requestHead.indexOf("\r\n")).split(' ');
    if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/")) {
        refuse(socket, "400 Bad Request", QStringLiteral("a request that is not HTTP"),
               QStringLiteral("This is not a request this page understands."));
        return;
    }
    const QByteArray &target = requestLine[1];
    const qsizetype question = target.indexOf('?');
    // For "/?code=x&state=y" the path is "/" and the query starts after index 1. Without a "?" the
    // whole target is the path and the query stays empty, so the state check refuses it.
    const QByteArray path = target.left(question < 0 ? target.size() : question);
    if (path != "/") {
        refuse(socket, "404 Not Found", QStringLiteral("a request for another path"), QStringLiteral("Nothing here."));
        return;
    }
    if (requestLine[0] != "GET") {
        refuse(socket, "405 Method Not Allowed", QStringLiteral("a request that is not a GET"),
               QStringLiteral("This page takes only the browser's redirect."));
        return;
    }
    const QUrlQuery query(question < 0 ? QString() : QString::fromUtf8(target.mid(question + 1)));
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // An absent key reads as an empty string, so its presence is tested separately from its value.
    if (m_handedOn || !query.hasQueryItem(QStringLiteral("state")) || state != m_expectedState) {
        refuse(socket, "400 Bad Request",
               m_handedOn ? QStringLiteral("a second answer after the sign-in's own")
                          : QStringLiteral("an answer without this sign-in's state"),
               QStringLiteral("This answer does not belong to the sign-in in progress in Nuvra Notes."));
        return;
    }
    // Set only here: a refused request does not use up the sign-in, while a second answer is
    // refused even with the right state.
    m_handedOn = true;
    QVariantMap values;
    const auto items = query.queryItems(QUrl::FullyDecoded);
    for (const auto &[key, value] : items)
        values.insert(key, value);
    // Answered before the signal, because a slot may call close(), which leaves only answered
    // sockets to finish.
    answer(socket, "200 OK", m_doneText);
    Q_EMIT callbackReceived(values);
}

void LoopbackReplyHandler::refuse(QTcpSocket *socket, QByteArray status, const QString &reason, const QString &text)
{
    Q_EMIT requestRefused(reason);
    answer(socket, std::move(status), QStringLiteral("Nuvra Notes: ") + text);
}

void LoopbackReplyHandler::answer(QTcpSocket *socket, QByteArray status, const QString &text)
{
    m_unanswered.remove(socket);
    // Encoded before the header is built, since Content-Length counts bytes and the text may hold
    // characters of several bytes.
    const QByteArray body = page(text).toUtf8();
    socket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
                  + QByteArray::number(body.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + body);
    // Handed to the system now: the flow may end, and take this socket with it, at once.
    socket->flush();
    socket->disconnectFromHost(); // after the answer is written
}
