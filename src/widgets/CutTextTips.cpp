/*
 * Replaces a list's item delegate with one that answers tooltip requests itself. It measures the
 * hovered cell's text against the visible width of its text rectangle, and shows the whole text
 * when it does not fit, joined by a blank line to the row's own ToolTipRole text. Other help
 * events go to the base delegate.
 */
#include "widgets/CutTextTips.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QStyledItemDelegate>
#include <QToolTip>

namespace {

class CutTextTips : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override
    {
        // Only tooltip events are handled here; every other help event keeps the base behaviour.
        if (event->type() != QEvent::ToolTip || !view)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem cell = option;
        // Fills cell.text and cell.fontMetrics for this index, so the width check below measures
        // what is drawn.
        initStyleOption(&cell, index);
        // Where the text is drawn, less what lies outside the visible part of the list.
        const QRect shown = view->style()
                                ->subElementRect(QStyle::SE_ItemViewItemText, &cell, view)
                                .intersected(view->viewport()->rect());
        // The style's text margin, as the elision leaves it, on either side.
        const int margin =
            view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, view) + 1;
        // For example, a text 200 px wide with a margin of 3 needs 206 px, so a shown width of 180
        // counts as cut.
        const bool cut = cell.fontMetrics.horizontalAdvance(cell.text) + 2 * margin > shown.width();
        QStringList parts;
        if (cut)
            parts << cell.text;
        if (const QString own = index.data(Qt::ToolTipRole).toString(); !own.isEmpty())
            parts << own;
        const QString tip = parts.join("\n\n");
        if (!tip.isEmpty()) {
            // Passing shown as the rectangle makes the tooltip go once the cursor leaves the
            // cell's visible text.
            QToolTip::showText(event->globalPos(), tip, view->viewport(), shown);
        } else {
            QToolTip::hideText();
        }
        // True even with no tip, so the base delegate does not show the ToolTipRole text again.
        return true;
    }
};

}  // namespace

void ShowCutTextsInToolTips(QAbstractItemView& list)
{
    list.setItemDelegate(new CutTextTips(&list));
}
