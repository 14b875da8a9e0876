#pragma once

#include "date_time.h"

#include <QString>

// "Mar 5, 2024 · 09:07", from the value's own calendar fields (no time zone change).
QString formatDate(const DateTime &value);

// "Mar 5", or "Mar 5, 2023" when the year differs from now's; both in local time.
QString shortDate(const DateTime &value, const DateTime &now);
