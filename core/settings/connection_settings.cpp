#include "core/settings/connection_settings.h"

#include "build_constants.h"

namespace config {

ConnectionSettings defaultConnectionSettings()
{
    return ConnectionSettings{
        QStringLiteral(TERVASK_DEFAULT_SERVER),
        QStringLiteral("incoming"),
        true,
        QStringLiteral("Anonymous"),
        QStringLiteral("Guestpass"),
        false,
        false,
        false,
        QString(),
    };
}

} // namespace config
