#pragma once

#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// A point in time with microsecond precision and a local-or-UTC flag.
// QDateTime keeps milliseconds only, and stored texts carry microseconds, so
// records use this instead. Local values keep their own calendar fields (so a
// parsed text is written back exactly) and also their instant, which is what
// comparisons use.
class DateTime
{
public:
    DateTime() = default;

    // From an instant (microseconds since 1970-01-01T00:00:00Z); a local value
    // takes its calendar fields from the system time zone.
    static DateTime fromInstant(qint64 instantMicros, bool isUtc);
    // From calendar fields; a local value takes its instant from the system time zone.
    static std::optional<DateTime> fromFields(int year, int month, int day, int hour = 0,
                                              int minute = 0, int second = 0,
                                              int microsecond = 0, bool isUtc = false);

    // ISO-8601 text: the value's own fields, 3 fraction digits (6 when the
    // microsecond part is not zero), "Z" only for UTC values.
    QString toIso8601() const;
    // Accepts the written forms, any fraction up to microseconds, a date
    // without time, "Z" or a numeric offset (giving a UTC value). nullopt when malformed.
    static std::optional<DateTime> parse(QStringView text);

    qint64 instantMicros() const { return m_instant; }
    qint64 instantMillis() const;
    bool isUtc() const { return m_utc; }
    // The calendar fields as microseconds since 1970-01-01T00:00:00, with no zone.
    qint64 fieldMicros() const { return m_fields; }

    DateTime toUtc() const { return fromInstant(m_instant, true); }
    DateTime toLocal() const { return fromInstant(m_instant, false); }
    DateTime addMicros(qint64 micros) const { return fromInstant(m_instant + micros, m_utc); }

    int year() const;
    int month() const;
    int day() const;
    int hour() const;
    int minute() const;
    int second() const;
    int microsecond() const;

    // Instants compared, never texts or fields.
    friend bool operator==(const DateTime &a, const DateTime &b) { return a.m_instant == b.m_instant; }
    friend auto operator<=>(const DateTime &a, const DateTime &b) { return a.m_instant <=> b.m_instant; }

    // Same instant, same flag and same fields: what "written back identically" needs.
    bool isIdenticalTo(const DateTime &other) const
    {
        return m_instant == other.m_instant && m_fields == other.m_fields && m_utc == other.m_utc;
    }

private:
    qint64 m_instant = 0; // microseconds since the epoch, UTC
    qint64 m_fields = 0;  // the calendar fields as microseconds since 1970-01-01T00:00:00 (naive)
    bool m_utc = false;
};

// The clock, injected wherever time matters so tests can fix it.
class Clock
{
public:

    static Clock system();
    static Clock fixed(qint64 instantMicros);

    qint64 nowMicros() const;
    DateTime nowLocal() const { return DateTime::fromInstant(nowMicros(), false); }
    DateTime nowUtc() const { return DateTime::fromInstant(nowMicros(), true); }

    // Moves a fixed clock (tests).
    void setFixed(qint64 instantMicros);
    void advance(qint64 micros);

private:
    bool m_fixed = false;
    std::shared_ptr<qint64> m_now; // shared so copies handed to services follow a test's changes
};
