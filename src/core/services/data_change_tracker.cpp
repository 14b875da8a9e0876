/*
 * Keeps one timestamp in the preferences store: both writers turn their time into UTC ISO 8601
 * text under the same key, and the synchronous reader, which the task version wraps, parses it
 * back.
 */
#include "data_change_tracker.h"

#include "platform/preferences_store.h"

DataChangeTracker::DataChangeTracker(PreferencesStore &store, Clock clock)
    : m_store(store), m_clock(std::move(clock))
{
}

QCoro::Task<void> DataChangeTracker::touch()
{
    return m_store.setString(kKey, m_clock.nowUtc().toIso8601());
}

QCoro::Task<void> DataChangeTracker::setTime(DateTime time)
{
    return m_store.setString(kKey, time.toUtc().toIso8601());
}

QCoro::Task<DateTime> DataChangeTracker::getLastModified()
{
    co_return lastModified();
}

DateTime DataChangeTracker::lastModified() const
{
    std::optional<DateTime> parsed;
    try {
        if (const auto text = m_store.getString(kKey))
            parsed = DateTime::parse(*text);
    } catch (const PreferenceTypeError &) {
        // Unreadable counts as never changed, as unparsable text does.
    }
    // A missing stamp thus compares as older than a change made after 1970.
    return parsed ? parsed->toUtc() : DateTime::fromInstant(0, false);
}
