/*
 * Counts the whitespace-separated words and UTF-16 units of a title and body, and labels them with
 * singular or plural nouns.
 */
#include "text_counts.h"

TextCounts TextCounts::of(const QString &title, const QString &plainText)
{
    const QString body = plainText.trimmed();
    TextCounts counts;
    counts.characters = int(title.size() + body.size());

    // The joining space keeps "Shopping" and "milk" two words; the character total is already
    // taken.
    const QString joined = title + QLatin1Char(' ') + body;
    bool inWord = false;
    for (const QChar c : joined) {
        const bool space = c.isSpace();
        if (!space && !inWord)
            ++counts.words;
        inWord = !space;
    }
    return counts;
}

QString TextCounts::label() const
{
    return QString::number(words) + QLatin1String(words == 1 ? " word" : " words") + QStringLiteral(" · ")
           + QString::number(characters) + QLatin1String(characters == 1 ? " character" : " characters");
}
