#include "test_support.h"
#include "file_mode.h"

#include "models/json_text.h"
#include "platform/debug_log.h"
#include "platform/file_read.h"

#include <QCborMap>
#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSemaphore>
#include <QtTest>

#include <thread>

#ifdef Q_OS_UNIX
#include <csignal>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

// From now on writes to this path fail while its folder stays writable: a folder
// stands where the file should be.
void blockFile(const QString &path)
{
    // mkdir cannot create a folder over an existing file, so the file has to go first. Whatever it
    // held is then only in the store's memory.
    QFile::remove(path);
    QDir().mkdir(path);
}

// Sorted by name, files only. The pattern starts with the preferences file's own base name, so
// recovery files of another file are not counted.
QStringList recoveryFiles(const QTemporaryDir &dir)
{
    return QDir(dir.path()).entryList({QStringLiteral("preferences.unsaved-*.json")}, QDir::Files, QDir::Name);
}

QCborMap readJson(const QString &path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return JsonText::parse(QString::fromUtf8(f.readAll())).toMap();
}

#ifdef Q_OS_UNIX
// A folder that runs out of room where the test says: on a small tmpfs of its own (when
// the test may mount one), filled up to what is left; or under a limit on the size of
// the files this process writes, with SIGXFSZ ignored so a write fails with EFBIG.
class TightDisk
{
public:
    enum class Kind { Tmpfs, SizeLimit };

    explicit TightDisk(Kind kind) : m_kind(kind)
    {
        m_mountPoint = m_dir.path();
        if (kind == Kind::Tmpfs) {
            if (::mount("tmpfs", QFile::encodeName(m_mountPoint).constData(), "tmpfs", 0, "size=8m,mode=0700") != 0)
                return;
            m_mounted = true;
        }
        m_ready = QDir().mkdir(folder());
    }
    ~TightDisk()
    {
        giveRoomBack();
        if (m_mounted)
            ::umount2(QFile::encodeName(m_mountPoint).constData(), MNT_DETACH);
    }
    bool ready() const { return m_ready; }
    QString folder() const { return m_mountPoint + QStringLiteral("/data"); }
    QString filler() const { return m_mountPoint + QStringLiteral("/filler"); }

    // From now on a new file holds at most about `room` bytes (whole pages on tmpfs).
    bool leaveRoom(qint64 room)
    {
        if (m_kind == Kind::SizeLimit) {
            ::getrlimit(RLIMIT_FSIZE, &m_oldLimit);
            m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(room), m_oldLimit.rlim_max};
            m_limited = ::setrlimit(RLIMIT_FSIZE, &limit) == 0;
            return m_limited;
        }
        struct statvfs fs {};
        if (::statvfs(QFile::encodeName(m_mountPoint).constData(), &fs) != 0)
            return false;
        const qint64 page = qint64(fs.f_frsize);
        const qint64 fill = qint64(fs.f_bavail) * page - room / page * page;
        const int fd = ::open(QFile::encodeName(filler()).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const QByteArray chunk(1 << 16, 'f');
        for (qint64 done = 0; fd >= 0 && done < fill;) {
            const ssize_t n = ::write(fd, chunk.constData(), size_t(std::min<qint64>(chunk.size(), fill - done)));
            if (n <= 0)
                break;
            done += n;
        }
        if (fd >= 0)
            ::close(fd);
        return ::statvfs(QFile::encodeName(m_mountPoint).constData(), &fs) == 0
               && qint64(fs.f_bavail) * page == room / page * page;
    }
    void giveRoomBack()
    {
        if (m_limited) {
            ::setrlimit(RLIMIT_FSIZE, &m_oldLimit);
            std::signal(SIGXFSZ, m_oldHandler);
            m_limited = false;
        }
        QFile::remove(filler());
    }

private:
    Kind m_kind;
    QTemporaryDir m_dir;
    QString m_mountPoint;
    bool m_mounted = false;
    bool m_ready = false;
    bool m_limited = false;
    rlimit m_oldLimit{};
    void (*m_oldHandler)(int) = SIG_DFL;
};

// The text of one string member that makes the file this many bytes long.
QString valueForFileSize(qint64 size)
{
    // {\n  "notes": "...."\n}\n
    const qint64 overhead = 18;
    QString value;
    value.reserve(size - overhead);
    for (qint64 i = 0; i < size - overhead; ++i)
        value += QLatin1Char(char('a' + i % 26));
    return value;
}

// Stores value as the notes list is stored: handed to the file in pieces, so a large
// one is written a block at a time.
QCoro::Task<void> setInPieces(PreferencesStore &store, const QString &value)
{
    const QByteArray utf8 = value.toUtf8();
    return store.setEncodedString(
        "notes", nullptr, [value] { return value; },
        [utf8](QByteArray &out, const PreferencesStore::FileWrite &write) {
            for (qsizetype at = 0; at < utf8.size(); at += 64 * 1024) {
                out += QByteArrayView(utf8).sliced(at, std::min<qsizetype>(64 * 1024, utf8.size() - at));
                write.handOn();
            }
        });
}

// Sets the process's umask for a scope.
struct UmaskScope
{
    explicit UmaskScope(mode_t mask) : old(::umask(mask)) {}
    ~UmaskScope() { ::umask(old); }
    mode_t old;
};

QByteArray bytesOf(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
#endif

} // namespace

class TestPreferencesStore : public QObject
{
    Q_OBJECT

private slots:
    void valuesSurviveARestartWithTheirTypes()
    {
        // Only the first and the last of the five tasks are awaited. The values set in between
        // must be in the file all the same once the last change is done.
        TempStore t;
        auto &s = *t.store;
        auto a = s.setString("text", "héllo \"quoted\"\n");
        auto b = s.setInt("number", -42);
        auto c = s.setBool("flag", true);
        auto d = s.setString("gone", "x");
        auto e = s.remove("gone");
        QCOMPARE(s.getInt("number"), std::optional<qint64>(-42)); // visible before the write
        await(std::move(a));
        await(std::move(e));
        t.reopen();
        QCOMPARE(t.store->getString("text"), std::optional<QString>("héllo \"quoted\"\n"));
        QCOMPARE(t.store->getInt("number"), std::optional<qint64>(-42));
        QCOMPARE(t.store->getBool("flag"), std::optional<bool>(true));
        // Set and removed again before anything was awaited, so the file must not bring back the
        // value that existed for a moment.
        QVERIFY(!t.store->contains("gone"));
        // Only the file itself is left: the temporary file was renamed over it.
        QCOMPARE(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"preferences.json"});
    }

    void lastOfManyQuickChangesWins()
    {
        TempStore t;
        std::vector<QCoro::Task<void>> tasks;
        // No task is awaited until all fifty changes have been made, so the changes overlap. The
        // values run from 0 to 49, and an older write finishing late would leave something other
        // than 49.
        for (int i = 0; i < 50; ++i)
            tasks.push_back(t.store->setInt("n", i));
        for (auto &task : tasks)
            await(std::move(task));
        t.reopen();
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(49));
    }

    void changesPendingAtExitAreWritten()
    {
        TempStore t;
        {
            // The first change starts a write; the next ones wait for it to finish,
            // and the store goes away before the event loop could start theirs.
            auto a = t.store->setString("note", "first");
            auto b = t.store->setString("note", "last words");
            auto c = t.store->setBool("flag", true);
        }
        // Destroyed explicitly before the reopen, so the new store can read only what the
        // destructor left behind. Finding "first" below would mean the waiting changes were lost.
        t.store.reset();
        t.reopen();
        QCOMPARE(t.store->getString("note"), std::optional<QString>("last words"));
        QCOMPARE(t.store->getBool("flag"), std::optional<bool>(true));
    }

    // While held, changes apply in memory and the file stays as it was; the last hold to
    // go starts one write with all of them. A forgotten hold lapses, and the exit's
    // flush writes regardless, with the holds outliving the store.
    void heldWritesWaitForTheLastHold_data()
    {
        QTest::addColumn<QString>("end");
        QTest::newRow("released") << "released";
        QTest::newRow("lapsed") << "lapsed";
        QTest::newRow("at exit") << "at exit";
    }
    void heldWritesWaitForTheLastHold()
    {
        QFETCH(QString, end);
        TempStore t;
        await(t.store->setInt("n", 1));
        const quint64 before = t.store->writesStarted();
        std::shared_ptr<void> hold = t.store->holdWrites(end == "lapsed" ? 300ms : 1h);
        std::shared_ptr<void> other = end == "released" ? t.store->holdWrites(1h) : nullptr;
        auto a = t.store->setInt("n", 2);
        auto b = t.store->setString("s", "x");
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(2));
        QTest::qWait(100);
        QVERIFY(!a.isReady());
        QCOMPARE(t.store->writesStarted(), before);
        QCOMPARE(readJson(t.path()).value(QStringLiteral("n")).toInteger(), 1);

        if (end == "released") {
            hold.reset();
            QTest::qWait(50);
            QCOMPARE(t.store->writesStarted(), before); // the other hold still stands
            other.reset();
        }
        if (end == "at exit") {
            t.store.reset();
        } else {
            await(std::move(a));
            await(std::move(b));
            QCOMPARE(t.store->writesStarted(), before + 1);
            t.store.reset();
            hold.reset(); // after the store: does nothing
        }
        t.reopen();
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(2));
        QCOMPARE(t.store->getString("s"), std::optional<QString>("x"));
    }

    void valuesOfOtherTypesAreKept()
    {
        TempStore t;
        t.writeFile(R"({"ratio":1.5,"list":[1,2.5,{"b":null,"a":"x"}],"n":3})");
        // Setting one unrelated key rewrites the whole file, so members without a typed getter
        // here, such as the fraction and the list, have to pass through the store unharmed.
        await(t.store->setBool("flag", false));
        const QCborMap written = JsonText::parse(QString::fromUtf8(t.fileBytes())).toMap();
        // The list is compared as text because that also shows the member order, "b" before "a",
        // and that 1 did not turn into 1.0.
        QString list;
        JsonText::appendValue(list, written.value(QStringLiteral("list")));
        QCOMPARE(list, QStringLiteral(R"([1,2.5,{"b":null,"a":"x"}])"));
        QCOMPARE(written.value(QStringLiteral("ratio")).toDouble(), 1.5);
        QCOMPARE(t.store->getInt("n"), std::optional<qint64>(3));
    }

    // A large value is kept as read until something reads it: written back byte for
    // byte meanwhile, and read as the text it escapes.
    void largeStringsAreKeptAsReadUntilRead()
    {
        TempStore t;
        // As written between the quotes: escapes of every kind, a lone surrogate, a long run.
        QString big = QStringLiteral("é \\u00e9 \\ud83d\\ude00 \\ud800 \\/ \\\"q\\\" \\\\ \\n");
        big += QString(2'500'000, QLatin1Char('y')); // over two of the file's write blocks
        // Escapes, multi-byte characters and DEL at every place in a 16-byte block.
        for (int k = 0; k < 40; ++k)
            big += QString(k, QLatin1Char('z')) + QStringLiteral(u"\\\\\\\"\u00e9\x7f\U0001F600");
        // Joined by hand rather than through a JSON writer: big is already in escaped form, so the
        // exact bytes of the file are known and can be searched for later.
        const QByteArray file = "{\"notes\":\"" + big.toUtf8() + "\",\"theme\":\"dark\"}";
        t.writeFile(file);
        QVERIFY(t.store->startupProblem().isEmpty());
        QCOMPARE(t.store->getString("theme"), std::optional<QString>("dark"));
        await(t.store->setBool("flag", true)); // rewrites the file, notes unread
        // The input has no space after the colon and the expected text has one. A match therefore
        // shows both that the store rewrote the file and that the bytes between the quotes stayed
        // the same.
        QVERIFY2(t.fileBytes().contains("\"notes\": \"" + big.toUtf8() + "\""), "written back as read");
        const QString expected = JsonText::parse(QStringLiteral("\"") + big + QStringLiteral("\"")).toString();
        // Taken before getString asks for the same key, so the source's own decoding is tested on
        // a value that no getter has read yet.
        const auto source = t.store->textSource("notes");
        QVERIFY(source.has_value());
        QCOMPARE(source->text(), expected);
        QCOMPARE(t.store->getString("notes"), std::optional<QString>(expected));
        // Same rule as the typed getters: a value of another type is an error, a missing key is
        // just empty.
        QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, t.store->textSource("flag"));
        QVERIFY(!t.store->textSource("absent").has_value());
    }

    // Read in parts side by side or not, the bytes are the file's, each exactly once,
    // whatever the sizes of the parts.
    void wholeFileReadInParts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("partsAbove");
        QTest::addColumn<int>("maxParts");
        QTest::newRow("empty") << qint64(0) << qint64(0) << 4;
        QTest::newRow("under the threshold") << qint64(70'000) << qint64(70'001) << 4;
        QTest::newRow("one part only") << qint64(70'000) << qint64(1) << 1;
        QTest::newRow("a byte a part") << qint64(3) << qint64(1) << 4;
        QTest::newRow("fewer bytes than parts") << qint64(2) << qint64(1) << 4;
        QTest::newRow("uneven parts") << qint64(1'000'003) << qint64(1) << 3;
        QTest::newRow("at the threshold") << kReadInPartsAbove << kReadInPartsAbove << kMaxReadParts;
    }

    void wholeFileReadInParts()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, partsAbove);
        QFETCH(int, maxParts);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("f"));
        QByteArray content(qsizetype(size), Qt::Uninitialized);
        quint32 x = 12345; // no repeating pattern a misplaced part could match
        for (char &c : content) {
            x = x * 1'103'515'245u + 12'345u;
            c = char(x >> 24);
        }
        {
            QFile out(path);
            QVERIFY(out.open(QIODevice::WriteOnly));
            QCOMPARE(out.write(content), size);
        }
        QFile in(path);
        QVERIFY(in.open(QIODevice::ReadOnly));
        QString problem;
        const QByteArray read = readWholeFile(in, problem, partsAbove, maxParts);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QCOMPARE(read.size(), content.size());
        QVERIFY(read == content);
    }

    // The file's strings are checked sixteen bytes at a time, escapes included: a fault
    // is found wherever it lies in a block, and runs of backslashes across a block's end
    // (or across the middle where two threads share the check) escape, or not, the quote
    // after them. parse, which reads byte by byte, is the reference.
    void stringsCheckedAtEveryPlace_data()
    {
        QTest::addColumn<QByteArray>("piece");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<bool>("closes"); // the piece ends the string; another member follows
        QTest::newRow("bad escape letter") << QByteArray("\\x") << false << false;
        QTest::newRow("bad hex digit") << QByteArray("\\u12G4") << false << false;
        QTest::newRow("raw control") << QByteArray("\x01") << false << false;
        QTest::newRow("escaped control") << QByteArray("\\\x01") << false << false;
        QTest::newRow("tab") << QByteArray("\t") << false << false;
        // Backslashes pair up from the left. Two or four make complete escapes, so the quote after
        // them ends the string; with three, the last one escapes the quote and the string goes on.
        QTest::newRow("two backslashes, then the end") << QByteArray("\\\\\"") << true << true;
        QTest::newRow("three backslashes and a quote") << QByteArray("\\\\\\\"") << true << false;
        QTest::newRow("four backslashes, then the end") << QByteArray("\\\\\\\\\"") << true << true;
        QTest::newRow("unicode escape") << QByteArray("\\u00e9\\/") << true << false;
        QTest::newRow("escaped quote") << QByteArray("\\\"") << true << false;
        // The quote closes the string and a well-formed member follows, so the control character
        // is the only reason to reject this file.
        QTest::newRow("control just before the end") << QByteArray("\x01\"") << false << true;
    }

    void stringsCheckedAtEveryPlace()
    {
        QFETCH(QByteArray, piece);
        QFETCH(bool, valid);
        QFETCH(bool, closes);
        auto check = [&](int before, int after) {
            const QByteArray value = QByteArray(before, 'a') + piece + (closes ? ",\"z\":\"" : "") + QByteArray(after, 'b');
            const QByteArray file = "{\"k\":\"" + value + "\"}\n";
            const QString where = QStringLiteral("%1 before, %2 after").arg(before).arg(after);
            bool parsed = true;
            QCborMap reference;
            try {
                reference = JsonText::parse(QString::fromUtf8(file)).toMap();
            } catch (const FormatError &) {
                parsed = false;
            }
            QVERIFY2(parsed == valid, qPrintable(where));
            // Long strings are checked by two threads: here every string is.
            for (const auto &[keepEscapedAbove, checkInTwoAbove] :
                 {std::pair{qsizetype(0), qsizetype(8) << 20}, {qsizetype(1) << 30, qsizetype(8) << 20},
                  {qsizetype(0), qsizetype(0)}, {qsizetype(0), qsizetype(16)}}) {
                try {
                    const QList<JsonText::Member> members = JsonText::parseMembers(file, keepEscapedAbove, checkInTwoAbove);
                    QVERIFY2(valid, qPrintable(where));
                    QCborMap map;
                    for (const JsonText::Member &m : members)
                        map[m.key] = m.isEscaped ? QCborValue(JsonText::unescape(m.escaped())) : m.value;
                    QVERIFY2(map == reference, qPrintable(where));
                } catch (const FormatError &) {
                    QVERIFY2(!valid, qPrintable(where));
                }
            }
        };
        for (int before = 0; before < 40; ++before) {
            for (int after : {0, 3, 30}) {
                check(before, after);
                if (QTest::currentTestFailed())
                    return;
            }
        }
    }

    // A form decoded from an older value is never kept over a newer one.
    void decodedFormOfAReplacedValueIsDropped()
    {
        TempStore t;
        // Awaited, so the first write is over and cannot be what makes the version below differ.
        await(t.store->setString("k", "old"));
        const auto source = t.store->textSource("k");
        auto decodedOld = std::make_shared<const int>(1);
        // Not awaited yet: the version must change as soon as the value changes in memory, not
        // when the write completes.
        auto replaced = t.store->setString("k", "new");
        t.store->setDecodedIfUnchanged("k", source->version, decodedOld);
        QVERIFY(!t.store->decoded("k"));
        const auto fresh = t.store->textSource("k");
        // The same object is accepted once it comes with the current version, which shows that the
        // version decided the refusal above. The comparison that follows is by pointer, so the
        // store must hand back that very object.
        t.store->setDecodedIfUnchanged("k", fresh->version, decodedOld);
        QCOMPARE(t.store->decoded("k"), std::shared_ptr<const void>(decodedOld));
        await(std::move(replaced));
    }

    void readingAnotherTypeIsAnError_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QString>("readAs");
        QTest::newRow("string as integer") << QByteArray(R"({"k":"1"})") << "int";
        QTest::newRow("integer as boolean") << QByteArray(R"({"k":1})") << "bool";
        QTest::newRow("boolean as string") << QByteArray(R"({"k":true})") << "string";
        // Equal in value to 3 but written with a fraction, so it is not an integer here. No getter
        // is expected to convert between types, even when nothing would be lost.
        QTest::newRow("3.0 as integer") << QByteArray(R"({"k":3.0})") << "int";
        // A null that is present is a value of the wrong type. It is not treated like a missing
        // key, which gives an empty result.
        QTest::newRow("null as string") << QByteArray(R"({"k":null})") << "string";
    }

    void readingAnotherTypeIsAnError()
    {
        QFETCH(QByteArray, file);
        QFETCH(QString, readAs);
        TempStore t;
        t.writeFile(file);
        auto &s = *t.store;
        if (readAs == "int")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getInt("k"));
        else if (readAs == "bool")
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getBool("k"));
        else
            QVERIFY_THROWS_EXCEPTION(PreferenceTypeError, s.getString("k"));
        // The error above must leave the store usable, and a missing key is no error.
        QVERIFY(!s.getString("absent").has_value());
    }

    void unreadableFileIsMovedAsideNotOverwritten_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("not json") << QByteArray("{\"notes\": \"[...");
        QTest::newRow("an array") << QByteArray("[1,2]");
        // A file of zero bytes exists but holds no JSON object, so it counts as unreadable and is
        // moved aside like the others.
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("not utf-8") << QByteArray("{\"a\":\"\xff\xfe\"}");
        // Large strings are only checked at start-up, not built: a fault is still found.
        const QByteArray filler(40000, 'x');
        QTest::newRow("bad escape deep in a large string") << "{\"notes\":\"" + filler + "\\q\"}";
        QTest::newRow("short \\u at the end of a large string") << "{\"notes\":\"" + filler + "\\u12\"}";
        QTest::newRow("control character in a large string") << "{\"notes\":\"" + filler + "\t\"}";
        QTest::newRow("0x1f after escapes in a large string") << "{\"notes\":\"" + filler + "\\\"ab\x1f\"}";
        QTest::newRow("0x01 right after an escape in a large string") << "{\"notes\":\"" + filler + "\\\\\x01\"}";
        // Without the closing quote the brace is just another character of the string, and the
        // input ends inside it.
        QTest::newRow("large string never closed") << "{\"notes\":\"" + filler + "}";
        // 0xC3 opens a two-byte sequence, but 0x28 is not a continuation byte.
        QTest::newRow("not utf-8 in a large string") << "{\"notes\":\"" + filler + "\xc3\x28\"}";
    }

    void unreadableFileIsMovedAsideNotOverwritten()
    {
        QFETCH(QByteArray, content);
        TempStore t;
        t.writeFile(content);
        const QString aside = t.store->movedAsidePath();
        QVERIFY(!aside.isEmpty());
        QVERIFY(aside.contains("unreadable"));
        QVERIFY(!t.store->startupProblem().isEmpty());
        // Several rows do contain a "notes" key. Nothing from a rejected file may show up as a
        // value.
        QVERIFY(!t.store->contains("notes"));

        // The first write after a rejection must create a new preferences file and leave the one
        // set aside exactly as it was, byte for byte, because it may be the user's only copy.
        await(t.store->setString("notes", "[]"));
        QFile moved(aside);
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), content);
        QVERIFY(t.fileBytes().contains("\"notes\""));

        // A second bad file in the same second gets a name of its own.
        t.writeFile(content);
        QVERIFY(!t.store->movedAsidePath().isEmpty());
        QVERIFY(t.store->movedAsidePath() != aside);
        QVERIFY(QFile::exists(aside));
    }

    // Another program looks at the unreadable file as the app starts (a virus scanner
    // holds it open for a moment): it is still moved aside, and the store writes.
    void unreadableFileHeldOpenForAMomentIsMovedAside()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("preferences.json"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[1,2]");
        }
        QSemaphore held;
        std::thread holder([&] {
            QFile reader(path);
            reader.open(QIODevice::ReadOnly);
            held.release();
            QThread::msleep(300);
        });
        held.acquire();
        setDebugLogSink([](const QString &) {});
        PreferencesStore store(path);
        holder.join();
        setDebugLogSink({});
        QVERIFY2(!store.movedAsidePath().isEmpty(), qPrintable(store.startupProblem()));
        await(store.setString("k", "v"));
        QFile moved(store.movedAsidePath());
        QVERIFY(moved.open(QIODevice::ReadOnly));
        QCOMPARE(moved.readAll(), QByteArray("[1,2]"));
    }

    void failedWriteIsReported()
    {
        // Declared before the store so that it is destroyed after it: the folder must still exist
        // while the store's destructor runs.
        QTemporaryDir dir;
        PreferencesStore store(unwritablePath(dir));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setString("k", "v")));
        // Memory keeps the change; the next write tries again and fails again.
        QCOMPARE(store.getString("k"), std::optional<QString>("v"));
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setBool("b", true)));
    }

    void failedChangesReachTheDiskWhenItIsBack()
    {
        QTemporaryDir dir;
        const QString path = unwritablePath(dir);
        {
            // The inner scope ends this store before another one opens the same path at the end of
            // the test.
            PreferencesStore store(path);
            store.setRetryDelays(20ms, 80ms);
            QSignalSpy writes(&store, &PreferencesStore::writeFinished);
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setString("k", "v")));
            QVERIFY(store.hasUnsavedChanges());

            // The disk comes back; no further change is made.
            QVERIFY(QFile::remove(dir.filePath("not-a-folder")));
            // The path runs through "not-a-folder", which starts out as a plain file. Replacing it
            // with a real folder is what lets the next retry succeed.
            QVERIFY(QDir().mkdir(dir.filePath("not-a-folder")));
            // The waiting macro runs the event loop, which the retry timer needs in order to fire.
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(path), 3000);
            QVERIFY(!store.hasUnsavedChanges());
            await(store.flush()); // everything is on disk now

            // Retries stop once a write has succeeded.
            const qsizetype written = writes.count();
            // Almost four times the longest delay of 80 ms, so a retry timer that was still
            // running would have added to the count.
            QTest::qWait(300);
            QCOMPARE(writes.count(), written);
        }
        PreferencesStore reopened(path);
        QCOMPARE(reopened.getString("k"), std::optional<QString>("v"));
    }

    // Another program holds the file open while it is replaced, as a virus scanner or the
    // search indexer does (a QFile here: on Windows Qt opens files as they do, without
    // delete sharing). Windows then refuses the replace: held for a moment, the write
    // waits it out; held on, the write fails, the old file stays whole with nothing left
    // beside it, and a retry writes it once the file is let go. Unix replaces it regardless.
    void fileHeldOpenByAnotherProgram_data()
    {
        QTest::addColumn<bool>("forAMoment");
        QTest::newRow("for a moment") << true;
        QTest::newRow("until after the write") << false;
    }
    void fileHeldOpenByAnotherProgram()
    {
        QFETCH(bool, forAMoment);
        TempStore t;
        await(t.store->setString("k", "old"));
        const QByteArray before = t.fileBytes();
        t.store->setRetryDelays(20ms, 40ms);
        setDebugLogSink([](const QString &) {});
        QFile reader(t.path());
        QVERIFY(reader.open(QIODevice::ReadOnly));
        if (forAMoment)
            QTimer::singleShot(300ms, &reader, [&reader] { reader.close(); });
        bool saved = true;
        try {
            await(t.store->setString("k", "new"));
        } catch (const PreferenceWriteError &) {
            saved = false;
        }
#ifdef Q_OS_WIN
        const bool refused = !forAMoment;
#else
        const bool refused = false;
#endif
        QCOMPARE(saved, !refused);
        if (refused) {
            QVERIFY(t.store->hasUnsavedChanges());
            QVERIFY(t.fileBytes() == before);
            QCOMPARE(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"preferences.json"});
            reader.close();
            QTRY_VERIFY_WITH_TIMEOUT(!t.store->hasUnsavedChanges(), 5000);
        }
        setDebugLogSink({});
        QCOMPARE(QDir(t.dir.path()).entryList(QDir::Files), QStringList{"preferences.json"});
        t.reopen();
        QCOMPARE(t.store->getString("k"), std::optional<QString>("new"));
    }

    void retriesBackOffUpToTheCap()
    {
        QTemporaryDir dir;
        PreferencesStore store(unwritablePath(dir));
        store.setRetryDelays(25ms, 100ms);
        QElapsedTimer clock;
        QList<qint64> ends;
        // The signal is expected after failed writes too; each one marks the end of an attempt.
        connect(&store, &PreferencesStore::writeFinished, this, [&] { ends << clock.elapsed(); });
        clock.start();
        QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(store.setInt("n", 1)));
        // Six ends give the five gaps that are compared. The delay starts at 25 ms, doubles to 50
        // and 100, and then stays at the cap of 100.
        QTRY_VERIFY_WITH_TIMEOUT(ends.size() >= 6, 5000);
        const QList<qint64> expected{25, 50, 100, 100, 100};
        for (int i = 0; i < expected.size(); ++i) {
            const qint64 gap = ends.at(i + 1) - ends.at(i);
            // A tenth is allowed for coarse timers: 22 ms passes for 25, and 90 for 100. There is
            // no upper bound here, since a busy machine can only make a retry later.
            QVERIFY2(gap >= expected.at(i) * 9 / 10, qPrintable(QStringLiteral("retry %1 after %2 ms").arg(i).arg(gap)));
        }
        // Uncapped, the last gap would be 400 ms.
        QVERIFY2(ends.at(5) - ends.at(4) < 300, qPrintable(QString::number(ends.at(5) - ends.at(4))));
    }

    void finalFlush_data()
    {
        QTest::addColumn<bool>("writable");
        QTest::addColumn<bool>("called"); // false: only the destructor runs
        // The fourth combination, a writable file with only the destructor, is what
        // changesPendingAtExitAreWritten tests.
        QTest::newRow("saved") << true << true;
        QTest::newRow("kept in a recovery file") << false << true;
        QTest::newRow("kept by the destructor") << false << false;
    }

    void finalFlush()
    {
        QFETCH(bool, writable);
        QFETCH(bool, called);
        TempStore t;
        QStringList logged;
        setDebugLogSink([&](const QString &line) { logged << line; });
        // On disk before the path is blocked, and blockFile then deletes that copy. Finding "old"
        // in the recovery file shows that it holds all the preferences, not just the unsaved
        // changes.
        await(t.store->setInt("old", 1));
        if (!writable) {
            blockFile(t.path());
            t.store->setRetryDelays(1h, 1h); // only the exit writes
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(t.store->setString("k", "v")));
        }
        // A write still in flight at exit.
        auto last = t.store->setBool("late", true);
        if (called)
            QCOMPARE(t.store->finalFlush(5s), writable);
        t.store.reset();
        // Taken down only after the store is gone, because the destructor may log too, and before
        // logged goes out of scope, because the sink refers to it.
        setDebugLogSink({});

        const QStringList recovery = recoveryFiles(t.dir);
        if (writable) {
            QVERIFY(recovery.isEmpty());
            t.reopen();
            QCOMPARE(t.store->getBool("late"), std::optional<bool>(true));
            return;
        }
        // One file even when finalFlush was called and the destructor ran after it: the second
        // must not write the same changes again.
        QCOMPARE(recovery.size(), 1);
        QVERIFY(QRegularExpression("^preferences\\.unsaved-\\d{8}-\\d{6}\\.json$").match(recovery.first()).hasMatch());
        const QString recoveryPath = t.dir.filePath(recovery.first());
        const QCborMap kept = readJson(recoveryPath);
        QCOMPARE(kept.value(QStringLiteral("old")).toInteger(), 1);
        QCOMPARE(kept.value(QStringLiteral("k")).toString(), QStringLiteral("v"));
        QCOMPARE(kept.value(QStringLiteral("late")).toBool(), true);
        QVERIFY(logged.filter(recoveryPath).size() == 1);
    }

    // A disk that fills up in the middle of a write: the old file stays as it was, byte
    // for byte, the change's task fails, and the change is written once there is room.
    // The write's last block is the one that no longer fits, under 16 KiB or not.
    void fullDiskKeepsTheOldFile_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("older");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("room");
        const qint64 big = 2 * 1024 * 1024 + 9000; // blocks of 1 MiB, then a short one
        for (const auto &[kind, name] : {std::pair{0, "tmpfs"}, {1, "size limit"}}) {
            for (const bool older : {false, true}) {
                const char *was = older ? "older file" : "no file";
                QTest::addRow("%s, %s, just under 16 KiB", name, was) << kind << older << qint64(16000) << qint64(12288);
                QTest::addRow("%s, %s, just over 16 KiB", name, was) << kind << older << qint64(16800) << qint64(12288);
                QTest::addRow("%s, %s, several blocks", name, was) << kind << older << big << big - 4904;
            }
        }
    }
    void fullDiskKeepsTheOldFile()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a Unix file system to fill");
#else
        QFETCH(int, kind);
        QFETCH(bool, older);
        QFETCH(qint64, size);
        QFETCH(qint64, room);
        TightDisk disk(kind == 0 ? TightDisk::Kind::Tmpfs : TightDisk::Kind::SizeLimit);
        if (!disk.ready())
            QSKIP("cannot mount a tmpfs here (needs root)");
        setDebugLogSink([](const QString &) {});
        const QString path = disk.folder() + QStringLiteral("/preferences.json");
        if (older) {
            PreferencesStore first(path);
            await(first.setString("notes", "what was there before"));
        }
        const QByteArray before = bytesOf(path);
        const QString value = valueForFileSize(size);
        {
            PreferencesStore store(path);
            store.setRetryDelays(20ms, 40ms);
            QVERIFY(disk.leaveRoom(room));
            QVERIFY_THROWS_EXCEPTION(PreferenceWriteError, await(setInPieces(store, value)));
            QVERIFY(store.hasUnsavedChanges());
            QCOMPARE(QFile::exists(path), older);
            QCOMPARE(bytesOf(path).size(), before.size());
            QVERIFY(bytesOf(path) == before);
            QCOMPARE(QDir(disk.folder()).entryList(QDir::Files), older ? QStringList{"preferences.json"} : QStringList{});

            disk.giveRoomBack(); // no further change: a retry writes it
            QTRY_VERIFY_WITH_TIMEOUT(!store.hasUnsavedChanges(), 5000);
        }
        setDebugLogSink({});
        QCOMPARE(QFileInfo(path).size(), size);
        PreferencesStore reopened(path);
        QCOMPARE(reopened.getString("notes"), std::optional<QString>(value));
#endif
    }

    // At exit on a full disk: the old file stays, finalFlush says so, and a recovery file
    // that did not fit either leaves nothing behind that would pass for one.
    void finalFlushOnAFullDisk_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<qint64>("size");
        QTest::newRow("tmpfs, under 16 KiB") << 0 << qint64(16000);
        QTest::newRow("tmpfs, several blocks") << 0 << qint64(2 * 1024 * 1024 + 9000);
        QTest::newRow("size limit, under 16 KiB") << 1 << qint64(16000);
        QTest::newRow("size limit, several blocks") << 1 << qint64(2 * 1024 * 1024 + 9000);
    }
    void finalFlushOnAFullDisk()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a Unix file system to fill");
#else
        QFETCH(int, kind);
        QFETCH(qint64, size);
        TightDisk disk(kind == 0 ? TightDisk::Kind::Tmpfs : TightDisk::Kind::SizeLimit);
        if (!disk.ready())
            QSKIP("cannot mount a tmpfs here (needs root)");
        setDebugLogSink([](const QString &) {});
        const QString path = disk.folder() + QStringLiteral("/preferences.json");
        {
            PreferencesStore first(path);
            await(first.setString("notes", "what was there before"));
        }
        const QByteArray before = bytesOf(path);
        {
            PreferencesStore store(path);
            store.setRetryDelays(1h, 1h); // only the exit writes
            QVERIFY(disk.leaveRoom(size - 3000));
            auto change = setInPieces(store, valueForFileSize(size));
            QVERIFY(!store.finalFlush(5s));
            QVERIFY(store.hasUnsavedChanges());
            QVERIFY(bytesOf(path) == before);
            // Every recovery file there is holds the change whole.
            const QStringList left = QDir(disk.folder()).entryList(QDir::Files);
            for (const QString &name : left) {
                if (name == QLatin1String("preferences.json"))
                    continue;
                QVERIFY2(name.startsWith(QLatin1String("preferences.unsaved-")), qPrintable(name));
                QCOMPARE(QFileInfo(disk.folder() + QLatin1Char('/') + name).size(), size);
            }
            disk.giveRoomBack();
        }
        setDebugLogSink({});
#endif
    }

    // When the notes' own folder takes nothing at exit (here a full disk), the words go
    // to the next folder that takes them, count as kept, and the next start names that
    // file once.
    void finalFlushKeepsTheWordsElsewhere()
    {
#ifndef Q_OS_UNIX
        QSKIP("needs a Unix file system to fill");
#else
        TightDisk disk(TightDisk::Kind::Tmpfs);
        if (!disk.ready())
            QSKIP("cannot mount a tmpfs here (needs root)");
        QTemporaryDir elsewhere;
        QVERIFY(elsewhere.isValid());
        setDebugLogSink([](const QString &) {});
        const QString path = disk.folder() + QStringLiteral("/preferences.json");
        {
            PreferencesStore first(path);
            await(first.setString("notes", "what was there before"));
        }
        const QByteArray before = bytesOf(path);
        const QString value = valueForFileSize(40000);
        const QString missing = elsewhere.filePath(QStringLiteral("gone"));
        {
            PreferencesStore store(path);
            store.setFallbackRecoveryFolders({missing, elsewhere.path()});
            store.setRetryDelays(1h, 1h);
            QVERIFY(disk.leaveRoom(4096));
            auto change = setInPieces(store, value);
            QVERIFY(!store.finalFlush(5s));
            QVERIFY(store.unsavedChangesKept());
            QVERIFY(bytesOf(path) == before);
            QCOMPARE(QFileInfo(store.recoveryPath()).absolutePath(), QDir(elsewhere.path()).absolutePath());
            PreferencesStore recovered(store.recoveryPath());
            QCOMPARE(recovered.getString("notes"), std::optional<QString>(value));
            disk.giveRoomBack();
        }
        setDebugLogSink({});
        const QStringList kept = QDir(elsewhere.path()).entryList({QStringLiteral("Nuvra Notes unsaved changes *.json")});
        QCOMPARE(kept.size(), 1);
        {
            PreferencesStore next(path);
            QVERIFY(next.recoveryNotice().isEmpty()); // not where it looks by default
            next.setFallbackRecoveryFolders({missing, elsewhere.path()});
            QVERIFY2(next.recoveryNotice().contains(QDir::toNativeSeparators(elsewhere.filePath(kept.first()))),
                     qPrintable(next.recoveryNotice()));
        }
        PreferencesStore again(path);
        again.setFallbackRecoveryFolders({elsewhere.path()});
        QCOMPARE(again.recoveryNotice(), QString());
#endif
    }

    // What the store creates is its user's alone, whatever the umask: files 0600 and
    // folders 0700. A file already there is never loosened, and tightened to 0600 unless
    // its mode is stricter still.
    void createdFilesArePrivate_data()
    {
        QTest::addColumn<int>("existingMode"); // -1: no file yet
        QTest::addColumn<int>("expectedMode");
        QTest::newRow("new file in new folders") << -1 << 0600;
        QTest::newRow("0644 is tightened") << 0644 << 0600;
        QTest::newRow("0660 is tightened") << 0660 << 0600;
        QTest::newRow("0600 stays") << 0600 << 0600;
        QTest::newRow("0400 stays") << 0400 << 0400;
    }
    void createdFilesArePrivate()
    {
#ifndef Q_OS_UNIX
        QSKIP("the per-user folder is private on Windows");
#else
        QFETCH(int, existingMode);
        QFETCH(int, expectedMode);
        const UmaskScope umask(022);
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("app/data"));
        const QString path = folder + QStringLiteral("/preferences.json");
        if (existingMode >= 0) {
            QVERIFY(QDir().mkpath(folder));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("{}");
            f.close();
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(existingMode)), 0);
            if (!QFileInfo(path).isWritable())
                QSKIP("a read-only file can only be replaced as root");
        }
        PreferencesStore store(path);
        await(store.setString("k", "v"));
        QCOMPARE(modeOf(path), expectedMode);
        if (existingMode < 0) {
            QCOMPARE(modeOf(dir.filePath(QStringLiteral("app"))), 0700);
            QCOMPARE(modeOf(folder), 0700);
        }
        // The next write keeps it so.
        await(store.setString("k", "w"));
        QCOMPARE(modeOf(path), expectedMode);
#endif
    }

    void recoveryFilesAreReportedOnce()
    {
#ifdef Q_OS_UNIX
        const UmaskScope umask(022);
#endif
        TempStore t;
        QString noticeAtSecondStart;
        auto failAtExit = [&](const QString &value) {
            t.reopen();
            noticeAtSecondStart = t.store->recoveryNotice();
            blockFile(t.path());
            t.store->setRetryDelays(1h, 1h);
            auto change = t.store->setString("k", value);
            QVERIFY(!t.store->finalFlush(1s));
            t.store.reset();
            QDir().rmdir(t.path());
        };
        setDebugLogSink([](const QString &) {});
        failAtExit("one");
        const QStringList first = recoveryFiles(t.dir);
        failAtExit("two"); // most likely in the same second: a name of its own
        setDebugLogSink({});
        QCOMPARE(first.size(), 1);
        QCOMPARE(noticeAtSecondStart,
                 QStringLiteral("Some changes could not be saved last time. They were kept in %1.")
                     .arg(QDir::toNativeSeparators(t.dir.filePath(first.first()))));
        QStringList second = recoveryFiles(t.dir);
        QCOMPARE(second.size(), 2);
        second.removeOne(first.first());
        QCOMPARE(readJson(t.dir.filePath(second.first())).value(QStringLiteral("k")).toString(), QStringLiteral("two"));

        t.reopen();
        QVERIFY2(t.store->recoveryNotice().contains(QDir::toNativeSeparators(t.dir.filePath(second.first()))),
                 qPrintable(t.store->recoveryNotice()));
        QVERIFY(!t.store->recoveryNotice().contains(first.first()));
#ifdef Q_OS_UNIX
        // The unsaved words and the list of reported files are as private as the data.
        QCOMPARE(modeOf(t.dir.filePath(first.first())), 0600);
        QCOMPARE(modeOf(t.dir.filePath(second.first())), 0600);
        QCOMPARE(modeOf(t.dir.filePath(QStringLiteral("preferences.unsaved.reported"))), 0600);
#endif
        t.reopen();
        QCOMPARE(t.store->recoveryNotice(), QString());

        // Several new ones are all listed; another file's recovery files are not.
        const QStringList names{"preferences.unsaved-20990101-000000.json", "preferences.unsaved-20990101-000000-2.json",
                                "settings.unsaved-20990101-000000.json"};
        for (const QString &name : names) {
            QFile f(t.dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        t.reopen();
        const QString notice = t.store->recoveryNotice();
        QVERIFY2(notice.contains(QDir::toNativeSeparators(t.dir.filePath(names.at(0))))
                     && notice.contains(QDir::toNativeSeparators(t.dir.filePath(names.at(1))))
                     && !notice.contains(names.at(2)),
                 qPrintable(notice));

        // The preferences file, which may be the one that cannot be written, holds none of it.
        await(t.store->setInt("n", 1));
        QVERIFY(!t.fileBytes().contains("unsaved"));
    }
};

// Gives the tests a QCoreApplication, whose event loop the writes and retry timers need, without a
// GUI. The moc include after it is required because the test class is declared in a .cpp file.
QTEST_GUILESS_MAIN(TestPreferencesStore)
#include "tst_preferences_store.moc"
