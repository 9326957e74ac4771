#pragma once
// Rows of one fixed pixel height in a list, as the layouts' list boxes give their item height.
#include <QStyledItemDelegate>

class FixedRowDelegate : public QStyledItemDelegate {
public:
    FixedRowDelegate(int rowHeight, QObject* parent);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    int rowHeight_;
};
