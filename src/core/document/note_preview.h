#pragma once

#include <QString>

// The text a note card shows for a stored body: plain bodies trimmed; rich-text
// bodies reduced to their non-blank lines, ticked checklist lines marked "✓ ".
// A rich-text body that cannot be read is shown as stored (trimmed).
QString cleanPreview(const QString &body);
