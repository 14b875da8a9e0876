#pragma once

#include <QString>

// What a list shows and searches for one stored body, read in one pass.
struct BodyText
{
    // The card's text: plain bodies trimmed; rich-text bodies reduced to their
    // non-blank lines, ticked checklist lines marked "✓ ". A rich-text body that
    // cannot be read is shown as stored (trimmed).
    QString preview;
    // The text the editor shows: a rich-text body's inserted text (line breaks kept,
    // embeds left out), any other body as stored. Never the stored markup.
    QString plain;
};

BodyText bodyText(const QString &body);
inline QString cleanPreview(const QString &body) { return bodyText(body).preview; }
