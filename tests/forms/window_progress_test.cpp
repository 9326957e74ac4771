// The progress display driven through its three handlers as the FTP client and the speed timer
// call them: size, amount and percentage texts, the title, the bar and the speed.
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <cmath>

#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <vector>

namespace {

struct WorkStep {
    qint64 count;
    const char* amountLabel;
    int percent;
};

struct ProgressCase {
    const char* name;
    qint64 size;
    const char* sizeLabel;
    std::vector<WorkStep> steps;   // FTPWork calls, in order; none for an empty file
    const char* speedLabel;        // after one timer tick counted from 0; nullptr: no tick
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

class ProgressDisplay : public MainWindowFixture, public testing::WithParamInterface<ProgressCase> {
protected:
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }

    void TearDown() override
    {
        QLocale::setDefault(previousLocale);
        MainWindowFixture::TearDown();
    }

    // The bar widget must show a still, valid range whatever counts it stands for.
    void expectBarWidgetSound() const
    {
        EXPECT_EQ(form1->Bar->minimum(), 0);
        EXPECT_GT(form1->Bar->maximum(), form1->Bar->minimum()) << "an empty range animates";
        EXPECT_GE(form1->Bar->value(), form1->Bar->minimum());
        EXPECT_LE(form1->Bar->value(), form1->Bar->maximum());
    }

    // A label placed by position grows with its text; a cut-off text is a lost digit.
    static void expectWholeTextShown(const QLabel* label)
    {
        EXPECT_GE(label->width(), label->sizeHint().width()) << label->text().toStdString();
    }

    QLocale previousLocale;
};

TEST_P(ProgressDisplay, TransferShowsItsTexts)
{
    const ProgressCase& c = GetParam();
    createWindows();
    // A transfer before this one, so that what must stay unchanged has something to keep.
    form1->FTPWorkBegin(&form1->FTP, wmWrite, 2048);
    form1->FTPWork(&form1->FTP, wmWrite, 1024);
    const QString amountBefore = form1->Label7->text();
    const QString titleBefore = form1->windowTitle();
    form1->PrevPosition = 0;   // as the run sets it before each store

    form1->FTPWorkBegin(&form1->FTP, wmWrite, c.size);

    EXPECT_EQ(form1->Label6->text(), QString::fromUtf8(c.sizeLabel));
    expectWholeTextShown(form1->Label6);
    EXPECT_EQ(form1->BarMax(), c.size);
    EXPECT_EQ(form1->BarPosition(), 0);
    EXPECT_EQ(form1->Label7->text(), amountBefore);
    EXPECT_EQ(form1->windowTitle(), titleBefore);
    expectBarWidgetSound();

    for (const WorkStep& step : c.steps) {
        SCOPED_TRACE(step.count);
        form1->FTPWork(&form1->FTP, wmWrite, step.count);
        EXPECT_EQ(form1->BarPosition(), step.count);
        EXPECT_EQ(form1->Label7->text(), QString::fromUtf8(step.amountLabel));
        expectWholeTextShown(form1->Label7);
        EXPECT_EQ(form1->windowTitle(),
                  QStringLiteral("Tervask Uploader (by Dusker) v 1.2 (%1%)").arg(step.percent));
        expectBarWidgetSound();
        // The widget shows the same share as the counts, whatever scale it uses; in the middle
        // of a transfer it may follow a frame later.
        const double expectedShare = double(step.count) / double(c.size);
        EXPECT_TRUE(waitUntil([&] {
            return std::abs(double(form1->Bar->value()) / form1->Bar->maximum() - expectedShare) < 0.001;
        })) << "the bar shows " << form1->Bar->value() << " of " << form1->Bar->maximum();
    }

    if (c.speedLabel) {
        form1->TTimer();
        EXPECT_EQ(form1->Label4->text(), QString::fromUtf8(c.speedLabel));
        expectWholeTextShown(form1->Label4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, ProgressDisplay,
    testing::Values(
        ProgressCase{"FiftyThousandBytes", 50000, "Размер файла 0 мб.",
                     {{32768, "Передано 32 кб. (65%)", 65}, {50000, "Передано 48,82 кб. (100%)", 100}},
                     nullptr},
        ProgressCase{"ThreeMebibytesAndOneByte", 3145729, "Размер файла 3 мб.",
                     {{3145729, "Передано 3072,00 кб. (100%)", 100}}, nullptr},
        ProgressCase{"HundredBytes", 100, "Размер файла 0 мб.",
                     {{100, "Передано 0,09 кб. (100%)", 100}}, nullptr},
        ProgressCase{"EmptyFile", 0, "Размер файла 0 мб.", {}, nullptr},
        ProgressCase{"PercentageNeverRoundsUp", 1000, "Размер файла 0 мб.",
                     {{999, "Передано 0,97 кб. (99%)", 99}}, nullptr},
        ProgressCase{"HundredThousandBytesWithinOneTick", 100000, "Размер файла 0 мб.",
                     {{100000, "Передано 97,65 кб. (100%)", 100}}, "Скорость передачи: 97 kb/s."},
        ProgressCase{"AboveTwoGibibytes", 5LL << 30, "Размер файла 5120 мб.",
                     {{4LL << 30, "Передано 4194304 кб. (80%)", 80}},
                     "Скорость передачи: 4194304 kb/s."}),
    [](const testing::TestParamInfo<ProgressCase>& info) { return std::string(info.param.name); });

} // namespace
