/*
 * Checks how the deployment file that names the client's four server addresses is read, validated
 * and found on disk. ParseDeployment takes the file's text and a name to put in front of every
 * error message. LoadDeployment either reads the path from the TUNEHAUL_DEPLOYMENT variable or
 * tries a list of places in order. A Sandbox keeps every file and setting inside a temporary root.
 */
#include "client/web/deployment.h"

#include <gtest/gtest.h>

#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

// Starts with a UTF-8 byte order mark and a comment line, and uses CRLF line ends. It also has a
// WebServer key in another section, which must not count, spaces around one '=' and one key
// written in lower case.
const std::string kGood =
    "\xEF\xBB\xBF; servers of the demo\r\n"
    "[Other]\r\nWebServer=http://ignored\r\n"
    "[Servers]\r\n"
    "WebServer = http://web.example\r\n"
    "downloadserver=http://dl.example:8034/\r\n"
    "StatsServer=http://stats.example:8080/clientaction\r\n"
    "SearchSite=http://search.example/base/\r\n";

// A trailing slash is dropped from the download and search addresses, while the stats address
// keeps its path.
TEST(DeploymentTest, ParsesTheFourAddresses) {
  auto d = ParseDeployment(kGood, "test.ini");
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->webServer, u"http://web.example");
  EXPECT_EQ(d->downloadServer, u"http://dl.example:8034");
  EXPECT_EQ(d->statsServer, u"http://stats.example:8080/clientaction");
  EXPECT_EQ(d->searchSite, u"http://search.example/base");
}

TEST(DeploymentTest, MalformedFilesAreRefusedWithAReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string three =
      "WebServer=http://w\nDownloadServer=http://d:8034\n"
      "StatsServer=http://s/clientaction\n";
  const Case cases[] = {
      {"", "[Servers] is missing"},
      {"[Servers]\n" + three, "SearchSite is missing"},
      {"[Servers]\n" + three + "SearchSite=\n", "SearchSite is missing"},
      {"[Servers]\n" + three + "SearchSite=https://x\n", "SearchSite must be"},
      {"[Servers]\n" + three + "SearchSite=http://x?q=1\n", "SearchSite must be"},
      {"[Servers]\n" + three + "SearchSite=search.example\n", "SearchSite must be"},
      {"[Servers]\nWebServer=http://w\nDownloadServer=http://d:8034\n"
       "StatsServer=http://s/stats\nSearchSite=http://x\n",
       "must end in /clientaction"},
      {"[Servers]\n" + three + "SearchSite=http://x\nWebServer=http://again\n", "appears twice"},
      {"[Servers]\n" + three + "SearchSite=http://x\nWebSrever=http://typo\n", "unknown key"},
      {"[Servers]\n" + three + "SearchSite=http://x\njust text\n", ":6: expected key=value"},
      {"[Servers\n", "malformed section"},
      {"[Servers]\n" + three + "SearchSite=http://\xff\n", "not UTF-8"},
  };
  for (const Case& c : cases) {
    auto d = ParseDeployment(c.text, "deploy.ini");
    ASSERT_FALSE(d.ok()) << c.text;
    EXPECT_NE(d.error().message.find(c.reason), std::string::npos)
        << c.text << " -> " << d.error().message;
    // rfind at position 0 returning 0 means the message begins with the name passed to
    // ParseDeployment.
    EXPECT_EQ(d.error().message.rfind("deploy.ini", 0), 0u) << d.error().message;
  }
}

// When the variable is set it names the file outright, and a missing file yields an error that
// quotes that path.
TEST(DeploymentTest, FileFromTheEnvironmentAndMissingFile) {
  testsupport::Sandbox box;
  const auto file = box.root() / "conf" / "deployment.ini";
  {
    testsupport::ScopedEnv env("TUNEHAUL_DEPLOYMENT", file.string());
    EXPECT_EQ(DeploymentFilePath(), file);
    auto missing = LoadDeployment();
    ASSERT_FALSE(missing.ok());
    EXPECT_NE(missing.error().message.find(file.string()), std::string::npos);

    testsupport::WriteBytes(file, kGood);
    auto d = LoadDeployment();
    ASSERT_TRUE(d.ok()) << d.error().message;
    EXPECT_EQ(d->file, file);
  }
  // With the variable removed, the default path still ends in deployment.ini but no longer points
  // into the sandbox.
  testsupport::ScopedEnv unset("TUNEHAUL_DEPLOYMENT", std::nullopt);
  EXPECT_EQ(DeploymentFilePath().filename(), "deployment.ini");
  EXPECT_NE(DeploymentFilePath(), file);
}

// Places are tried in list order. When none exists, the error lists every one of them.
TEST(DeploymentTest, TheFileBesideTheProgramComesBeforeTheMachines) {
  testsupport::Sandbox box;
  const auto beside = box.root() / "usr/bin/deployment.ini";
  const auto machine = box.root() / "etc/tunehaul/deployment.ini";
  const std::vector<std::filesystem::path> places{beside, machine};

  auto none = LoadDeployment(places);
  ASSERT_FALSE(none.ok());
  EXPECT_NE(none.error().message.find(beside.string()), std::string::npos) << none.error().message;
  EXPECT_NE(none.error().message.find(machine.string()), std::string::npos);

  testsupport::WriteBytes(machine, kGood);
  auto d = LoadDeployment(places);
  ASSERT_TRUE(d.ok()) << d.error().message;
  EXPECT_EQ(d->file, machine);

  testsupport::WriteBytes(beside, "[Servers]\n");  // beside the program: it is the one read
  auto broken = LoadDeployment(places);
  ASSERT_FALSE(broken.ok());
  // The broken file beside the program is reported rather than skipped, so the valid machine file
  // is not used as a fallback.
  EXPECT_EQ(broken.error().message.rfind(beside.string(), 0), 0u) << broken.error().message;

  // Without the environment variable the machine's file is the last place.
  testsupport::ScopedEnv unset("TUNEHAUL_DEPLOYMENT", std::nullopt);
  EXPECT_EQ(DeploymentPlaces().back(), "/etc/tunehaul/deployment.ini");
}

}  // namespace
}  // namespace tunehaul
