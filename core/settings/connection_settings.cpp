/*
 * Supplies the settings a fresh configuration starts with and puts the guest log-in in place for
 * guest runs.
 */
#include "core/settings/connection_settings.h"

#include "build_constants.h"

namespace {

const QString kGuestUser = QStringLiteral("Anonymous");
const QString kGuestPassword = QStringLiteral("Guestpass");

} // namespace

namespace config {

ConnectionSettings defaultConnectionSettings()
{
    // Values are matched to fields by position, so they must follow the struct's order;
    // `connections`, left out, keeps its initializer of 1.
    return ConnectionSettings{
        QStringLiteral(TERVASK_DEFAULT_SERVER),
        QStringLiteral("incoming"),
        true,
        kGuestUser,
        kGuestPassword,
        false,
        false,
        false,
        QString(),
        true,
    };
}

ConnectionSettings withGuestLogIn(ConnectionSettings settings)
{
    if (settings.guest) {
        settings.name = kGuestUser;
        settings.password = kGuestPassword;
    }
    return settings;
}

} // namespace config
