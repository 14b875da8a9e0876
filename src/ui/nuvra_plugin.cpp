// The Nuvra QML module's plugin: its types, and the image provider its glows use. Linked
// in, its initializeEngine runs for the first engine of a process that imports the
// module, not for later ones: a process with more engines adds the provider to them.

#include "state/glow_image_provider.h"

#include <QQmlEngine>
#include <QtQml/qqmlextensionplugin.h>

extern void qml_register_types_Nuvra();
Q_GHS_KEEP_REFERENCE(qml_register_types_Nuvra)

class NuvraPlugin : public QQmlEngineExtensionPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QQmlEngineExtensionInterface_iid)

public:
    NuvraPlugin(QObject *parent = nullptr)
        : QQmlEngineExtensionPlugin(parent)
    {
        volatile auto registration = &qml_register_types_Nuvra;
        Q_UNUSED(registration)
    }

    void initializeEngine(QQmlEngine *engine, const char *uri) override
    {
        Q_UNUSED(uri)
        if (!engine->imageProvider(QStringLiteral("glow")))
            engine->addImageProvider(QStringLiteral("glow"), new GlowImageProvider);
    }
};

#include "nuvra_plugin.moc"
