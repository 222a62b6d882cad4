// Running another program to its end.
#pragma once

#include <string>
#include <vector>

#include "platform/result.h"

namespace platform {

// Runs argv[0] (looked up in PATH when it holds no slash) with the arguments and this process's
// environment, and waits for it. Its exit status; an error with the reason when it could not be
// started or was ended by a signal.
Result<int> RunAndWait(const std::vector<std::string>& argv);

}  // namespace platform
