#pragma once

#include <QObject>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;

// The splash screen's one rule: it leaves exactly once, whichever comes first of the
// video's end, the time limit or a failure, after recording that it has been seen.
class SplashScreenState : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app REQUIRED)
    Q_PROPERTY(bool navigated READ navigated NOTIFY navigatedChanged)

public:
    explicit SplashScreenState(QObject *parent = nullptr);

    static constexpr int kTimeLimitMs = 6000;
    static constexpr int kFadeMs = 500;

    bool navigated() const { return m_navigated; }

    // The video ended, or the time limit passed; later calls do nothing.
    Q_INVOKABLE void navigateHome();
    // The video could not be opened or played: logged, then leaves at once.
    Q_INVOKABLE void failed(const QString &error);

    QCoro::Task<void> navigateHomeTask(); // tests

Q_SIGNALS:
    void navigatedChanged();
    // Replace the splash with this screen ("OnboardingScreen" or "HomeScreen").
    void replaceRequested(const QString &screen, int fadeMs);

private:
    VelloNotesApp *m_app = nullptr;
    bool m_navigated = false;
};
