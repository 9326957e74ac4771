// The About box: the credit link asks the desktop for a new mail message each time and leaves
// the box open; Enter and the close box close it.
#include "build_constants.h"
#include "forms/about/about_box.h"
#include "forms/common/click_label.h"
#include "support/modal_helper.h"
#include "support/window_services.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// Runs a TAboutBox through its real modal loop and checks what it asks of the desktop and which
// result it ends with. show() arranges an action for the next modal window and then blocks in
// exec(), so the action clicks, types or closes from inside that loop and exec()'s result comes
// back to the test. URLs the box wants opened are collected in a list instead of reaching a mail
// program. The look of the credit is read from the box without showing it.
class AboutBoxTest : public testing::Test {
protected:
    void TearDown() override
    {
        // TearDown runs before the fixture's members are destroyed, so the box must already be
        // closed by its own action here.
        EXPECT_EQ(visibleTopLevelCount(), 0);
    }

    int show(const std::function<void(TAboutBox&)>& act)
    {
        // Must come before exec(), which returns only once the box has closed.
        onNextModal([&](QWidget*) { act(box); });
        return box.exec();
    }

    ProgramServices recordingAddresses()
    {
        ProgramServices services = quietServices();
        services.openUrl = [this](const QUrl& url) {
            opened << url.toString();
            return false; // no mail program: nothing may change for the box
        };
        return services;
    }

    // Declaration order matters: recordingAddresses() binds a lambda to this list, and the box is
    // built from the finished services.
    QStringList opened;
    const ProgramServices services = recordingAddresses();
    TAboutBox box{services};
};

TEST_F(AboutBoxTest, EachClickOnTheCreditAsksForOneNewMailAndTheBoxStaysOpen)
{
    const QString mailto = QStringLiteral("mailto:") + QString::fromUtf8(TERVASK_AUTHOR_MAIL);
    bool openAfterClicks = false;
    EXPECT_EQ(show([&](TAboutBox& b) {
                  QTest::mouseClick(b.Label2, Qt::LeftButton);
                  QTest::mouseClick(b.Label2, Qt::LeftButton);
                  // Sampled before the OK click, which closes the box.
                  openAfterClicks = b.isVisible();
                  QTest::mouseClick(b.OKButton, Qt::LeftButton);
              }),
              mrOk);
    EXPECT_TRUE(openAfterClicks);
    EXPECT_EQ(opened, (QStringList{mailto, mailto}));
}

TEST_F(AboutBoxTest, ReleasingTheButtonOffTheCreditIsNoClick)
{
    show([&](TAboutBox& b) {
        QTest::mousePress(b.Label2, Qt::LeftButton);
        // Five pixels past the label's right edge, so the press and the release do not end on the
        // same control.
        QTest::mouseRelease(b.Label2, Qt::LeftButton, {}, QPoint(b.Label2->width() + 5, 2));
        b.close();
    });
    EXPECT_TRUE(opened.isEmpty());
}

TEST_F(AboutBoxTest, CreditShowsTheAuthorAsALink)
{
    EXPECT_EQ(box.Label2->text(), QString::fromUtf8(TERVASK_AUTHOR_NAME) + " aka Dusker");
    EXPECT_TRUE(box.Label2->font().underline());
    EXPECT_EQ(box.Label2->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_EQ(box.Label2->cursor().shape(), Qt::PointingHandCursor);
}

TEST_F(AboutBoxTest, EnterClosesWithOk)
{
    EXPECT_EQ(show([](TAboutBox& b) {
                  EXPECT_TRUE(waitUntil([&] { return b.OKButton->hasFocus(); }));
                  QTest::keyClick(b.OKButton, Qt::Key_Return);
              }),
              mrOk);
}

TEST_F(AboutBoxTest, CloseBoxClosesAndEscapeDoesNot)
{
    bool openAfterEscape = false;
    EXPECT_EQ(show([&](TAboutBox& b) {
                  QTest::keyClick(b.OKButton, Qt::Key_Escape);
                  // The final close() gives mrCancel as well, so only this sample shows that
                  // Escape did nothing.
                  openAfterEscape = b.isVisible();
                  b.close();
              }),
              mrCancel);
    EXPECT_TRUE(openAfterEscape);
    EXPECT_TRUE(opened.isEmpty());
}

} // namespace
