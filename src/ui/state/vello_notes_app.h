#pragma once

#include "controllers/settings_controller.h"
#include "controllers/startup_flags.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

// The root object handed to Main.qml: the settings controller and the first-run
// flags, all fixed for the life of the process.
class VelloNotesApp : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Created at start-up")
    Q_PROPERTY(SettingsController *settings READ settings CONSTANT)
    Q_PROPERTY(bool showSplash READ showSplash CONSTANT)
    Q_PROPERTY(bool onboardingComplete READ onboardingComplete CONSTANT)
    Q_PROPERTY(QString firstScreen READ firstScreen CONSTANT)
    Q_PROPERTY(QString startupProblem READ startupProblem CONSTANT)

public:
    VelloNotesApp(SettingsController *settings, StartupFlags flags, QString startupProblem,
                  QObject *parent = nullptr);

    SettingsController *settings() const { return m_settings; }
    bool showSplash() const { return m_flags.showSplash; }
    bool onboardingComplete() const { return m_flags.onboardingComplete; }
    QString firstScreen() const { return m_flags.firstScreen(); }
    // A plain message for the user about stored data that could not be read.
    QString startupProblem() const { return m_startupProblem; }

private:
    SettingsController *m_settings;
    StartupFlags m_flags;
    QString m_startupProblem;
};
