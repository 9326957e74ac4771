/*
 * Creates labels at fixed positions and sizes them to their text, either exactly or by growing
 * only.
 */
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

void growLabelToText(QLabel* label, const QString& text)
{
    // An unchanged text skips the measuring below.
    if (label->text() == text)
        return;
    label->setText(text);
    // The width is summed from the font's cached character advances: cheaper than a layout.
    const QFontMetrics metrics(label->font());
    // Two spare pixels are added to the margins: with no margin, ten characters of 6 pixels give
    // 62.
    int width = 2 * label->margin() + 2;
    for (const QChar c : text)
        width += metrics.horizontalAdvance(c);
    // Each dimension takes the larger of old and new, so neither shrinks.
    if (width > label->width() || label->height() < metrics.height())
        label->resize(std::max(width, label->width()), std::max(metrics.height(), label->height()));
}

} // namespace forms
