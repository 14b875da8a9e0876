/*
 * Drives CoachMarkController through short tours and checks the arithmetic of CoachCardPlacement
 * on its own. The tour tests build their steps from a list of flags, let started() bring the
 * wanted step on screen, call the controller and compare its index, its active state and the
 * number of stepShown signals. Completion is judged from disk: storedComplete() flushes the
 * running store and reads the flag through a second one. The target tests put real items in a
 * window and compare the controller's rectangles with numbers worked out by hand.
 */
#include "app_fixture.h"
#include "state/coach_card_placement.h"
#include "state/coach_mark_controller.h"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

using Flags = QList<bool>;

class TestCoachMarks : public QObject, private AppFixture
{
    Q_OBJECT

    // Steps named "step 0", "step 1", …; `interactive` per step.
    static QList<CoachMarkStep> steps(const Flags &interactive)
    {
        QList<CoachMarkStep> list;
        for (int i = 0; i < interactive.size(); ++i) {
            CoachMarkStep s;
            s.title = QStringLiteral("step %1").arg(i);
            s.description = QStringLiteral("about step %1").arg(i);
            s.interactive = interactive.at(i);
            s.actionHint = s.interactive ? QStringLiteral("Tap it") : QString();
            list << s;
        }
        return list;
    }

    // A tour over `interactive` steps, showing the step at `at`.
    std::unique_ptr<CoachMarkController> started(const Flags &interactive, int at = 0)
    {
        auto c = std::make_unique<CoachMarkController>();
        c->setApp(app.get());
        // The first step may come up later, from the event loop, so this waits before moving on.
        // next() needs no such wait: it changes the index within the call, so at = 2 is simply two
        // calls in a row. A timeout here warns and goes on, leaving the failure to the caller's
        // checks.
        c->show(steps(interactive));
        if (!QTest::qWaitFor([&] { return c->isActive(); }))
            qWarning("the first step did not show");
        for (int i = 0; i < at; ++i)
            c->next();
        return c;
    }

    // The flag as the next start would read it.
    std::optional<bool> storedComplete()
    {
        // Without the flush the second store could read a file that a pending write has not
        // reached. An empty optional means the key is absent, which the tests keep apart from a
        // stored false.
        await(t->store->flush());
        PreferencesStore reread(t->path());
        return reread.getBool(CoachMarkController::kCompleteKey);
    }

    // Long enough for a delayed step to have appeared, so a count taken after this wait also
    // proves that nothing more was shown.
    static constexpr int kSettle = CoachMarkController::kAdvanceDelayMs + 200;

private slots:
    void init() { startApp(0); }
    void cleanup() { stopApp(); }

    void advanceFromAction_data()
    {
        QTest::addColumn<Flags>("interactive");
        QTest::addColumn<int>("at");
        QTest::addColumn<int>("calls");
        QTest::addColumn<int>("index");    // at once, and after the delay
        QTest::addColumn<int>("shows");    // steps shown anew after the calls
        QTest::addColumn<bool>("finished");

        QTest::newRow("a step without an action stays") << Flags{false, true} << 0 << 1 << 0 << 0 << false;
        QTest::newRow("an interactive step moves on after the delay") << Flags{true, false} << 0 << 1 << 1 << 1 << false;
        // The index goes 0, 1, 2 within the two calls, since step 1 is interactive too. stepShown
        // is still expected twice, although the index is already 2 when the first delay ends.
        QTest::newRow("two calls within the delay move on twice")
            << Flags{true, true, false} << 0 << 2 << 2 << 2 << false;
        QTest::newRow("a second call that finds a step without an action")
            << Flags{true, false, false} << 0 << 2 << 1 << 1 << false;
        // Two steps, starting on the second: the index becomes 2, one past the end, nothing is
        // shown and the flag is stored.
        QTest::newRow("past the last step ends the tour") << Flags{false, true} << 1 << 1 << 2 << 0 << true;
    }
    void advanceFromAction()
    {
        QFETCH(Flags, interactive);
        QFETCH(int, at);
        QFETCH(int, calls);
        QFETCH(int, index);
        QFETCH(int, shows);
        QFETCH(bool, finished);

        auto c = started(interactive, at);
        QSignalSpy shown(c.get(), &CoachMarkController::stepShown);
        QElapsedTimer clock;
        clock.start();
        for (int i = 0; i < calls; ++i)
            c->advanceFromAction();
        QCOMPARE(c->index(), index);
        const bool moved = index != at;
        QCOMPARE(c->isActive(), !moved); // between steps nothing is on screen

        if (shows > 0) {
            QTRY_VERIFY(c->isActive());
            // Coarse timers may fire a little early; never a frame or two after the tap.
            QVERIFY2(clock.elapsed() >= CoachMarkController::kAdvanceDelayMs - 30,
                     qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(c->step().title, QStringLiteral("step %1").arg(index));
        }
        QTest::qWait(kSettle);
        QCOMPARE(c->index(), index);
        QCOMPARE(shown.count(), shows);
        QCOMPARE(c->isActive(), !finished);
        QCOMPARE(storedComplete(), finished ? std::optional<bool>(true) : std::nullopt);
        QCOMPARE(c->shouldShow(), !finished);
    }

    void dismissHidesWithoutEnding_data()
    {
        QTest::addColumn<bool>("betweenSteps");
        QTest::newRow("while a step shows") << false;
        QTest::newRow("between steps") << true;
    }
    void dismissHidesWithoutEnding()
    {
        QFETCH(bool, betweenSteps);
        // The first two steps are interactive because the last part needs one more advance from
        // wherever dismiss() struck: from index 0 to 1, or from 1 to 2.
        auto c = started({true, true, false});
        if (betweenSteps)
            c->advanceFromAction();
        // Between steps this is already 1, with a delayed showing still pending that dismiss() has
        // to cancel.
        const int index = c->index();
        QSignalSpy shown(c.get(), &CoachMarkController::stepShown);

        c->dismiss();
        QVERIFY(!c->isActive());
        QTest::qWait(kSettle);
        QCOMPARE(shown.count(), 0); // nothing shows the step again
        QCOMPARE(c->index(), index);
        QCOMPARE(storedComplete(), std::optional<bool>());
        QVERIFY(c->shouldShow());

        // The tour is kept: using a control moves it on as usual.
        c->advanceFromAction();
        QTRY_VERIFY(c->isActive());
        QCOMPARE(c->index(), index + 1);
    }

    void endingStoresCompletion_data()
    {
        QTest::addColumn<int>("at");
        QTest::addColumn<bool>("viaSkip");
        QTest::newRow("Skip tour on the first step") << 0 << true;
        QTest::newRow("Skip tour on a later step") << 1 << true;
        QTest::newRow("Done on the last step") << 2 << false;
    }
    void endingStoresCompletion()
    {
        QFETCH(int, at);
        QFETCH(bool, viaSkip);
        auto c = started({false, true, false}, at);
        QCOMPARE(c->isLast(), at == 2);
        QSignalSpy changed(c.get(), &CoachMarkController::stepChanged);
        viaSkip ? c->skip() : c->next();
        QVERIFY(!c->isActive());
        QVERIFY(!changed.isEmpty()); // the overlay learns that the step is gone
        QCOMPARE(storedComplete(), std::optional<bool>(true));
        CoachMarkController later;
        later.setApp(app.get());
        QVERIFY(!later.shouldShow());

        // reset() removes the key rather than writing false, so the store looks as it did before
        // the tour. The existing controller follows without being set up again.
        await(CoachMarkController::reset(*t->store));
        QVERIFY(later.shouldShow());
        QCOMPARE(storedComplete(), std::optional<bool>());
    }

    void resolvesTargets_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("visible");
        QTest::addColumn<QSizeF>("size");
        QTest::addColumn<bool>("found");
        QTest::newRow("no key") << QString() << true << QSizeF(40, 30) << false;
        QTest::newRow("key with no control") << QStringLiteral("gone") << true << QSizeF(40, 30) << false;
        QTest::newRow("hidden control") << QStringLiteral("button") << false << QSizeF(40, 30) << false;
        QTest::newRow("control without size") << QStringLiteral("button") << true << QSizeF(0, 30) << false;
        QTest::newRow("shown control") << QStringLiteral("button") << true << QSizeF(40, 30) << true;
    }
    void resolvesTargets()
    {
        QFETCH(QString, key);
        QFETCH(bool, visible);
        QFETCH(QSizeF, size);
        QFETCH(bool, found);

        QQuickWindow window;
        window.resize(800, 600);
        // Parents are declared before their children, and the controller after them all.
        // Destruction runs backwards, so the controller goes before the items it refers to, and no
        // parent is left to delete a child that lives on the stack.
        QQuickItem screen(window.contentItem());
        screen.setSize(QSizeF(800, 600));
        QQuickItem bar(&screen);
        bar.setPosition(QPointF(100, 50));
        QQuickItem button(&bar);
        // Relative to the bar: on the screen the button lies at 100 + 30 = 130 across and 50 + 20
        // = 70 down. With the margin of 10 on each side the spotlight starts at 120, 60 and
        // measures 60 by 50.
        button.setPosition(QPointF(30, 20));
        button.setSize(size);
        // Hidden through its parent: what counts is whether it is shown.
        bar.setVisible(visible);

        CoachMarkController c;
        c.setApp(app.get());
        c.setContext(&screen);
        c.setTargets({{QStringLiteral("button"), QVariant::fromValue(static_cast<QObject *>(&button))}});
        CoachMarkStep step;
        step.targetKey = key;
        step.title = QStringLiteral("t");
        step.spotlightMargin = 10;
        c.show({step});
        // A target that cannot be used does not hold the step back: it shows all the same, with
        // the card placed as for no target.
        QTRY_VERIFY(c.isActive());

        QCOMPARE(c.hasTarget(), found);
        const std::optional<QRectF> expected =
            found ? std::optional<QRectF>(QRectF(130, 70, 40, 30)) : std::nullopt;
        if (found) {
            QCOMPARE(c.targetRect(), *expected);
            QCOMPARE(c.spotlightRect(), QRectF(120, 60, 60, 50));
        }
        const auto card = CoachCardPlacement::place(QSizeF(800, 600), expected, 10);
        QCOMPARE(QPointF(c.cardX(), c.cardY()), QPointF(card.left, card.top));
        QCOMPARE(c.arrowAbove(), found);
    }

    void cardPlacement_data()
    {
        QTest::addColumn<QSizeF>("screen");
        QTest::addColumn<QRectF>("target"); // empty: none
        QTest::addColumn<qreal>("margin");
        QTest::addColumn<QPointF>("topLeft");
        QTest::addColumn<QString>("arrow");

        // The rows follow from a card 300 wide, centred on the target: 200 - 150 = 50. Below a
        // target its top is bottom + margin + 20, as in 140 + 24 + 20 = 184; above, it is top -
        // margin - 20 - 220, as in 600 - 20 - 20 - 220 = 340. The target's vertical centre picks
        // the side: below when it is less than 440 here, above from 440 on.
        const QSizeF tall(400, 800); // 0.55 of the height: 440
        QTest::newRow("no target: centred at 35%") << tall << QRectF() << 14.0 << QPointF(50, 280) << "none";
        QTest::newRow("high target: below it") << tall << QRectF(150, 100, 100, 40) << 24.0 << QPointF(50, 184) << "above";
        QTest::newRow("low target: above it") << tall << QRectF(150, 600, 100, 56) << 20.0 << QPointF(50, 340) << "below";
        QTest::newRow("focus at 0.55 of the height: above") << tall << QRectF(150, 420, 100, 40) << 14.0
                                                            << QPointF(50, 166) << "below";
        QTest::newRow("focus just above 0.55: below") << tall << QRectF(150, 419.5, 100, 40) << 14.0
                                                      << QPointF(50, 493.5) << "above";
        QTest::newRow("far left: kept 24 from the edge") << tall << QRectF(0, 100, 40, 40) << 14.0
                                                         << QPointF(24, 174) << "above";
        QTest::newRow("far right: kept 24 from the edge") << tall << QRectF(360, 100, 40, 40) << 14.0
                                                          << QPointF(76, 174) << "above";
        // The centre is 325, just short of 0.55 x 600 = 330, so the card still goes below, at 400
        // + 14 + 20 = 434. A card placed above could have its top at 600 - 244 = 356 at most.
        QTest::newRow("below: top not limited") << QSizeF(400, 600) << QRectF(150, 250, 100, 150) << 14.0
                                                << QPointF(50, 434) << "above";
        QTest::newRow("above: kept 24 from the top") << QSizeF(400, 300) << QRectF(150, 200, 100, 40) << 24.0
                                                     << QPointF(50, 24) << "below";
        // 820 - 14 - 20 - 220 = 566 is cut to 800 - 244 = 556.
        QTest::newRow("above: kept 244 from the bottom") << tall << QRectF(150, 820, 100, 40) << 14.0
                                                         << QPointF(50, 556) << "below";
        // The right limit, 300 - 300 - 24 = -24, lies left of the left one, so the left limit has
        // the last word.
        QTest::newRow("too narrow for the range: 24 wins") << QSizeF(300, 800) << QRectF(200, 100, 40, 40) << 14.0
                                                           << QPointF(24, 174) << "above";
    }
    void cardPlacement()
    {
        QFETCH(QSizeF, screen);
        QFETCH(QRectF, target);
        QFETCH(qreal, margin);
        QFETCH(QPointF, topLeft);
        QFETCH(QString, arrow);
        const auto p = CoachCardPlacement::place(screen, target.isEmpty() ? std::nullopt : std::optional(target), margin);
        QCOMPARE(QPointF(p.left, p.top), topLeft);
        QCOMPARE(p.arrowAbove, arrow == QLatin1String("above"));
        QCOMPARE(p.arrowBelow, arrow == QLatin1String("below"));
    }
};

// The windows and items need the GUI application object that this macro creates.
QTEST_MAIN(TestCoachMarks)
#include "tst_coach_marks.moc"
