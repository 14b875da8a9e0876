#pragma once

#include "controllers/settings_controller.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <qcoro/qcorotask.h>

#include <optional>

class PinPadAnswer;

// The PIN conversations of one screen: each screen that asks for PINs makes one and
// shows a PinPad bound to it. The flows ask for digits through pinPadRequested and
// finishPinPad, talk to the settings, and report through snackBarRequested. Every
// flow resumes asynchronously and, when this object is gone by then, ends with
// false (or no digits) and says nothing.
class PinDialogs : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(SettingsController *settings READ settings WRITE setSettings NOTIFY settingsChanged)
    Q_PROPERTY(bool pinPadOpen READ pinPadOpen NOTIFY pinPadOpenChanged)

public:
    explicit PinDialogs(QObject *parent = nullptr);
    ~PinDialogs() override;

    SettingsController *settings() const { return m_settings; }
    void setSettings(SettingsController *settings);
    bool pinPadOpen() const { return !m_pad.isNull(); }

    // The four digits entered, or none when the pad was closed without them or
    // another pad is open already.
    QCoro::Task<std::optional<QString>> showPinPad(QString title, QString subtitle);
    // Asks twice and stores the PIN when both entries match.
    QCoro::Task<bool> setupNewPin();
    // Asks once and checks the entry against the stored PIN. A stored PIN that cannot be
    // checked (changed outside the app) is first replaced by a new one, asked for twice.
    QCoro::Task<bool> verifyStoredPin(QString title);
    QCoro::Task<bool> changePin();
    QCoro::Task<bool> removePin();
    // True without asking when no PIN is set.
    QCoro::Task<bool> passesLockCheck();

    // The pad's answer: four digits, or empty when it was closed without them.
    Q_INVOKABLE void finishPinPad(const QString &digits);

    // For QML: run a flow and report its result with the matching ...Finished signal.
    Q_INVOKABLE void requestSetupNewPin();
    Q_INVOKABLE void requestVerifyStoredPin(const QString &title);
    Q_INVOKABLE void requestChangePin();
    Q_INVOKABLE void requestRemovePin();
    Q_INVOKABLE void requestLockCheck();

Q_SIGNALS:
    void settingsChanged();
    void pinPadOpenChanged();
    void pinPadRequested(const QString &title, const QString &subtitle);
    void snackBarRequested(const QString &text);
    void setupNewPinFinished(bool ok);
    void verifyStoredPinFinished(bool ok);
    void changePinFinished(bool ok);
    void removePinFinished(bool ok);
    void lockCheckFinished(bool ok);

private:
    QCoro::Task<bool> storePin(std::optional<QString> pin);
    QCoro::Task<bool> chooseNewPin(QString title, QString subtitle);
    bool storedPinUnusable() const;
    QCoro::Task<bool> replaceUnusablePin();
    QCoro::Task<void> report(QCoro::Task<bool> flow, void (PinDialogs::*finished)(bool));

    QPointer<SettingsController> m_settings;
    QPointer<PinPadAnswer> m_pad; // set while a pad is open
};

// The digits typed on a pad: up to four, then, after a short pause that lets the
// last dot show, completed. Presses during that pause are ignored.
class PinPadState : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QString entered READ entered NOTIFY enteredChanged)
    Q_PROPERTY(int count READ count NOTIFY enteredChanged)
    Q_PROPERTY(int length READ length CONSTANT)

public:
    static constexpr int Length = 4;
    static constexpr int CompletionDelayMs = 120;

    explicit PinPadState(QObject *parent = nullptr);

    QString entered() const { return m_entered; }
    int count() const { return int(m_entered.size()); }
    int length() const { return Length; }

    // False when the press was ignored.
    Q_INVOKABLE bool addDigit(int digit);
    Q_INVOKABLE bool backspace();
    // Clears the entry and drops a pending completion (the pad opened or closed).
    Q_INVOKABLE void reset();

Q_SIGNALS:
    void enteredChanged();
    void completed(const QString &digits);

private:
    QString m_entered;
    QTimer m_completion;
};
