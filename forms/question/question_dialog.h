#pragma once
// A question the send run asks while it works (whether to trust a server it cannot check): a
// heading, details that can be read whole and copied, and one button per answer. exec() gives
// the index of the chosen answer; Return (unless a button has the focus), Escape and the close
// box give the question's cancel answer. The window has a title and a close box only.
#include "core/run/run_view.h"
#include "forms/common/modal_form.h"

#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

class TQuestionDialog : public TModalForm {
    Q_OBJECT
public:
    TQuestionDialog(const ProgramServices& services, const RunQuestion& question, QWidget* parent = nullptr);

    // The index of the chosen answer.
    int ask();

    QLabel* Heading;                      // headingLabel: what is asked
    QPlainTextEdit* Details;              // detailsBox: the fingerprint and the like, read-only
    std::vector<QPushButton*> Answers;    // answerButton0, 1, ...: one per answer, in order

protected:
    void FormShow() override;

private:
    int cancelAnswer_;
};
