/*
 * Builds a made-up set of folders and notes from a seed and puts it into a preferences store. One
 * Rng is passed by reference through the helpers, so the result depends on the order of draws:
 * adding, removing or moving one changes what comes after it. generate makes the folders first,
 * then gives each note its times, title, body, flags, tags and folder. Rich bodies go through
 * OpsWriter, which gathers styled runs into JSON insert operations. store encodes both lists and
 * hands them over together with a timestamp.
 */
#include "collection_generator.h"

#include "models/json_text.h"
#include "platform/preferences_store.h"
#include "services/data_change_tracker.h"
#include "services/folders_service.h"
#include "services/notes_service.h"
#include "services/record_list_codec.h"

#include <QSet>
#include <QStringView>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

namespace BenchCollection {

namespace {

// 86,400,000,000 does not fit in 32 bits, hence the LL factors.
constexpr qint64 kMicrosPerDay = 86400LL * 1000000LL;

// splitmix64: the same sequence on every platform and compiler, unlike std distributions.
class Rng
{
public:
    explicit Rng(quint64 seed) : m_state(seed) {}

    quint64 next()
    {
        // Only this addition changes the state; the mixing below works on a copy. The step is odd,
        // so the state takes all 2^64 values before repeating, and a seed of 0 works like any
        // other.
        quint64 z = (m_state += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's mantissa exactly, giving values from 0 up to but not
    // including 1. So chance(0.0) is never true and chance(1.0) always is.
    double unit() { return double(next() >> 11) * 0x1.0p-53; }
    // For n of 1 or less no number is drawn, so such a call leaves the sequence where it was.
    qint64 below(qint64 n) { return n <= 1 ? 0 : qint64(next() % quint64(n)); }
    qint64 between(qint64 lo, qint64 hi) { return lo + below(hi - lo + 1); } // inclusive
    bool chance(double p) { return unit() < p; }
    // The span must not be empty, since index 0 is read even then. Callers name T because an array
    // argument does not deduce to a span.
    template<class T>
    const T &pick(std::span<const T> items) { return items[size_t(below(qint64(items.size())))]; }
    // Index with weight 1/(i+1): a few items are used far more than the rest.
    qsizetype zipf(qsizetype n)
    {
        double total = 0;
        for (qsizetype i = 0; i < n; ++i)
            total += 1.0 / double(i + 1);
        // Walks down the weights until the draw is used up. For n = 3 the total is 1 + 0.5 + 0.333
        // = 1.833, so the indexes come up about 55%, 27% and 18% of the time.
        double r = unit() * total;
        for (qsizetype i = 0; i < n; ++i) {
            r -= 1.0 / double(i + 1);
            if (r < 0)
                return i;
        }
        // Reached when rounding leaves r at or just above zero after the last weight. An n of 0
        // would give -1, so callers need at least one item.
        return n - 1;
    }

private:
    quint64 m_state;
};

using Words = std::span<const QStringView>;

constexpr QStringView kCommonWords[] = {
    u"the", u"a", u"to", u"and", u"of", u"for", u"with", u"on", u"in", u"at", u"from", u"about",
    u"before", u"after", u"next", u"this", u"that", u"we", u"I", u"they", u"it", u"need", u"should",
    u"could", u"will", u"maybe", u"check", u"call", u"send", u"buy", u"book", u"fix", u"ask", u"try",
    u"finish", u"start", u"review", u"update", u"plan", u"write", u"read", u"remember", u"bring",
    u"pick", u"up", u"meeting", u"project", u"report", u"email", u"budget", u"draft", u"slides",
    u"team", u"client", u"deadline", u"week", u"weekend", u"Monday", u"Tuesday", u"Friday",
    u"morning", u"evening", u"tomorrow", u"today", u"later", u"soon", u"again", u"still", u"really",
    u"quick", u"small", u"big", u"new", u"old", u"good", u"better", u"important", u"simple",
    u"house", u"kitchen", u"garden", u"car", u"bike", u"train", u"flight", u"hotel", u"ticket",
    u"doctor", u"dentist", u"appointment", u"gym", u"run", u"walk", u"dinner", u"lunch",
    u"breakfast", u"coffee", u"tea", u"bread", u"milk", u"eggs", u"cheese", u"apples", u"rice",
    u"pasta", u"tomatoes", u"onions", u"garlic", u"butter", u"recipe", u"oven", u"minutes",
    u"birthday", u"gift", u"party", u"friends", u"family", u"mom", u"dad", u"kids", u"school",
    u"homework", u"library", u"novel", u"chapter", u"idea", u"ideas", u"notes", u"list", u"thing",
    u"things", u"people", u"time", u"money", u"bank", u"invoice", u"tax", u"rent", u"insurance",
    u"phone", u"laptop", u"password", u"backup", u"photos", u"music", u"movie", u"podcast",
    u"question", u"answer", u"problem", u"reason", u"version", u"design", u"feedback", u"priority",
};

// Rarer words, for text that is not plain ASCII.
constexpr QStringView kAccentedWords[] = {
    u"café", u"naïve", u"résumé", u"crème brûlée", u"jalapeño", u"Zürich", u"São Paulo",
    u"Kraków", u"Malmö", u"Reykjavík", u"déjà vu", u"façade", u"Straße", u"smörgåsbord",
    u"piñata", u"touché", u"Łódź", u"東京", u"Ελλάδα", u"Привет",
};

// Some entries are surrogate pairs or end in a variation selector, so each is a string and not a
// single QChar.
constexpr QStringView kEmoji[] = {
    u"🎉", u"✅", u"🛒", u"📌", u"❤️", u"😊", u"🚀", u"☕", u"📚", u"🎂", u"👍", u"✈️", u"🌱", u"⚠️",
};

constexpr QStringView kNames[] = {
    u"Anna", u"Ben", u"Chloé", u"David", u"Emma", u"José", u"Zoë", u"Liam", u"Mia", u"Noah",
    u"Olivia", u"Anaïs", u"Sam", u"Priya", u"Kenji", u"Lukas",
};

constexpr QStringView kTitleTopics[] = {
    u"Groceries", u"Shopping list", u"Weekly plan", u"To do", u"Ideas", u"Reading list",
    u"Packing list", u"Workout", u"Budget", u"Gift ideas", u"Movies to watch", u"Quotes",
    u"Journal", u"Passwords hint", u"Garden", u"House repairs", u"Books", u"Podcast notes",
    u"Café plan", u"Recipes", u"Meal plan", u"Project kickoff", u"Retro", u"1:1 notes",
    u"Standup", u"Travel checklist", u"Wishlist", u"Learning Rust", u"Car service",
};

constexpr QStringView kPlaces[] = {
    u"Lisbon", u"Paris", u"Berlin", u"Zürich", u"São Paulo", u"Kraków", u"Malmö", u"Reykjavík",
    u"Tokyo", u"New York", u"the coast", u"grandma's", u"the mountains",
};

constexpr QStringView kDishes[] = {
    u"lasagne", u"crème brûlée", u"banana bread", u"paella", u"jalapeño poppers", u"pho",
    u"pancakes", u"ramen", u"shakshuka", u"apple pie",
};

constexpr QStringView kMonths[] = {
    u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec",
};

// Order matters: tags are picked with zipf, so the first of these 40 gets about 23% of the draws.
// There must be at least four different entries, or the loop that fills a note's tags could not
// end.
constexpr QStringView kTags[] = {
    u"work", u"personal", u"ideas", u"todo", u"shopping", u"travel", u"recipes", u"health",
    u"finance", u"books", u"movies", u"music", u"family", u"projects", u"meeting", u"urgent",
    u"later", u"home", u"garden", u"fitness", u"learning", u"code", u"writing", u"journal",
    u"gifts", u"kids", u"car", u"school", u"events", u"reading-list", u"quotes", u"plans",
    u"café", u"draft", u"important", u"archive-me", u"weekend", u"2024", u"Q3", u"🎯 goals",
};

// Handed out in this order, one per folder. "Private" is the tenth name and the one that makes a
// folder locked, so a collection of nine folders or fewer has no locked one.
constexpr QStringView kFolderNames[] = {
    u"Work", u"Personal", u"Recipes", u"Travel", u"Projects", u"Finance", u"Health",
    u"Reading", u"Home", u"Private", u"Family", u"Archive 2023", u"Ideas", u"School",
    u"Garden", u"Side hustle",
};

// Looks at the first UTF-16 unit only; a phrase that starts with a digit or a quotation mark comes
// back unchanged.
QString capitalized(QString s)
{
    if (!s.isEmpty() && s.front().isLower())
        s.front() = s.front().toUpper();
    return s;
}

// The view points into the constant tables, so it stays valid after the call. Some accented
// entries hold a space, so one "word" can later split into two parts.
QStringView word(Rng &rng)
{
    if (rng.chance(0.02))
        return rng.pick<QStringView>(kAccentedWords);
    if (rng.chance(0.03))
        return rng.pick<QStringView>(kNames);
    return rng.pick<QStringView>(kCommonWords);
}

// A phrase of n words with the odd number, time, quote, path or emoji mixed in.
QString phrase(Rng &rng, qsizetype n)
{
    QString s;
    for (qsizetype i = 0; i < n; ++i) {
        if (i)
            s += QLatin1Char(' ');
        // One draw is compared with rising limits, so each share is the gap between two of them:
        // 2% numbers, 0.5% times, 0.5% quoted pairs, 0.15% paths, 0.15% links, and ordinary words
        // for the remaining 96.7%.
        const double r = rng.unit();
        if (r < 0.02) {
            s += QString::number(rng.between(2, 250));
        } else if (r < 0.025) {
            // The temporary array lives until the end of the statement, and arg() has copied the
            // text by then. Chained arg() calls run left to right, so the hour is drawn before the
            // minutes.
            s += QStringLiteral("%1:%2").arg(rng.between(7, 21)).arg(rng.pick<QStringView>(std::array<QStringView, 4>{u"00", u"15", u"30", u"45"}));
        } else if (r < 0.03) {
            const QStringView first = word(rng); // own statement: C++ leaves argument order open
            s += QStringLiteral("\"%1 %2\"").arg(first, word(rng));
        } else if (r < 0.0315) {
            // Backslashes here, like the quotation marks above, give the JSON writer characters it
            // has to escape.
            s += QStringLiteral("C:\\Users\\%1\\Documents").arg(rng.pick<QStringView>(kNames));
        } else if (r < 0.033) {
            s += QStringLiteral("https://example.com/%1?id=%2").arg(rng.pick<QStringView>(kCommonWords)).arg(rng.below(10000));
        } else {
            s += word(rng);
        }
    }
    if (rng.chance(0.03))
        s += u' ' + rng.pick<QStringView>(kEmoji).toString();
    return s;
}

QString sentence(Rng &rng)
{
    QString s = capitalized(phrase(rng, rng.between(4, 16)));
    const double r = rng.unit();
    // 75% full stops, 10% question marks, 7% exclamation marks. The other 8% get a space, which
    // trimmed() takes off again, leaving a sentence without an end mark.
    s += r < 0.75 ? QLatin1Char('.') : r < 0.85 ? QLatin1Char('?') : r < 0.92 ? QLatin1Char('!') : QLatin1Char(' ');
    return s.trimmed();
}

QString title(Rng &rng)
{
    QString t;
    const double r = rng.unit();
    if (r < 0.02)
        return t; // untitled
    // The limits are cumulative: 28% fixed topics, 10% meetings, 8% trips, 6% each for recipes,
    // calls and "Ideas for", and 34% free phrases. Meeting days stop at 28 so that they exist in
    // every month.
    if (r < 0.30)
        t = rng.pick<QStringView>(kTitleTopics).toString();
    else if (r < 0.40)
        t = QStringLiteral("Meeting notes %1 %2").arg(rng.between(1, 28)).arg(rng.pick<QStringView>(kMonths));
    else if (r < 0.48)
        t = QStringLiteral("Trip to %1").arg(rng.pick<QStringView>(kPlaces));
    else if (r < 0.54)
        t = QStringLiteral("Recipe: %1").arg(rng.pick<QStringView>(kDishes));
    else if (r < 0.60)
        t = QStringLiteral("Call %1 about %2").arg(rng.pick<QStringView>(kNames)).arg(rng.pick<QStringView>(kCommonWords));
    else if (r < 0.66)
        t = QStringLiteral("Ideas for %1").arg(word(rng));
    else
        t = capitalized(phrase(rng, rng.between(1, 6)));
    // Untitled notes have already returned, so an empty title never gains an emoji.
    if (rng.chance(0.05))
        t += u' ' + rng.pick<QStringView>(kEmoji).toString();
    return t;
}

// Bit values, so one run can carry several styles: Bold | Italic is 3.
enum Inline : quint8 { Bold = 1, Italic = 2, Strike = 4 };
// Belongs to the newline that ends a line, not to the line's text.
enum class LineKind : quint8 { Plain, Bullet, Checked, Unchecked };

// Writes insert operations, merging neighbours with equal attributes as an editor would.
class OpsWriter
{
public:
    void text(const QString &s, quint8 inlineAttrs = 0) { add(s, inlineAttrs, LineKind::Plain); }
    // A bullet "Milk" becomes {"insert":"Milk"} followed by
    // {"insert":"\n","attributes":{"list":"bullet"}}. A plain newline has the same attributes as
    // plain text and merges with it.
    void endLine(LineKind kind = LineKind::Plain) { add(QStringLiteral("\n"), 0, kind); }
    // An estimate: attributes and escapes of the pending run are not counted until it is flushed.
    // That is close enough for richBody, which only uses it to decide when to stop.
    qsizetype size() const { return m_out.size() + m_pending.size() + 14; } // + {"insert":""}]

    // Call once, last: the text is moved out and the writer is not reset. With nothing added the
    // result is "[]".
    QString finish()
    {
        flushPending();
        m_out += QLatin1Char(']');
        return std::move(m_out);
    }

private:
    void add(const QString &s, quint8 attrs, LineKind kind)
    {
        // Pending text is written only when the next piece differs in style or line kind;
        // otherwise the piece joins it. The flush must come before the fields below change, as it
        // writes with the old ones.
        if (!m_pending.isEmpty() && (attrs != m_attrs || kind != m_kind))
            flushPending();
        m_pending += s;
        m_attrs = attrs;
        m_kind = kind;
    }

    void flushPending()
    {
        // Keeps empty insert operations out of the result, for example after an empty string was
        // added.
        if (m_pending.isEmpty())
            return;
        // m_out starts as "[", so a length above 1 means an operation is already there and a comma
        // is due.
        m_out += m_out.size() > 1 ? QLatin1String(",{") : QLatin1String("{");
        JsonText::appendKey(m_out, u"insert");
        JsonText::appendString(m_out, m_pending);
        // Plain runs get no "attributes" key at all, rather than an empty object.
        if (m_attrs || m_kind != LineKind::Plain) {
            m_out += QLatin1Char(',');
            JsonText::appendKey(m_out, u"attributes");
            m_out += QLatin1Char('{');
            bool first = true;
            // Puts a comma before every key but the first, whichever of the flags turns out to be
            // first.
            auto flag = [&](QStringView key) {
                if (!first)
                    m_out += QLatin1Char(',');
                first = false;
                JsonText::appendKey(m_out, key);
            };
            if (m_attrs & Bold) { flag(u"bold"); m_out += QLatin1String("true"); }
            if (m_attrs & Italic) { flag(u"italic"); m_out += QLatin1String("true"); }
            if (m_attrs & Strike) { flag(u"strike"); m_out += QLatin1String("true"); }
            if (m_kind != LineKind::Plain) {
                flag(u"list");
                JsonText::appendString(m_out, m_kind == LineKind::Bullet ? u"bullet"
                                              : m_kind == LineKind::Checked ? u"checked" : u"unchecked");
            }
            m_out += QLatin1Char('}');
        }
        m_out += QLatin1Char('}');
        m_pending.clear();
    }

    QString m_out = QStringLiteral("[");
    // Text not yet written to m_out; m_attrs and m_kind describe this run and mean nothing while
    // it is empty.
    QString m_pending;
    quint8 m_attrs = 0;
    LineKind m_kind = LineKind::Plain;
};

// Text of one line, split into runs of which a few carry inline attributes.
void styledLine(Rng &rng, OpsWriter &w, const QString &line, double styledShare, quint8 forced = 0)
{
    const QStringList parts = line.split(QLatin1Char(' '));
    qsizetype i = 0;
    while (i < parts.size()) {
        const qsizetype n = std::min(parts.size() - i, rng.between(1, 6));
        QString run = parts.mid(i, n).join(QLatin1Char(' '));
        i += n;
        // Puts back the space that split() removed between runs, so the runs joined together give
        // exactly the original line.
        if (i < parts.size())
            run += QLatin1Char(' ');
        // Forced styles apply to every run and a random one is added on top. With a share of 0, as
        // for headings, each run has just the forced style and OpsWriter merges them into one.
        quint8 attrs = forced;
        if (rng.chance(styledShare)) {
            const double r = rng.unit();
            attrs |= r < 0.55 ? Bold : r < 0.85 ? Italic : r < 0.93 ? (Bold | Italic) : Strike;
        }
        w.text(run, attrs);
    }
}

// Between 0.2 and ~4 KB of stored text, short far more often than long.
qsizetype bodyTarget(Rng &rng)
{
    // The exponent runs from 0 to 1, so targets go from 200 to just under 3600. A middle draw of
    // 0.5 gives 0.5^1.7 = 0.31 and 200 * 18^0.31, about 490, so half the notes aim below that.
    return qsizetype(200.0 * std::pow(18.0, std::pow(rng.unit(), 1.7)));
}

QString richBody(Rng &rng)
{
    const qsizetype target = bodyTarget(rng);
    // Per note: prose, list, checklist or a mix, as people write them.
    const int style = int(rng.below(4));
    // 40% of notes have no random styling; in the others each run has a fixed chance of up to 25%,
    // chosen once per note.
    const double styledShare = rng.chance(0.4) ? 0.0 : rng.unit() * 0.25;
    OpsWriter w;
    bool firstBlock = true;
    // The target is a lower bound: a prose block is always finished, so a body can end well past
    // it.
    while (w.size() < target) {
        if (!firstBlock && rng.chance(0.35))
            w.endLine(); // blank line between blocks
        const double r = rng.unit();
        // Style 0 is mostly prose and 3 is a mix; 1 and 2 are mainly lists, with one block in five
        // still prose.
        const double proseShare = style == 0 ? 0.85 : style == 3 ? 0.45 : 0.2;
        if (firstBlock && rng.chance(0.15)) {
            styledLine(rng, w, capitalized(phrase(rng, rng.between(2, 5))), 0, Bold); // heading-like
            w.endLine();
        } else if (r < proseShare) {
            QStringList sentences;
            for (qint64 k = rng.between(1, 4); k > 0; --k)
                sentences << sentence(rng);
            styledLine(rng, w, sentences.join(QLatin1Char(' ')), styledShare);
            w.endLine();
        } else {
            // Style 2 always makes checklists and style 1 always bullets. Only styles 0 and 3
            // reach the coin toss, so only they use up a draw here.
            const bool checklist = style == 2 || (style != 1 && rng.chance(0.5));
            for (qint64 k = rng.between(2, 8); k > 0 && w.size() < target; --k) {
                const QString item = capitalized(phrase(rng, rng.between(1, 7)));
                LineKind kind = LineKind::Bullet;
                quint8 forced = 0;
                if (checklist) {
                    // 40% of items are checked and 30% of those struck through, so about 12% of
                    // all checklist items carry the strike.
                    kind = rng.chance(0.4) ? LineKind::Checked : LineKind::Unchecked;
                    if (kind == LineKind::Checked && rng.chance(0.3))
                        forced = Strike;
                }
                styledLine(rng, w, item, styledShare / 2, forced);
                w.endLine(kind);
            }
        }
        firstBlock = false;
    }
    return w.finish();
}

// Older notes kept their bodies as plain text.
QString plainBody(Rng &rng)
{
    const qsizetype target = bodyTarget(rng);
    QString body;
    while (body.size() < target) {
        // The separator goes in front of each piece except the first, so the body has no newline
        // at its end.
        if (!body.isEmpty())
            body += rng.chance(0.3) ? QStringLiteral("\n\n") : QStringLiteral("\n");
        if (rng.chance(0.3))
            body += QStringLiteral("- ") + phrase(rng, rng.between(1, 6));
        else
            body += sentence(rng);
    }
    return body;
}

// A local time with milliseconds, and on some values a non-zero microsecond part.
DateTime localTime(Rng &rng, qint64 instantMicros)
{
    // Cuts the instant to whole milliseconds first, so 60% of values have no microsecond part. The
    // others can land up to 999 µs after that millisecond.
    qint64 micros = instantMicros - instantMicros % 1000;
    if (rng.chance(0.4))
        micros += rng.between(1, 999);
    return DateTime::fromInstant(micros, false);
}

qint64 startOfTodayUtc()
{
    using namespace std::chrono;
    const qint64 now = duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
    // Unix time counts from a UTC midnight in days of equal length, so the remainder is the time
    // since today's 00:00 UTC.
    return now - now % kMicrosPerDay;
}

} // namespace

Collection generate(const Options &options)
{
    Rng rng(options.seed);
    Collection c;
    // The resolved time is kept in the collection because store uses it for the timestamp.
    c.nowMicros = options.nowMicros ? options.nowMicros : startOfTodayUtc();
    const qint64 now = c.nowMicros;
    const qint64 twoYears = 730 * kMicrosPerDay;

    QSet<qint64> usedIds;
    // Ids are creation times in milliseconds, shared by folders and notes. A taken one moves up to
    // the next free value: a second 1000 becomes 1001.
    auto uniqueMillis = [&](qint64 millis) {
        while (usedIds.contains(millis))
            ++millis;
        usedIds.insert(millis);
        return millis;
    };

    // Folders were made early on, in creation order.
    QList<qint64> folderCreated;
    for (qsizetype i = 0; i < options.folderCount; ++i) {
        // Drawn in its own statement because C++ does not fix the order in which the operands of +
        // are evaluated.
        const qint64 jitter = rng.below(60 * kMicrosPerDay);
        folderCreated << now - twoYears - jitter + i * rng.between(1, 40) * kMicrosPerDay;
    }
    // The random step can put a later index earlier: 1 * 40 days is after 2 * 1 day. Sorting
    // before ids and names are given makes the ids rise along the list.
    std::sort(folderCreated.begin(), folderCreated.end());
    for (qsizetype i = 0; i < options.folderCount; ++i) {
        Folder f;
        f.id = QString::number(uniqueMillis(folderCreated[i] / 1000));
        f.name = i < qsizetype(std::size(kFolderNames)) ? kFolderNames[i].toString()
                                                       : QStringLiteral("Folder %1").arg(i + 1);
        f.colorIndex = rng.below(10);
        f.isLocked = f.name == u"Private";
        c.folders << f;
    }

    c.notes.reserve(options.noteCount);
    for (qsizetype i = 0; i < options.noteCount; ++i) {
        Note n;
        const bool deleted = rng.chance(0.05);
        // Within the last 40 days, so some are past the 30-day purge age.
        const qint64 deletedAt = now - rng.below(40 * kMicrosPerDay);
        // A deleted note must not be created or edited after its deletion, so that moment replaces
        // now as the upper end. Ages are skewed towards it: a draw of 0.5 gives 0.5^1.3 = 0.41 of
        // the span, about 296 days for a live note.
        const qint64 latest = deleted ? deletedAt : now;
        // Recent months hold more notes than older ones.
        const qint64 created = latest - qint64(std::pow(rng.unit(), 1.3) * double(latest - (now - twoYears)));
        const qint64 createdMillis = uniqueMillis(created / 1000);
        n.id = QString::number(createdMillis);
        // Most notes are last edited soon after being written; some much later.
        qint64 edited = rng.chance(0.6) ? createdMillis * 1000 + rng.below(2 * 3600 * 1000000LL)
                                        : createdMillis * 1000 + qint64(rng.unit() * double(latest - createdMillis * 1000));
        // The two-hour branch can run past latest, and uniqueMillis can push creation itself past
        // it. The inner max keeps the upper bound from falling below the lower one, which
        // std::clamp requires.
        edited = std::clamp(edited, createdMillis * 1000, std::max(latest, createdMillis * 1000));
        n.lastEdited = localTime(rng, edited);
        // A last edit later than the deletion time, possible through the added microseconds, is
        // used in its place.
        if (deleted)
            n.deletedAt = localTime(rng, std::max(deletedAt, n.lastEdited.instantMicros()));

        n.title = title(rng);
        n.body = rng.chance(0.03) ? plainBody(rng) : richBody(rng);
        // Colour 0 also comes up in the second draw, so it ends up on 46% of notes.
        n.colorIndex = rng.chance(0.4) ? 0 : rng.below(10);
        n.isPinned = rng.chance(0.08);
        // Deleted notes are never archived. The rate applies to the other 95%, so 0.105 gives
        // about 10% of all notes.
        n.isArchived = !deleted && rng.chance(0.105);
        n.isLocked = rng.chance(0.03);

        const double t = rng.unit();
        // Shares of 40, 30, 18, 8 and 4 percent for zero to four tags, a little over one tag per
        // note on average.
        const int tagCount = t < 0.40 ? 0 : t < 0.70 ? 1 : t < 0.88 ? 2 : t < 0.96 ? 3 : 4;
        while (n.tags.size() < tagCount) {
            const QString tag = kTags[rng.zipf(std::size(kTags))].toString();
            if (!n.tags.contains(tag))
                n.tags << tag;
        }
        // The empty check comes first because zipf(0) would return -1. Earlier folders get more
        // notes; with 12 folders the first takes about a third of those filed.
        if (!c.folders.isEmpty() && rng.chance(0.5))
            n.folderId = c.folders[rng.zipf(c.folders.size())].id;
        c.notes << n;
    }
    // Compares ids as numbers, not as text. They are unique, so there are no ties and the order is
    // fully determined.
    std::sort(c.notes.begin(), c.notes.end(),
              [](const Note &a, const Note &b) { return a.id.toLongLong() > b.id.toLongLong(); });
    return c;
}

// The parameters are references, which the coroutine does not copy, so the caller must keep the
// store alive until the task has finished.
QCoro::Task<void> store(PreferencesStore &store, const Collection &collection)
{
    // All in memory before the first wait, so one write usually carries everything.
    auto notes = store.setString(NotesService::kKey, RecordListCodec::encode(collection.notes));
    auto folders = store.setString(FoldersService::kKey, RecordListCodec::encode(collection.folders));
    auto stamp = store.setString(DataChangeTracker::kKey,
                                 DateTime::fromInstant(collection.nowMicros, true).toIso8601());
    // An exception held by one of these tasks is thrown again at its co_await, which is how a
    // failed write reaches the caller.
    co_await notes;
    co_await folders;
    co_await stamp;
}

} // namespace BenchCollection
