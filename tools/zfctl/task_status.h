// zfctl's status command: each task's progress and reason in one line, from the same typed
// method descriptions the client calls the service with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rpc_client.h"
#include "platform/text.h"

namespace zfctl {

// A text in double quotes with \\, \", \r, \n, \t and \uXXXX escapes.
std::string Quote(const platform::WString& text);

// Prints, per task id, "task=ID state=N (NAME) percent=P size=BYTES speed=BPS path=\"...\"
// reason=\"...\"", or "task=ID unknown" for a task the service does not know. Exit code: 0 when
// every task was found, 1 when the service could not be reached or a task was unknown.
int PrintTaskStatus(const platform::RpcActivationOptions& options,
                    const std::vector<std::int32_t>& taskIds);

}  // namespace zfctl
