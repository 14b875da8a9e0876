/*
 * Converts between instants, calendar fields and ISO 8601 text, counting microseconds since 1970,
 * and supplies a clock that can be held still. A DateTime carries both the instant and its fields
 * as a second count shifted by the zone offset; fromInstant and fromFields each derive one from
 * the other, and the getters and toIso8601 read the fields. Local offsets come through a
 * per-thread cache that asks Qt on a miss. parse scans text into fields, passes them to fromFields
 * for range checks, and then applies any written offset.
 */
#include "date_time.h"

#include <QDateTime>
#include <QHash>

#include <chrono>
#include <cstddef>
#include <limits>
#include <type_traits>

namespace {

constexpr qint64 kMicrosPerSecond = 1000000;
constexpr qint64 kMicrosPerDay = 86400 * kMicrosPerSecond;

// C++ division rounds toward zero, which would put times before 1970 on the wrong day. Here -1
// divided by a day gives -1, not 0, so the last microsecond of 1969 belongs to day -1.
qint64 floorDiv(qint64 a, qint64 b)
{
    qint64 q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0)))
        --q;
    return q;
}

// For a positive b the result lies in 0 to b - 1 even when a is negative: floorMod(-1, 1000) is
// 999.
qint64 floorMod(qint64 a, qint64 b) { return a - floorDiv(a, b) * b; }

// Proleptic Gregorian calendar <-> days since 1970-01-01, valid for any year.
qint64 daysFromCivil(qint64 y, int m, int d)
{
    // Years are counted from March, so January and February belong to the year before and a leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    const qint64 era = floorDiv(y, 400);
    const qint64 yoe = y - era * 400;
    // (153 * mp + 2) / 5 gives the days before each month counted from March: 0, 31, 61, 92 and so
    // on. For 1 January mp is 10, which gives day 306.
    const qint64 doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const qint64 doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01, y is 1969, era 4, yoe 369 and doe 135080; 4 * 146097 + 135080 - 719468 is 0.
    return era * 146097 + doe - 719468;
}

struct Civil
{
    qint64 year;
    int month;
    int day;
};

// Inverse of daysFromCivil; the two must keep the same March-based year and the same day shift.
Civil civilFromDays(qint64 z)
{
    z += 719468;
    const qint64 era = floorDiv(z, 146097);
    const qint64 doe = z - era * 146097;
    // Takes out the leap days gathered so far before dividing by 365. For day 0, doe is 135080 and
    // (135080 - 92 + 3 - 0) / 365 gives 369.
    const qint64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const qint64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const qint64 mp = (5 * doy + 2) / 153;
    const int d = int(doy - (153 * mp + 2) / 5 + 1);
    const int m = int(mp < 10 ? mp + 3 : mp - 9);
    // January and February get back the year that counting from March took away: 369 + 1600 + 1 is
    // 1970.
    return {yoe + era * 400 + (m <= 2), m, d};
}

bool isLeap(qint64 y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, since it indexes the table; fromFields tests the month before calling.
int daysInMonth(qint64 y, int m)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

// Offset of the system time zone from UTC, in seconds, at an instant.
qint64 offsetAtInstantUncached(qint64 instantMicros)
{
    const QDateTime dt = QDateTime::fromMSecsSinceEpoch(floorDiv(instantMicros, 1000), Qt::LocalTime);
    return dt.offsetFromUtc();
}

// Offset of the system time zone for local calendar fields (naive microseconds).
qint64 offsetForFieldsUncached(qint64 fieldMicros)
{
    const qint64 days = floorDiv(fieldMicros, kMicrosPerDay);
    const qint64 msOfDay = floorMod(fieldMicros, kMicrosPerDay) / 1000;
    const QDate date = QDate::fromJulianDay(days + 2440588);
    const QDateTime dt(date, QTime::fromMSecsSinceStartOfDay(int(msOfDay)), Qt::LocalTime);
    // Fields that Qt reports as no valid local time take the offset found by reading the same
    // number as an instant.
    return dt.isValid() ? dt.offsetFromUtc() : offsetAtInstantUncached(fieldMicros);
}

// Each local conversion asks the C library, which may re-read the zone file every
// time (seconds for a large collection). Days whose offset is the same at both ends
// are remembered for a minute; days with a transition are computed per value.
//
// One per thread, and trivially destructible: MinGW's runtime crashes running the
// destructors of thread-local objects when a thread ends, so this holds no heap memory,
// only a table indexed by the day (a day that shares a slot with another is recomputed).
class OffsetCache
{
public:
    using Compute = qint64 (*)(qint64);

    // which picks the table and must always go with the same compute function: 0 for instants, 1
    // for fields. The same number means different moments in the two, so near a transition their
    // offsets can differ.
    qint64 offset(qint64 micros, Compute compute, int which)
    {
        refreshIfStale();
        const qint64 day = floorDiv(micros, kMicrosPerDay);
        // Days before 1970 are negative, but the unsigned remainder still lands within the table.
        // Days 1024 apart share a slot, so the stored day is compared before the slot is used.
        Slot &slot = m_slots[which][std::size_t(day) % kSlots];
        if (slot.day == day && slot.generation == m_generation) {
            if (slot.offset != kMixed)
                return slot.offset;
        } else {
            // Probes the first and the last microsecond of the day. Equal offsets are stored for
            // the whole day; otherwise kMixed is stored, so later lookups skip the probes and
            // compute just their own value.
            const qint64 start = compute(day * kMicrosPerDay);
            const qint64 end = compute(day * kMicrosPerDay + kMicrosPerDay - 1);
            slot = {day, start == end ? start : kMixed, m_generation};
            if (start == end)
                return start;
        }
        return compute(micros);
    }

private:
    // Cannot be mistaken for a real offset, which is a matter of hours in seconds.
    static constexpr qint64 kMixed = std::numeric_limits<qint64>::min();
    static constexpr std::size_t kSlots = 1024;

    struct Slot
    {
        qint64 day = 0;
        qint64 offset = 0;
        quint64 generation = 0; // 0: empty
    };

    void refreshIfStale()
    {
        // The steady clock is used so that setting the system time cannot stretch or cut short the
        // minute.
        const qint64 now = std::chrono::duration_cast<std::chrono::seconds>(
                               std::chrono::steady_clock::now().time_since_epoch()).count();
        const QByteArray tz = qgetenv("TZ");
        // A change of TZ drops the cached offsets at once. The isNull part keeps an unset variable
        // apart from an empty one.
        const std::size_t tzHash = qHash(tz) ^ std::size_t(tz.isNull());
        if (m_generation == 0 || now - m_born > 60 || tzHash != m_tzHash) {
            // Raising the counter empties the table without touching its 2048 slots. It starts at
            // 0, the mark of an empty slot, so the first call must raise it before any slot is
            // compared.
            ++m_generation; // every slot is stale at once
            m_born = now;
            m_tzHash = tzHash;
        }
    }

    Slot m_slots[2][kSlots];
    qint64 m_born = 0;
    quint64 m_generation = 0;
    std::size_t m_tzHash = 0;
};
// Stops the build if a member that owns memory, such as a QHash, is added to the cache.
static_assert(std::is_trivially_destructible_v<OffsetCache>);

thread_local OffsetCache t_offsets;

qint64 localOffsetAtInstant(qint64 instantMicros)
{
    return t_offsets.offset(instantMicros, &offsetAtInstantUncached, 0);
}

qint64 localOffsetForFields(qint64 fieldMicros)
{
    return t_offsets.offset(fieldMicros, &offsetForFieldsUncached, 1);
}

// value must not be negative, as the zeros would go in front of the minus sign. Longer numbers are
// not cut.
void appendPadded(QString &out, qint64 value, int width)
{
    out += QString::number(value).rightJustified(width, QLatin1Char('0'));
}

} // namespace

DateTime DateTime::fromInstant(qint64 instantMicros, bool isUtc)
{
    DateTime dt;
    dt.m_instant = instantMicros;
    dt.m_utc = isUtc;
    dt.m_fields = isUtc ? instantMicros
                        : instantMicros + localOffsetAtInstant(instantMicros) * kMicrosPerSecond;
    return dt;
}

std::optional<DateTime> DateTime::fromFields(int year, int month, int day, int hour, int minute,
                                             int second, int microsecond, bool isUtc)
{
    // Microseconds since 1970 in 64 bits reach about ±292,000 years; beyond that the
    // instant would overflow, so such years (six-digit ones can be written) are refused.
    constexpr int kMaxYear = 290000;
    if (year < -kMaxYear || year > kMaxYear)
        return std::nullopt;
    // The month is tested before daysInMonth uses it. Second 60 is refused, so leap seconds cannot
    // be expressed.
    if (month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0
        || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || microsecond < 0
        || microsecond >= kMicrosPerSecond)
        return std::nullopt;
    DateTime dt;
    dt.m_fields = daysFromCivil(year, month, day) * kMicrosPerDay
                  + (qint64(hour) * 3600 + minute * 60 + second) * kMicrosPerSecond + microsecond;
    dt.m_utc = isUtc;
    // Fields run ahead of the instant by the offset: 09:07 at +3600 seconds is the instant 08:07
    // UTC. For a local time that occurs twice, Qt's choice of offset decides.
    dt.m_instant = isUtc ? dt.m_fields : dt.m_fields - localOffsetForFields(dt.m_fields) * kMicrosPerSecond;
    return dt;
}

// Rounds down, so one microsecond before 1970 is millisecond -1.
qint64 DateTime::instantMillis() const { return floorDiv(m_instant, 1000); }

int DateTime::year() const { return int(civilFromDays(floorDiv(m_fields, kMicrosPerDay)).year); }
int DateTime::month() const { return civilFromDays(floorDiv(m_fields, kMicrosPerDay)).month; }
int DateTime::day() const { return civilFromDays(floorDiv(m_fields, kMicrosPerDay)).day; }
int DateTime::hour() const { return int(floorMod(m_fields, kMicrosPerDay) / (3600 * kMicrosPerSecond)); }
int DateTime::minute() const { return int(floorMod(m_fields, 3600 * kMicrosPerSecond) / (60 * kMicrosPerSecond)); }
int DateTime::second() const { return int(floorMod(m_fields, 60 * kMicrosPerSecond) / kMicrosPerSecond); }
int DateTime::microsecond() const { return int(floorMod(m_fields, kMicrosPerSecond)); }

// Local values get no zone suffix, so parse reads them back as local time in whatever zone is then
// in force.
QString DateTime::toIso8601() const
{
    const Civil c = civilFromDays(floorDiv(m_fields, kMicrosPerDay));
    QString out;
    out.reserve(28);
    if (c.year >= 0 && c.year <= 9999) {
        appendPadded(out, c.year, 4);
    } else {
        // Years outside 0 to 9999 get a sign and at least six digits, which parse can tell from a
        // four-digit year: 12345 is written "+012345".
        out += c.year < 0 ? QLatin1Char('-') : QLatin1Char('+');
        appendPadded(out, c.year < 0 ? -c.year : c.year, 6);
    }
    out += QLatin1Char('-');
    appendPadded(out, c.month, 2);
    out += QLatin1Char('-');
    appendPadded(out, c.day, 2);
    out += QLatin1Char('T');
    appendPadded(out, hour(), 2);
    out += QLatin1Char(':');
    appendPadded(out, minute(), 2);
    out += QLatin1Char(':');
    appendPadded(out, second(), 2);
    out += QLatin1Char('.');
    const int us = microsecond();
    appendPadded(out, us / 1000, 3);
    // Microseconds appear only when needed: 1000 gives ".001" and 1500 gives ".001500".
    if (us % 1000 != 0)
        appendPadded(out, us % 1000, 3);
    if (m_utc)
        out += QLatin1Char('Z');
    return out;
}

namespace {

// A forward-only cursor over text it does not own. accept moves only on a match, but digits may
// fail after consuming some, so parse gives up on any failure instead of trying another reading.
class Scanner
{
public:
    explicit Scanner(QStringView s) : m_s(s) {}
    bool atEnd() const { return m_i >= m_s.size(); }
    // At the end this is a null character, which matches no sign or digit, so callers need no
    // extra check.
    QChar peek() const { return atEnd() ? QChar() : m_s[m_i]; }
    bool accept(char c)
    {
        if (!atEnd() && m_s[m_i] == QLatin1Char(c)) {
            ++m_i;
            return true;
        }
        return false;
    }
    bool isDigit() const { return !atEnd() && m_s[m_i] >= QLatin1Char('0') && m_s[m_i] <= QLatin1Char('9'); }
    // Exactly n digits.
    bool digits(int n, qint64 &value)
    {
        value = 0;
        for (int k = 0; k < n; ++k) {
            if (!isDigit())
                return false;
            value = value * 10 + (m_s[m_i++].unicode() - '0');
        }
        return true;
    }
    // Has no bounds check; n must come from countDigits.
    void skip(int n) { m_i += n; }
    int countDigits() const
    {
        int n = 0;
        while (m_i + n < m_s.size() && m_s[m_i + n] >= QLatin1Char('0') && m_s[m_i + n] <= QLatin1Char('9'))
            ++n;
        return n;
    }

private:
    QStringView m_s;
    qsizetype m_i = 0;
};

} // namespace

// Accepts dates with or without dashes, an optional time whose minutes, seconds and fraction may
// be left off, and an optional zone. A date alone means local midnight.
std::optional<DateTime> DateTime::parse(QStringView text)
{
    Scanner sc(text);
    qint64 sign = 1;
    if (sc.accept('-'))
        sign = -1;
    else
        sc.accept('+');
    const int yearDigits = sc.countDigits();
    // "20240305" has no year of its own length: without separators the year is 4 digits
    // unless signed (6).
    int yLen = yearDigits;
    // "20240305" has eight digits, so the year is the first four; "+0020240305" has ten after its
    // sign, so the year is the first six.
    if (yearDigits > 6)
        yLen = sign == -1 || text.startsWith(QLatin1Char('+')) ? 6 : 4;
    if (yLen < 4 || yLen > 6)
        return std::nullopt;
    qint64 year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, micros = 0;
    if (!sc.digits(yLen, year))
        return std::nullopt;
    year *= sign;
    const bool dashed = sc.accept('-');
    if (!sc.digits(2, month))
        return std::nullopt;
    // Dashes come in pairs: "2024-0305" is refused.
    if (dashed && !sc.accept('-'))
        return std::nullopt;
    if (!sc.digits(2, day))
        return std::nullopt;

    bool utc = false;
    qint64 offsetSeconds = 0;
    if (!sc.atEnd()) {
        if (!(sc.accept('T') || sc.accept('t') || sc.accept(' ')))
            return std::nullopt;
        if (!sc.digits(2, hour))
            return std::nullopt;
        const bool colons = sc.accept(':');
        if (sc.isDigit() || colons) {
            if (!sc.digits(2, minute))
                return std::nullopt;
            const bool colon2 = sc.accept(':');
            // A colon before the seconds needs one before the minutes, so "0907:30" is refused.
            if (colon2 && !colons)
                return std::nullopt;
            if (sc.isDigit() || colon2) {
                if (!sc.digits(2, second))
                    return std::nullopt;
                if (sc.accept('.') || sc.accept(',')) {
                    const int n = sc.countDigits();
                    if (n == 0)
                        return std::nullopt;
                    qint64 frac = 0;
                    sc.digits(std::min(n, 6), frac);
                    // Scales a short fraction up to microseconds: ".5" reads 5 and becomes 500000.
                    for (int k = n; k < 6; ++k)
                        frac *= 10;
                    // Digits beyond microseconds are skipped, not summed: 19 or more overflow.
                    if (n > 6)
                        sc.skip(n - 6);
                    micros = frac;
                }
            }
        }
        sc.accept(' ');
        if (sc.accept('Z') || sc.accept('z')) {
            utc = true;
        } else if (sc.peek() == QLatin1Char('+') || sc.peek() == QLatin1Char('-')) {
            // The comma expression consumes the plus sign and yields 1.
            const qint64 offSign = sc.accept('-') ? -1 : (sc.accept('+'), 1);
            qint64 oh = 0, om = 0;
            if (!sc.digits(2, oh))
                return std::nullopt;
            const bool c = sc.accept(':');
            if (sc.isDigit() || c) {
                if (!sc.digits(2, om))
                    return std::nullopt;
            }
            if (oh > 23 || om > 59)
                return std::nullopt;
            utc = true;
            offsetSeconds = offSign * (oh * 3600 + om * 60);
        }
        // Anything left over refuses the whole text, so trailing characters are not silently
        // dropped.
        if (!sc.atEnd())
            return std::nullopt;
    }
    if (year < -999999 || year > 999999)
        return std::nullopt;
    auto dt = fromFields(int(year), int(month), int(day), int(hour), int(minute), int(second),
                         int(micros), utc);
    if (!dt || offsetSeconds == 0)
        return dt;
    // The fields were read as if UTC, so a positive offset is taken off: 09:07+02:00 becomes 07:07
    // UTC. The written offset itself is not kept.
    return fromInstant(dt->m_instant - offsetSeconds * kMicrosPerSecond, true);
}

Clock Clock::system()
{
    return Clock();
}

// The time lives behind a shared pointer, so setFixed and advance change it for everything holding
// that pointer.
Clock Clock::fixed(qint64 instantMicros)
{
    Clock c;
    c.m_fixed = true;
    c.m_now = std::make_shared<qint64>(instantMicros);
    return c;
}

qint64 Clock::nowMicros() const
{
    if (m_fixed)
        return *m_now;
    using namespace std::chrono;
    return duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
}

void Clock::setFixed(qint64 instantMicros)
{
    // An existing value is written through, not replaced, so its other holders stay connected.
    if (!m_now)
        m_now = std::make_shared<qint64>(instantMicros);
    m_fixed = true;
    *m_now = instantMicros;
}

// Needs a clock already fixed by fixed or setFixed, since those create the value changed here. A
// negative amount moves it back.
void Clock::advance(qint64 micros)
{
    Q_ASSERT(m_fixed);
    *m_now += micros;
}
