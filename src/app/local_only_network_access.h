#pragma once

#include <QQmlNetworkAccessManagerFactory>
#include <QUrl>

#include <functional>

// What QML loads (pictures in text, image sources, scripts) may come from the program's
// resources and local files only: anything else is refused before a connection is
// made. Notes hold what users typed or pasted, and markup in it must never reach out.
// The backup talks to its servers through network access of its own, not the engine's.
class LocalOnlyNetworkAccess : public QQmlNetworkAccessManagerFactory
{
public:
    // refused hears each address turned away; QML asks from its loader threads too.
    explicit LocalOnlyNetworkAccess(std::function<void(const QUrl &)> refused = {});

    QNetworkAccessManager *create(QObject *parent) override;

    static bool isLocal(const QUrl &url);

private:
    std::function<void(const QUrl &)> m_refused;
};
