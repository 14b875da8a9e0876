/*
 * Runs the PIN flows end to end against real settings on a temporary preferences file, with a
 * scripted user in place of the pad. Env wires the parts together: a flow started on PinDialogs
 * emits pinPadRequested, Responder answers it through finishPinPad, and the flow's result, the
 * pads asked for and the snack bar texts are compared with a table row. Env::reread then checks
 * what reached the disk. The remaining tests cover the QML starters, a failing write, two pads at
 * once, PinDialogs destroyed in the middle of a flow, and PinPadState's digit entry on its own.
 */
#include "controllers/settings_controller.h"
#include "platform/preferences_store.h"
#include "platform/wait_for.h"
#include "services/pin_hash.h"
#include "state/pin_dialogs.h"

#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <memory>

namespace {

// Plays the user at the pad: answers each request from a script (digits, or "" to
// close the pad) and notes what was asked as "title|subtitle".
struct Responder
{
    // Used up from the front, one entry per request. What is left afterwards shows how far a flow
    // got, so a test can check that it is empty.
    QStringList script;
    // In order of request. An empty subtitle still leaves the bar, so a pad titled "Unlock" is
    // noted as "Unlock|".
    QStringList asked;
    // Runs instead of an answer once the script is used up; unset: the pad is closed.
    std::function<void()> whenScriptEnds;

    // The connection captures this Responder by address, so it must not be moved or copied into
    // place afterwards. The connection ends with the PinDialogs, which is its context object.
    void attach(PinDialogs &dialogs)
    {
        // Both sides live in one thread, so this runs directly inside the emit: a scripted answer
        // reaches finishPinPad before the code that asked for the pad has gone on.
        QObject::connect(&dialogs, &PinDialogs::pinPadRequested, &dialogs,
                         [this, &dialogs](const QString &title, const QString &subtitle) {
                             asked << title + QLatin1Char('|') + subtitle;
                             if (!script.isEmpty())
                                 dialogs.finishPinPad(script.takeFirst());
                             else if (whenScriptEnds)
                                 whenScriptEnds();
                             else
                                 dialogs.finishPinPad(QString());
                         });
    }
};

// Settings on a throw-away preferences file, a PinDialogs on them, a scripted user.
struct Env
{
    // Members are destroyed in reverse order: the dialogs go before the settings they point to,
    // the settings before their store, and the folder last, once nothing uses the file in it.
    QTemporaryDir dir;
    std::unique_ptr<PreferencesStore> store;
    std::unique_ptr<SettingsController> settings;
    std::unique_ptr<PinDialogs> dialogs = std::make_unique<PinDialogs>();
    Responder user;
    // Owned apart from the dialogs, so the messages recorded so far can still be read after a test
    // has destroyed them.
    std::unique_ptr<QSignalSpy> messages;

    // unwritable: a file stands where the store's folder should be, so every write fails.
    explicit Env(const QString &storedPin, bool unwritable = false)
    {
        // Opening for writing creates the file. A path that goes on below "blocker" can then never
        // be created, because its parent is not a folder.
        if (unwritable) {
            QFile blocker(dir.filePath(QStringLiteral("blocker")));
            blocker.open(QIODevice::WriteOnly);
        }
        store = std::make_unique<PreferencesStore>(
            dir.filePath(unwritable ? QStringLiteral("blocker/preferences.json") : QStringLiteral("preferences.json")));
        settings = std::make_unique<SettingsController>(SettingsService(*store));
        // A plain PIN is set through the controller, as a user's choice would be. An empty string
        // matches neither this case's purpose nor the next condition, and stands for no PIN.
        if (PinHash::isLegacyPlain(storedPin)) {
            waitForTask(settings->setPin(storedPin));
        } else if (!storedPin.isEmpty()) { // a stored record as found on disk
            // Goes to the service directly, so an edited record is stored exactly as given. The
            // controller has not seen that write, hence the load after it.
            waitForTask(SettingsService(*store).savePin(storedPin));
            waitForTask(settings->loadSettings());
        }
        // Settings and responder must be in place before a flow starts, since its first pad can be
        // requested at once.
        dialogs->setSettings(settings.get());
        user.attach(*dialogs);
        messages = std::make_unique<QSignalSpy>(dialogs.get(), &PinDialogs::snackBarRequested);
    }

    QStringList messageTexts() const
    {
        QStringList texts;
        for (const auto &args : *messages)
            texts << args.at(0).toString();
        return texts;
    }

    // The PIN as a new process would find it on disk.
    std::unique_ptr<SettingsController> reread()
    {
        // Waits for pending writes first. The second store reads the file by itself, so without
        // this it could find the state from before the flow.
        waitForTask(store->flush());
        auto again = std::make_unique<PreferencesStore>(store->filePath());
        auto reloaded = std::make_unique<SettingsController>(SettingsService(*again));
        waitForTask(reloaded->loadSettings());
        // The returned controller was built on this store, so Env keeps the store alive. A second
        // call replaces it, so the controller from the first call must be gone by then, and any
        // such controller must go before Env does.
        m_reopened = std::move(again);
        return reloaded;
    }

private:
    std::unique_ptr<PreferencesStore> m_reopened;
};

enum class Flow { Setup, Verify, Change, Remove, LockCheck };

// Returns the running flow without waiting for it. The switch has no default label, which lets the
// compiler warn when a new Flow value is not handled here.
QCoro::Task<bool> start(PinDialogs &dialogs, Flow flow)
{
    switch (flow) {
    case Flow::Setup: return dialogs.setupNewPin();
    case Flow::Verify: return dialogs.verifyStoredPin(QStringLiteral("Unlock"));
    case Flow::Change: return dialogs.changePin();
    case Flow::Remove: return dialogs.removePin();
    case Flow::LockCheck: return dialogs.passesLockCheck();
    }
    // Every enumerator returns above. This tells the compiler so, and getting here with another
    // value would be undefined behaviour.
    Q_UNREACHABLE();
}

// These are compared character for character with what the dialogs ask, so a change of wording
// there has to be made here too.
const QString setPad = QStringLiteral("Set PIN|Choose a 4-digit PIN");
const QString confirmPad = QStringLiteral("Confirm PIN|Enter your PIN again");
const QString newPinPad = QStringLiteral("Set a new PIN|The stored PIN cannot be checked (it was changed outside "
                                         "Nuvra Notes). Set a new PIN to open locked notes.");

// The record of 2468 as the app writes it, with its iteration count edited by hand.
QString editedRecord(const QString &count)
{
    // The fields are separated by '$' and the count is the second one. The others stay as
    // PinHash::hash made them, so the count alone decides whether the record can be checked.
    QStringList parts = PinHash::hash(QStringLiteral("2468")).split(QLatin1Char('$'));
    parts[1] = count;
    return parts.join(QLatin1Char('$'));
}

} // namespace

// The macro specialises a Qt template, so it has to stand at global scope, outside the unnamed
// namespace, and ahead of the first use of Flow as a test column.
Q_DECLARE_METATYPE(Flow)

class TestPinDialogs : public QObject
{
    Q_OBJECT

private slots:
    // Each row is one complete run on a fresh Env. The pads and messages are full lists in order,
    // so an extra, missing or swapped one fails the row.
    void flows_data()
    {
        QTest::addColumn<Flow>("flow");
        QTest::addColumn<QString>("storedPin"); // "" none
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("pads");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("pinAfter"); // "" none, "edited" the unusable record stays

        const QString set = QStringLiteral("PIN set successfully");
        const QString mismatch = QStringLiteral("PINs didn't match — try again");
        const QString incorrect = QStringLiteral("Incorrect PIN — try again");
        // The title that start() passes for Flow::Verify, with an empty subtitle.
        const QString unlock = QStringLiteral("Unlock|");

        QTest::newRow("set up, entries match") << Flow::Setup << "" << QStringList{"1234", "1234"} << true
                                               << QStringList{setPad, confirmPad} << QStringList{set} << "1234";
        // Setting up does not ask for the stored 1111 first. The second entry differs from the
        // first, so nothing is written and 1111 must still verify afterwards.
        QTest::newRow("set up, entries differ: old PIN kept")
            << Flow::Setup << "1111" << QStringList{"1234", "4321"} << false << QStringList{setPad, confirmPad}
            << QStringList{mismatch} << "1111";
        QTest::newRow("set up, first pad closed") << Flow::Setup << "" << QStringList{""} << false
                                                  << QStringList{setPad} << QStringList{} << "";
        QTest::newRow("set up, second pad closed") << Flow::Setup << "" << QStringList{"1234", ""} << false
                                                   << QStringList{setPad, confirmPad} << QStringList{} << "";
        // The three digits end the flow as an empty answer would: no confirm pad and no message.
        QTest::newRow("set up, fewer than four digits count as closed")
            << Flow::Setup << "" << QStringList{"123"} << false << QStringList{setPad} << QStringList{} << "";
        QTest::newRow("verify, right") << Flow::Verify << "2468" << QStringList{"2468"} << true
                                       << QStringList{unlock} << QStringList{} << "2468";
        QTest::newRow("verify, wrong") << Flow::Verify << "2468" << QStringList{"1357"} << false
                                       << QStringList{unlock} << QStringList{incorrect} << "2468";
        QTest::newRow("verify, closed") << Flow::Verify << "2468" << QStringList{""} << false
                                        << QStringList{unlock} << QStringList{} << "2468";
        QTest::newRow("change") << Flow::Change << "1111" << QStringList{"1111", "2222", "2222"} << true
                                << QStringList{"Enter current PIN|", setPad, confirmPad} << QStringList{set} << "2222";
        // The two matching 2222 entries are there as bait: a flow that went on after the wrong PIN
        // would find its answers, change the PIN and fail the row.
        QTest::newRow("change, wrong current PIN never asks for a new one")
            << Flow::Change << "1111" << QStringList{"9999", "2222", "2222"} << false
            << QStringList{"Enter current PIN|"} << QStringList{incorrect} << "1111";
        QTest::newRow("remove") << Flow::Remove << "1111" << QStringList{"1111"} << true
                                << QStringList{"Enter PIN to remove it|"} << QStringList{"PIN removed"} << "";
        QTest::newRow("remove, wrong PIN") << Flow::Remove << "1111" << QStringList{"0000"} << false
                                           << QStringList{"Enter PIN to remove it|"} << QStringList{incorrect} << "1111";
        QTest::newRow("lock check without a PIN asks nothing")
            << Flow::LockCheck << "" << QStringList{} << true << QStringList{} << QStringList{} << "";
        QTest::newRow("lock check, right") << Flow::LockCheck << "1111" << QStringList{"1111"} << true
                                           << QStringList{"Enter PIN|"} << QStringList{} << "1111";
        QTest::newRow("lock check, wrong") << Flow::LockCheck << "1111" << QStringList{"1112"} << false
                                           << QStringList{"Enter PIN|"} << QStringList{incorrect} << "1111";

        // A record that cannot be checked is never answered with "Incorrect PIN": a new
        // PIN is offered, and what was locked opens only with that new PIN.
        const QString tooMany = editedRecord(QStringLiteral("1000001"));
        // The first two 5555 answer the new PIN and confirm pads and store the PIN. The third
        // answers "Enter PIN" and is checked against that new record, so the lock opens.
        QTest::newRow("lock check, count above the cap: new PIN, then it opens")
            << Flow::LockCheck << tooMany << QStringList{"5555", "5555", "5555"} << true
            << QStringList{newPinPad, confirmPad, "Enter PIN|"} << QStringList{set} << "5555";
        // 2468 is the PIN the edited record was made from. Once 5555 is stored it is just a wrong
        // PIN, so here "Incorrect PIN" is the right message, after the one for the new PIN.
        QTest::newRow("lock check, count above the cap: the old PIN does not open")
            << Flow::LockCheck << tooMany << QStringList{"5555", "5555", "2468"} << false
            << QStringList{newPinPad, confirmPad, "Enter PIN|"} << QStringList{set, incorrect} << "5555";
        QTest::newRow("lock check, count above the cap: new PIN declined, still locked")
            << Flow::LockCheck << tooMany << QStringList{""} << false << QStringList{newPinPad} << QStringList{}
            << "edited";
        // 5555 and 4444 differ, so no new PIN is stored and the edited record stays. The "Unlock"
        // pad is not requested at all.
        QTest::newRow("verify, zero iterations: no PIN passes")
            << Flow::Verify << editedRecord(QStringLiteral("0")) << QStringList{"5555", "4444"} << false
            << QStringList{newPinPad, confirmPad} << QStringList{mismatch} << "edited";
        // Two answers are enough: the current PIN is not asked for, as there is nothing to check
        // it against, and the flow does not ask for a new PIN a second time.
        QTest::newRow("change, count above the cap: the new PIN is the change")
            << Flow::Change << tooMany << QStringList{"7777", "7777"} << true << QStringList{newPinPad, confirmPad}
            << QStringList{set} << "7777";
        // The new PIN is stored first, then entered once more to remove it, which gives both
        // messages in that order and leaves no PIN on disk.
        QTest::newRow("remove, count above the cap: a new PIN first, then removed with it")
            << Flow::Remove << tooMany << QStringList{"5555", "5555", "5555"} << true
            << QStringList{newPinPad, confirmPad, "Enter PIN to remove it|"} << QStringList{set, "PIN removed"} << "";
        QTest::newRow("remove, count above the cap: new PIN declined, PIN kept")
            << Flow::Remove << tooMany << QStringList{""} << false << QStringList{newPinPad} << QStringList{}
            << "edited";
    }

    // Checks the result, the pads and the messages first, then the stored PIN through a fresh
    // controller, so a change that stayed in memory is not enough to pass.
    void flows()
    {
        QFETCH(Flow, flow);
        QFETCH(QString, storedPin);
        QFETCH(QStringList, answers);
        QFETCH(bool, result);
        QFETCH(QStringList, pads);
        QFETCH(QStringList, messages);
        QFETCH(QString, pinAfter);

        Env env(storedPin);
        // Must be filled before start(): a QCoro task begins running when it is called, and an
        // empty script would close the first pad.
        env.user.script = answers;
        auto task = start(*env.dialogs, flow);
        QCOMPARE(waitForTask(std::move(task)), result);
        QCOMPARE(env.user.asked, pads);
        QCOMPARE(env.messageTexts(), messages);

        const auto stored = env.reread();
        QCOMPARE(stored->hasPin(), !pinAfter.isEmpty());
        // An unusable record cannot be tested by verifying a PIN, so the raw text is compared with
        // what Env stored. Other rows verify the PIN instead, as its stored form is not the PIN
        // itself.
        if (pinAfter == QLatin1String("edited"))
            QCOMPARE(stored->pin(), std::optional<QString>(storedPin));
        else if (!pinAfter.isEmpty())
            QVERIFY(waitForTask(stored->verifyPinTask(pinAfter)));
        QVERIFY(!env.dialogs->pinPadOpen());
    }

    // What QML calls: each starter reports through its own signal.
    void startersReportTheirResult_data()
    {
        // The plain normalised signature that indexOfMethod looks up. The signal column uses
        // SIGNAL() instead, because QSignalSpy expects the marker that macro puts in front.
        QTest::addColumn<QByteArray>("starter");
        QTest::addColumn<QByteArray>("finishedSignal");
        QTest::addColumn<QStringList>("answers");
        QTest::newRow("set up") << QByteArray("requestSetupNewPin()") << QByteArray(SIGNAL(setupNewPinFinished(bool)))
                                << QStringList{"5555", "5555"};
        QTest::newRow("verify") << QByteArray("requestVerifyStoredPin(QString)")
                                << QByteArray(SIGNAL(verifyStoredPinFinished(bool))) << QStringList{"1111"};
        QTest::newRow("change") << QByteArray("requestChangePin()") << QByteArray(SIGNAL(changePinFinished(bool)))
                                << QStringList{"1111", "5555", "5555"};
        QTest::newRow("remove") << QByteArray("requestRemovePin()") << QByteArray(SIGNAL(removePinFinished(bool)))
                                << QStringList{"1111"};
        QTest::newRow("lock check") << QByteArray("requestLockCheck()") << QByteArray(SIGNAL(lockCheckFinished(bool)))
                                    << QStringList{"1111"};
    }

    void startersReportTheirResult()
    {
        QFETCH(QByteArray, starter);
        QFETCH(QByteArray, finishedSignal);
        QFETCH(QStringList, answers);

        Env env(QStringLiteral("1111"));
        env.user.script = answers;
        QSignalSpy finished(env.dialogs.get(), finishedSignal.constData());
        // An unknown signature gives index -1 and from that an invalid method, which the check
        // below turns into a failure instead of a call that does nothing.
        const QMetaMethod method = env.dialogs->metaObject()->method(
            env.dialogs->metaObject()->indexOfMethod(starter.constData()));
        QVERIFY(method.isValid());
        // invoke() needs arguments that fit the signature. Of these starters only the verify one
        // takes a parameter, its title.
        const bool invoked = method.parameterCount() == 1
            ? method.invoke(env.dialogs.get(), Q_ARG(QString, QStringLiteral("Unlock")))
            : method.invoke(env.dialogs.get());
        QVERIFY(invoked);
        // wait() counts only signals that arrive while it runs, so this also requires that the
        // starter does not report before it returns.
        QVERIFY(finished.wait(2000));
        QCOMPARE(finished.count(), 1);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        // All answers were used, so the flow went through every pad expected of it and did not
        // report success early.
        QVERIFY(env.user.script.isEmpty());
    }

    // The entries match, so the flow gets as far as saving. The write fails there, and the result
    // must be false with the error text alone, without the success message.
    void failedWriteIsReported()
    {
        Env env(QString(), true);
        env.user.script = {"1234", "1234"};
        auto task = env.dialogs->setupNewPin();
        QCOMPARE(waitForTask(std::move(task)), false);
        QCOMPARE(env.messageTexts(), QStringList{"Could not save the PIN"});
    }

    void padAnswersAsynchronouslyAndOneAtATime()
    {
        Env env(QStringLiteral("1111"));
        env.user.whenScriptEnds = [] {}; // leaves the pad open
        auto first = env.dialogs->showPinPad(QStringLiteral("First"), QString());
        QVERIFY(env.dialogs->pinPadOpen());
        auto second = env.dialogs->showPinPad(QStringLiteral("Second"), QString());
        // The second request ends with no answer while the first pad is open. It never reaches the
        // user, as the list of requests below shows.
        QCOMPARE(waitForTask(std::move(second)), std::nullopt);
        QCOMPARE(env.user.asked, QStringList{"First|"});

        env.dialogs->finishPinPad(QStringLiteral("4321"));
        QVERIFY(!env.dialogs->pinPadOpen());
        QVERIFY(!first.isReady()); // resumes from the event loop, never inside the call
        env.dialogs->finishPinPad(QStringLiteral("9999")); // no pad open: ignored
        // The first answer stands: 4321 is delivered although 9999 was passed in before the
        // waiting flow resumed.
        QCOMPARE(waitForTask(std::move(first)), std::optional<QString>("4321"));
    }

    void destroyedMidFlow_data()
    {
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<bool>("afterLastAnswer"); // else: while the next pad is open
        QTest::addColumn<bool>("throughStarter");
        QTest::newRow("at the first pad") << QStringList{} << false << false;
        QTest::newRow("at the second pad") << QStringList{"1234"} << false << false;
        QTest::newRow("after matching entries, before resuming") << QStringList{"1234", "1234"} << true << false;
        QTest::newRow("started from QML") << QStringList{"1234"} << false << true;
    }

    void destroyedMidFlow()
    {
        QFETCH(QStringList, answers);
        QFETCH(bool, afterLastAnswer);
        QFETCH(bool, throughStarter);

        Env env{QString()};
        env.user.script = answers;
        // Deletes from the event loop, not directly, because this is called from within a signal
        // of the very object that is to be destroyed.
        const auto destroySoon = [&env] { QTimer::singleShot(0, [&env] { env.dialogs.reset(); }); };
        if (afterLastAnswer) {
            // Connected after the Responder, and slots run in the order of connection, so the
            // answer has already been taken from the script here. With two entries one is left at
            // the first pad, and the second pad finds it empty and triggers the deletion.
            QObject::connect(env.dialogs.get(), &PinDialogs::pinPadRequested, env.dialogs.get(), [&env, destroySoon] {
                if (env.user.script.isEmpty())
                    destroySoon();
            });
        } else {
            env.user.whenScriptEnds = destroySoon;
        }

        if (throughStarter) {
            // A starter hands back no task to wait for, so the test runs the event loop until the
            // dialogs are gone.
            env.dialogs->requestSetupNewPin();
            QTRY_VERIFY(!env.dialogs);
            QTest::qWait(20); // the flow winds down without touching the dead object
        } else {
            auto task = env.dialogs->setupNewPin();
            // The task outlives the object it was started on and must still finish, with false,
            // rather than wait for ever.
            QCOMPARE(waitForTask(std::move(task)), false);
            QVERIFY(!env.dialogs);
        }
        // Even with two matching entries given, a flow whose dialogs are gone neither shows a
        // message nor stores the PIN. The spy and the settings belong to Env, so both can still be
        // asked.
        QCOMPARE(env.messages->count(), 0);
        QVERIFY(!env.settings->hasPin());
    }

    void padEntry_data()
    {
        // Presses: a digit, '<' backspace, 'r' reset (the pad reopened or closed).
        QTest::addColumn<QString>("presses");
        QTest::addColumn<QString>("entered");
        QTest::addColumn<QString>("completed"); // "" never
        QTest::newRow("four digits") << "2580" << "2580" << "2580";
        QTest::newRow("a fifth press is ignored") << "25803" << "2580" << "2580";
        // The two backspaces change nothing, and two digits are too few to complete.
        QTest::newRow("backspace with nothing entered") << "<<12" << "12" << "";
        // The entry goes 1, 12, back to 1, then 13, 134, 1345, so completion counts the digits
        // held and not the presses.
        QTest::newRow("backspace corrects") << "12<345" << "1345" << "1345";
        QTest::newRow("backspace in the pause is ignored") << "1234<" << "1234" << "1234";
        QTest::newRow("reset in the pause drops the completion") << "1234r" << "" << "";
    }

    void padEntry()
    {
        QFETCH(QString, presses);
        QFETCH(QString, entered);
        QFETCH(QString, completed);

        PinPadState pad;
        QSignalSpy done(&pad, &PinPadState::completed);
        QElapsedTimer sinceLastPress;
        for (const QChar c : presses) {
            // Worked out before the press changes the count. In "25803" the 8-0 step ends at four
            // digits, so the last 3 sees a count of 4 and does not restart the clock.
            const bool fourth = pad.count() == 3 && c.isDigit();
            if (c == u'<')
                pad.backspace();
            else if (c == u'r')
                pad.reset();
            else
                pad.addDigit(c.digitValue());
            if (fourth)
                sinceLastPress.start();
        }
        QCOMPARE(pad.entered(), entered);
        QCOMPARE(pad.count(), int(entered.size()));
        // No event loop has run since the presses, so a completion counted here would have been
        // emitted from inside addDigit.
        QCOMPARE(done.count(), 0); // never at once

        if (completed.isEmpty()) {
            // Twice the pause, so a completion that was still pending would have arrived by now.
            QTest::qWait(2 * PinPadState::CompletionDelayMs);
            QCOMPARE(done.count(), 0);
        } else {
            QVERIFY(done.wait(2000));
            // The clock starts just after addDigit returns, so it can read slightly less than the
            // pad's own pause. The 2 ms allow for that.
            QVERIFY(sinceLastPress.elapsed() >= PinPadState::CompletionDelayMs - 2);
            QCOMPARE(done.count(), 1);
            QCOMPARE(done.at(0).at(0).toString(), completed);
        }
    }

    void padRejectsNonDigits()
    {
        PinPadState pad;
        // -1 and 10 lie just outside the digits 0 to 9. Each must be refused by the return value
        // and leave the entry empty.
        QVERIFY(!pad.addDigit(-1));
        QVERIFY(!pad.addDigit(10));
        QVERIFY(pad.entered().isEmpty());
    }
};

// Starts a QCoreApplication, which gives the timers and tasks their event loop without needing a
// display.
QTEST_GUILESS_MAIN(TestPinDialogs)
#include "tst_pin_dialogs.moc"
