/*
 * Decides from a finished run's length, window state and counts whether a notice is due, and words
 * it.
 */
#include "core/notice/run_notice.h"

namespace run_notice {

std::optional<Notice> forRunEnd(std::chrono::milliseconds took, bool windowActive, int sent, int failed,
                                std::chrono::milliseconds longRun)
{
    // The limit itself stays silent: with the default, 10000 ms gives nothing, 10001 ms a notice.
    if (windowActive || took <= longRun)
        return std::nullopt;
    Notice notice;
    notice.title = failed == 0 ? QStringLiteral("Отправка завершена")
                               : QStringLiteral("Отправка завершена с ошибками");
    notice.body = QStringLiteral("Отправлено файлов: %1. Не удалось отправить: %2.").arg(sent).arg(failed);
    return notice;
}

} // namespace run_notice
