#include "forms/question/question_dialog.h"

#include "forms/common/fonts.h"
#include "forms/common/program_services.h"
#include "forms/common/sound.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

namespace {

constexpr int kWidth = 526;
constexpr int kHeight = 258;
constexpr int kMargin = 8;
// Results of the answer buttons: far from the modal results the base class gives.
constexpr int kFirstAnswerResult = 100;

} // namespace

TQuestionDialog::TQuestionDialog(const ProgramServices& services, const RunQuestion& question, QWidget* parent)
    : TModalForm(services, parent), cancelAnswer_(question.cancelAnswer)
{
    setObjectName(QStringLiteral("questionDialog"));
    setWindowTitle(question.title);
    // A question, not a document: a title and the close box, nothing to minimise or maximise.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setClientSize(kWidth, kHeight);
    setFont(forms::msSansSerifFont(11));
    setBackground(palette().color(QPalette::Light));

    Heading = new QLabel(this);
    Heading->setObjectName(QStringLiteral("headingLabel"));
    Heading->setTextFormat(Qt::PlainText);
    Heading->setWordWrap(true);
    Heading->setText(question.heading);
    Heading->setGeometry(kMargin, kMargin, kWidth - 2 * kMargin, 42);

    Details = new QPlainTextEdit(this);
    Details->setObjectName(QStringLiteral("detailsBox"));
    Details->setReadOnly(true);
    Details->setPlainText(question.details);
    Details->setGeometry(kMargin, 56, kWidth - 2 * kMargin, 160);

    const int count = std::max<int>(1, static_cast<int>(question.answers.size()));
    const int width = (kWidth - 2 * kMargin) / count;
    for (int i = 0; i < question.answers.size(); ++i) {
        auto* button = new QPushButton(question.answers[i], this);
        button->setObjectName(QStringLiteral("answerButton%1").arg(i));
        button->setGeometry(kMargin + i * width, 224, width + 1, 25);
        bindButton(button, kFirstAnswerResult + i);
        // The question comes unasked in the middle of a run: a Return meant for something else
        // must not trust a server. Return and Escape both give the cancel answer.
        if (i == question.cancelAnswer) {
            setDefaultButton(button);
            setCancelButton(button);
        }
        Answers.push_back(button);
    }
}

int TQuestionDialog::ask()
{
    const int result = exec();
    return result >= kFirstAnswerResult ? result - kFirstAnswerResult : cancelAnswer_;
}

void TQuestionDialog::FormShow()
{
    Details->setFocus();
    services().playMessageSound(forms::MB_ICONINFORMATION_SOUND);
}
