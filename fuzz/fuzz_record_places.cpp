// A write copies unchanged notes' text from the file it replaces. Whatever that file has
// become since (bytes changed, cut short, grown, replaced by the input), and whatever
// changed in the list, the text written must be exactly what encoding the list afresh gives.
#include "fuzz_support.h"

#include "fakes/memory_file_write.h"

#include "models/note.h"
#include "services/record_list_codec.h"

namespace {

using Places = RecordListCodec::RecordPlaces<Note>;

Note note(int i)
{
    Note n;
    n.id = QString::number(1000 + i);
    n.title = QStringLiteral("title \"%1\" \u00e9\U0001F600").arg(i);
    n.body = QStringLiteral("[{\"insert\":\"line %1\\n\"}]").arg(QString(i * 7, u'x'));
    n.lastEdited = *DateTime::parse(u"2024-05-01T10:00:00.000");
    n.colorIndex = i % 10;
    n.tags = {QStringLiteral("t%1").arg(i % 3)};
    return n;
}

QByteArray fresh(const QList<Note> &list)
{
    QByteArrayList pieces;
    for (const Note &n : list)
        pieces << Places::pieceOf(n);
    return '[' + pieces.join(',') + ']';
}

// Encodes the list as a write to a file in memory would, reading old text from previous.
QByteArray write(Places &places, const QList<Note> &list, const QByteArray &previous, qsizetype prefix)
{
    MemoryFileWrite<Note> w;
    w.previous = previous;
    w.out = QByteArray(prefix, ' ');
    w.encode(places, list);
    return w.out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    QList<Note> list;
    for (int i = 0; i < 12; ++i)
        list << note(i);
    Places places;
    const qsizetype prefix = data[0] % 16;
    QByteArray file = write(places, list, {}, prefix);

    // The rest of the input, two bytes at a time: edits of the list and of the file.
    for (size_t at = 1; at + 1 < size; at += 2) {
        const uint8_t op = data[at];
        const uint8_t arg = data[at + 1];
        const qsizetype n = list.size();
        switch (op % 8) {
        case 0: // a byte of the file changed
            if (!file.isEmpty())
                file[(qsizetype(op) * 251 + arg * 13) % file.size()] = char(arg);
            break;
        case 1: // the file cut short
            file.truncate(file.size() * arg / 256);
            break;
        case 2: // the file grown or moved along
            file.prepend(QByteArray(arg % 8, char(arg)));
            break;
        case 3: // a note edited
            if (n)
                list[arg % n].title += QChar(u'a' + arg % 26);
            break;
        case 4: // a note gone
            if (n)
                list.removeAt(arg % n);
            break;
        case 5: // a note moved
            if (n > 1)
                list.move(arg % n, (arg / 16) % n);
            break;
        case 6: // a new note
            list.insert(n ? arg % (n + 1) : 0, note(20 + arg));
            break;
        case 7: { // a write: the file now holds its text
            const QByteArray written = write(places, list, file, prefix);
            if (written.sliced(prefix) != fresh(list)) {
                std::fprintf(stderr, "written text differs from a fresh encoding\n");
                std::abort();
            }
            file = written;
            break;
        }
        }
    }
    const QByteArray written = write(places, list, file, prefix);
    if (written.sliced(prefix) != fresh(list)) {
        std::fprintf(stderr, "written text differs from a fresh encoding\n");
        std::abort();
    }
    return 0;
}
