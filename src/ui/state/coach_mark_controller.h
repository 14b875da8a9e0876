#pragma once

#include "coach_card_placement.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QVariantMap>
#include <QtQml/qqml.h>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class VelloNotesApp;
class PreferencesStore;
class QQuickWindow;

// One step of the guided tour.
class CoachMarkStep
{
    Q_GADGET
    QML_VALUE_TYPE(coachMarkStep)
    Q_PROPERTY(QString targetKey MEMBER targetKey)
    Q_PROPERTY(QString title MEMBER title)
    Q_PROPERTY(QString description MEMBER description)
    Q_PROPERTY(qreal spotlightMargin MEMBER spotlightMargin)
    Q_PROPERTY(bool interactive MEMBER interactive)
    Q_PROPERTY(QString actionHint MEMBER actionHint)

public:
    QString targetKey; // empty: a step without a target
    QString title;
    QString description;
    qreal spotlightMargin = 14; // also the spotlight's corner radius
    bool interactive = false;   // waits for the real control instead of offering buttons
    QString actionHint;         // empty: none

    friend bool operator==(const CoachMarkStep &, const CoachMarkStep &) = default;
};

// Runs a guided tour over one screen: which step shows, where its spotlight and
// card go, and when the tour advances, hides and ends. CoachMarkOverlay draws the
// step this object exposes; the screen hands in its controls by key (`targets`).
class CoachMarkController : public QObject
{
    Q_OBJECT
    Q_MOC_INCLUDE("vello_notes_app.h")
    QML_ELEMENT
    Q_PROPERTY(VelloNotesApp *app READ app WRITE setApp NOTIFY appChanged)
    // The screen the tour runs over; its window gives the screen size.
    Q_PROPERTY(QQuickItem *context READ context WRITE setContext NOTIFY contextChanged)
    // Key → the QQuickItem a step with that target key spotlights.
    Q_PROPERTY(QVariantMap targets READ targets WRITE setTargets NOTIFY targetsChanged)

    // The step on screen (none while between steps, dismissed or ended).
    Q_PROPERTY(bool active READ isActive NOTIFY stepChanged)
    Q_PROPERTY(CoachMarkStep step READ step NOTIFY stepChanged)
    Q_PROPERTY(int index READ index NOTIFY stepChanged)
    Q_PROPERTY(int total READ total NOTIFY stepChanged)
    Q_PROPERTY(bool isLast READ isLast NOTIFY stepChanged)
    Q_PROPERTY(bool hasTarget READ hasTarget NOTIFY stepChanged)
    Q_PROPERTY(QRectF targetRect READ targetRect NOTIFY stepChanged)
    // The target grown by the step's margin: the hole in the dim layer.
    Q_PROPERTY(QRectF spotlightRect READ spotlightRect NOTIFY stepChanged)
    Q_PROPERTY(qreal cardX READ cardX NOTIFY stepChanged)
    Q_PROPERTY(qreal cardY READ cardY NOTIFY stepChanged)
    Q_PROPERTY(bool arrowAbove READ arrowAbove NOTIFY stepChanged)
    Q_PROPERTY(bool arrowBelow READ arrowBelow NOTIFY stepChanged)

public:
    static const QString kCompleteKey; // coach_marks_complete
    static constexpr int kAdvanceDelayMs = 350;

    explicit CoachMarkController(QObject *parent = nullptr);
    ~CoachMarkController() override;

    VelloNotesApp *app() const { return m_app; }
    void setApp(VelloNotesApp *app);
    QQuickItem *context() const { return m_context; }
    void setContext(QQuickItem *context);
    QVariantMap targets() const { return m_targetMap; }
    void setTargets(const QVariantMap &targets);

    bool isActive() const { return m_shown; }
    CoachMarkStep step() const;
    int index() const { return m_index; }
    int total() const { return int(m_steps.size()); }
    bool isLast() const { return m_index + 1 == total(); }
    bool hasTarget() const { return m_shown && m_rect.has_value(); }
    QRectF targetRect() const { return hasTarget() ? *m_rect : QRectF(); }
    QRectF spotlightRect() const;
    qreal cardX() const { return m_card.left; }
    qreal cardY() const { return m_card.top; }
    bool arrowAbove() const { return m_shown && m_card.arrowAbove; }
    bool arrowBelow() const { return m_shown && m_card.arrowBelow; }

    // True while the tour has been neither finished nor skipped.
    Q_INVOKABLE bool shouldShow() const;
    // Makes the tour due again.
    static QCoro::Task<void> reset(PreferencesStore &store);
    Q_INVOKABLE void reset();

    // Starts the tour at its first step, shown after the frame being prepared.
    void show(QList<CoachMarkStep> steps);
    // The user used one of the tour's controls: an interactive step moves on.
    Q_INVOKABLE void advanceFromAction();
    // Hides the step without ending the tour; nothing shows it again.
    Q_INVOKABLE void dismiss();
    // The card's actions: the next step, and ending the tour.
    Q_INVOKABLE void next();
    Q_INVOKABLE void skip();

Q_SIGNALS:
    void appChanged();
    void contextChanged();
    void targetsChanged();
    void stepChanged();
    // A step appeared anew (not sent when a resize only moved it).
    void stepShown();

private:
    void showStep();
    std::optional<QRectF> resolveRect(const QString &key) const;
    void finish();
    bool removeEntry();
    void relayout();
    QSizeF screenSize() const;
    QQuickWindow *window() const;
    void watchWindow();
    void afterNextFrame(std::function<void()> run);

    VelloNotesApp *m_app = nullptr;
    QPointer<QQuickItem> m_context;
    bool m_hadContext = false; // started over a screen, so a screen gone means show nothing
    QVariantMap m_targetMap;
    QHash<QString, QPointer<QQuickItem>> m_targets;

    QList<CoachMarkStep> m_steps;
    int m_index = 0;
    bool m_shown = false; // the step at m_index is on screen
    std::optional<QRectF> m_rect;
    CoachCardPlacement m_card;
    // Moves on whenever the tour is started, dismissed or ended, so a pending
    // "show after the frame" from before is dropped.
    quint64 m_epoch = 0;
    QPointer<QQuickWindow> m_window;
    bool m_relayoutPending = false;
};
