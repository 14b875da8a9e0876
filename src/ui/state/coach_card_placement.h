#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>

// Where a tour step's tooltip goes: the top-left corner of the card column (the
// arrow above the card, when there is one, included) and which arrow is drawn.
struct CoachCardPlacement
{
    static constexpr qreal kCardWidth = 300;
    static constexpr qreal kAssumedHeight = 220; // the real height is known only once laid out
    static constexpr qreal kEdge = 24;
    static constexpr qreal kGap = 20; // between the spotlight and the card's arrow

    qreal left = 0;
    qreal top = 0;
    bool arrowAbove = false;
    bool arrowBelow = false;

    // target: the control's rectangle in window coordinates, or none.
    static CoachCardPlacement place(QSizeF screen, const std::optional<QRectF> &target, qreal spotlightMargin);

    friend bool operator==(const CoachCardPlacement &, const CoachCardPlacement &) = default;
};
