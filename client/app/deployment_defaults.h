// What the deployment file gives the settings of a fresh installation.
#pragma once

#include "client/shell/app_settings.h"
#include "client/web/deployment.h"

namespace tunehaul {

// Gives a fresh installation (no search site in its settings yet) the deployment's search site.
// The application calls it once after its settings are loaded.
void ApplyDeploymentDefaults(CAppSettings& settings, const Deployment& deployment);

}  // namespace tunehaul
