// zfctl driving the real service: the method list, a call whose out-parameters stay unwritten,
// a task created and found again, and the exit codes of bad command lines and an unreachable
// service.
#include <gtest/gtest.h>

#include <string>

#include "tests/service/service_fixture.h"

namespace zfpstest {
namespace {

ProgramResult Zfctl(ServiceSandbox& s, const std::vector<std::string>& args) {
  std::vector<std::string> argv{ZFCTL_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunProgram(argv, s.box().root() / "zfctl.out");
}

TEST(Zfctl, ListsEveryInterfaceAndMethod) {
  ServiceSandbox s(/*registered=*/false);
  const ProgramResult r = Zfctl(s, {"--help"});
  EXPECT_EQ(r.exitCode, 0);
  for (const char* text :
       {"ICATL_DOWNCOREMGR", "IATL_P4S", "IATL_BT", "IATL_EM", "17 p2s_set_max_downspeed(",
        "12 GetCompleteInfo(in LONG taskId, out BSTR complete_start",
        "34 p2s_p2p_set_max_downspeed(", "_bt_BITS_StartDownload(in/out BSTR bitsParams",
        "ICATL_TASKREASON (class CATL_DOWNCOREMGR {216310D9-4849-4FD7-8381-5EC235E6206D}, "
        "interface {15A0EE58-966E-473D-9A30-D91B7C00FCB9})",
        "1 GetTaskReason(in LONG taskId, out BSTR reason)"}) {
    EXPECT_NE(r.output.find(text), std::string::npos) << text;
  }
}

TEST(Zfctl, CallsMethodsAndShowsWhatWasWritten) {
  ServiceSandbox s;
  ProgramResult r = Zfctl(s, {"GetTaskInfo", "31337"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output,
            "filesize unwritten\nstate unwritten\npercent unwritten\nfilepath unwritten\n"
            "speed unwritten\n");

  const std::string dir = (s.downloads() / "").string();
  r = Zfctl(s, {"CreateP2SWithoutStart", "http://127.0.0.1:9/a \"b\".bin", dir});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "taskId=1\n");
  r = Zfctl(s, {"ICATL_DOWNCOREMGR.GetTaskIdByUrl", "HTTP://127.0.0.1:9/A \"B\".BIN"});
  EXPECT_EQ(r.output, "taskId=1\n");
  r = Zfctl(s, {"GetTaskInfo", "1"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_NE(r.output.find("state=0\n"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("filepath=\"" + dir), std::string::npos) << r.output;

  // Why a task failed: a link the engine refuses makes a task that fails with the reason.
  r = Zfctl(s, {"ICATL_TASKREASON.GetTaskReason", "1"});
  EXPECT_EQ(r.output, "reason=\"\"\n");  // not started: no reason
  r = Zfctl(s, {"CreateP2S", "gopher://x/y", dir});
  EXPECT_EQ(r.output, "taskId=2\n");
  r = Zfctl(s, {"ICATL_TASKREASON.GetTaskReason", "2"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "reason=\"unsupported link (only http, https and ftp): gopher://x/y\"\n");
  r = Zfctl(s, {"ICATL_TASKREASON.GetTaskReason", "31337"});
  EXPECT_EQ(r.output, "reason unwritten\n");

  // status: both tasks in one line each; an unknown one makes the exit code 1.
  r = Zfctl(s, {"status", "2", "31337"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.output.find("task=2 state=10 (error) percent=0.0 size=0 speed=0 path=\"" + dir),
            std::string::npos)
      << r.output;
  EXPECT_NE(r.output.find("reason=\"unsupported link (only http, https and ftp): gopher://x/y\"\n"
                          "task=31337 unknown\n"),
            std::string::npos)
      << r.output;

  r = Zfctl(s, {"IATL_BT._bt_BITS_GetFileStatus", "0", "3"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.output, "files unwritten\ndwCount unwritten\n");
  r = Zfctl(s, {"ATL_P4S.p2s_setlanguage", "1"});
  EXPECT_EQ(r.output, "bRet=0\n");
}

TEST(Zfctl, ExitCodes) {
  ServiceSandbox s(/*registered=*/false);
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  };
  const Case cases[] = {
      {{}, 2},
      {{"NoSuchMethod"}, 2},
      {{"IATL_NOPE.Start"}, 2},
      {{"GetTaskInfo"}, 2},                // missing argument
      {{"GetTaskInfo", "1", "2"}, 2},      // too many
      {{"GetTaskInfo", "x1"}, 2},          // not a number
      {{"GetTaskInfo", "4294967296"}, 2},  // out of range
      {{"DeleteTask", "1", "maybe"}, 2},
      {{"--bogus", "GetTaskInfo", "1"}, 2},
      {{"status"}, 2},
      {{"status", "0"}, 2},
      {{"GetTaskInfo", "1"}, 1},  // well formed, but the service is not registered
      {{"status", "1"}, 1},
  };
  for (const Case& c : cases) {
    const ProgramResult r = Zfctl(s, c.args);
    EXPECT_EQ(r.exitCode, c.exitCode)
        << (c.args.empty() ? "(none)" : c.args[0]) << ": " << r.output;
  }
  EXPECT_NE(Zfctl(s, {"GetTaskInfo", "1"}).output.find("0x80040154"), std::string::npos);
}

}  // namespace
}  // namespace zfpstest
