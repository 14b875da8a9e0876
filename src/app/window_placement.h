#pragma once

#include <QList>
#include <QMargins>
#include <QRect>
#include <QVariantMap>

#include <optional>

class QQmlComponent;
class QQuickWindow;
class QSettings;

// A window's size and place as remembered between runs, in device-independent
// pixels: the normal (not maximised) geometry and whether it was maximised.
struct WindowState
{
    QRect normalGeometry;
    bool maximized = false;

    friend bool operator==(const WindowState &, const WindowState &) = default;
};

// Where and how big the window opens, and the smallest size it may take there.
struct WindowPlacement
{
    QRect geometry;
    bool maximized = false;
    QSize minimumSize;

    friend bool operator==(const WindowPlacement &, const WindowPlacement &) = default;
};

// Decides where the main window opens. screens: the available area of every present
// screen, the primary first. The saved geometry is kept where it fits a present
// screen (moved inside the screen holding most of it); otherwise the window takes
// defaultSize, shrunk to fit the primary screen with a small margin, centred on it.
// The minimum size is lowered where it would not fit the chosen geometry.
// Geometries are the window's inside; frame is what the system draws around it
// (title bar, borders), kept on the screen as well.
WindowPlacement placeWindow(const std::optional<WindowState> &saved, const QList<QRect> &screens,
                            QSize defaultSize, QSize minimumSize, const QMargins &frame = {});

// The available areas of the present screens, the primary first.
QList<QRect> availableScreenAreas();

// The "window/" keys of settings; nullopt when absent or incomplete.
std::optional<WindowState> readWindowState(const QSettings &settings);
void writeWindowState(QSettings &settings, const WindowState &state);

// Creates the window of component with properties, sized and placed (from saved and
// screens) before QML first shows it. Its own width, height and minimum sizes are the
// default asked for. Null when it could not be created (see component.errors()).
QQuickWindow *createPlacedWindow(QQmlComponent &component, QVariantMap properties,
                                 const std::optional<WindowState> &saved, const QList<QRect> &screens);
