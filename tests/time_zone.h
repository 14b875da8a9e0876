#pragma once

#include <QByteArray>
#include <QString>
#include <QtTest>

#include <cstring>
#include <ctime>

// Sets the local time zone of the test process by its IANA name.
//
// Qt's local time is the C runtime's. On Linux TZ takes the IANA name. Windows' C
// runtime knows no IANA names: it reads TZ as "std offset [dst]" (like "EST5EDT") and
// puts clocks forward on the second Sunday of March and back on the first Sunday of
// November, whatever the zone (the POSIX ",M3.5.0,..." rule part is ignored). So on
// Windows a zone that keeps those dates is set exactly, one that does not only where a
// test needs its two offsets and no date on which clocks change.
enum class ZoneNeeds {
    Transitions, // the dates on which clocks change, and every offset
    OffsetsOnly, // winter and summer offsets, on dates well away from any change
};

namespace TestTimeZone {

struct Entry
{
    const char *iana;
    const char *windows; // as Windows' C runtime reads TZ
    bool windowsTransitions; // the runtime's dates are this zone's
};

inline constexpr Entry kZones[] = {
    {"America/New_York", "EST5EDT", true},
    {"Europe/Berlin", "CET-1CEST", false}, // clocks change on the last Sundays of March and October
};

inline void apply(const QByteArray &value)
{
    if (value.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", value);
#ifdef Q_OS_WIN
    _tzset();
#else
    tzset();
#endif
}

// Empty when the zone is set, otherwise why this platform cannot set it.
inline QString set(const char *iana, ZoneNeeds needs)
{
#ifdef Q_OS_WIN
    for (const Entry &e : kZones) {
        if (std::strcmp(e.iana, iana) != 0)
            continue;
        if (needs == ZoneNeeds::Transitions && !e.windowsTransitions)
            return QStringLiteral("Windows' C runtime changes clocks on US dates only: it cannot "
                                  "follow when %1 changes its clocks").arg(QLatin1String(iana));
        apply(e.windows);
        return {};
    }
    return QStringLiteral("no TZ text for %1 that Windows' C runtime reads").arg(QLatin1String(iana));
#else
    Q_UNUSED(needs);
    apply(iana);
    return {};
#endif
}

// A zone for one scope; the zone before is put back at its end.
class Scope
{
public:
    Scope(const char *iana, ZoneNeeds needs) : m_before(qgetenv("TZ")), m_hadBefore(qEnvironmentVariableIsSet("TZ"))
    {
        m_whyNot = set(iana, needs);
    }
    ~Scope() { apply(m_hadBefore ? m_before : QByteArray()); }
    Scope(const Scope &) = delete;
    Scope &operator=(const Scope &) = delete;

    const QString &whyNot() const { return m_whyNot; }

private:
    QByteArray m_before;
    bool m_hadBefore;
    QString m_whyNot;
};

} // namespace TestTimeZone

// Sets the zone for the rest of the test function (or the whole test case, from
// initTestCase), or skips where this platform cannot.
#define USE_TIME_ZONE(iana, needs)                                                              \
    do {                                                                                        \
        const QString whyNoZone_ = TestTimeZone::set(iana, needs);                              \
        if (!whyNoZone_.isEmpty())                                                              \
            QSKIP(qPrintable(whyNoZone_));                                                      \
    } while (false)

#define SCOPED_TIME_ZONE(iana, needs)                                                           \
    TestTimeZone::Scope timeZoneScope_(iana, needs);                                            \
    if (!timeZoneScope_.whyNot().isEmpty())                                                     \
        QSKIP(qPrintable(timeZoneScope_.whyNot()))
