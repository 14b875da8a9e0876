/*
 * Builds short English date labels, formatDate from the fields a value already holds and shortDate
 * after converting to local time.
 */
#include "date_labels.h"

namespace {

QLatin1String monthName(int month)
{
    static const char *const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // A month out of range gives empty text instead of reading outside the table.
    return QLatin1String(month >= 1 && month <= 12 ? names[month - 1] : "");
}

QString twoDigits(int n)
{
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

QString formatDate(const DateTime &value)
{
    return monthName(value.month()) + QLatin1Char(' ') + QString::number(value.day()) + QLatin1String(", ")
        + QString::number(value.year()) + QStringLiteral(" · ") + twoDigits(value.hour()) + QLatin1Char(':')
        + twoDigits(value.minute());
}

QString shortDate(const DateTime &value, const DateTime &now)
{
    const DateTime local = value.toLocal();
    QString text = monthName(local.month()) + QLatin1Char(' ') + QString::number(local.day());
    // Both years are local, so around New Year the label's own year decides.
    if (local.year() != now.toLocal().year())
        text += QLatin1String(", ") + QString::number(local.year());
    return text;
}
