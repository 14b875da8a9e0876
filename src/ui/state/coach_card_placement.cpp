#include "coach_card_placement.h"

#include <algorithm>

namespace {

// On a screen too small for the range the lower limit wins, so the card's
// counter and title stay on screen and only its far side is cut.
qreal keepBetween(qreal value, qreal low, qreal high)
{
    return std::max(low, std::min(value, high));
}

} // namespace

CoachCardPlacement CoachCardPlacement::place(QSizeF screen, const std::optional<QRectF> &target, qreal spotlightMargin)
{
    CoachCardPlacement p;
    if (!target) {
        p.left = (screen.width() - kCardWidth) / 2;
        p.top = 0.35 * screen.height();
        return p;
    }
    const QPointF focus = target->center();
    p.left = keepBetween(focus.x() - kCardWidth / 2, kEdge, screen.width() - kCardWidth - kEdge);
    // 0.55 has no exact binary form: compare in whole parts, so a focus exactly at
    // 55% of the height goes above as the rule says.
    if (focus.y() * 20 < screen.height() * 11) {
        p.arrowAbove = true;
        p.top = target->bottom() + spotlightMargin + kGap;
    } else {
        p.arrowBelow = true;
        p.top = keepBetween(target->top() - spotlightMargin - kGap - kAssumedHeight, kEdge,
                            screen.height() - kAssumedHeight - kEdge);
    }
    return p;
}
