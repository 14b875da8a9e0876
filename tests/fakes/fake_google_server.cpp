// The loopback Google fake as a program, for trying the real app's sign-in and backup
// by hand: prints the environment to start the app with, then serves until killed.
#include "fakes/fake_google.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    FakeGoogle google;
    const QString id = QStringLiteral("client-123.apps");
    const QString secret = QStringLiteral("secret-456");
    google.setClient(id, secret);
    google.setAboutEmail(QStringLiteral("me@example.com"));
    QTextStream out(stdout);
    out << "NUVRA_GOOGLE_CLIENT_ID=" << id << " NUVRA_GOOGLE_CLIENT_SECRET=" << secret
        << " NUVRA_GOOGLE_API_ROOT=" << google.rootUrl().toString()
        << " NUVRA_GOOGLE_AUTH_URL=" << google.authUrl().toString()
        << " NUVRA_GOOGLE_TOKEN_URL=" << google.tokenUrl().toString() << Qt::endl;
    QObject::connect(&google, &FakeGoogle::requestHandled, [&] {
        const auto requests = google.requests();
        const auto &r = requests.last();
        out << r.method << ' ' << r.path << " files=" << google.files().size() << Qt::endl;
    });
    return QCoreApplication::exec();
}
