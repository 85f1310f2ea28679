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
        if (event->type() != QEvent::ToolTip || !view)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        QStyleOptionViewItem cell = option;
        initStyleOption(&cell, index);
        // Where the text is drawn, less what lies outside the visible part of the list.
        const QRect shown = view->style()
                                ->subElementRect(QStyle::SE_ItemViewItemText, &cell, view)
                                .intersected(view->viewport()->rect());
        // The style's text margin, as the elision leaves it, on either side.
        const int margin =
            view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, &cell, view) + 1;
        if (cell.fontMetrics.horizontalAdvance(cell.text) + 2 * margin > shown.width()) {
            QToolTip::showText(event->globalPos(), cell.text, view->viewport(), shown);
        } else {
            QToolTip::hideText();
        }
        return true;
    }
};

}  // namespace

void ShowCutTextsInToolTips(QAbstractItemView& list)
{
    list.setItemDelegate(new CutTextTips(&list));
}
