#include "forms/common/placed_widgets.h"

namespace forms {

QLabel* placeLabel(QWidget* parent, const QString& text, int left, int top)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->move(left, top);
    setLabelText(label, text);
    return label;
}

void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

} // namespace forms
