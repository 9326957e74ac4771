// The status log's translation of any status text or failure message: nothing is logged only for
// "Transfer complete"; every logged line is one line (no CR left in it); a text that holds no CR
// and matches no rule is logged unchanged.
#include "fuzz/fuzz_check.h"
#include "core/log/status_log.h"

#include <QStringList>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto line = status_log::logLineFor(text);
    check(line.has_value() == (text != QStringLiteral("Transfer complete")), "only Transfer complete logs nothing");
    if (!line)
        return 0;
    check(!line->contains(u'\r'), "one line");
    static const QStringList statuses = {QStringLiteral("Connected."), QStringLiteral("Connection established"),
                                         QStringLiteral("Starting FTP transfer"), QStringLiteral("Disconnecting."),
                                         QStringLiteral("Disconnected.")};
    const bool ruleText = statuses.contains(text) || text.contains(QStringLiteral("Operation not permitted"))
        || text.contains(QStringLiteral("Not logged in"));
    if (!ruleText && !text.contains(u'\r'))
        check(*line == text, "an untranslated text is logged unchanged");
    if (!ruleText)
        check(line->size() <= text.size(), "an untranslated text only loses characters");
    return 0;
}
