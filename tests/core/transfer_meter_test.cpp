// The transfer meter without a window: the counts behind the bar, the percentage in the title and
// the speed once a second, as a run's events drive them. The sentences' number texts have their
// own table (number_texts_test) and the window's showing of them its own (tests/forms).
#include "core/progress/transfer_meter.h"

#include <QLocale>
#include <QStringList>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace {

constexpr qint64 kKiB = 1024;
constexpr qint64 kMiB = 1024 * kKiB;
constexpr qint64 kGiB = 1024 * kMiB;
const QString kTitle = QStringLiteral("Tervask Uploader (by Dusker) v 1.2");

// One event of a run as the progress display passes it on, or a tick of the speed timer.
struct Event {
    enum Kind { StoreStarting, ResumesAt, Step, Begun, Progress, Tick, StoreEnded, Stop, RunEnded, AtRest };
    Kind kind;
    qint64 count = 0;
};

struct MeterCase {
    const char* name;
    std::vector<Event> events;
    // Afterwards:
    qint64 barPosition;
    qint64 barMax;
    int widgetValue;
    int widgetMaximum;
    QString title;
    QStringList speeds;   // the sentence of each tick, in order
};

void PrintTo(const MeterCase& c, std::ostream* os) { *os << c.name; }

QString speed(int kb) { return QStringLiteral("Скорость передачи: %1 kb/s.").arg(kb); }
QString titleAt(int percent) { return QStringLiteral("%1 (%2%)").arg(kTitle).arg(percent); }

class TransferMeterEvents : public ::testing::TestWithParam<MeterCase> {
protected:
    void SetUp() override
    {
        previousLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    }
    void TearDown() override { QLocale::setDefault(previousLocale); }

    QLocale previousLocale;
};

TEST_P(TransferMeterEvents, CountsAndSpeed)
{
    const MeterCase& c = GetParam();
    TransferMeter meter(kTitle, {TransferMeter::kSizeCaption, TransferMeter::kAmountCaption, kTitle});
    QStringList speeds;
    for (const Event& e : c.events) {
        switch (e.kind) {
        case Event::StoreStarting: meter.storeStarting(); break;
        case Event::ResumesAt: meter.storeResumesAt(e.count); break;
        case Event::Step: meter.transferStep(); break;
        case Event::Begun: meter.transferBegun(e.count); break;
        case Event::Progress: meter.transferProgress(e.count); break;
        case Event::Tick: speeds << meter.speedTick(); break;
        case Event::StoreEnded: meter.storeEnded(); break;
        case Event::Stop: meter.stopPressed(); break;
        case Event::RunEnded: meter.runEnded(); break;
        case Event::AtRest: meter.atRest(); break;
        }
    }
    EXPECT_EQ(meter.barPosition(), c.barPosition);
    EXPECT_EQ(meter.barMax(), c.barMax);
    EXPECT_EQ(meter.barWidgetValue(), c.widgetValue);
    EXPECT_EQ(meter.barWidgetMaximum(), c.widgetMaximum);
    EXPECT_EQ(meter.texts().title, c.title);
    EXPECT_EQ(speeds, c.speeds);
}

using E = Event;

INSTANTIATE_TEST_SUITE_P(
    Runs, TransferMeterEvents,
    ::testing::Values(
        MeterCase{"WholeFile",
                  {{E::StoreStarting}, {E::Step}, {E::Begun, 5 * kMiB}, {E::Progress, 1 * kMiB}, {E::Tick},
                   {E::Progress, 3 * kMiB}, {E::Tick}, {E::Tick}},
                  3 * kMiB, 5 * kMiB, 3 * kMiB, 5 * kMiB, titleAt(60), {speed(1024), speed(2048), speed(0)}},
        // The bar and the percentage cover the whole file; the speed only what is sent now.
        MeterCase{"ResumedStore",
                  {{E::StoreStarting}, {E::ResumesAt, 3 * kMiB}, {E::Begun, 5 * kMiB}, {E::Tick},
                   {E::Progress, 3 * kMiB + 32 * kKiB}, {E::Tick}},
                  3 * kMiB + 32 * kKiB, 5 * kMiB, 3 * kMiB + 32 * kKiB, 5 * kMiB, titleAt(60), {speed(0), speed(32)}},
        // After a resumed store the next one starts at 0 again.
        MeterCase{"StoreAfterAResumedOne",
                  {{E::StoreStarting}, {E::ResumesAt, 3 * kMiB}, {E::Begun, 5 * kMiB}, {E::Progress, 5 * kMiB},
                   {E::StoreEnded}, {E::StoreStarting}, {E::Step}, {E::Begun, 2 * kMiB}, {E::Progress, 64 * kKiB},
                   {E::Tick}},
                  64 * kKiB, 2 * kMiB, 64 * kKiB, 2 * kMiB, titleAt(3), {speed(64)}},
        // A new store counts from 0, never from the last store's count.
        MeterCase{"NewStoreAfterATick",
                  {{E::StoreStarting}, {E::Begun, 1 * kMiB}, {E::Progress, 1 * kMiB}, {E::Tick}, {E::StoreEnded},
                   {E::StoreStarting}, {E::Step}, {E::Begun, 2 * kMiB}, {E::Progress, 128 * kKiB}, {E::Tick}},
                  128 * kKiB, 2 * kMiB, 128 * kKiB, 2 * kMiB, titleAt(6), {speed(1024), speed(128)}},
        // A step inside one store (the description file after the file): no negative speed.
        MeterCase{"StepWithinAStore",
                  {{E::StoreStarting}, {E::Begun, 1 * kMiB}, {E::Progress, 512 * kKiB}, {E::Tick}, {E::Step},
                   {E::Tick}, {E::Begun, 100}, {E::Progress, 100}, {E::Tick}},
                  100, 100, 100, 100, titleAt(100), {speed(512), speed(0), speed(0)}},
        // Counts above the widget's int range are scaled down for it.
        MeterCase{"SixGibibytes",
                  {{E::StoreStarting}, {E::Begun, 6 * kGiB}, {E::Progress, 3 * kGiB}},
                  3 * kGiB, 6 * kGiB, static_cast<int>(3 * kGiB / 4), static_cast<int>(6 * kGiB / 4), titleAt(50), {}},
        // An empty file: an empty, still bar, never an empty range.
        MeterCase{"EmptyFile", {{E::StoreStarting}, {E::Begun, 0}}, 0, 0, 0, 1, kTitle, {}},
        MeterCase{"PositionPastTheEnd",
                  {{E::Begun, 100}, {E::Progress, 150}}, 100, 100, 100, 100, titleAt(100), {}},
        // The stop button empties the bar; the title keeps its percentage until the run is at rest.
        MeterCase{"StopPressed",
                  {{E::StoreStarting}, {E::Begun, 1 * kMiB}, {E::Progress, 512 * kKiB}, {E::Stop}},
                  0, 1 * kMiB, 0, 1 * kMiB, titleAt(50), {}},
        MeterCase{"AtRestAfterARun",
                  {{E::StoreStarting}, {E::Begun, 1 * kMiB}, {E::Progress, 512 * kKiB}, {E::Tick}, {E::Stop},
                   {E::RunEnded}, {E::AtRest}, {E::StoreStarting}, {E::Begun, 1 * kMiB}, {E::Progress, 256 * kKiB}, {E::Tick}},
                  256 * kKiB, 1 * kMiB, 256 * kKiB, 1 * kMiB, titleAt(25), {speed(512), speed(256)}}),
    [](const ::testing::TestParamInfo<MeterCase>& info) { return std::string(info.param.name); });

// The sentences of a transfer and the captions at rest.
TEST(TransferMeterTexts, TransferSentencesAndCaptionsAtRest)
{
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    TransferMeter meter(kTitle, {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")});
    EXPECT_EQ(meter.texts(), (TransferMeter::Texts{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}));

    meter.transferBegun(3 * kMiB + 1);
    meter.transferProgress(50000);
    EXPECT_EQ(meter.texts(), (TransferMeter::Texts{QStringLiteral("Размер файла 3 мб."),
                                                    QStringLiteral("Передано 48,82 кб. (1%)"), titleAt(1)}));

    meter.titleChanged(QStringLiteral("set from outside"));
    EXPECT_EQ(meter.texts().title, QStringLiteral("set from outside"));

    meter.atRest();
    EXPECT_EQ(meter.texts(), (TransferMeter::Texts{QStringLiteral("Размер файла:"), QStringLiteral("Передано:"), kTitle}));
    EXPECT_EQ(TransferMeter::kSpeedIdle, QStringLiteral("Скорость передачи"));
    QLocale::setDefault(previous);
}

} // namespace
