// Command templates: the text expansion, its commands and faults, and the
// argument vectors that the tools are started with, judged by real git.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/process.h"
#include "vfs/scc/scc_templates.h"

namespace {

using scc::MacroDictionary;

std::string expand(const MacroDictionary& macros, const std::string& text, int32_t* code = nullptr,
                   std::string* message = nullptr) {
  std::string out;
  const int32_t result = scc::expand_template(macros, text, out, message);
  if (code) *code = result;
  return result == 0 ? out : std::string("<error>");
}

// Runs the vector; its standard output, or "<failed>".
std::string run(const std::vector<std::string>& argv, int32_t* exit_code = nullptr) {
  platform::ChildProcess child;
  std::string error;
  if (!child.start(argv, error)) return "<failed>";
  std::string out;
  for (int i = 0; i < 20000 && !child.poll(&out, nullptr); ++i) child.wait_ready(10, false);
  if (exit_code) *exit_code = child.exit_code();
  return out;
}

TEST(SccTemplates, ExpandsReferencesAndCommands) {
  MacroDictionary macros;
  scc::set_macro(macros, wxString("path"), wxString::FromUTF8("/dir/sub dir/f\xc3\xa9.txt"));
  scc::set_macro_utf8(macros, "name", "a\"b\\");
  scc::set_macro_utf8(macros, "sep2", "//x/");
  scc::set_macro_utf8(macros, "win", "a\\b/c");
  scc::set_macro_utf8(macros, "empty", "");
  scc::set_macro_utf8(macros, "plain", "file");
  struct Row {
    const char* text;
    const char* expected;
  } rows[] = {
      {"plain ) and $ text", "plain ) and $ text"},
      {"cost $($) now", "cost $ now"},
      {"[$(undefined)]", "[]"},
      {"$(:urlencode,cmdescape:path:)", "\"%2fdir%2fsub%20dir%2ff%c3%a9.txt\""},
      {"$(:cmdescape,urlencode:path:)", "%22%2fdir%2fsub%20dir%2ff%c3%a9.txt%22"},
      {"$(:urlencodepath:path:)", "/dir/sub%20dir/f%c3%a9.txt"},
      {"$(:cmdescape:name:)", "\"a\\\"b\\\\\""},
      {"$(: noleadsep , notrailsep :sep2:)", "/x"},
      {"$(:dirname:name:)|$(:filename:name:)", "a\"b|"},
      {"$(:dirname:plain:)|$(:filename:plain:)", "|file"},
      {"$(:dirname:path:)", "/dir/sub dir"},
      {"$(:filename:win:)", "c"},
      {"$(:localpathsep:win:)|$(:urlpathsep:win:)", "a/b/c|a/b/c"},
      {"$(:leadsepasos:path:)", "/dir/sub dir/f\xc3\xa9.txt"},
      {"[$(:equal:empty:)][$(:equal:name:)][$(:beginwith:path:/dir)][$(:endwith:path:.txt)][$(:endwith:path:x)]",
       "[yes][][yes][yes][]"},
      {"$(:urldecode:d:)", ""},
      {"$(:unixcmdescape:x:)", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(expand(macros, row.text), row.expected) << row.text;
  scc::set_macro_utf8(macros, "x", "it's a \\ (b)");
  EXPECT_EQ(expand(macros, "$(:unixcmdescape:x:)"), "it\\'s\\ a\\ \\\\\\ (b)");
  EXPECT_EQ(expand(macros, "$(:unixshescape:x:)"), "it\\'s\\ a\\ \\\\\\ \\(b\\)");
  scc::set_macro_utf8(macros, "d", "%2f%C3%A9x%e9");
  EXPECT_EQ(expand(macros, "$(:urldecode:d:)"), "/\xc3\x83\xc2\xa9x\xc3\xa9");  // not UTF-8: read as 1252
  scc::set_macro_utf8(macros, "d", "%2f%C3%A9x%zz%");
  EXPECT_EQ(expand(macros, "$(:urldecode:d:)"), "/\xc3\xa9x%zz%");
  EXPECT_EQ(scc::get_macro(macros, "PATH"), "");
}

TEST(SccTemplates, FaultsNameThePieceAndTheTemplate) {
  struct Row {
    const char* text;
    const char* message;
  } rows[] = {
      {"git $(", "Syntax error near  out of git $("},
      {"a $(path b", "Syntax error near path b out of a $(path b"},
      {"$(cmdescape:path)", "Syntax error near cmdescape:path) out of $(cmdescape:path)"},
      {"$(:cmdescape:path)", "Syntax error near :cmdescape:path) out of $(:cmdescape:path)"},
      {"x $() y", "Wrong macro name near ) y out of x $() y"},
      {"$(:cmdescape::)", "Wrong macro name near :cmdescape::) out of $(:cmdescape::)"},
      {"$(:,cmdescape:path:)", "Unknown command  near :,cmdescape:path:) out of $(:,cmdescape:path:)"},
      {"$(:CmdEscape:path:)", "Unknown command CmdEscape near :CmdEscape:path:) out of $(:CmdEscape:path:)"},
  };
  for (const Row& row : rows) {
    int32_t code = 0;
    std::string message;
    expand({}, row.text, &code, &message);
    EXPECT_EQ(code, QEL_ERR_FAILED) << row.text;
    EXPECT_EQ(message, row.message) << row.text;
    EXPECT_EQ(QelError::get_thread_description().text.to_wx_string().utf8_string(), row.message) << row.text;
  }
}

// The text form of "unixshescape" read back by a real shell gives the value.
TEST(SccTemplates, UnixShellEscapeReadsBackInSh) {
  const std::string value = "a b\\c 'd' \"e\" #f;g$HOME`id`*?(h){i}[j]<k>|l&m";
  const std::string escaped = expand({{"v", value}}, "$(:unixshescape:v:)");
  int32_t exit_code = -1;
  EXPECT_EQ(run({"sh", "-c", "printf %s " + escaped}, &exit_code), value);
  EXPECT_EQ(exit_code, 0);
}

TEST(SccTemplates, UrlEncodingAgreesWithPython) {
  const std::string value = "a b/c\\d?e#f%g+h=i;j&k$l,m:n@o~p\xc3\xa9q\"r'*(x)";
  MacroDictionary macros{{"v", value}};
  const std::string quoted = shell_quoted(value);
  const auto lower = [](std::string t) {
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return t;
  };
  const std::string python = "python3 -c 'import sys,urllib.parse; print(urllib.parse.quote(sys.argv[1], safe=sys.argv[2]), end=\"\")' ";
  EXPECT_EQ(lower(expand(macros, "$(:urlencode:v:)")), lower(command_output(python + quoted + " '-._~$&,:@'")));
  EXPECT_EQ(lower(expand(macros, "$(:urlencodepath:v:)")), lower(command_output(python + quoted + " '-._~$&,:@/\\'")));
}

TEST(SccTemplates, StrftimeAgreesWithGnuDate) {
  const char* old_tz = std::getenv("TZ");
  const std::string kept = old_tz ? old_tz : "";
  const int64_t seconds = 1709647629;  // 2024-03-05 14:07:09 UTC
  for (const char* zone : {"UTC", "Asia/Kolkata"}) {
    setenv("TZ", zone, 1);
    tzset();
    // The date macros' form, with its zone: the same instant written in two zones.
    for (const char* value : {"2024-03-05 14:07:09.000 +0000", "2024-03-05 19:37:09.250 +0530"}) {
      MacroDictionary macros{{"date", value}};
      EXPECT_EQ(expand(macros, "$(:strftime:date:%Y-%m-%d %H:%M:%S)"),
                command_output("TZ=" + std::string(zone) + " date -d @" + std::to_string(seconds) +
                               " '+%Y-%m-%d %H:%M:%S' | tr -d '\\n'"))
          << zone << " " << value;
    }
  }
  int32_t code = 0;
  for (const char* value : {"yesterday", "2024-03-05", "2024-13-05 14:07:09.000 +0000"}) {
    expand({{"date", value}}, "$(:strftime:date:%H:%M)", &code);
    EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER) << value;
  }
  expand({{"date", "2024-03-05 14:07:09.000 +0000"}}, "$(:strftime:date:%H\xc3\xa9)", &code);
  EXPECT_EQ(code, QEL_ERR_NO_MAPPING);
  if (old_tz) {
    setenv("TZ", kept.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

std::vector<std::string> arguments(const MacroDictionary& macros, const std::string& text, int32_t* code = nullptr,
                                   std::string* message = nullptr, const MacroDictionary* templates = nullptr) {
  std::vector<std::string> argv;
  const int32_t result = scc::expand_arguments(macros, text, argv, message, templates);
  if (code) *code = result;
  return argv;
}

TEST(SccTemplates, ArgumentVectorsKeepEachValueWhole) {
  const std::string hostile = "a b \"c\" 'd' ; $(touch x) `id` \\e";
  MacroDictionary macros{{"v", hostile}, {"empty", ""}, {"dash", "-rf"}};
  using V = std::vector<std::string>;
  EXPECT_EQ(arguments(macros, "tool $(v)"), (V{"tool", hostile}));
  EXPECT_EQ(arguments(macros, "tool $(:cmdescape:v:) $(:unixshescape:v:)"), (V{"tool", hostile, hostile}));
  EXPECT_EQ(arguments(macros, "tool \"x $(v)\" pre$(v)post"), (V{"tool", "x " + hostile, "pre" + hostile + "post"}));
  EXPECT_EQ(arguments(macros, "tool $(empty) \"$(empty)\" '' a\\ b"), (V{"tool", "", "", "a b"}));
  EXPECT_EQ(arguments(macros, "tool --file=$(dash) -- $(dash)"), (V{"tool", "--file=-rf", "--", "-rf"}));
  EXPECT_EQ(arguments(macros, "tool --end-of-options $(dash)"), (V{"tool", "--end-of-options", "-rf"}));
  for (const char* text : {"tool $(dash)", "tool \"$(dash)\"", "tool $(empty)$(dash)", "tool $(v) $(dash) --"}) {
    int32_t code = 0;
    std::string message;
    EXPECT_TRUE(arguments(macros, text, &code, &message).empty()) << text;
    EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER) << text;
    EXPECT_EQ(message, "The value -rf would be read as an option of " + std::string(text)) << text;
  }
  int32_t code = 0;
  arguments(macros, "tool \"open", &code);
  EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER);
  arguments(macros, "tool $(", &code);
  EXPECT_EQ(code, QEL_ERR_FAILED);
}

// A tool's command line is its command_common around the command's own
// construction ("specific") and the flags that apply: those templates of
// the definitions keep their options and blanks, the values in them stay
// literal.
TEST(SccTemplates, ArgumentVectorsSpliceTheDefinitionsTemplates) {
  using V = std::vector<std::string>;
  const std::string hostile = "-x ; $(touch y) \"q\"";
  const MacroDictionary macros{{"apppath", "/usr/bin/git"}, {"path", hostile}, {"count", "5 6"}};
  const MacroDictionary templates{{"specific", "log $(limit) -- $(path)"}, {"limit", "-n $(count) --oneline"}};
  EXPECT_EQ(arguments(macros, "$(apppath) --no-pager $(specific)", nullptr, nullptr, &templates),
            (V{"/usr/bin/git", "--no-pager", "log", "-n", "5 6", "--oneline", "--", hostile}));
  // Without the splice the same names are plain values: one argument, and
  // one that opens with "-" is refused.
  int32_t code = 0;
  EXPECT_EQ(arguments(macros, "tool \"$(:notrailsep:specific:)\"", &code, nullptr, &templates), (V{"tool", ""}));
  arguments(macros, "tool $(path)", &code, nullptr, &templates);
  EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER);
  // A value inside a spliced template is as refused as anywhere.
  const MacroDictionary bare{{"specific", "log $(path)"}};
  arguments(macros, "git $(specific)", &code, nullptr, &bare);
  EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER);
  const MacroDictionary loop{{"specific", "a $(again)"}, {"again", "b $(specific)"}};
  std::string message;
  EXPECT_TRUE(arguments(macros, "git $(specific)", &code, &message, &loop).empty());
  EXPECT_EQ(code, QEL_ERR_FAILED);
  EXPECT_TRUE(message.starts_with("Recursive macro ")) << message;
  // Ten references to itself: refused once the line has grown too long,
  // long before ten to the eighth parts.
  const MacroDictionary wide{{"specific", "x" + [] {
                                std::string refs;
                                for (int i = 0; i < 10; ++i) refs += " $(specific)";
                                return refs;
                              }()}};
  arguments(macros, "git $(specific)", &code, nullptr, &wide);
  EXPECT_EQ(code, QEL_ERR_FAILED);
}

TEST(SccTemplates, GitRunsTheVectorsOfHostileNames) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "scc_git_templates";
  std::filesystem::remove_all(root);
  const std::filesystem::path repo = root / "repo dir; $(x)";
  std::filesystem::create_directories(repo);
  const std::vector<std::string> names = {"a b.txt", "q\"uo'te;$(touch pwned).txt", "-n.txt", "`id` *.txt"};
  MacroDictionary macros{{"repo", repo.string()}};
  const auto git = [&](const std::string& text, int32_t* exit_code = nullptr) {
    int32_t code = 0;
    const std::vector<std::string> argv = arguments(macros, text, &code);
    EXPECT_EQ(code, 0) << text;
    return code == 0 ? run(argv, exit_code) : std::string("<refused>");
  };
  git("git init -q $(repo)");
  git("git -C $(repo) config user.email t@example.org");
  git("git -C $(repo) config user.name Test");
  for (const std::string& name : names) {
    std::FILE* file = std::fopen((repo / name).c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs(("content of " + name + "\n").c_str(), file);
    std::fclose(file);
    macros["path"] = name;
    git("git -C $(repo) add -- $(path)");
  }
  git("git -C $(repo) commit -q -m first");
  git("git -C $(repo) tag \"v 1\"", nullptr);  // refused by git (a blank), never split
  git("git -C $(repo) tag v1");
  for (const std::string& name : names) {
    macros["path"] = name;
    macros["revision"] = "v1";
    EXPECT_EQ(git("git -C $(repo) show $(revision):$(:urlpathsep:path:)"), "content of " + name + "\n") << name;
    EXPECT_EQ(git("git -C $(repo) log --format=%s $(revision) -- $(path)"), "first\n") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(repo / "pwned"));
  EXPECT_FALSE(std::filesystem::exists(root / "pwned"));
  // A revision that git would read as an option is refused before anything runs.
  macros["revision"] = "--output=" + (root / "written").string();
  int32_t code = 0;
  EXPECT_TRUE(arguments(macros, "git -C $(repo) log $(revision)", &code).empty());
  EXPECT_EQ(code, QEL_ERR_INVALID_PARAMETER);
  EXPECT_FALSE(std::filesystem::exists(root / "written"));
  // A revision holding a blank or a ";" stays one (unknown) revision: git fails, nothing else runs.
  macros["revision"] = "v1 ; touch pwned";
  int32_t exit_code = 0;
  git("git -C $(repo) log $(revision) --", &exit_code);
  EXPECT_NE(exit_code, 0);
  EXPECT_FALSE(std::filesystem::exists(repo / "pwned"));
  std::filesystem::remove_all(root);
}

}  // namespace
