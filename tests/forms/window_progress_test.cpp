// The progress display driven through the window's run events and the speed timer as a run
// delivers them: size, amount and percentage texts, the title, the bar and the speed. The texts
// are exact in memory after every event; the widgets and the title show them a frame later.
#include "forms/main_window_fixture.h"

#include "support/modal_helper.h"

#include <cmath>

#include <QLabel>
#include <QLocale>
#include <QProgressBar>

#include <functional>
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
    std::vector<WorkStep> steps;   // progress events, in order; none for an empty file
    const char* speedLabel;        // after one timer tick counted from 0; nullptr: no tick
};

void PrintTo(const ProgressCase& c, std::ostream* os) { *os << c.name; }

// A step of a store reported by the run ("Starting FTP transfer" and the like).
void transferStep(TForm1& window)
{
    window.RunEvents().statusReported(StatusReport{true, false, std::nullopt, std::nullopt});
}

using ProgressDisplaySpeed = MainWindowFixture;

class ProgressDisplayTexts : public MainWindowFixture, public testing::WithParamInterface<ProgressCase> {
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

TEST_P(ProgressDisplayTexts, TransferShowsItsTexts)
{
    const ProgressCase& c = GetParam();
    createWindows();
    // A transfer before this one, so that what must stay unchanged has something to keep.
    transferStep(*form1);
    form1->RunEvents().transferBegun(2048);
    form1->RunEvents().transferProgress(1024);
    ASSERT_TRUE(waitUntil([&] { return form1->Label7->text() == form1->Progress->texts().amountLabel; }));
    const QString amountBefore = form1->Label7->text();
    const QString titleBefore = form1->windowTitle();
    form1->RunEvents().itemStoreBegun();   // as the run reports before each store

    transferStep(*form1);
    form1->RunEvents().transferBegun(c.size);

    EXPECT_EQ(form1->Progress->texts().sizeLabel, QString::fromUtf8(c.sizeLabel));
    EXPECT_EQ(form1->Progress->barMax(), c.size);
    EXPECT_EQ(form1->Progress->barPosition(), 0);
    EXPECT_EQ(form1->Progress->texts().amountLabel, amountBefore);
    EXPECT_EQ(form1->Progress->texts().title, titleBefore);
    EXPECT_TRUE(waitUntil([&] { return form1->Label6->text() == QString::fromUtf8(c.sizeLabel); }))
        << form1->Label6->text().toStdString();
    expectWholeTextShown(form1->Label6);
    EXPECT_EQ(form1->Label7->text(), amountBefore);
    EXPECT_EQ(form1->windowTitle(), titleBefore);
    expectBarWidgetSound();

    for (const WorkStep& step : c.steps) {
        SCOPED_TRACE(step.count);
        form1->RunEvents().transferProgress(step.count);
        const QString title = QStringLiteral("Tervask Uploader (by Dusker) v 1.2 (%1%)").arg(step.percent);
        EXPECT_EQ(form1->Progress->barPosition(), step.count);
        EXPECT_EQ(form1->Progress->texts().amountLabel, QString::fromUtf8(step.amountLabel));
        EXPECT_EQ(form1->Progress->texts().title, title);
        expectBarWidgetSound();
        // The widgets show the same texts and share a frame later, whatever scale the bar uses.
        const double expectedShare = double(step.count) / double(c.size);
        EXPECT_TRUE(waitUntil([&] {
            return form1->Label7->text() == QString::fromUtf8(step.amountLabel) && form1->windowTitle() == title
                && std::abs(double(form1->Bar->value()) / form1->Bar->maximum() - expectedShare) < 0.001;
        })) << form1->Label7->text().toStdString() << " / " << form1->windowTitle().toStdString()
            << " / the bar shows " << form1->Bar->value() << " of " << form1->Bar->maximum();
        expectWholeTextShown(form1->Label7);
        expectBarWidgetSound();
    }

    if (c.speedLabel) {
        form1->TTimer();
        EXPECT_EQ(form1->Label4->text(), QString::fromUtf8(c.speedLabel));
        expectWholeTextShown(form1->Label4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, ProgressDisplayTexts,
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

// The speed timer ticks all through a store, also while PORT, STOR and the wait for the data
// connection are under way, before the transfer has begun. Each step is a run event in the order
// the run reports them, then the speed label after one tick.
struct SpeedStep {
    const char* what;
    std::function<void(TForm1&)> callback;
    const char* speedLabel;
};

TEST_F(ProgressDisplaySpeed, CountsOnlyTheBytesOfTheStoreUnderWay)
{
    createWindows();
    const auto status = [](TForm1& f) {
        transferStep(f);
    };
    const auto newStore = [](TForm1& f) { f.RunEvents().itemStoreBegun(); };   // as the run reports before a store
    const std::vector<SpeedStep> steps = {
        {"a large file's store begins", [&](TForm1& f) { newStore(f); status(f); }, "Скорость передачи: 0 kb/s."},
        {"it is under way", [](TForm1& f) {
             f.RunEvents().transferBegun(700LL << 20);
             f.RunEvents().transferProgress(600LL << 20);
         }, "Скорость передачи: 614400 kb/s."},
        {"it ends", [](TForm1& f) { f.RunEvents().transferProgress(700LL << 20); }, "Скорость передачи: 102400 kb/s."},
        {"the next store waits for its data connection", [&](TForm1& f) { newStore(f); status(f); },
         "Скорость передачи: 0 kb/s."},
        {"still waiting", [](TForm1&) {}, "Скорость передачи: 0 kb/s."},
        {"its data flows", [](TForm1& f) {
             f.RunEvents().transferBegun(200000);
             f.RunEvents().transferProgress(100000);
         }, "Скорость передачи: 97 kb/s."},
        {"a store whose run did not count from 0 again", [&](TForm1& f) {
             status(f);
             f.RunEvents().transferBegun(4096);
             f.RunEvents().transferProgress(4096);
         }, "Скорость передачи: 4 kb/s."},
    };
    for (const SpeedStep& step : steps) {
        SCOPED_TRACE(step.what);
        step.callback(*form1);
        form1->TTimer();
        EXPECT_EQ(form1->Label4->text(), QString::fromUtf8(step.speedLabel));
    }
}

} // namespace
