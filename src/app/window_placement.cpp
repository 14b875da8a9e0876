#include "window_placement.h"

#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QScreen>
#include <QSettings>

#include <algorithm>

namespace {

constexpr int kScreenMargin = 32;
// Used when the QML window gives no literal size of its own.
constexpr QSize kFallbackSize(1100, 760);

// area: where the window's inside may go, its frame already taken off.
QRect fittedDefault(const QRect &area, QSize defaultSize)
{
    // Tiny screens give up most of the margin rather than most of the window.
    const int margin = std::min(kScreenMargin, std::min(area.width(), area.height()) / 16);
    const QSize size = defaultSize.boundedTo(area.size().shrunkBy(QMargins(margin, margin, margin, margin)));
    return QRect(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                 size.width(), size.height());
}

// Shared area in square pixels, 0 for rectangles that do not meet. One factor is widened first so
// that the product cannot overflow int.
qint64 overlap(const QRect &a, const QRect &b)
{
    const QRect common = a.intersected(b);
    return common.isEmpty() ? 0 : qint64(common.width()) * common.height();
}

// The saved rectangle moved inside the screen holding most of it, with its frame;
// nullopt when it lies off every screen or is larger than that screen.
std::optional<QRect> restoredGeometry(const QRect &saved, const QList<QRect> &screens, const QMargins &frame)
{
    const QRect *best = nullptr;
    qint64 bestOverlap = 0;
    for (const QRect &screen : screens) {
        if (const qint64 o = overlap(saved, screen); o > bestOverlap) {
            best = &screen;
            bestOverlap = o;
        }
    }
    if (!best)
        return std::nullopt;
    const QRect inside = best->marginsRemoved(frame);
    if (saved.width() > inside.width() || saved.height() > inside.height())
        return std::nullopt;
    QRect r = saved;
    r.moveLeft(std::clamp(r.left(), inside.left(), inside.right() - r.width() + 1));
    r.moveTop(std::clamp(r.top(), inside.top(), inside.bottom() - r.height() + 1));
    return r;
}

} // namespace

WindowPlacement placeWindow(const std::optional<WindowState> &saved, const QList<QRect> &screens,
                            QSize defaultSize, QSize minimumSize, const QMargins &frame)
{
    WindowPlacement p;
    p.maximized = saved && saved->maximized;
    std::optional<QRect> restored;
    if (saved && saved->normalGeometry.isValid())
        restored = restoredGeometry(saved->normalGeometry, screens, frame);
    if (restored)
        p.geometry = *restored;
    else if (!screens.isEmpty())
        p.geometry = fittedDefault(screens.first().marginsRemoved(frame), defaultSize);
    else
        p.geometry = QRect(QPoint(0, 0), defaultSize);
    p.minimumSize = minimumSize.boundedTo(p.geometry.size());
    return p;
}

QList<QRect> availableScreenAreas()
{
    QList<QRect> areas;
    QScreen *primary = QGuiApplication::primaryScreen();
    if (primary)
        areas.append(primary->availableGeometry());
    for (QScreen *screen : QGuiApplication::screens()) {
        if (screen != primary)
            areas.append(screen->availableGeometry());
    }
    return areas;
}

std::optional<WindowState> readWindowState(const QSettings &settings)
{
    int values[4];
    const char *keys[4] = {"window/x", "window/y", "window/width", "window/height"};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        // A missing key or non-numeric text clears ok, and one bad value discards the whole state.
        values[i] = settings.value(QLatin1String(keys[i])).toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    const QRect geometry(values[0], values[1], values[2], values[3]);
    if (!geometry.isValid())
        return std::nullopt;
    return WindowState{geometry, settings.value(QStringLiteral("window/maximized")).toBool()};
}

void writeWindowState(QSettings &settings, const WindowState &state)
{
    settings.setValue(QStringLiteral("window/x"), state.normalGeometry.x());
    settings.setValue(QStringLiteral("window/y"), state.normalGeometry.y());
    settings.setValue(QStringLiteral("window/width"), state.normalGeometry.width());
    settings.setValue(QStringLiteral("window/height"), state.normalGeometry.height());
    settings.setValue(QStringLiteral("window/maximized"), state.maximized);
    // Writes the values out now instead of leaving that to the event loop or the destructor.
    settings.sync();
}

QQuickWindow *createPlacedWindow(QQmlComponent &component, QVariantMap properties,
                                 const std::optional<WindowState> &saved, const QList<QRect> &screens)
{
    // Two steps, so the QML's own sizes can be read and the placement set before the
    // window is shown: QML shows a window only when its creation completes.
    QObject *object = component.beginCreate(component.engine()->rootContext());
    if (!object)
        return nullptr;
    auto *window = qobject_cast<QQuickWindow *>(object);
    if (!window) {
        component.completeCreate();
        delete object;
        return nullptr;
    }
    QSize asked(window->width(), window->height());
    if (asked.isEmpty())
        asked = kFallbackSize;
    // Windows knows the frame (title bar and borders) once the native window exists,
    // and places the window's inside where it is told: its title bar must stay on the
    // screen, or it cannot be dragged. X11 window managers add their frames only when
    // the window is first shown, and keep them on the screen themselves (no margins).
    window->create();
    const WindowPlacement p = placeWindow(saved, screens, asked, window->minimumSize(), window->frameMargins());
    properties.insert(QStringLiteral("x"), p.geometry.x());
    properties.insert(QStringLiteral("y"), p.geometry.y());
    properties.insert(QStringLiteral("width"), p.geometry.width());
    properties.insert(QStringLiteral("height"), p.geometry.height());
    if (p.minimumSize != window->minimumSize()) {
        // Lowered first: the native window would keep the size it is given to the old
        // minimum, and initial properties are set in the order of their names.
        window->setMinimumSize(p.minimumSize);
        properties.insert(QStringLiteral("minimumWidth"), p.minimumSize.width());
        properties.insert(QStringLiteral("minimumHeight"), p.minimumSize.height());
    }
    if (p.maximized)
        properties.insert(QStringLiteral("visibility"), QWindow::Maximized);
    component.setInitialProperties(window, properties);
    component.completeCreate();
    if (component.isError()) {
        delete window;
        return nullptr;
    }
    return window;
}
