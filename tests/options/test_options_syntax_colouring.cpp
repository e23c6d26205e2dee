// Syntax colouring: the file's reading and its failures, the lookups, the
// load on first use through the client configuration, and the file the
// program ships, checked by xmllint and by the styled text control.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/options_error_display.h"
#include "options/records/options_app_records.h"
#include "options/settings/options_client_configuration.h"
#include "options/syntax/options_syntax_colouring.h"
#include "xml/xml_test_util.h"
#include "xml/xml_tool_util.h"

namespace {

using xml_test::bytes;
using xml_test::utf8;

// Two lexers; "Text" in both (the later wins by name), "Notes" without
// extensions, styles without label, without font and with an empty font.
const char kTwoLexers[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<syntax-colouring>
  <lexer name="cpp">
    <association extensions="*.c; *.h" language="C / C++">
      <keywords list-index="0">int char</keywords>
      <keywords list-index="2">param</keywords>
    </association>
    <association extensions="*.txt" language="Text"/>
    <association language="Notes"/>
    <style index="0" label="Default"><font/></style>
    <style index="5" label="Keyword"><font color="#00007F" bold="yes"/></style>
    <style index="11"/>
    <style index="1" label="Comment"/>
  </lexer>
  <lexer name="null">
    <association extensions="*.txt;*.log" language="Text"/>
    <style index="0" label="Default"><font color="#FF0000"/></style>
  </lexer>
</syntax-colouring>
)";

std::string shipped_file() { return std::string(BIVANE_SOURCE_DIR) + "/data/syntaxcolouring.xml"; }

std::vector<std::string> texts(const CQELList<QelDescStr>& list) {
  std::vector<std::string> out;
  for (const QelDescStr& text : list) out.push_back(bytes(text));
  return out;
}

std::vector<std::string> languages_for(const QxSyntaxColouringOptions& options, const std::string& file) {
  CQELList<QelDescStr> out;
  out.push_back(QEL_STR(u"stale"));
  options.get_languages_for_file(utf8(file), out);
  return texts(out);
}

std::vector<std::string> labels(const SQxSyntaxColouringOptions::StyleRefList& styles) {
  std::vector<std::string> out;
  for (const SQxSyntaxColouringStyle* style : styles) out.push_back(bytes(style->label));
  return out;
}

struct Files {
  xml_test::ScratchFolder folder;
  QelDescStr write(const std::string& name, const std::string& content) { return utf8(folder.write(name, content)); }
  QelDescStr missing(const std::string& name) { return utf8(folder.file(name)); }
};

}  // namespace

TEST(SyntaxColouring, LookupsOverTwoLexers) {
  Files files;
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(files.write("s.xml", kTwoLexers)), QEL_OK);
  ASSERT_EQ(options.lexers().count(), 2u);

  // The later association of a language wins by name; by file name both
  // match, in file order.
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"Text"))), "null");
  EXPECT_EQ(languages_for(options, "dir/notes.txt"), (std::vector<std::string>{"Text", "Text"}));
  EXPECT_EQ(languages_for(options, "x.log"), (std::vector<std::string>{"Text"}));
  EXPECT_EQ(languages_for(options, "/src/a.h"), (std::vector<std::string>{"C / C++"}));
  EXPECT_EQ(languages_for(options, "A.C"), std::vector<std::string>{});  // names compare exactly
  EXPECT_EQ(languages_for(options, "Notes"), std::vector<std::string>{});
  // Without extensions: never by file name, but listed and usable by name.
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"Notes"))), "cpp");
  CQELList<QelDescStr> languages;
  options.get_languages(languages);
  const std::vector<std::string> listed = texts(languages);
  EXPECT_EQ(std::multiset<std::string>(listed.begin(), listed.end()),
            (std::multiset<std::string>{"C / C++", "Notes", "Text"}));

  const SQxSyntaxColouringOptions::KeywordsList* keywords = options.get_language_keywords(QEL_STR(u"C / C++"));
  ASSERT_NE(keywords, nullptr);
  ASSERT_EQ(keywords->count(), 2u);
  EXPECT_EQ(keywords->head()->value.list_index, 0);
  EXPECT_EQ(bytes(keywords->head()->value.words), "int char");
  EXPECT_EQ(keywords->tail()->value.list_index, 2);
  const SQxSyntaxColouringOptions::StyleList* styles = options.get_language_styles(QEL_STR(u"C / C++"));
  ASSERT_NE(styles, nullptr);
  EXPECT_EQ(styles->count(), 4u);
  for (const char16_t* unknown : {u"Cobol", u""}) {
    EXPECT_EQ(options.get_language_keywords(QelDescStr(unknown)), nullptr);
    EXPECT_EQ(options.get_language_styles(QelDescStr(unknown)), nullptr);
    EXPECT_TRUE(options.get_lexer_name(QelDescStr(unknown)).is_empty());
  }
}

namespace {
std::vector<std::string> g_shown;
void record_shown(const QelSavedError& error) noexcept {
  try {
    g_shown.push_back(bytes(error.get_message()));
  } catch (...) {
  }
}
}  // namespace

TEST(SyntaxColouring, FileNamesMatchNoFolderPatternAndNoBrokenAssociation) {
  // "Folders" names folders only; "Broken" does not compile as a whole,
  // its *.x included; "X" stays usable beside it.
  const char kFile[] = R"(<syntax-colouring><lexer name="cpp">
    <association extensions="src/; build/" language="Folders"/>
    <association extensions="a(b; *.x" language="Broken"/>
    <association extensions="*.x; src" language="X"/>
  </lexer></syntax-colouring>)";
  Files files;
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(files.write("s.xml", kFile)), QEL_OK);
  g_shown.clear();
  const QxOptionsErrorDisplay previous = set_options_error_display_hook(&record_shown);
  struct Case {
    const char* file;
    std::vector<std::string> languages;
  };
  const Case cases[] = {
      {"f.x", {"X"}}, {"src", {"X"}}, {"top/src", {"X"}}, {"src/", {}}, {"build", {}}, {"a(b", {}}, {"ab", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(languages_for(options, c.file), c.languages) << c.file;
  set_options_error_display_hook(previous);
  // Shown once, naming the language and its patterns; the languages stay
  // listed and usable by name.
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_NE(g_shown.front().find("\"a(b; *.x\" of the language \"Broken\""), std::string::npos) << g_shown.front();
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"Broken"))), "cpp");
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"Folders"))), "cpp");
  // A new load tries (and shows) it again.
  g_shown.clear();
  (void)set_options_error_display_hook(&record_shown);
  ASSERT_EQ(options.load(files.write("s.xml", kFile)), QEL_OK);
  EXPECT_EQ(languages_for(options, "f.x"), std::vector<std::string>{"X"});
  set_options_error_display_hook(previous);
  EXPECT_EQ(g_shown.size(), 1u);
}

TEST(SyntaxColouring, StylesFontsAndUpdates) {
  Files files;
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(files.write("s.xml", kTwoLexers)), QEL_OK);
  SQxSyntaxColouringOptions::StyleRefList styles;
  options.get_styles(styles, QEL_STR(u"cpp"));
  EXPECT_EQ(labels(styles), (std::vector<std::string>{"Default", "Keyword", "Comment"}));
  for (const SQxSyntaxColouringStyle* style : styles) EXPECT_EQ(style->lexer, &options.lexers().head()->value);
  options.get_styles(styles, QEL_STR(u"no-such-lexer"));
  EXPECT_TRUE(styles.is_empty());

  // One per label over all lexers: the first read of "Default" is cpp's.
  options.get_styles(styles, QelDescStr());
  const std::vector<std::string> all = labels(styles);
  EXPECT_EQ(std::multiset<std::string>(all.begin(), all.end()),
            (std::multiset<std::string>{"Comment", "Default", "Keyword"}));
  for (const SQxSyntaxColouringStyle* style : styles) {
    if (bytes(style->label) == "Default") {
      EXPECT_EQ(style->lexer, &options.lexers().head()->value);
      // An empty "font" element: black on white.
      EXPECT_EQ(style->font.text_colour, QelColour(0, 0, 0));
      EXPECT_EQ(style->font.background_colour, QelColour(0xFF, 0xFF, 0xFF));
    }
    if (bytes(style->label) == "Comment") {
      // No "font": neither colour is set, so the view keeps its own.
      EXPECT_EQ(style->font.text_colour.alpha, 0);
      EXPECT_EQ(style->font.background_colour.alpha, 0);
    }
  }

  // Every style of the label takes the font; one that has it already does
  // not count as a change.
  SQxSyntaxColouringStyle red;
  red.label = QEL_STR(u"Default");
  red.font.text_colour = QelColour(0xFF, 0, 0);
  red.font.background_colour = QelColour(0xFF, 0xFF, 0xFF);
  EXPECT_FALSE(options.is_modified());
  EXPECT_TRUE(options.update_style(red));
  EXPECT_TRUE(options.is_modified());
  for (const SQxSyntaxColouringLexer& lexer : options.lexers())
    EXPECT_EQ(lexer.styles.head()->value.font.text_colour, QelColour(0xFF, 0, 0)) << bytes(lexer.name);
  EXPECT_FALSE(options.update_style(red));
  red.label = QEL_STR(u"Unlabelled");
  EXPECT_FALSE(options.update_style(red));
  // Nothing is written back.
  std::ifstream written(files.folder.file("s.xml"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), kTwoLexers);
}

TEST(SyntaxColouring, LoadFailures) {
  struct Case {
    const char* name;
    std::string content;
    int32_t code;
  };
  const std::string lexer_start = "<syntax-colouring><lexer name=\"cpp\">";
  const std::string lexer_end = "</lexer></syntax-colouring>";
  const Case cases[] = {
      {"unparsable", "<syntax-colouring><lexer", QEL_ERR_BAD_FORMAT},
      {"empty file", "", QEL_ERR_BAD_FORMAT},
      {"other root", "<colours><lexer name=\"cpp\"/></colours>", QEL_ERR_XML_NODE},
      {"lexer without name", "<syntax-colouring><lexer/></syntax-colouring>", QEL_ERR_XML_NODE},
      {"association without language", lexer_start + "<association extensions=\"*.c\"/>" + lexer_end,
       QEL_ERR_XML_NODE},
      {"keywords without list-index", lexer_start + "<association language=\"C\"><keywords>int</keywords></association>" + lexer_end,
       QEL_ERR_XML_NODE},
      {"list-index no number", lexer_start + "<association language=\"C\"><keywords list-index=\"x\"/></association>" + lexer_end,
       QEL_ERR_BAD_FORMAT},
      {"style without index", lexer_start + "<style label=\"Default\"/>" + lexer_end, QEL_ERR_BAD_FORMAT},
      {"font colour no colour", lexer_start + "<style index=\"1\"><font color=\"red\"/></style>" + lexer_end,
       QEL_ERR_BAD_FORMAT},
  };
  Files files;
  for (const Case& c : cases) {
    QxSyntaxColouringOptions options;
    EXPECT_EQ(options.load(files.write("bad.xml", c.content)), c.code) << c.name;
    CQELList<QelDescStr> languages;
    options.get_languages(languages);
    EXPECT_TRUE(languages.is_empty()) << c.name;
  }
  QxSyntaxColouringOptions options;
  EXPECT_EQ(options.load(files.write("bad.xml", "<syntax-colouring><lexer")), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(bytes(QelError::get_thread_description().text), "in QxSyntaxColouringOptions::load");
  EXPECT_GE(options.load(files.missing("none.xml")), QEL_ERR_FIRST);
  // A root without lexers is an empty, successful load.
  EXPECT_EQ(options.load(files.write("empty.xml", "<syntax-colouring/>")), QEL_OK);
  EXPECT_TRUE(options.lexers().is_empty());
  // Lexers read before the failing one stay, but nothing is looked up.
  EXPECT_EQ(options.load(files.write("half.xml", "<syntax-colouring><lexer name=\"cpp\"><association "
                                                 "extensions=\"*.c\" language=\"C\"/></lexer><lexer/>"
                                                 "</syntax-colouring>")),
            QEL_ERR_XML_NODE);
  // Both stay: cpp whole, the nameless one as far as it was read.
  ASSERT_EQ(options.lexers().count(), 2u);
  EXPECT_EQ(bytes(options.lexers().head()->value.name), "cpp");
  EXPECT_TRUE(options.lexers().tail()->value.name.is_empty());
  EXPECT_EQ(options.lexers().head()->value.associations.head()->value.lexer, nullptr);
  EXPECT_TRUE(options.get_lexer_name(QEL_STR(u"C")).is_empty());
  EXPECT_EQ(languages_for(options, "a.c"), std::vector<std::string>{});
}

TEST(SyntaxColouring, ReadsTheEncodingOfAByteOrderMark) {
  // UTF-16LE with its mark, a language name beyond ASCII.
  const std::u16string text = u"\uFEFF<syntax-colouring><lexer name=\"cpp\"><association extensions=\"*.\u00E9\" "
                              u"language=\"\u00C9crit\"/></lexer></syntax-colouring>";
  const std::string raw(reinterpret_cast<const char*>(text.data()), text.size() * 2);
  Files files;
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(files.write("utf16.xml", raw)), QEL_OK);
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"\u00C9crit"))), "cpp");
  EXPECT_EQ(languages_for(options, "a.\xC3\xA9"), (std::vector<std::string>{"\xC3\x89" "crit"}));
}

TEST(SyntaxColouring, EnsureLoadedTakesTheUsersFileElseTheProgramsOnce) {
  Files files;
  const QelDescStr program = files.write("program.xml", kTwoLexers);
  {
    // Missing, then unreadable for want of a lexer name: the program's copy.
    for (const char* user : {"", "<syntax-colouring><lexer/></syntax-colouring>"}) {
      QxSyntaxColouringOptions options;
      options.set_default_file(program);
      options.set_user_file(*user ? files.write("user.xml", user) : files.missing("absent.xml"));
      EXPECT_EQ(options.ensure_loaded(), QEL_OK) << user;
      EXPECT_EQ(options.lexers().count(), 2u) << user;
    }
    // The user's copy wins when it reads.
    QxSyntaxColouringOptions options;
    options.set_default_file(program);
    options.set_user_file(files.write("own.xml", "<syntax-colouring><lexer name=\"xml\"/></syntax-colouring>"));
    EXPECT_EQ(options.ensure_loaded(), QEL_OK);
    EXPECT_EQ(bytes(options.lexers().head()->value.name), "xml");
  }
  // Both fail: the program file's code is kept and answered without
  // reading, until a reset.
  QxSyntaxColouringOptions options;
  options.set_file_names(utf8(files.folder.file("bin")), utf8(files.folder.path()));
  EXPECT_EQ(bytes(options.default_file()), files.folder.file("bin") + "/syntaxcolouring.xml");
  EXPECT_EQ(bytes(options.user_file()), files.folder.file("syntaxcolouring.xml"));
  (void)files.write("bin", "");  // a file where the program folder should be
  const int32_t failed = options.ensure_loaded();
  EXPECT_GE(failed, QEL_ERR_FIRST);
  EXPECT_TRUE(options.is_loaded());
  (void)files.write("syntaxcolouring.xml", kTwoLexers);
  EXPECT_EQ(options.ensure_loaded(), failed);
  EXPECT_TRUE(options.lexers().is_empty());
  options.reset();
  EXPECT_FALSE(options.is_loaded());
  EXPECT_EQ(options.ensure_loaded(), QEL_OK);
  EXPECT_EQ(bytes(options.get_lexer_name(QEL_STR(u"Text"))), "null");
  // A reset empties the lookups; the next load builds them once.
  options.reset();
  EXPECT_TRUE(options.get_lexer_name(QEL_STR(u"Text")).is_empty());
  EXPECT_EQ(options.ensure_loaded(), QEL_OK);
  EXPECT_EQ(languages_for(options, "a.txt"), (std::vector<std::string>{"Text", "Text"}));
}

TEST(SyntaxColouring, NoSettingsFolderReadsOnlyTheProgramsFile) {
  // A copy in the working folder must not pass for the user's.
  Files files;
  (void)files.write("syntaxcolouring.xml", "<syntax-colouring><lexer name=\"cwd\"/></syntax-colouring>");
  std::filesystem::create_directory(files.folder.file("bin"));
  (void)files.write("bin/syntaxcolouring.xml", kTwoLexers);
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(files.folder.path());
  QxSyntaxColouringOptions options;
  options.set_file_names(utf8(files.folder.file("bin")), QelDescStr());
  const int32_t loaded = options.ensure_loaded();
  const std::string first = options.lexers().is_empty() ? "" : bytes(options.lexers().head()->value.name);
  const int32_t nameless = options.load(QelDescStr());
  std::filesystem::current_path(previous);
  EXPECT_TRUE(options.user_file().is_empty());
  EXPECT_EQ(loaded, QEL_OK);
  EXPECT_EQ(first, "cpp");
  EXPECT_EQ(nameless, QEL_ERR_NOT_FOUND);
  EXPECT_TRUE(options.lexers().is_empty());
}

TEST(SyntaxColouring, TheConfigurationPublishesItOnlyAfterASuccessfulLoad) {
  Files files;
  QxClientConfiguration configuration;
  QxSyntaxColouringOptions& member = configuration.syntax_colouring_options();
  member.set_file_names(utf8(files.folder.file("bin")), utf8(files.folder.file("user")));
  EXPECT_EQ(configuration.ensure_loaded(0), QEL_OK);
  EXPECT_FALSE(member.is_loaded());
  const int32_t failed = configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring);
  EXPECT_GE(failed, QEL_ERR_FIRST);
  EXPECT_EQ(configuration.syntax_colouring(), nullptr);
  EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), failed);
  member.reset();
  member.set_default_file(files.write("program.xml", kTwoLexers));
  EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring), QEL_OK);
  EXPECT_EQ(configuration.syntax_colouring(), &member);
}

TEST(SyntaxColouring, TheShippedFileIsWellFormedToXmllint) {
  int status = -1;
  const std::string lint = command_output("xmllint --noout '" + shipped_file() + "' 2>&1", &status);
  if (lint.find("not found") != std::string::npos) GTEST_SKIP() << "xmllint is missing";
  EXPECT_EQ(status, 0) << lint;
}

TEST(SyntaxColouring, TheShippedFile) {
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(utf8(shipped_file())), QEL_OK);
  CQELList<QelDescStr> languages;
  options.get_languages(languages);
  const std::vector<std::string> listed = texts(languages);
  const std::set<std::string> all(listed.begin(), listed.end());
  EXPECT_EQ(all.size(), listed.size());
  // The default favourite languages are languages of the file.
  SQxBivaneLanguagesOptions favourites;
  favourites.fill_defaults();
  for (const QelDescStr& favourite : favourites.favourite_languages)
    EXPECT_TRUE(all.count(bytes(favourite))) << bytes(favourite);
  EXPECT_EQ(languages_for(options, "src/main.cpp"), (std::vector<std::string>{"C / C++"}));
  EXPECT_EQ(languages_for(options, "Main.java"), (std::vector<std::string>{"Java"}));
  EXPECT_EQ(languages_for(options, "notes.txt"), (std::vector<std::string>{"Text"}));
  EXPECT_EQ(languages_for(options, "pom.xml"), (std::vector<std::string>{"XML"}));
  // Every language has a lexer, every lexer styles with labels.
  for (const std::string& language : listed)
    EXPECT_FALSE(options.get_lexer_name(utf8(language)).is_empty()) << language;
  for (const SQxSyntaxColouringLexer& lexer : options.lexers()) {
    SQxSyntaxColouringOptions::StyleRefList styles;
    options.get_styles(styles, lexer.name);
    EXPECT_FALSE(styles.is_empty()) << bytes(lexer.name);
  }

#ifdef BIVANE_PROGRAM_DIR
  // The build puts the same file beside the program.
  std::ifstream source(shipped_file(), std::ios::binary);
  std::ifstream beside(std::string(BIVANE_PROGRAM_DIR) + "/syntaxcolouring.xml", std::ios::binary);
  ASSERT_TRUE(beside.good());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(beside), {}),
            std::string(std::istreambuf_iterator<char>(source), {}));
#endif
}

#ifdef BIVANE_STC_LEXER_CHECK
TEST(SyntaxColouring, TheShippedLexersExistInTheStyledTextControl) {
  QxSyntaxColouringOptions options;
  ASSERT_EQ(options.load(utf8(shipped_file())), QEL_OK);
  std::vector<std::string> names;
  for (const SQxSyntaxColouringLexer& lexer : options.lexers()) names.push_back(bytes(lexer.name));
  // A name the control does not know shows that the check can fail.
  std::string command = std::string(BIVANE_SOURCE_DIR) + "/tests/common/xvfb_test_run " BIVANE_STC_LEXER_CHECK;
  for (const std::string& name : names) command += " '" + name + "'";
  command += " no-such-lexer 2>/dev/null";
  int status = -1;
  const std::string output = command_output(command, &status);
  ASSERT_EQ(status, 0) << output;
  std::istringstream lines(output);
  std::string name;
  int lexer = -1;
  constexpr int kNullLexer = 1;  // wxSTC_LEX_NULL
  std::vector<std::string> answered;
  while (lines >> name >> lexer) {
    answered.push_back(name);
    if (name == "null" || name == "no-such-lexer")
      EXPECT_EQ(lexer, kNullLexer) << name;
    else
      EXPECT_NE(lexer, kNullLexer) << name;
  }
  names.push_back("no-such-lexer");
  EXPECT_EQ(answered, names);
}
#else
TEST(SyntaxColouring, TheShippedLexersExistInTheStyledTextControl) {
  GTEST_SKIP() << "tools/stc_lexer_check was not built (wxWidgets' stc library was not found), so the lexer "
                  "names of the shipped file are not checked against the styled text control";
}
#endif

// A byte that is no UTF-8 inside a pattern list: the user's file is refused
// with the reading's error naming it, the program's copy serves, and
// nothing of the bad file is ever published, on the first call or later.
TEST(SyntaxColouring, AFileThatIsNotUtf8IsRefusedAndTheProgramsCopyServes) {
  const std::string good = R"(<?xml version="1.0" encoding="UTF-8"?>
<syntax-colouring>
  <lexer name="cpp"><association extensions="*.c;*.h" language="C"/></lexer>
  <lexer name="python"><association extensions="*.py;*.pyw" language="Python"/></lexer>
  <lexer name="xml"><association extensions="*.xml" language="XML"/></lexer>
</syntax-colouring>
)";
  std::string bad = good;
  bad.replace(bad.find("*.pyw"), 5, "\xff");
  Files files;
  const QelDescStr bad_file = files.write("user-syntaxcolouring.xml", bad);
  {
    QxSyntaxColouringOptions options;
    EXPECT_EQ(options.load(bad_file), QEL_ERR_INVALID_CHAR);
    EXPECT_NE(bytes(QelError::get_thread_description().text).find(bytes(bad_file)), std::string::npos)
        << bytes(QelError::get_thread_description().text);
    EXPECT_TRUE(languages_for(options, "a.c").empty());
  }
  for (const bool with_program_copy : {false, true}) {
    SCOPED_TRACE(with_program_copy);
    QxClientConfiguration configuration;
    QxSyntaxColouringOptions& member = configuration.syntax_colouring_options();
    member.set_user_file(bad_file);
    member.set_default_file(with_program_copy ? files.write("program-syntaxcolouring.xml", good)
                                              : files.missing("program-syntaxcolouring.xml"));
    for (int call = 0; call < 2; ++call) {
      const int32_t result = configuration.ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring);
      if (!with_program_copy) {
        EXPECT_GE(result, QEL_ERR_FIRST);
        EXPECT_EQ(configuration.syntax_colouring(), nullptr);
        continue;
      }
      EXPECT_EQ(result, QEL_OK);
      ASSERT_EQ(configuration.syntax_colouring(), &member);
      EXPECT_EQ(languages_for(member, "a.c"), std::vector<std::string>{"C"});
      EXPECT_EQ(languages_for(member, "a.pyw"), std::vector<std::string>{"Python"});
      EXPECT_EQ(languages_for(member, "a.xml"), std::vector<std::string>{"XML"});
    }
  }
}
