#pragma once
// A panel framed by two one-pixel bevels, as Windows draws classic panels: the outer one
// sunk into the window, the inner one raised out of it.
#include <QFrame>

class TBevelPanel : public QFrame {
    Q_OBJECT
public:
    explicit TBevelPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
