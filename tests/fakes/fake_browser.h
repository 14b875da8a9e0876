#pragma once

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QObject>
#include <QUrl>

#include <functional>

// Plays the user's browser: loads the consent URL, follows Google's redirect to the
// app's loopback listener. `tamper` may alter the redirect on the way.
class Browser : public QObject
{
public:
    QNetworkAccessManager network;
    QList<QUrl> opened;
    std::function<QUrl(const QUrl &)> tamperRedirect;
    bool ignore = false;

    void open(const QUrl &url)
    {
        opened << url;
        if (ignore)
            return;
        QNetworkRequest request(url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        QNetworkReply *reply = network.get(request);
        connect(reply, &QNetworkReply::finished, this, [this, reply] {
            reply->deleteLater();
            QUrl next = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
            if (next.isEmpty())
                return;
            next = reply->url().resolved(next);
            if (tamperRedirect)
                next = tamperRedirect(next);
            network.get(QNetworkRequest(next));
        });
    }
};

