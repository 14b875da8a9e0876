#pragma once

#include <QString>

// Word and character counts of a note as shown under the editor.
struct TextCounts
{
    int words = 0;
    int characters = 0; // UTF-16 units

    // The title counts as typed; the body without its leading and trailing white space.
    static TextCounts of(const QString &title, const QString &plainText);

    // "4 words · 21 characters"
    QString label() const;
};
