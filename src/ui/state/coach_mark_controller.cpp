/*
 * Steps through a guided tour, working out for the current step the target's rectangle and the
 * card's position, and publishing both through stepChanged. show() stores the steps and waits for
 * a frame; showStep() then measures, places the card and sets m_shown. next() and
 * advanceFromAction() raise m_index, and once it passes the last step finish() stores the
 * completion flag. The delayed callbacks that show a step compare the m_epoch they captured with
 * the current one, so a tour restarted, dismissed or ended meanwhile does not reappear.
 */
#include "coach_mark_controller.h"

#include "platform/debug_log.h"
#include "platform/preferences_store.h"
#include "vello_notes_app.h"

#include <QQuickWindow>
#include <QTimer>

#include <memory>

const QString CoachMarkController::kCompleteKey = QStringLiteral("coach_marks_complete");

namespace {

// The completion flag is written without waiting; a failed write only reaches the log.
QCoro::Task<void> logFailure(QCoro::Task<void> write)
{
    // The task is a by-value parameter, so the coroutine keeps it alive while it waits, even after
    // the caller has dropped the returned task.
    try {
        co_await write;
    } catch (const std::exception &e) {
        debugLog(QStringLiteral("Tour: completion not stored: ") + QString::fromUtf8(e.what()));
    }
}

} // namespace

CoachMarkController::CoachMarkController(QObject *parent) : QObject(parent) {}

CoachMarkController::~CoachMarkController() = default;

void CoachMarkController::setApp(VelloNotesApp *app)
{
    if (app == m_app)
        return;
    m_app = app;
    Q_EMIT appChanged();
}

void CoachMarkController::setContext(QQuickItem *context)
{
    if (context == m_context)
        return;
    if (m_context)
        disconnect(m_context, nullptr, this, nullptr);
    m_context = context;
    if (m_context)
        connect(m_context, &QQuickItem::windowChanged, this, [this] { watchWindow(); });
    // windowChanged reports only later changes, so a context that already sits in a window is
    // picked up here.
    watchWindow();
    Q_EMIT contextChanged();
}

void CoachMarkController::setTargets(const QVariantMap &targets)
{
    m_targetMap = targets;
    m_targets.clear();
    for (auto it = targets.cbegin(); it != targets.cend(); ++it) {
        // Values that are not a QQuickItem are left out, and a step naming such a key is shown
        // without a target.
        if (auto *item = qobject_cast<QQuickItem *>(it.value().value<QObject *>()))
            m_targets.insert(it.key(), item);
    }
    Q_EMIT targetsChanged();
}

CoachMarkStep CoachMarkController::step() const
{
    return m_shown && m_index < m_steps.size() ? m_steps.at(m_index) : CoachMarkStep();
}

QRectF CoachMarkController::spotlightRect() const
{
    if (!hasTarget())
        return QRectF();
    // With a margin of 14, a 50 by 40 target at (100, 200) gives a 78 by 68 spotlight at (86,
    // 186).
    const qreal m = m_steps.at(m_index).spotlightMargin;
    return m_rect->adjusted(-m, -m, m, m);
}

bool CoachMarkController::shouldShow() const
{
    if (!m_app)
        return false;
    try {
        // A missing flag and a stored false both differ from true, so both leave the tour due.
        return m_app->store().getBool(kCompleteKey) != std::optional<bool>(true);
    } catch (const PreferenceTypeError &) {
        return true; // not a stored "true"
    }
}

QCoro::Task<void> CoachMarkController::reset(PreferencesStore &store)
{
    return store.remove(kCompleteKey);
}

void CoachMarkController::reset()
{
    if (!m_app)
        return;
    auto task = logFailure(reset(m_app->store()));
    Q_UNUSED(task);
}

void CoachMarkController::show(QList<CoachMarkStep> steps)
{
    removeEntry();
    ++m_epoch;
    // Remembered at the start because m_context turns null when its item is destroyed, which would
    // look the same as never having had one.
    m_hadContext = m_context != nullptr;
    m_steps = std::move(steps);
    m_index = 0;
    Q_EMIT stepChanged();
    const quint64 epoch = m_epoch;
    afterNextFrame([this, epoch] {
        if (epoch == m_epoch)
            showStep();
    });
}

void CoachMarkController::showStep()
{
    removeEntry();
    // Reached by next() on the last step, and also by an empty step list, which therefore counts
    // as a completed tour.
    if (m_index >= m_steps.size()) {
        finish();
        return;
    }
    // This path skips finish(), so the completion flag is not written.
    if (m_hadContext && !m_context) {
        Q_EMIT stepChanged();
        return; // the screen is gone: nothing to show over
    }
    const CoachMarkStep &current = m_steps.at(m_index);
    m_rect = resolveRect(current.targetKey);
    m_card = CoachCardPlacement::place(screenSize(), m_rect, current.spotlightMargin);
    m_shown = true;
    Q_EMIT stepChanged();
    Q_EMIT stepShown();
}

std::optional<QRectF> CoachMarkController::resolveRect(const QString &key) const
{
    if (key.isEmpty())
        return std::nullopt;
    QQuickItem *item = m_targets.value(key);
    // A control that is hidden, outside a window or without size gives no rectangle, and the card
    // takes its place for steps without a target.
    if (!item || !item->window() || !item->isVisible() || item->width() <= 0 || item->height() <= 0)
        return std::nullopt;
    return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
}

void CoachMarkController::finish()
{
    removeEntry();
    ++m_epoch;
    Q_EMIT stepChanged();
    if (!m_app)
        return;
    auto task = logFailure(m_app->store().setBool(kCompleteKey, true));
    Q_UNUSED(task);
}

// True when a step was on screen.
bool CoachMarkController::removeEntry()
{
    if (!m_shown)
        return false;
    // m_card keeps its last position; the arrow getters test m_shown and so read false from here
    // on.
    m_shown = false;
    m_rect.reset();
    return true;
}

void CoachMarkController::advanceFromAction()
{
    if (m_index >= m_steps.size() || !m_steps.at(m_index).interactive)
        return;
    removeEntry();
    ++m_index;
    Q_EMIT stepChanged();
    // Advancing does not raise m_epoch; only show(), dismiss() and finish() cancel the wait. After
    // an interactive last step of three, m_index is already 3 and the timer calls finish().
    const quint64 epoch = m_epoch;
    QTimer::singleShot(kAdvanceDelayMs, this, [this, epoch] {
        if (epoch != m_epoch)
            return; // dismissed or ended meanwhile
        if (m_index < m_steps.size())
            showStep();
        else
            finish();
    });
}

void CoachMarkController::dismiss()
{
    // Raised even when no step is on screen, which cancels one still waiting for its frame or
    // delay.
    ++m_epoch;
    if (removeEntry())
        Q_EMIT stepChanged();
}

void CoachMarkController::next()
{
    if (!m_shown)
        return;
    ++m_index;
    showStep();
}

void CoachMarkController::skip()
{
    if (m_shown)
        finish();
}

QSizeF CoachMarkController::screenSize() const
{
    QQuickWindow *w = window();
    return w ? QSizeF(w->size()) : QSizeF();
}

QQuickWindow *CoachMarkController::window() const
{
    return m_context ? m_context->window() : nullptr;
}

// A resized window moves the controls: the step shown follows them once the
// new layout has been drawn.
void CoachMarkController::watchWindow()
{
    QQuickWindow *w = window();
    if (w == m_window)
        return;
    // This also cuts a frame wait still connected to the old window; the 250 ms timer of that wait
    // then runs its callback.
    if (m_window)
        disconnect(m_window, nullptr, this, nullptr);
    m_window = w;
    if (!w)
        return;
    auto onResize = [this] {
        // A resize can change width and height in turn; the pending flag merges such signals into
        // one relayout.
        if (!m_shown || m_relayoutPending)
            return;
        m_relayoutPending = true;
        afterNextFrame([this] {
            m_relayoutPending = false;
            relayout();
        });
    };
    connect(w, &QWindow::widthChanged, this, onResize);
    connect(w, &QWindow::heightChanged, this, onResize);
}

void CoachMarkController::relayout()
{
    if (!m_shown)
        return;
    const CoachMarkStep &current = m_steps.at(m_index);
    m_rect = resolveRect(current.targetKey);
    m_card = CoachCardPlacement::place(screenSize(), m_rect, current.spotlightMargin);
    Q_EMIT stepChanged();
}

// Runs `run` once the frame being prepared has been drawn; without a window that
// draws, on the next turn of the event loop.
void CoachMarkController::afterNextFrame(std::function<void()> run)
{
    // The callback is copied into both the frame connection and the timer, so the flag is shared:
    // whichever fires first runs it and the other does nothing.
    auto done = std::make_shared<bool>(false);
    auto once = [done, run = std::move(run)] {
        if (*done)
            return;
        *done = true;
        run();
    };
    QQuickWindow *w = window();
    if (!w || !w->isExposed()) {
        QTimer::singleShot(0, this, once);
        return;
    }
    // The lambda needs the handle that connect() returns only after the lambda is built, hence the
    // shared holder filled in afterwards.
    auto connection = std::make_shared<QMetaObject::Connection>();
    // frameSwapped may come from the render thread: queued back to this one.
    *connection = connect(
        w, &QQuickWindow::frameSwapped, this,
        [connection, once] {
            QObject::disconnect(*connection);
            once();
        },
        Qt::QueuedConnection);
    // An idle scene may draw no further frame by itself, so one is requested.
    w->update();
    // A window that stops drawing (hidden meanwhile) must not hold the tour back.
    QTimer::singleShot(250, this, once);
}
