/*
 * Builds the settings object; the password protector is dereferenced, so it must be set.
 */
#include "forms/common/program_services.h"

#include "core/settings/settings_file.h"

namespace forms {

SettingsFile startDirSettings(const ProgramServices& services)
{
    return SettingsFile(services.StartDir, *services.passwords);
}

} // namespace forms
