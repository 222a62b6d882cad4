#include "platform/loadable_module.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/sandbox.h"

namespace platform {
namespace {

TEST(LoadedModuleTest, ALoadedLibraryAnswersThroughItsExportedSymbols) {
  auto module = LoadedModule::Load(PLATFORM_FIXTURE_MODULE);
  ASSERT_TRUE(module.ok()) << module.error().message;
  auto answer = reinterpret_cast<int (*)()>(module->Find("platform_fixture_answer"));
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(module->Find("platform_fixture_missing"), nullptr);
}

// What cannot be loaded says which file and why, so a caller can report it as it is.
TEST(LoadedModuleTest, AFileThatCannotBeLoadedIsNamedInTheError) {
  testsupport::Sandbox sandbox;
  const std::filesystem::path text = sandbox.root() / "notes.so";
  testsupport::WriteBytes(text, std::string(1024, '#'));  // long enough to have a header
  struct Case {
    std::filesystem::path path;
    std::string reason;  // part of the loader's text
  };
  for (const Case& c :
       {Case{sandbox.root() / "missing.so", "No such file"}, Case{text, "invalid ELF header"}}) {
    SCOPED_TRACE(c.path);
    auto module = LoadedModule::Load(c.path);
    ASSERT_FALSE(module.ok());
    EXPECT_NE(module.error().message.find(c.path.string()), std::string::npos)
        << module.error().message;
    EXPECT_NE(module.error().message.find(c.reason), std::string::npos) << module.error().message;
  }
}

}  // namespace
}  // namespace platform
