/*
 * Keeps the standard delegate's width but replaces its height, so an item's font or icon cannot
 * change the row height.
 */
#include "forms/common/fixed_row_delegate.h"

FixedRowDelegate::FixedRowDelegate(int rowHeight, QObject* parent)
    : QStyledItemDelegate(parent)
    , rowHeight_(rowHeight)
{
}

QSize FixedRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QSize(QStyledItemDelegate::sizeHint(option, index).width(), rowHeight_);
}
