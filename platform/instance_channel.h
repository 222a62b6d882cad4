// The running instance's door for later launches: the first instance of a program listens on a
// Unix socket in the runtime folder, and a later launch, finding the single-instance lock held,
// asks it over that socket to bring its window to the front instead of opening a second one.
//
// One request per connection: the line "show\n", answered "shown\n" once the instance has taken
// it. Only processes of the same user are answered; anything else on the socket (another word,
// a line too long, a peer that stays silent) closes that connection and nothing more.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

#include "platform/result.h"

namespace platform {

class InstanceChannel {
 public:
  // Listens on `folder`/`name` (a stale socket there is replaced: the caller holds the
  // single-instance lock) and serves requests on a thread of its own. `onShow` runs on that
  // thread for each request; it hands the work to the window's thread and returns at once.
  static Result<std::unique_ptr<InstanceChannel>> Listen(const std::filesystem::path& folder,
                                                         std::string_view name,
                                                         std::function<void()> onShow);

  // Stops serving (a request being answered finishes first) and removes the socket.
  ~InstanceChannel();
  InstanceChannel(const InstanceChannel&) = delete;
  InstanceChannel& operator=(const InstanceChannel&) = delete;

  const std::filesystem::path& path() const;

  struct State;

 private:
  explicit InstanceChannel(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Asks the instance listening on `folder`/`name` to show its window, and waits at most
// `timeout` for its answer. An error saying why when nothing listens there or no answer came.
Status AskInstanceToShow(const std::filesystem::path& folder, std::string_view name,
                         std::chrono::milliseconds timeout);

}  // namespace platform
