// The program's arguments: options in the GNU form, files made absolute against the start
// folder, and the texts the terminal gets.
#include "core/start/command_line.h"

#include "build_constants.h"

#include <gtest/gtest.h>

namespace {

using command_line::Action;

// The list leaves out the program's own name: its first element is already read as an option or a
// file, and the empty list is a plain start.
struct ArgumentsCase {
    const char* name;
    QStringList arguments;
    Action action;
    QStringList files;       // expected, absolute
    // Holds the whole argument as typed, such as "--help=all"; empty for every other action.
    QString unknownOption;
};

void PrintTo(const ArgumentsCase& c, std::ostream* os) { *os << c.name; }

class CommandLine : public ::testing::TestWithParam<ArgumentsCase> {};

TEST_P(CommandLine, Parses)
{
    const ArgumentsCase& c = GetParam();
    // The start folder is passed in, so the results don't depend on where the tests run. Leading
    // ".." steps are resolved against it: "../up.bin" becomes /home/user/up.bin.
    const command_line::Request request = command_line::parse(c.arguments, QStringLiteral("/home/user/start"));
    EXPECT_EQ(request.action, c.action);
    EXPECT_EQ(request.files, c.files);
    EXPECT_EQ(request.unknownOption, c.unknownOption);
}

// An unknown option beats a known one before it: "--help --bad" gives UnknownOption with "--bad".
// Between --help and --version the first one counts. Files are dropped for every action but Start,
// so "a --help b" expects none. After "--" each argument is a file, even "--help", while a lone
// "-" is a file without it.
INSTANTIATE_TEST_SUITE_P(
    Arguments, CommandLine,
    ::testing::Values(
        ArgumentsCase{"nothing", {}, Action::Start, {}, {}},
        ArgumentsCase{"absolute_file", {"/data/a.zip"}, Action::Start, {"/data/a.zip"}, {}},
        ArgumentsCase{"relative_files_against_start_folder", {"a.zip", "sub/b c.txt", "../up.bin"}, Action::Start,
                      {"/home/user/start/a.zip", "/home/user/start/sub/b c.txt", "/home/user/up.bin"}, {}},
        ArgumentsCase{"dot_segments_cleaned", {"./x/../y.txt"}, Action::Start, {"/home/user/start/y.txt"}, {}},
        ArgumentsCase{"cyrillic_name", {"Отчёт.doc"}, Action::Start, {"/home/user/start/Отчёт.doc"}, {}},
        ArgumentsCase{"lone_dash_is_a_file", {"-"}, Action::Start, {"/home/user/start/-"}, {}},
        ArgumentsCase{"double_dash_ends_options", {"--", "--help", "-x"}, Action::Start,
                      {"/home/user/start/--help", "/home/user/start/-x"}, {}},
        ArgumentsCase{"empty_argument_skipped", {"", "a"}, Action::Start, {"/home/user/start/a"}, {}},
        ArgumentsCase{"help", {"--help"}, Action::Help, {}, {}},
        ArgumentsCase{"help_with_files", {"a", "--help", "b"}, Action::Help, {}, {}},
        ArgumentsCase{"version", {"--version"}, Action::Version, {}, {}},
        ArgumentsCase{"first_of_help_and_version_wins", {"--version", "--help"}, Action::Version, {}, {}},
        ArgumentsCase{"unknown_long_option", {"a", "--verbose"}, Action::UnknownOption, {}, "--verbose"},
        ArgumentsCase{"unknown_short_option", {"-h"}, Action::UnknownOption, {}, "-h"},
        ArgumentsCase{"option_with_value_is_unknown", {"--help=all"}, Action::UnknownOption, {}, "--help=all"},
        ArgumentsCase{"unknown_after_help", {"--help", "--bad"}, Action::UnknownOption, {}, "--bad"},
        ArgumentsCase{"qt_option_is_unknown", {"-platform", "offscreen"}, Action::UnknownOption, {}, "-platform"}),
    [](const ::testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

TEST(CommandLineTexts, VersionNamesTheProgramAndItsVersion)
{
    // The literals are joined at compile time, so TERVASK_VERSION must itself be a string literal;
    // a bare number would not compile.
    EXPECT_EQ(command_line::versionText(), QStringLiteral("tervask-uploader " TERVASK_VERSION "\n"));
}

TEST(CommandLineTexts, HelpIsRussianAndListsTheOptions)
{
    // Only the first line, the two option lines and the final line break are fixed, so other text
    // may stand between them. The option lines are matched with their blanks, which keep both
    // explanations in one column.
    const QString help = command_line::helpText();
    EXPECT_TRUE(help.startsWith(QStringLiteral("Использование: tervask-uploader [ПАРАМЕТР]... [ФАЙЛ]...\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("      --help     показать эту справку и выйти\n")));
    EXPECT_TRUE(help.contains(QStringLiteral("      --version  показать версию и выйти\n")));
    EXPECT_TRUE(help.endsWith(QLatin1Char('\n')));
}

TEST(CommandLineTexts, UnknownOptionIsOneLineNamingIt)
{
    const QString text = command_line::unknownOptionText(QStringLiteral("--bad"));
    EXPECT_EQ(text, QStringLiteral("tervask-uploader: неизвестный параметр «--bad»; список параметров: tervask-uploader --help\n"));
    EXPECT_EQ(text.count(QLatin1Char('\n')), 1);
    EXPECT_EQ(command_line::kUsageStatus, 2);
}

} // namespace
