/*
 * Fills an empty search site in the settings from the deployment, leaving a stored one untouched.
 */
#include "client/app/deployment_defaults.h"

namespace tunehaul {

void ApplyDeploymentDefaults(CAppSettings& settings, const Deployment& deployment) {
  if (settings.SearchSite().empty()) settings.SetSearchSite(deployment.searchSite);
}

}  // namespace tunehaul
