/*
 * Checks that ApplyDeploymentDefaults fills an empty search site from the deployment and leaves a
 * site already set untouched on a later run.
 */
#include "client/app/deployment_defaults.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

TEST(DeploymentDefaultsTest, AFreshInstallationTakesTheSearchSiteAndKeepsItsOwnAfterwards) {
  testsupport::Sandbox box;
  Deployment d;
  d.searchSite = u"http://search.example/base";
  AppSettingsHost host;
  host.saveOnDestroy = false;
  host.downloadDrive = [] { return std::u16string(); };
  host.versionText = [] { return std::u16string(u"2.0.0.0"); };
  CAppSettings settings(host);
  ASSERT_TRUE(settings.SearchSite().empty());
  ApplyDeploymentDefaults(settings, d);
  EXPECT_EQ(settings.SearchSite(), u"http://search.example/base");
  // A site of the user's own, set after the defaults were applied, must survive the second
  // application.
  settings.SetSearchSite(u"http://mine.example");
  ApplyDeploymentDefaults(settings, d);
  EXPECT_EQ(settings.SearchSite(), u"http://mine.example");
}

}  // namespace
}  // namespace tunehaul
