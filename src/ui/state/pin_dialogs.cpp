#include "pin_dialogs.h"

#include "platform/debug_log.h"

#include <qcoro/qcorosignal.h>

#include <exception>

// Tasks are made in statements of their own and then awaited: g++ 12 may destroy
// temporaries of a co_await expression twice.

// One open pad's answer. The waiting flow owns it, so it outlives the PinDialogs
// object: a destroyed PinDialogs still wakes the flow, which then ends quietly.
class PinPadAnswer : public QObject
{
    Q_OBJECT

public:
    std::optional<QString> digits;
    // Lets showPinPad see that the signal has already gone out, since awaiting it after that would
    // never end.
    bool arrivedEmitted = false;

    // Queued, so the flow always resumes from the event loop, even when QML
    // answers inside the pinPadRequested emission.
    void deliver(std::optional<QString> value)
    {
        digits = std::move(value);
        QMetaObject::invokeMethod(
            this,
            [this] {
                arrivedEmitted = true;
                Q_EMIT arrived();
            },
            Qt::QueuedConnection);
    }

Q_SIGNALS:
    void arrived();
};

namespace {

// Accepts ASCII digits only: "0042" passes, while "123", "12a4" and digits of other scripts do
// not.
bool isFourDigits(const QString &text)
{
    if (text.size() != PinPadState::Length)
        return false;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

} // namespace

PinDialogs::PinDialogs(QObject *parent) : QObject(parent) {}

PinDialogs::~PinDialogs()
{
    // With this object gone finishPinPad can no longer be called, so an open pad's flow would wait
    // for ever without this empty answer.
    if (m_pad)
        m_pad->deliver(std::nullopt);
}

void PinDialogs::setSettings(SettingsController *settings)
{
    if (m_settings == settings)
        return;
    m_settings = settings;
    Q_EMIT settingsChanged();
}

QCoro::Task<std::optional<QString>> PinDialogs::showPinPad(QString title, QString subtitle)
{
    QPointer<PinDialogs> self(this);
    auto answer = std::make_unique<PinPadAnswer>();
    if (m_pad) {
        // One pad at a time: a second request gets nothing, still asynchronously.
        answer->deliver(std::nullopt);
    } else {
        // Set before pinPadRequested goes out, so that a handler answering at once through
        // finishPinPad finds the pad open.
        m_pad = answer.get();
        Q_EMIT pinPadOpenChanged();
        Q_EMIT pinPadRequested(title, subtitle);
    }
    // Normally the queued answer is still to come here. It can only have arrived already if a
    // handler of the signals above ran an event loop of its own.
    if (!answer->arrivedEmitted) {
        auto arrived = qCoro(answer.get(), &PinPadAnswer::arrived);
        co_await arrived;
    }
    if (!self)
        co_return std::nullopt;
    co_return answer->digits;
}

// Anything but four digits counts as closing the pad, and the flow gets no digits.
void PinDialogs::finishPinPad(const QString &digits)
{
    if (!m_pad)
        return; // no pad open, or answered already
    PinPadAnswer *pad = m_pad;
    // Cleared before delivering, so a second answer to the same pad is dropped and a new pad may
    // open even before the old flow has resumed.
    m_pad.clear();
    pad->deliver(isFourDigits(digits) ? std::optional<QString>(digits) : std::nullopt);
    Q_EMIT pinPadOpenChanged();
}

// Passes the PIN on to the settings; no value means removing it. A failed save shows its own
// message here, so callers end silently on false.
QCoro::Task<bool> PinDialogs::storePin(std::optional<QString> pin)
{
    QPointer<PinDialogs> self(this);
    QPointer<SettingsController> settings = m_settings;
    if (!settings)
        co_return false;
    bool saved = true;
    try {
        auto task = settings->setPin(std::move(pin));
        co_await task;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("The PIN could not be saved: ") + QString::fromStdString(e.what()));
        saved = false;
    }
    if (!self)
        co_return false;
    if (!saved)
        Q_EMIT snackBarRequested(QStringLiteral("Could not save the PIN"));
    co_return saved;
}

QCoro::Task<bool> PinDialogs::setupNewPin()
{
    auto setup = chooseNewPin(QStringLiteral("Set PIN"), QStringLiteral("Choose a 4-digit PIN"));
    co_return co_await setup;
}

QCoro::Task<bool> PinDialogs::chooseNewPin(QString title, QString subtitle)
{
    QPointer<PinDialogs> self(this);
    auto first = showPinPad(std::move(title), std::move(subtitle));
    const std::optional<QString> pin = co_await first;
    if (!self || !pin)
        co_return false;
    auto second = showPinPad(QStringLiteral("Confirm PIN"), QStringLiteral("Enter your PIN again"));
    const std::optional<QString> again = co_await second;
    if (!self || !again)
        co_return false;
    if (*again != *pin) {
        Q_EMIT snackBarRequested(QStringLiteral("PINs didn't match — try again"));
        co_return false;
    }
    auto store = storePin(pin);
    const bool saved = co_await store;
    if (!self || !saved)
        co_return false;
    Q_EMIT snackBarRequested(QStringLiteral("PIN set successfully"));
    co_return true;
}

bool PinDialogs::storedPinUnusable() const
{
    return m_settings && m_settings->hasPin() && !m_settings->pinUsable();
}

QCoro::Task<bool> PinDialogs::replaceUnusablePin()
{
    // No entry can match such a record, and removing the PIN would open every locked
    // item: the way out is a new PIN, and locked items stay locked behind it.
    debugLog(QStringLiteral("PinDialogs: the stored PIN cannot be checked; asking for a new one"));
    auto setup = chooseNewPin(QStringLiteral("Set a new PIN"),
                              QStringLiteral("The stored PIN cannot be checked (it was changed outside Nuvra "
                                             "Notes). Set a new PIN to open locked notes."));
    co_return co_await setup;
}

QCoro::Task<bool> PinDialogs::verifyStoredPin(QString title)
{
    QPointer<PinDialogs> self(this);
    if (storedPinUnusable()) {
        auto replace = replaceUnusablePin();
        const bool replaced = co_await replace;
        if (!self || !replaced)
            co_return false;
        // Then asked for like any PIN: the new one opens what the old one guarded.
    }
    auto pad = showPinPad(std::move(title), QString());
    const std::optional<QString> entry = co_await pad;
    if (!self || !entry)
        co_return false;
    bool matches = false;
    if (m_settings) {
        auto check = m_settings->verifyPinTask(*entry);
        matches = co_await check;
        if (!self)
            co_return false;
    }
    if (matches)
        co_return true;
    Q_EMIT snackBarRequested(QStringLiteral("Incorrect PIN — try again"));
    co_return false;
}

QCoro::Task<bool> PinDialogs::changePin()
{
    QPointer<PinDialogs> self(this);
    if (storedPinUnusable()) {
        // The new PIN chosen on the way out is the change.
        auto replace = replaceUnusablePin();
        co_return co_await replace;
    }
    auto verify = verifyStoredPin(QStringLiteral("Enter current PIN"));
    const bool verified = co_await verify;
    if (!self || !verified)
        co_return false;
    auto setup = setupNewPin();
    co_return co_await setup;
}

QCoro::Task<bool> PinDialogs::removePin()
{
    QPointer<PinDialogs> self(this);
    auto verify = verifyStoredPin(QStringLiteral("Enter PIN to remove it"));
    const bool verified = co_await verify;
    if (!self || !verified)
        co_return false;
    auto store = storePin(std::nullopt);
    const bool saved = co_await store;
    if (!self || !saved)
        co_return false;
    Q_EMIT snackBarRequested(QStringLiteral("PIN removed"));
    co_return true;
}

QCoro::Task<bool> PinDialogs::passesLockCheck()
{
    if (!m_settings) {
        // Fail closed: without settings there is no telling whether a PIN guards this.
        qWarning("PinDialogs: lock check without settings");
        co_return false;
    }
    if (!m_settings->hasPin())
        co_return true;
    auto verify = verifyStoredPin(QStringLiteral("Enter PIN"));
    co_return co_await verify;
}

// Taking the flow by value keeps its task in this coroutine's frame until it ends. QCoro tasks
// start at once and run on when their handle is dropped, so the request methods can ignore the
// task returned here. The finished signal is passed as a member pointer, letting one function
// serve all five requests.
QCoro::Task<void> PinDialogs::report(QCoro::Task<bool> flow, void (PinDialogs::*finished)(bool))
{
    QPointer<PinDialogs> self(this);
    const bool ok = co_await flow;
    if (self)
        Q_EMIT(self->*finished)(ok);
}

void PinDialogs::requestSetupNewPin()
{
    auto flow = setupNewPin();
    report(std::move(flow), &PinDialogs::setupNewPinFinished);
}

void PinDialogs::requestVerifyStoredPin(const QString &title)
{
    auto flow = verifyStoredPin(title);
    report(std::move(flow), &PinDialogs::verifyStoredPinFinished);
}

void PinDialogs::requestChangePin()
{
    auto flow = changePin();
    report(std::move(flow), &PinDialogs::changePinFinished);
}

void PinDialogs::requestRemovePin()
{
    auto flow = removePin();
    report(std::move(flow), &PinDialogs::removePinFinished);
}

void PinDialogs::requestLockCheck()
{
    auto flow = passesLockCheck();
    report(std::move(flow), &PinDialogs::lockCheckFinished);
}

PinPadState::PinPadState(QObject *parent) : QObject(parent)
{
    // Precise, so the last dot is shown for the whole pause and never cut short.
    m_completion.setTimerType(Qt::PreciseTimer);
    m_completion.setSingleShot(true);
    m_completion.setInterval(CompletionDelayMs);
    // The digits are read when the timer fires, not when it starts, so reset() must stop the timer
    // before clearing them.
    connect(&m_completion, &QTimer::timeout, this, [this] { Q_EMIT completed(m_entered); });
}

// The fourth digit starts the pause. The length check then refuses further digits, even after
// completed was emitted, until the entry is shortened or reset.
bool PinPadState::addDigit(int digit)
{
    if (digit < 0 || digit > 9 || m_entered.size() >= Length)
        return false;
    m_entered.append(QChar(u'0' + digit));
    Q_EMIT enteredChanged();
    if (m_entered.size() == Length)
        m_completion.start();
    return true;
}

bool PinPadState::backspace()
{
    // During the pause the entry is final: deleting a digit now would make the timer report only
    // three.
    if (m_entered.isEmpty() || m_completion.isActive())
        return false;
    m_entered.chop(1);
    Q_EMIT enteredChanged();
    return true;
}

void PinPadState::reset()
{
    // Stopped first, as a completion still pending would otherwise fire with an empty entry.
    m_completion.stop();
    if (m_entered.isEmpty())
        return;
    m_entered.clear();
    Q_EMIT enteredChanged();
}

#include "pin_dialogs.moc"
