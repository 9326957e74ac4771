#pragma once
// Controls placed at the pixel positions of the windows' layouts.
#include <QLabel>
#include <QString>

class QWidget;

namespace forms {

// A one-line label whose top-left corner is at (left, top) and whose size follows its text,
// as the layouts' labels do. Its text is shown as it is: no markup, no mnemonics.
QLabel* placeLabel(QWidget* parent, const QString& text, int left, int top);

// Sets a label's text and lets it size itself to the new text again.
void setLabelText(QLabel* label, const QString& text);

// Sets a label's text; the label grows to a longer text and keeps its width for a shorter one
// (it is transparent, so a wider label looks the same), as auto-sized labels do on Windows.
void growLabelToText(QLabel* label, const QString& text);

} // namespace forms
