// The run-time I/O error: code, text and the mapping from system error numbers.
#include "platform/errors/io_error.h"

#include <cerrno>
#include <gtest/gtest.h>

namespace {

struct TextCase {
    int code;
    const char* text;
};

// These cases run under numbered names, as no naming function is given below, so the printed code
// tells which one failed.
void PrintTo(const TextCase& c, std::ostream* os)
{
    *os << c.code;
}

class IoErrorText : public ::testing::TestWithParam<TextCase> {};

// The text is checked through Message() and through what(), so the two cannot drift apart.
TEST_P(IoErrorText, CarriesCodeAndShortEnglishText)
{
    const EInOutError error(GetParam().code);
    EXPECT_EQ(error.ErrorCode, GetParam().code);
    EXPECT_EQ(error.Message(), QString::fromLatin1(GetParam().text));
    EXPECT_STREQ(error.what(), GetParam().text);
}

// Codes 1, 32 and 1117 show the fallback: a code without wording of its own reads as "I/O error"
// and its number.
INSTANTIATE_TEST_SUITE_P(Codes, IoErrorText,
                         ::testing::Values(TextCase{2, "File not found"}, TextCase{3, "Invalid filename"},
                                           TextCase{4, "Too many open files"}, TextCase{5, "File access denied"},
                                           TextCase{100, "Read beyond end of file"}, TextCase{101, "Disk full"},
                                           TextCase{106, "Invalid numeric input"}, TextCase{1, "I/O error 1"},
                                           TextCase{32, "I/O error 32"}, TextCase{1117, "I/O error 1117"}));

// errnoValue is the system's number and code the run-time number expected for it. The two ranges
// overlap: on Linux 5 is EIO in the first, but access denied in the second.
struct ErrnoCase {
    const char* name;
    int errnoValue;
    int code;
};

void PrintTo(const ErrnoCase& c, std::ostream* os)
{
    *os << c.name;
}

class IoErrorFromErrno : public ::testing::TestWithParam<ErrnoCase> {};

TEST_P(IoErrorFromErrno, MapsToTheRunTimeCode)
{
    EXPECT_EQ(errors::ioErrorCodeFromErrno(GetParam().errnoValue), GetParam().code);
    try {
        // Takes the system's number and maps it itself, so a caller must not pass a code that is
        // already mapped.
        errors::raiseInOutError(GetParam().errnoValue);
        FAIL() << "no exception";
    } catch (const EInOutError& error) {
        EXPECT_EQ(error.ErrorCode, GetParam().code);
    }
}

// Several system errors share one code; an exhausted quota, for example, counts as a full disk,
// 101. EBADF and EFBIG show numbers that come through unchanged.
INSTANTIATE_TEST_SUITE_P(
    Errno, IoErrorFromErrno,
    ::testing::Values(ErrnoCase{"ENOENT", ENOENT, 2}, ErrnoCase{"ENOTDIR", ENOTDIR, 3},
                      ErrnoCase{"ENAMETOOLONG", ENAMETOOLONG, 3}, ErrnoCase{"EINVAL", EINVAL, 3},
                      ErrnoCase{"EISDIR", EISDIR, 3}, ErrnoCase{"EMFILE", EMFILE, 4}, ErrnoCase{"ENFILE", ENFILE, 4},
                      ErrnoCase{"EACCES", EACCES, 5}, ErrnoCase{"EPERM", EPERM, 5}, ErrnoCase{"EROFS", EROFS, 5},
                      ErrnoCase{"ETXTBSY", ETXTBSY, 5}, ErrnoCase{"ENOSPC", ENOSPC, 101},
                      ErrnoCase{"EDQUOT", EDQUOT, 101},
                      // A device failure is not an access problem, an interrupted call not a
                      // file-handle shortage, although their raw numbers are 5 and 4.
                      ErrnoCase{"EIO", EIO, 1117}, ErrnoCase{"EINTR", EINTR, 995},
                      ErrnoCase{"EBADF", EBADF, EBADF}, ErrnoCase{"EFBIG", EFBIG, EFBIG}),
    [](const auto& info) { return std::string(info.param.name); });

// Left unmapped, EIO would read as "File access denied" and EINTR as "Too many open files". The
// suite name can be shared with the parameterised tests because those run as
// Errno/IoErrorFromErrno.
TEST(IoErrorFromErrno, NoDeviceFailureReadsAsANamedFileProblem)
{
    EXPECT_EQ(EInOutError(errors::ioErrorCodeFromErrno(EIO)).Message(), QStringLiteral("I/O error 1117"));
    EXPECT_EQ(EInOutError(errors::ioErrorCodeFromErrno(EINTR)).Message(), QStringLiteral("I/O error 995"));
}

// Both strings are the English wording; the C library can translate such texts under another
// message locale.
TEST(SystemErrorText, IsTheSystemsWording)
{
    EXPECT_EQ(errors::systemErrorText(ENOENT), QStringLiteral("No such file or directory"));
    EXPECT_EQ(errors::systemErrorText(EACCES), QStringLiteral("Permission denied"));
}

// The reason is passed in as finished text and follows the quoted path after a full stop; the two
// messages differ only in "create" and "open".
TEST(FileErrors, NameThePathAndReason)
{
    EXPECT_EQ(EFCreateError(QStringLiteral("/x/log.txt"), QStringLiteral("Permission denied")).Message(),
              QStringLiteral("Cannot create file \"/x/log.txt\". Permission denied"));
    EXPECT_EQ(EFOpenError(QStringLiteral("/x/a.bin"), QStringLiteral("No such file or directory")).Message(),
              QStringLiteral("Cannot open file \"/x/a.bin\". No such file or directory"));
}

} // namespace
