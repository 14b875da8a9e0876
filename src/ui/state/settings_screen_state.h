#pragma once

#include <QObject>
#include <QUrl>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

class VelloNotesApp;

// What the settings page needs beyond the settings themselves: where the picture
// picker opens, and the walkthrough replay. Every value shown is the controller's.
class SettingsScreenState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_MOC_INCLUDE("vello_notes_app.h")
    Q_PROPERTY(VelloNotesApp *app MEMBER m_app NOTIFY appChanged REQUIRED)
    Q_PROPERTY(QUrl picturesFolder READ picturesFolder CONSTANT)

public:
    explicit SettingsScreenState(QObject *parent = nullptr);

    static QUrl picturesFolder();

    // Forgets that the tour was completed, then asks the page to close and start it.
    Q_INVOKABLE void replayWalkthrough();
    QCoro::Task<void> replayWalkthroughTask();

Q_SIGNALS:
    void appChanged();
    void walkthroughReady();

private:
    VelloNotesApp *m_app = nullptr;
};
