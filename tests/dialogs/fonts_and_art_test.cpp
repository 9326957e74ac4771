// Fonts fall back to an installed sans-serif at the same pixel height; the artwork is compiled
// in and loads at its sizes.
#include "forms/common/art.h"
#include "forms/common/fonts.h"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>

#include <cctype>

#include <gtest/gtest.h>

namespace {

// Checks that the font helpers give families that are really installed, at the pixel height asked
// for, and that the compiled-in pictures load with the right size and background. The font tests
// compare against the families Qt reports on the machine. The artwork test runs once for each row
// of a table, and the program icon is checked for its sizes separately.
TEST(Fonts, MissingFamiliesFallBackToAnInstalledSansSerifAtTheSameHeight)
{
    const QStringList installed = QFontDatabase::families();
    for (const QFont& font : {forms::msSansSerifFont(11), forms::msSansSerifFont(13), forms::arialFont(20)}) {
        SCOPED_TRACE(font.family().toStdString());
        EXPECT_TRUE(installed.contains(font.family(), Qt::CaseInsensitive))
            << "the family asked for is a real, installed one";
        EXPECT_FALSE(QFontDatabase::isFixedPitch(font.family()));
    }
    // QFont::pixelSize() is the size requested; QFontInfo, two lines on, reports the size of the
    // font actually matched.
    EXPECT_EQ(forms::msSansSerifFont(11).pixelSize(), 11);
    EXPECT_EQ(forms::arialFont(20).pixelSize(), 20);
    EXPECT_EQ(QFontInfo(forms::arialFont(20)).pixelSize(), 20);
}

TEST(Fonts, FirstInstalledFamilyPrefersTheWantedOrder)
{
    // The wanted family must be there to be chosen; scripts/deps.sh installs it (fonts-dejavu-core).
    if (!QFontDatabase::families().contains(QStringLiteral("DejaVu Sans")))
        GTEST_SKIP() << "the font \"DejaVu Sans\" is not installed (scripts/deps.sh installs fonts-dejavu-core)";
    // The first name is not installed, so the search has to go on to the second.
    EXPECT_EQ(forms::firstInstalledFamily({QStringLiteral("No Such Face"), QStringLiteral("DejaVu Sans")}),
              QStringLiteral("DejaVu Sans"));
    // With no wanted family installed the result must still be a usable one, not the missing name
    // handed back.
    const QString standIn = forms::firstInstalledFamily({QStringLiteral("No Such Face")});
    EXPECT_NE(standIn, QStringLiteral("No Such Face"));
    EXPECT_TRUE(QFontDatabase::families().contains(standIn));
}

struct Artwork {
    const char* file;
    int width;
    int height;
    // Tells whether the top left pixel is expected to be fully transparent.
    bool transparent;
};

// Shows the file name in failure messages instead of the struct's bytes.
void PrintTo(const Artwork& art, std::ostream* os) { *os << art.file; }

class ArtworkFile : public testing::TestWithParam<Artwork> {};

TEST_P(ArtworkFile, LoadsFromTheResourcesAtItsSize)
{
    const Artwork& art = GetParam();
    const QPixmap pixmap = forms::artPixmap(QString::fromLatin1(art.file));
    // Stops here on a failed load, since the pixel check below needs a real image.
    ASSERT_FALSE(pixmap.isNull()) << art.file;
    EXPECT_EQ(pixmap.size(), QSize(art.width, art.height));
    const QImage image = pixmap.toImage();
    // An alpha channel alone is not enough: an image that has one but an opaque corner counts as
    // not transparent.
    EXPECT_EQ(image.hasAlphaChannel() && qAlpha(image.pixel(0, 0)) == 0, art.transparent)
        << "glyphs stand on a transparent background, pictures fill theirs";
}

INSTANTIATE_TEST_SUITE_P(
    ArtworkFiles, ArtworkFile,
    testing::Values(Artwork{"banner.jpg", 812, 149, false}, Artwork{"hamster.jpg", 52, 90, false},
                    Artwork{"icon-16.png", 16, 16, true}, Artwork{"icon-24.png", 24, 24, true},
                    Artwork{"icon-32.png", 32, 32, true}, Artwork{"icon-48.png", 48, 48, true},
                    Artwork{"up.png", 32, 32, true}, Artwork{"down.png", 32, 32, true},
                    Artwork{"plus.png", 32, 32, true}, Artwork{"minus.png", 32, 32, true},
                    Artwork{"ok.png", 16, 16, true}, Artwork{"cancel.png", 16, 16, true},
                    Artwork{"yes.png", 16, 16, true}, Artwork{"no.png", 16, 16, true},
                    Artwork{"defaults.png", 18, 18, true},
                    Artwork{"defaults-disabled.png", 18, 18, true}),
    [](const testing::TestParamInfo<Artwork>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, so "icon-16.png"
        // becomes "icon_16_png". The cast is needed because isalnum() is undefined for negative
        // char values.
        std::string name = info.param.file;
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)))
                c = '_';
        return name;
    });

TEST(Artwork, ProgramIconHasItsFourSizes)
{
    const QList<QSize> sizes = forms::programIcon().availableSizes();
    // Asks only that these sizes are present; further ones would not fail the test.
    for (int s : {16, 24, 32, 48})
        EXPECT_TRUE(sizes.contains(QSize(s, s))) << s;
}

} // namespace
