/*
 * Table tests of CCommandLine: each Case builds its response files in a fresh sandbox folder and
 * parses a UTF-8 command line whose {dir} is replaced by that folder's absolute path. It then
 * compares the result, the error message, the presence flags, the statistics value and the
 * addautolink values. Further tests cover dropping the program name, the general CommandLineParser
 * with options of its own and state kept across parses, and BuildCommandLineString round-tripping
 * through Tokenize.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/shell/client_command_line.h"
#include "client/shell/command_line.h"
#include "platform/text.h"
#include "tests/support/sandbox.h"

namespace tunehaul {
namespace {

namespace fs = std::filesystem;
using platform::WString;

// What a test file in the sandbox is.
enum class FileKind { kBytes, kFifo, kSparse4GiB };

// One file to create before a case runs; bytes is ignored for the FIFO and sparse kinds.
struct TestFile {
  std::string path;  // relative to the sandbox folder
  std::string bytes;
  FileKind kind = FileKind::kBytes;
};

// Expected presence of each client option after the parse, every one absent by default.
struct Present {
  bool statistics = false;
  bool addAutoLink = false;
  bool startup = false;
  bool minimize = false;
};

// One table row; ok and message must agree, an empty message meaning success. statistics defaults
// to install, the value reported even when the option is absent.
struct Case {
  const char* name;
  std::vector<TestFile> files;
  std::string commandLine;  // UTF-8; "{dir}" stands for the sandbox folder
  bool ok = true;
  std::string message;  // UTF-8; "{dir}" as above
  Present present;
  std::string statistics = "install";
  std::vector<std::string> links;
};

// UTF-16LE text behind its FF FE mark, the form the UTF-16 cases expect to parse.
std::string Utf16Le(const std::u16string& text) {
  return "\xFF\xFE" + platform::EncodeUtf16Le(text);
}

// Writes each unit high byte first after an FE FF mark, giving the big-endian file the parser
// refuses.
std::string Utf16Be(const std::u16string& text) {
  std::string out = "\xFE\xFF";
  for (char16_t c : text) {
    out.push_back(static_cast<char>(c >> 8));
    out.push_back(static_cast<char>(c & 0xFF));
  }
  return out;
}

std::string ReplaceDir(std::string text, const std::string& dir) {
  // Every occurrence is replaced; 5 is the length of {dir}.
  for (size_t pos; (pos = text.find("{dir}")) != std::string::npos;) text.replace(pos, 5, dir);
  return text;
}

void MakeFile(const fs::path& dir, const TestFile& file) {
  const fs::path path = dir / file.path;
  fs::create_directories(path.parent_path());
  switch (file.kind) {
    case FileKind::kBytes:
      testsupport::WriteBytes(path, file.bytes);
      break;
    case FileKind::kFifo:
      // ASSERT inside a void helper only returns from MakeFile, so after a failed mkfifo the case
      // goes on to fail on its own checks.
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
      break;
    case FileKind::kSparse4GiB:
      testsupport::WriteBytes(path, "");
      // 1 << 32 is 4294967296 bytes, reached by extending an empty file so that no data is
      // written; it is the smallest size the 4 GiB case expects to be refused.
      fs::resize_file(path, std::uintmax_t{1} << 32);
      break;
  }
}

// The table names only the fields that differ from the defaults; g++ 12 warns about the
// fields designated initializers leave out even when they have default member initializers.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
const std::vector<Case>& Cases() {
  // Built once and shared. Several rows depend on parse order: an error stops the parse, so
  // options before it stay present and later ones do not. A self-including file yields
  // kMaxResponseFileDepth x words before the depth error, and an open quote swallows the rest of
  // the line into one token.
  static const std::vector<Case> kCases = {
      {.name = "empty command line: nothing present, statistics holds its default"},
      {.name = "separators and empty quotes only", .commandLine = " \t\r\n \"\"  "},
      {.name = "bare words become addautolink values",
       .commandLine = "song.mp3 - 歌曲",
       .present = {.addAutoLink = true},
       .links = {"song.mp3", "-", "歌曲"}},
      {.name = "either prefix, any letter case",
       .commandLine = "/MINIMIZE -StartUp",
       .present = {.startup = true, .minimize = true}},
      {.name = "flag given twice",
       .commandLine = "-minimize -minimize",
       .ok = false,
       .message = "Argument 'minimize' already present.",
       .present = {.minimize = true}},
      {.name = "doubled prefix matches nothing",
       .commandLine = "--minimize",
       .ok = false,
       .message = "不支持的命令行参数 '--minimize'."},
      {.name = "unsupported option stops the parse",
       .commandLine = "-startup -nosuch -minimize",
       .ok = false,
       .message = "不支持的命令行参数 '-nosuch'.",
       .present = {.startup = true}},
      {.name = "statistics as the last token",
       .commandLine = "-statistics",
       .ok = false,
       .message = "Argument 'statistics' expects a parameter."},
      {.name = "statistics given twice",
       .commandLine = "-statistics install -statistics uninstall",
       .ok = false,
       .message = "Argument 'statistics' cannot accept another parameter: 'uninstall'.",
       .present = {.statistics = true}},
      {.name = "allowed values compare case-sensitively",
       .commandLine = "-statistics INSTALL",
       .ok = false,
       .message = "错误的参数 'statistics'.",
       .present = {.statistics = true},
       .statistics = "INSTALL"},
      {.name = "statistics takes the next option as its value",
       .commandLine = "-statistics -minimize",
       .ok = false,
       .message = "错误的参数 'statistics'.",
       .present = {.statistics = true},
       .statistics = "-minimize"},
      {.name = "statistics with an allowed value",
       .commandLine = "-Statistics uninstall /minimize",
       .present = {.statistics = true, .minimize = true},
       .statistics = "uninstall"},
      {.name = "quoted value keeps its space",
       .commandLine = "-addautolink \"my song.mp3\" other",
       .present = {.addAutoLink = true},
       .links = {"my song.mp3", "other"}},
      {.name = "quotes join inside a token; an open quote runs to the end",
       .commandLine = "ab\"c d\"e \"-minimize x",
       .ok = false,
       .message = "不支持的命令行参数 '-minimize x'.",
       .present = {.addAutoLink = true},
       .links = {"abc de"}},
      {.name = "a named option's value may start with a dash",
       .commandLine = "-addautolink -startup",
       .present = {.addAutoLink = true},
       .links = {"-startup"}},
      {.name = "a lone @ is a word",
       .commandLine = "@ x",
       .present = {.addAutoLink = true},
       .links = {"@", "x"}},
      {.name = "an @ token as a value opens nothing",
       .commandLine = "-statistics @{dir}/nosuch.rsp",
       .ok = false,
       .message = "错误的参数 'statistics'.",
       .present = {.statistics = true},
       .statistics = "@{dir}/nosuch.rsp"},
      {.name = "missing response file",
       .commandLine = "-minimize @{dir}/nosuch.rsp -startup",
       .ok = false,
       .message = "File not found: {dir}/nosuch.rsp",
       .present = {.minimize = true}},
      {.name = "a directory is not a response file",
       .commandLine = "-minimize @{dir}",
       .ok = false,
       .message = "File not found: {dir}",
       .present = {.minimize = true}},
      {.name = "UTF-16LE response file",
       .files = {{"u16.rsp", Utf16Le(u"-statistics uninstall\r\n\"歌 曲.mp3\"\r\n-minimize")}},
       .commandLine = "@{dir}/u16.rsp",
       .present = {.statistics = true, .addAutoLink = true, .minimize = true},
       .statistics = "uninstall",
       .links = {"歌 曲.mp3"}},
      {.name = "UTF-16LE response file with an odd trailing byte",
       .files = {{"odd.rsp", Utf16Le(u"-startup") + "x"}},
       .commandLine = "@{dir}/odd.rsp",
       .present = {.startup = true}},
      {.name = "ANSI (UTF-8) response file; CR and LF become spaces, even inside quotes",
       .files = {{"ansi.rsp", "-startup\r\n\"first\nline\"\r\n曲目\n"}},
       .commandLine = "@{dir}/ansi.rsp",
       .present = {.addAutoLink = true, .startup = true},
       .links = {"first line", "曲目"}},
      {.name = "UTF-8 signature is not text",
       .files = {{"sig.rsp", "\xEF\xBB\xBF-minimize"}},
       .commandLine = "@{dir}/sig.rsp",
       .present = {.minimize = true}},
      {.name = "big-endian response file refused; earlier options stay",
       .files = {{"be.rsp", Utf16Be(u"-startup")}},
       .commandLine = "-minimize @{dir}/be.rsp -startup",
       .ok = false,
       .message = "File {dir}/be.rsp is in big-endian unicode format",
       .present = {.minimize = true}},
      {.name = "nested response files resolve against the naming file's folder",
       .files = {{"a/top.rsp", "-startup @b/inner.rsp tail"},
                 {"a/b/inner.rsp", "-minimize @../sibling.rsp"},
                 {"a/sibling.rsp", "word"}},
       .commandLine = "@{dir}/a/top.rsp",
       .present = {.addAutoLink = true, .startup = true, .minimize = true},
       .links = {"word", "tail"}},
      {.name = "nested missing file is named as written",
       .files = {{"a/top.rsp", "-startup @nope.rsp"}},
       .commandLine = "@{dir}/a/top.rsp -minimize",
       .ok = false,
       .message = "File not found: nope.rsp",
       .present = {.startup = true}},
      {.name = "a self-including response file stops at the nesting limit",
       .files = {{"self.rsp", "x @self.rsp"}},
       .commandLine = "@{dir}/self.rsp",
       .ok = false,
       .message = "Response files nested too deeply: {dir}/self.rsp",
       .present = {.addAutoLink = true},
       .links = std::vector<std::string>(CommandLineParser::kMaxResponseFileDepth, "x")},
      {.name = "invalid UTF-8 refuses the whole file",
       .files = {{"bad.rsp", "-minimize \xC3\x28"}},
       .commandLine = "@{dir}/bad.rsp",
       .ok = false,
       .message = "Failed to convert character data from file {dir}/bad.rsp."},
      {.name = "a file of only the byte-order mark is empty text",
       .files = {{"bom.rsp", "\xFF\xFE"}},
       .commandLine = "@{dir}/bom.rsp -minimize",
       .present = {.minimize = true}},
      {.name = "empty response file",
       .files = {{"empty.rsp", ""}},
       .commandLine = "@{dir}/empty.rsp"},
      {.name = "a value does not cross the end of a response file",
       .files = {{"tail.rsp", "-statistics"}},
       .commandLine = "@{dir}/tail.rsp uninstall",
       .ok = false,
       .message = "Argument 'statistics' expects a parameter."},
      {.name = "the response file's own parse validates; the outer parse stops there",
       .files = {{"v.rsp", "-statistics bogus"}},
       .commandLine = "@{dir}/v.rsp -minimize",
       .ok = false,
       .message = "错误的参数 'statistics'.",
       .present = {.statistics = true},
       .statistics = "bogus"},
      {.name = "a FIFO is refused without blocking",
       .files = {{"fifo.rsp", "", FileKind::kFifo}},
       .commandLine = "@{dir}/fifo.rsp",
       .ok = false,
       .message = "Failed to get file information for {dir}/fifo.rsp"},
      {.name = "4 GiB or more is too large",
       .files = {{"huge.rsp", "", FileKind::kSparse4GiB}},
       .commandLine = "-startup @{dir}/huge.rsp",
       .ok = false,
       .message = "File {dir}/huge.rsp is too large",
       .present = {.startup = true}},
  };
  return kCases;
}
#pragma GCC diagnostic pop

// Runs every table row, with SCOPED_TRACE putting the row's name on each failure.
TEST(CommandLineTest, ParsesTheClientsOptions) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps the files and FIFOs of one case out of the next.
    testsupport::Sandbox sandbox;
    const fs::path dir = sandbox.root() / "rsp";
    fs::create_directories(dir);
    for (const TestFile& file : c.files) MakeFile(dir, file);
    // Absolute and lexically normal, so that the {dir} in expected messages matches the path the
    // parser reports.
    const std::string dirText = fs::absolute(dir).lexically_normal().string();

    CCommandLine commandLine;
    // skipFirstToken is false because the table lines carry no program name.
    const bool ok = commandLine.Parse(platform::Utf8ToWide(ReplaceDir(c.commandLine, dirText)),
                                      /*skipFirstToken=*/false);

    EXPECT_EQ(ok, c.ok);
    // On success the message must be empty, which is the Case default.
    EXPECT_EQ(platform::WideToUtf8(commandLine.ErrorMessage()), ReplaceDir(c.message, dirText));
    EXPECT_EQ(commandLine.IsStatisticsPresent(), c.present.statistics);
    EXPECT_EQ(commandLine.IsAddAutoLinkPresent(), c.present.addAutoLink);
    EXPECT_EQ(commandLine.IsStartupPresent(), c.present.startup);
    EXPECT_EQ(commandLine.IsMinimizePresent(), c.present.minimize);
    // Statistics is compared even when the option is absent, and must then equal the install
    // default.
    EXPECT_EQ(platform::WideToUtf8(commandLine.Statistics()), ReplaceDir(c.statistics, dirText));
    std::vector<std::string> links;
    for (const WString& link : commandLine.AddAutoLinks())
      links.push_back(platform::WideToUtf8(link));
    EXPECT_EQ(links, c.links);
  }
}

TEST(CommandLineTest, SkipFirstTokenDropsTheProgramName) {
  CCommandLine commandLine;
  // With skipFirstToken the quoted program path, spaces included, is one token and is dropped, so
  // link alone becomes an addautolink value.
  EXPECT_TRUE(commandLine.Parse(u"\"C:\\Program Files\\Tunehaul.exe\" -minimize link", true));
  EXPECT_TRUE(commandLine.IsMinimizePresent());
  EXPECT_EQ(commandLine.AddAutoLinks(), std::vector<WString>{u"link"});
}

// The general parser beyond what the client's options use: case-sensitive names, messages
// naming the first name, required values, response files switched off.
TEST(CommandLineTest, GeneralParserRules) {
  // A bare parser, not the client's: its options are registered here and keep their state across
  // Parse calls.
  CommandLineParser parser;
  FlagArg verbose({u"verbose", u"v"}, u"more output");
  // Only verbose is case sensitive, so -V fails below while /O still matches output.
  verbose.SetCaseSensitive(true);
  ValueArg output({u"output", u"o"}, u"where to write", u"file");
  // Registered as positional, inputs collects the bare words.
  MultiValueArg inputs({u"input"}, u"", u"file");
  parser.Register(CommandLineParser::Kind::kNamed, verbose);
  parser.Register(CommandLineParser::Kind::kNamed, output);
  parser.Register(CommandLineParser::Kind::kPositional, inputs);

  EXPECT_FALSE(parser.Parse(u"-V", false));
  EXPECT_EQ(parser.ErrorMessage(), u"不支持的命令行参数 '-V'.");

  // A value option without a default must be given; response files are plain words here.
  EXPECT_FALSE(parser.Parse(u"-v @list.rsp", false));
  // output has no default, so leaving it out fails the parse even though -v was taken and
  // @list.rsp went unopened into inputs.
  EXPECT_EQ(parser.ErrorMessage(), u"错误的参数 'output'.");
  EXPECT_TRUE(verbose.IsPresent());
  EXPECT_EQ(inputs.values(), std::vector<WString>{u"@list.rsp"});

  // Giving output lets this parse succeed.
  EXPECT_TRUE(parser.Parse(u"/O out.txt", false));
  EXPECT_EQ(parser.ErrorMessage(), u"");
  EXPECT_EQ(output.value(), u"out.txt");

  // Options keep their state across parses: -v is still present, and the message names the
  // option by its first name.
  EXPECT_FALSE(parser.Parse(u"-v", false));
  // The message uses verbose, the first name, although -v was typed.
  EXPECT_EQ(parser.ErrorMessage(), u"Argument 'verbose' already present.");
}

TEST(CommandLineTest, BuildCommandLineStringKeepsEachArgumentOneToken) {
  struct Row {
    std::vector<std::string> argv;
    std::u16string line;
    std::vector<std::u16string> tokens;
  };
  // Arguments with spaces, tabs or line breaks are quoted and come back whole. Embedded quotes are
  // dropped, so a lone quote becomes an empty quoted argument, which Tokenize skips.
  const std::vector<Row> rows = {
      {{}, u"", {}},
      {{"-minimize", "-statistics", "install"},
       u"-minimize -statistics install",
       {u"-minimize", u"-statistics", u"install"}},
      {{"my song.mp3", "a\tb", "c\r\nd", "歌曲"},
       u"\"my song.mp3\" \"a\tb\" \"c\r\nd\" 歌曲",
       {u"my song.mp3", u"a\tb", u"c\r\nd", u"歌曲"}},
      // An empty argument is quoted (and yields no token); quotes inside cannot be expressed.
      {{"", "x"}, u"\"\" x", {u"x"}},
      {{"say \"hi", "-minimize"}, u"\"say hi\" -minimize", {u"say hi", u"-minimize"}},
      {{"\"", "y"}, u"\"\" y", {u"y"}},
  };
  for (const Row& row : rows) {
    const WString line = BuildCommandLineString(row.argv);
    EXPECT_EQ(line, row.line);
    // Tokenize with false keeps the first token, since these lines hold no program name.
    EXPECT_EQ(CommandLineParser::Tokenize(line, false), row.tokens);
  }
}

}  // namespace
}  // namespace tunehaul
