// NoteDocument::load of any stored body; the stored body it gives is canonical
// (loading it again and saving gives the same text).
#include "fuzz_support.h"

#include "document/note_document.h"

#include <QGuiApplication>
#include <QTextDocument>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // Fonts and layout need a GUI application; offscreen needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QTextDocument doc;
    NoteDocument::load(&doc, fuzzText(data, size));
    const QString once = NoteDocument::toStoredBody(&doc);
    (void)NoteDocument::plainText(&doc);
    QTextDocument again;
    NoteDocument::load(&again, once);
    fuzzRequireEqual(once, NoteDocument::toStoredBody(&again), "stored body after a second load");
    // The app's event loop deletes what Qt's text classes leave for later and expires
    // their caches; without it memory grows run after run and slows the fuzzer down.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    static unsigned runs = 0;
    if (++runs % 256 == 0)
        QCoreApplication::processEvents();
    return 0;
}
