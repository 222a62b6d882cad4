// The deployment file: the addresses of the servers the client talks to. "deployment.ini"
// beside the executables, or the file named by $TUNEHAUL_DEPLOYMENT. UTF-8, section [Servers]:
//
//   WebServer      = http://host[:port]               song-library web server
//   DownloadServer = http://host:8034                 download server
//   StatsServer    = http://host[:port]/clientaction  report base of the statistics server
//   SearchSite     = http://host[:port]               the search site a fresh installation uses
//
// A missing, unreadable or malformed file is an error for the caller to show at start; there is
// no built-in fallback address.
#pragma once

#include <filesystem>
#include <vector>
#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/text.h"

namespace tunehaul {

struct Deployment {
  platform::WString webServer;       // without a trailing "/"
  platform::WString downloadServer;  // without a trailing "/"
  platform::WString statsServer;     // ends in "/clientaction"
  platform::WString searchSite;      // without a trailing "/"
  std::filesystem::path file;        // where it was read from
};

// Where the deployment file is looked for, in order: the file named by $TUNEHAUL_DEPLOYMENT
// when it is set and not empty (then nowhere else), else "deployment.ini" in the running
// executable's folder, then the machine's "/etc/tunehaul/deployment.ini".
std::vector<std::filesystem::path> DeploymentPlaces();
// The file in use: the first of `places` that exists, else the first place.
std::filesystem::path DeploymentFilePath(const std::vector<std::filesystem::path>& places);
std::filesystem::path DeploymentFilePath();

// Loads the file in use; when there is none, the error names every place looked at.
platform::Result<Deployment> LoadDeployment(const std::vector<std::filesystem::path>& places);
platform::Result<Deployment> LoadDeployment();
platform::Result<Deployment> LoadDeploymentFile(const std::filesystem::path& file);
// Parses the text of a deployment file; `origin` names it in error messages.
platform::Result<Deployment> ParseDeployment(std::string_view text, const std::string& origin);

}  // namespace tunehaul
