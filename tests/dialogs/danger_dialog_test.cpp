// The warning before a send: its ways out with their results, and one sound per showing.
#include "forms/danger/danger_dialog.h"
#include "support/modal_helper.h"
#include "support/window_services.h"

#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Opens the warning dialog modally, leaves it in each tested way and compares exec()'s result and
// the sounds played. The fixture fills the list with two file names and swaps the sound service
// for one that records the type it was given. show() arranges the action first and then blocks in
// exec() until that action has closed the dialog. A table of ways out drives the parameterized
// test, and a separate test reuses one form for several showings.
class DangerDialog : public testing::Test {
protected:
    void SetUp() override
    {
        form.ListBox1->addItems({QStringLiteral("setup.exe"), QStringLiteral("readme.doc")});
    }
    void TearDown() override
    {
        EXPECT_EQ(visibleTopLevelCount(), 0);
    }

    int show(const std::function<void(TDanger&)>& act)
    {
        onNextModal([&](QWidget*) { act(form); });
        return form.exec();
    }

    ProgramServices recordingSounds()
    {
        ProgramServices services = quietServices();
        services.playMessageSound = [this](unsigned type) { beeps << type; };
        return services;
    }

    // Built before the services whose lambda appends to it, and those before the form that is
    // given them.
    QList<unsigned> beeps;
    const ProgramServices services = recordingSounds();
    TDanger form{services};
};

struct WayOut {
    const char* name;
    std::function<void(TDanger&)> act;
    int expected;
};

// GoogleTest finds this overload by argument lookup and prints the name in failures instead of the
// struct's raw bytes.
void PrintTo(const WayOut& way, std::ostream* os) { *os << way.name; }

// A suite of its own, because GoogleTest does not let TEST_F and TEST_P share one fixture name.
class DangerDialogWayOut : public DangerDialog, public testing::WithParamInterface<WayOut> {};

TEST_P(DangerDialogWayOut, EndsWithItsResult)
{
    EXPECT_EQ(show(GetParam().act), GetParam().expected);
    // Comparing the whole list also fails on a second sound, not just on a missing or different
    // one.
    EXPECT_EQ(beeps, QList<unsigned>{0x40});
}

INSTANTIATE_TEST_SUITE_P(
    DangerDialogWays, DangerDialogWayOut,
    testing::Values(
        WayOut{"ContinueButton", [](TDanger& f) { QTest::mouseClick(f.BitBtn1, Qt::LeftButton); },
               mrYes},
        WayOut{"EnterOnTheList",
               [](TDanger& f) {
                   EXPECT_TRUE(waitUntil([&] { return f.ListBox1->hasFocus(); }));
                   QTest::keyClick(f.ListBox1, Qt::Key_Return);
               },
               mrYes},
        WayOut{"CancelButton", [](TDanger& f) { QTest::mouseClick(f.BitBtn2, Qt::LeftButton); },
               mrNo},
        WayOut{"Escape", [](TDanger& f) { QTest::keyClick(f.ListBox1, Qt::Key_Escape); }, mrNo},
        WayOut{"EnterOnTheCancelButton",
               [](TDanger& f) {
                   // Moves the focus off the list: Enter there gives mrYes, while Enter on this
                   // focused button must give its own mrNo.
                   f.BitBtn2->setFocus();
                   EXPECT_TRUE(waitUntil([&] { return f.BitBtn2->hasFocus(); }));
                   QTest::keyClick(f.BitBtn2, Qt::Key_Return);
               },
               mrNo},
        WayOut{"CloseBox", [](TDanger& f) { f.close(); }, mrCancel}),
    [](const testing::TestParamInfo<WayOut>& info) { return std::string(info.param.name); });

TEST_F(DangerDialog, EveryShowingBeepsOnceAndStartsOnTheList)
{
    for (int showing = 1; showing <= 3; ++showing) {
        bool listHadFocus = false;
        show([&](TDanger& f) {
            // Read before the focus is moved below, so from the second showing on it proves that
            // the focus returned to the list.
            listHadFocus = waitUntil([&] { return f.ListBox1->hasFocus(); });
            // Leave the focus on the other button, as a click there would.
            f.BitBtn2->setFocus();
            QTest::mouseClick(f.BitBtn1, Qt::LeftButton);
        });
        EXPECT_TRUE(listHadFocus) << "showing " << showing;
        // The list is not cleared between showings, so its size must equal the round: 1, 2, then
        // 3.
        EXPECT_EQ(beeps.size(), showing);
    }
    EXPECT_EQ(beeps, (QList<unsigned>{0x40, 0x40, 0x40}));
}

} // namespace
