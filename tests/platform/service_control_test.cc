/*
 * Tests how the process talks to a service manager. It detects a manager start from NOTIFY_SOCKET
 * and INVOCATION_ID, and sends readiness and stopping notices as datagrams to the notify socket.
 * It also runs systemctl and produces error messages that name the command and why it failed.
 */
#include "platform/service_control.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <optional>
#include <string>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

TEST(ServiceControl, StartedByTheManagerWhenItsEnvironmentSaysSo) {
  struct Case {
    std::optional<std::string> notifySocket;
    std::optional<std::string> invocationId;
    bool started;
  };
  // Either variable marks a manager start when it is set and non-empty; an empty NOTIFY_SOCKET
  // does not count, but an invocation id beside it still does.
  const Case cases[] = {
      {std::nullopt, std::nullopt, false},
      {"", "", false},
      {"/run/systemd/notify", std::nullopt, true},
      {std::nullopt, "0123456789abcdef", true},
      {"", "0123456789abcdef", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notifySocket.value_or("unset") + " / " + c.invocationId.value_or("unset"));
    testsupport::ScopedEnv notify("NOTIFY_SOCKET", c.notifySocket);
    testsupport::ScopedEnv invocation("INVOCATION_ID", c.invocationId);
    EXPECT_EQ(StartedByServiceManager(), c.started);
  }
}

TEST(ServiceControl, ReadinessAndStoppingReachTheManagersSocket) {
  testsupport::Sandbox box;
  const std::string path = (box.root() / "notify").string();
  // A datagram Unix socket at a sandbox path stands in for the manager, so each notice arrives as
  // one message.
  const int listener = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zero-filled and the path must be shorter than sun_path, so a terminating zero
  // byte stays after the copied path.
  ASSERT_LT(path.size(), sizeof address.sun_path);
  path.copy(address.sun_path, path.size());
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  auto receive = [listener] {
    char buffer[256];
    // MSG_DONTWAIT makes a missing notice show as "(nothing)" instead of blocking the test.
    const ssize_t n = ::recv(listener, buffer, sizeof buffer, MSG_DONTWAIT);
    return n < 0 ? std::string("(nothing)") : std::string(buffer, static_cast<std::size_t>(n));
  };
  {
    testsupport::ScopedEnv notify("NOTIFY_SOCKET", path);
    NotifyServiceReady();
    EXPECT_EQ(receive(), "READY=1");
    NotifyServiceStopping();
    EXPECT_EQ(receive(), "STOPPING=1");
  }
  // No manager: nothing is sent, and nothing fails.
  testsupport::ScopedEnv notify("NOTIFY_SOCKET", std::nullopt);
  NotifyServiceReady();
  EXPECT_EQ(receive(), "(nothing)");
  ::close(listener);
}

TEST(ServiceControl, SystemctlWorksOnTheUsersUnitsUnlessRootAndSaysWhatFailed) {
  testsupport::Sandbox box;
  auto script = [&box](const char* name, int exitCode) {
    const std::filesystem::path path = box.root() / name;
    testsupport::WriteBytes(path, "#!/bin/sh\nexit " + std::to_string(exitCode) + "\n");
    ::chmod(path.c_str(), 0755);
    return path.string();
  };
  const std::string ok = script("systemctl", 0);
  const std::string failing = script("failing", 4);
  const std::string missing = (box.root() / "missing").string();
  // A non-root user's commands carry --user after the program path, and the error messages show it
  // there.
  const std::string user = ::geteuid() == 0 ? "" : " --user";

  EXPECT_TRUE(RunSystemctl(ok, {"daemon-reload"}).ok());
  Status st = RunSystemctl(failing, {"stop", "x.service"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, failing + user + " stop x.service failed with exit status 4");
  st = RunSystemctl(missing, {"daemon-reload"});
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().message, missing + user + " daemon-reload could not run: " + missing +
                                    ": No such file or directory");

  // Root works on the system's units; any other user on its own.
  if (::geteuid() == 0) {
    testsupport::LetOthersIn(box);
    // The privileges are dropped in a child process, so this process stays root. The child returns
    // 0 on the expected message, 1 on any other result and 2 if it could not drop.
    const int status = testsupport::RunInChild([&failing] {
      if (!testsupport::DropToUnprivilegedUser()) return 2;
      const Status asUser = RunSystemctl(failing, {"daemon-reload"});
      return !asUser.ok() && asUser.error().message ==
                                 failing + " --user daemon-reload failed with exit status 4"
                 ? 0
                 : 1;
    });
    EXPECT_EQ(status, 0);
  }
}

}  // namespace
}  // namespace platform
