#pragma once

#include "controllers/settings_controller.h"
#include "services/sync_service.h"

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
