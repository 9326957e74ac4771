// Whether and how the end of a run is told through the desktop.
#include "core/notice/run_notice.h"

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;

// One run's end and the notice expected for it; title and body are compared only when told is
// true, so the silent cases leave them empty.
struct NoticeCase {
    const char* name;
    std::chrono::milliseconds took;
    bool windowActive;
    int sent;
    int failed;
    bool told;
    QString title;
    QString body;
};

// Found by GoogleTest through the argument's type, so a failing case is shown by its name instead
// of a dump of its bytes.
void PrintTo(const NoticeCase& c, std::ostream* os) { *os << c.name; }

class RunNotice : public ::testing::TestWithParam<NoticeCase> {};

TEST_P(RunNotice, Decides)
{
    const NoticeCase& c = GetParam();
    const auto notice = run_notice::forRunEnd(c.took, c.windowActive, c.sent, c.failed);
    ASSERT_EQ(notice.has_value(), c.told);
    if (notice) {
        EXPECT_EQ(notice->title, c.title);
        EXPECT_EQ(notice->body, c.body);
    }
}

// The limit is exclusive: 10001 ms is told, exactly 10 s is not. An active window silences even a
// long run with failures, and a single failure is enough to change the title. The names become
// part of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    RunEnds, RunNotice,
    ::testing::Values(
        NoticeCase{"long_run_window_behind", 10001ms, false, 3, 0, true, "Отправка завершена",
                   "Отправлено файлов: 3. Не удалось отправить: 0."},
        NoticeCase{"long_run_with_failures", 60s, false, 2, 1, true, "Отправка завершена с ошибками",
                   "Отправлено файлов: 2. Не удалось отправить: 1."},
        NoticeCase{"nothing_went", 11s, false, 0, 4, true, "Отправка завершена с ошибками",
                   "Отправлено файлов: 0. Не удалось отправить: 4."},
        NoticeCase{"exactly_ten_seconds_is_not_long", 10s, false, 1, 0, false, "", ""},
        NoticeCase{"short_run", 2s, false, 1, 0, false, "", ""},
        NoticeCase{"window_active", 60s, true, 1, 1, false, "", ""}),
    [](const ::testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

TEST(RunNoticeLimit, TheLimitIsTenSeconds)
{
    // The fifth argument replaces this default limit: 2 ms counts as long once the limit is 1 ms.
    EXPECT_EQ(run_notice::kLongRun, 10s);
    EXPECT_TRUE(run_notice::forRunEnd(2ms, false, 1, 0, 1ms).has_value());
}

} // namespace
