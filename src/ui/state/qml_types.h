#pragma once

#include "controllers/settings_controller.h"
#include "models/palette.h"
#include "services/sync_service.h"

#include <QColor>
#include <QObject>

#include <QtQml/qqml.h>

// Core types made known to QML under their own names.
struct SettingsControllerForeign
{
    Q_GADGET
    QML_FOREIGN(SettingsController)
    QML_NAMED_ELEMENT(SettingsController)
    QML_UNCREATABLE("The settings controller is created at start-up")
};

struct SyncServiceForeign
{
    Q_GADGET
    QML_FOREIGN(SyncService)
    QML_NAMED_ELEMENT(SyncService)
    QML_UNCREATABLE("The backup service is created at start-up")
};

// Text colours for a note colour, from the palette's one rule, so every view agrees.
class NoteColors : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;
    // Titles, icons and chip labels.
    Q_INVOKABLE QColor textOn(const QColor &background) const { return Palette::textColorOn(background); }
    // Previews and dates: as soft as `preferredAlpha` while still readable.
    Q_INVOKABLE QColor secondaryTextOn(const QColor &background, double preferredAlpha) const
    {
        return Palette::secondaryTextColorOn(background, preferredAlpha);
    }
    // What a translucent note colour shows over an opaque one beneath it.
    Q_INVOKABLE QColor over(const QColor &top, const QColor &bottom) const { return Palette::blend(top, bottom); }
};
