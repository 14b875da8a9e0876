#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;

// "Get Started": records that the welcome screen is done, then asks for the home screen.
class OnboardingScreenState : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app REQUIRED)

public:
    explicit OnboardingScreenState(QObject *parent = nullptr);

    static constexpr int kFadeMs = 400;

    Q_INVOKABLE void start();
    QCoro::Task<void> startTask(); // tests

Q_SIGNALS:
    void replaceRequested(const QString &screen, int fadeMs);

private:
    VelloNotesApp *m_app = nullptr;
    bool m_started = false;
};
