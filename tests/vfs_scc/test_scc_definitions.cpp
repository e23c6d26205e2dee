// Tool-definition files: reading, writing (judged by xmllint), the faults
// that make a file fail, derived schemes, merging, loading a folder and the
// queries by scheme and tool.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/command_output.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/ansi_code_page.h"
#include "vfs/scc/scc_drivers.h"

namespace {

using S = IQxFSCliScc;

// The command attributes that definition() puts into both the pre-command and the upadate command,
// so replacing the first match changes the pre-command's copy. The raw string keeps \t as a
// backslash and a letter, an escape for the regular expression to read and not a tab in the XML.
// The spelling identation_char is the one the reader knows.
const char* const kCommand =
    R"~(construction="git -C $(repo) ls-tree $(revision) -- $(path)" use_stdout="yes" use_stdin="no" need_temp_dir="" temp_file_name="" use_return_code="yes" success_return_code="0" accepted_lines="^(\S+)\t(.*)$" specific_lines="^tree" specific_lines_are_folders="yes" folder_change_lines="" folder_change_rooted="no" folder_change_database_rooted="no" ignore_before_folder_change="no" folder_each_line="no" folder_side_effect="no" folders_by_indentation="no" identation_char="9" min_indentation_level="0" field_order_name="2" field_order_date="-1" field_order_size="-1" date_format="" is_dir_matches="" is_dir_success="no" is_dir_matches_folder="yes")~";

// The tool_id stays git even when definition() is given another tool. LoadsAFolderFileByFile
// relies on that: with the tool shared, the defaults of the scheme git still say git, while a
// lookup by URL yields shared.
const char* const kDefaults =
    R"~(<defaults tool_id="git" max_connections="2" try_recursive="yes" encrypt="no" compress="no" database="" label="" branch="" version_date="FFFFFFFFFFFFFFFF"><uri scheme="git"/></defaults>)~";

// A definition with one tool "git" serving "git" and the derived "gits".
std::string definition(const std::string& tool = "git", const std::string& extra_scheme = "",
                       const std::string& commands_extra = "") {
  const std::string command = kCommand;
  // The tool name goes into both schemes, the tool entry and the behaviour's key, which ties these
  // records together. Extra schemes follow git and gits; extra commands follow upadate and get, so
  // passing another get makes a duplicate key. The empty patch item and the non-numeric
  // available_action_fields of get are deliberate inputs that ReadsEveryRecord checks.
  return R"~(<?xml version="1.0" encoding="UTF-8"?>
<scc>
  <description>
    <schemes>
      <item scheme="git" label="Git" tool_id=")~" + tool + R"~("/>
      <item scheme="gits" label="Git (secure)" tool_id=")~" + tool + R"~(" handled_as_scheme="git" command_scheme="https" command_encrypted_scheme="ssh"/>
      )~" + extra_scheme + R"~(
    </schemes>
    <tools><item tool_id=")~" + tool + R"~(" label="Git" priority="2" auto_detection_script="detect();"/></tools>
  </description>
  <behaviours>
    <item key=")~" + tool + R"~(">
      <value command_common="common">
        <flags>
          <item key="rev"><value url_format="" command_format="$(revision)" presence="1" presence_tested_on="$(revision)">
            <fallback_on><item url_format="" command_format="HEAD" presence="2" presence_tested_on=""/></fallback_on>
          </value></item>
        </flags>
        <environment reset="no"><patched_variables><item>GIT_PAGER=cat</item><item></item></patched_variables></environment>
        <pre_command validity_for="list-dir"><command )~" + command + R"~(/></pre_command>
        <commands>
          <item key="upadate"><value sequence="no" available_action_fields="1"><commands>
            <item )~" + command + R"~( decode_names="2"><stdout_encoding encoding="ISO-8859-1"/><stdin_encoding system_encoding="2" use_utf_if="$(utf)"/></item>
          </commands></value></item>
          <item key="get"><value sequence="yes" available_action_fields="x"/></item>
          )~" + commands_extra + R"~(
        </commands>
        <path_constructions>
          <item key="git"><value available_fields="16388" available_scc_actions="8" fs_capabilities="16384">
            <command_path build_as_url="yes" use_user_info="no" scheme="" encrypted_scheme="" path_format="$(path)"/>
            <url use_database="yes" use_database_type="no" db_without_lead_path_sep="yes"/>
            )~" + kDefaults + R"~(
          </value></item>
        </path_constructions>
      </value>
    </item>
  </behaviours>
</scc>
)~";
}

// Runs the whole loading step, including the copying of path constructions for derived schemes; a
// test that needs the precise fault uses read_code instead.
int32_t load(const std::string& text, scc::DefinitionSet& set) {
  return QxFSCliSccRegExParser::load_parameters_text(QelDescStr(wxString::FromUTF8(text)), set);
}

// The code the records' reader answers (load_parameters_text gives 1090 for every fault).
int32_t read_code(const std::string& text, std::string* description = nullptr) {
  XmlSerializer s;
  // The value -1 stands for text that does not load as XML, so the records' reader was not
  // reached; a missing scc root gives QEL_ERR_XML_NODE.
  if (s.load_text(QelDescStr(wxString::FromUTF8(text))) != 0) return -1;
  XmlSerializer::Node* element = nullptr;
  if (s.open_element(s.root(), QEL_STR(u"scc"), &element) != 0) return QEL_ERR_XML_NODE;
  // The description belongs to the thread and outlasts a call, so without this a row could pick up
  // the text of an earlier one.
  QelError::clear_thread_description();
  scc::DefinitionSet set;
  const int32_t code = scc::read_definitions(s, element, set);
  if (description) description->assign(QelError::get_thread_description().text.to_wx_string().utf8_string());
  return code;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  // Just the first match changes. An absent pattern counts as a test failure and the text comes
  // back as it was, so an edit of definition() cannot quietly turn a malformed row into the good
  // file.
  const size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(SccDefinitions, ReadsEveryRecord) {
  scc::DefinitionSet set;
  ASSERT_EQ(load(definition(), set), 0);
  ASSERT_EQ(set.description.schemes.size(), 2u);
  EXPECT_EQ(set.description.tools.at(0).priority, 2u);
  EXPECT_EQ(set.description.tools.at(0).auto_detection_script, "detect();");
  const S::SToolBehaviour& git = set.behaviours.at("git");
  EXPECT_EQ(git.command_common, "common");
  ASSERT_EQ(git.flags.size(), 1u);
  EXPECT_EQ(git.flags[0].construction.fallback_on.at(0).command_format, "HEAD");
  // An item without text stays in the list as an empty string.
  EXPECT_EQ(git.environment.patched_variables, (std::vector<wxString>{"GIT_PAGER=cat", ""}));
  EXPECT_EQ(git.pre_command.validity_for, "list-dir");
  EXPECT_EQ(git.pre_command.accepted_lines, "^(\\S+)\\t(.*)$");
  // The key comes from get_command_name: {0, 3} gives "upadate", the spelling that the keys in the
  // files have to use too.
  const S::SCommandBehaviour& update = git.commands.at(S::SActionInfo{0, 3}.get_command_name().utf8_string());
  EXPECT_EQ(update.available_action_fields, 1u);
  const S::SCommand& command = update.commands.at(0);
  EXPECT_EQ(command.decode_names, 2);
  // Naming an encoding leaves system_encoding at 0 and the name decides; without the element the
  // value is 1 and the system's code page is taken.
  EXPECT_EQ(command.stdout_encoding.system_encoding, 0);
  EXPECT_EQ(command.stdout_encoding.encoding, QelMbcsTool::find_encoding_by_name("ISO-8859-1"));
  EXPECT_EQ(command.stdin_encoding.system_encoding, 2);
  EXPECT_EQ(git.commands.at("get").available_action_fields, 0u);  // "x" is ignored
  // Without the element the output is read in the OEM code page, the locale's here.
  EXPECT_EQ(git.pre_command.stdout_encoding.system_encoding, 1);
  EXPECT_EQ(git.pre_command.stdout_encoding.choose_encoding({}), platform::ansi_code_page());
  EXPECT_EQ(command.stdout_encoding.choose_encoding({}), QelMbcsTool::find_encoding_by_name("ISO-8859-1"));
  // The condition $(utf) is filled from the given variables: with utf=1 it holds and UTF-8 wins
  // over system_encoding 2; with no variables it does not hold and the code page is used.
  EXPECT_EQ(command.stdin_encoding.choose_encoding({{"utf", "1"}}), QelEncoding::utf8);
  EXPECT_EQ(command.stdin_encoding.choose_encoding({}), platform::ansi_code_page());
  const S::SPathConstruction& plain = git.path_constructions.at("git");
  // The file's decimal 16384 is 0x4000.
  EXPECT_EQ(plain.fs_capabilities, 0x4000u);
  EXPECT_TRUE(plain.url.db_without_lead_path_sep);
  // The fixture leaves protected_path_steps out and still loads: here a missing attribute reads as
  // 0, whereas a missing priority makes the file fail.
  EXPECT_EQ(plain.url.protected_path_steps, 0);
  EXPECT_EQ(plain.defaults.tool_id, "git");
}

TEST(SccDefinitions, AWordIsFoundInEveryTextOfABehaviour) {
  using Setter = void (*)(S::SToolBehaviour&);
  // Each setter plants the word in one place that the search has to visit. The last one uses the
  // longer form $(u:filename:temppath:), where the word stands between colons and not right after
  // the bracket.
  const std::vector<std::pair<const char*, Setter>> places = {
      {"command_common", [](S::SToolBehaviour& b) { b.command_common = wxS("x $(temppath)"); }},
      {"a flag's fallback",
       [](S::SToolBehaviour& b) {
         // The new flag is otherwise blank, so the word can be reached through its fallback list
         // alone.
         b.flags.emplace_back();
         b.flags.back().construction.fallback_on.emplace_back();
         b.flags.back().construction.fallback_on.back().presence_tested_on = wxS("$(temppath)");
       }},
      {"an environment patch",
       [](S::SToolBehaviour& b) { b.environment.patched_variables = {wxS("A=1"), wxS("T=$(temppath)")}; }},
      {"the pre-command's output test",
       [](S::SToolBehaviour& b) { b.pre_command.stdout_encoding.use_utf_if = wxS("$(temppath)"); }},
      {"a command's temporary folder",
       [](S::SToolBehaviour& b) {
         std::vector<S::SCommand>& get = b.commands["get"].commands;
         // The first of the two commands stays blank, so a search that looks at the first command
         // and stops there fails this row.
         get.resize(2);
         get[1].need_temp_dir = wxS("$(temppath).d");
       }},
      {"a path format",
       [](S::SToolBehaviour& b) { b.path_constructions["x"].command_path.path_format = wxS("$(u:filename:temppath:)"); }},
  };
  for (const auto& [where, set] : places) {
    S::SToolBehaviour behaviour;
    // Variables with similar names, apppath and path, must not count as the word.
    behaviour.command_common = wxS("$(apppath) $(specific)");
    behaviour.commands["list-dir"].commands.emplace_back().construction = wxS("ls -- $(path)");
    // Checked before the setter runs, so the later hit can come from the planted word alone. The
    // behaviour is made anew in each round, so no word lingers from the row before.
    EXPECT_FALSE(scc::behaviour_mentions(behaviour, wxS("temppath"))) << where;
    set(behaviour);
    EXPECT_TRUE(scc::behaviour_mentions(behaviour, wxS("temppath"))) << where;
  }
}

TEST(SccDefinitions, MergingKeepsTheFirstBehaviourOfATool) {
  // Copied or moved, the result is the same: the first file's behaviour of
  // a tool stays, the others' new tools join, equal scheme entries once.
  scc::DefinitionSet first, second;
  // The two texts for git differ, so the one that is kept shows whose behaviour won.
  first.behaviours["git"].command_common = wxS("git-1");
  second.behaviours["git"].command_common = wxS("git-2");
  second.behaviours["hg"].command_common = wxS("hg-2");
  S::SSchemeInfo scheme;
  scheme.scheme = wxS("git");
  scheme.tool_id = wxS("git");
  first.description.schemes.push_back(scheme);
  second.description.schemes.push_back(scheme);
  scc::DefinitionSet copied, moved;
  scc::merge_definitions(copied, first);
  scc::merge_definitions(copied, second);
  // The temporaries give merge_definitions something it may move from, while first and second
  // themselves stay whole.
  scc::merge_definitions(moved, scc::DefinitionSet(first));
  scc::merge_definitions(moved, scc::DefinitionSet(second));
  // Three behaviours come down to two tools, and two equal scheme entries to one.
  for (const scc::DefinitionSet* set : {&copied, &moved}) {
    ASSERT_EQ(set->behaviours.size(), 2u);
    EXPECT_EQ(set->behaviours.at("git").command_common, wxS("git-1"));
    EXPECT_EQ(set->behaviours.at("hg").command_common, wxS("hg-2"));
    EXPECT_EQ(set->description.schemes.size(), 1u);
  }
}

TEST(SccDefinitions, CommandKeys) {
  // With a first number of 0 the second one picks the command: 3 gives upadate, 11 gives run and
  // 12 has no name. The first numbers 1 and 11 lead to list-dir and is-dir. These names are looked
  // up as keys of a behaviour's commands, so changing a spelling here cuts off the files that use
  // it.
  EXPECT_EQ(S::SActionInfo({0, 3}).get_command_name(), "upadate");
  EXPECT_EQ(S::SActionInfo({1, 3}).get_command_name(), "list-dir");
  EXPECT_EQ(S::SActionInfo({11, 0}).get_command_name(), "is-dir");
  // An action without a command is answered with an empty name, which callers have to expect.
  for (const int32_t empty : {9, 10, 12, 13, -1}) EXPECT_EQ(S::SActionInfo({empty, 0}).get_command_name(), "");
  EXPECT_EQ(S::SActionInfo({0, 11}).get_command_name(), "run");
  EXPECT_EQ(S::SActionInfo({0, 12}).get_command_name(), "");
  EXPECT_EQ(S::SActionInfo().get_command_name(), "");  // a new request asks for no action, not "checkout"
}

TEST(SccDefinitions, DerivedSchemesCopyThePathConstruction) {
  scc::DefinitionSet set;
  // One file holds three cases: gits builds on git, gitx on a scheme that has no construction, and
  // git on no other scheme.
  ASSERT_EQ(load(definition("git", R"~(<item scheme="gitx" label="X" tool_id="git" handled_as_scheme="nothing" command_scheme="c"/>)~"), set), 0);
  const auto& constructions = set.behaviours.at("git").path_constructions;
  // The copy of git's construction gets the derived scheme's own command schemes, https and ssh,
  // in place of git's empty ones; path_format, fs_capabilities and the defaults come over
  // unchanged.
  const S::SPathConstruction& derived = constructions.at("gits");
  EXPECT_EQ(derived.command_path.scheme, "https");
  EXPECT_EQ(derived.command_path.encrypted_scheme, "ssh");
  EXPECT_EQ(derived.command_path.path_format, "$(path)");
  EXPECT_EQ(derived.fs_capabilities, 0x4000u);
  EXPECT_EQ(derived.defaults, constructions.at("git").defaults);
  // There is no construction for nothing, so gitx starts from a blank one and gets just its
  // command scheme c. The map also ends up with an entry for nothing itself, so code that walks it
  // can meet keys that no file defines.
  const S::SPathConstruction& from_nothing = constructions.at("gitx");
  EXPECT_EQ(from_nothing.command_path.scheme, "c");
  EXPECT_EQ(from_nothing.fs_capabilities, 0u);
  EXPECT_TRUE(constructions.count("nothing"));
  // Without handled_as_scheme: empty derived-scheme fields, no copy.
  EXPECT_TRUE(set.description.schemes[0].handled_as_scheme.empty());
  EXPECT_TRUE(set.description.schemes[0].command_scheme.empty());
}

TEST(SccDefinitions, MalformedFilesFailWithTheFirstFault) {
  const std::string good = definition();
  // The code is the one read_code has to return. Missing attributes and elements give
  // QEL_ERR_XML_NODE, but bad values differ by field: priority "two" and identation_char "x" give
  // QEL_ERR_NO_MEMORY, presence "1.5" and reset "No", with its capital, give QEL_ERR_BAD_FORMAT.
  // The character is read as a signed byte, so -129 lies one below the range. Rows with 0 are
  // tolerated: unusable stream encodings and a stray element among the command items.
  struct Row {
    std::string text;
    int32_t code;
  } rows[] = {
      {replaced(good, R"~(label="Git" tool_id="git"/>)~", R"~(tool_id="git"/>)~"), QEL_ERR_XML_NODE},
      {replaced(good, R"~(priority="2")~", R"~(priority="two")~"), QEL_ERR_NO_MEMORY},
      {replaced(good, R"~(priority="2")~", ""), QEL_ERR_XML_NODE},
      {replaced(good, R"~(reset="no")~", R"~(reset="No")~"), QEL_ERR_BAD_FORMAT},
      {replaced(good, R"~(presence="1")~", R"~(presence="1.5")~"), QEL_ERR_BAD_FORMAT},
      {replaced(good, R"~(<environment reset="no"><patched_variables><item>GIT_PAGER=cat</item><item></item></patched_variables></environment>)~", ""),
       QEL_ERR_XML_NODE},
      {replaced(good, R"~(command_common="common")~", ""), QEL_ERR_XML_NODE},
      {replaced(good, R"~(version_date="FFFFFFFFFFFFFFFF")~", R"~(version_date="FFFF")~"), QEL_ERR_BAD_FORMAT},
      {replaced(good, R"~(<url use_database)~", R"~(<url_ use_database)~"), QEL_ERR_XML_NODE},
      {replaced(good, R"~(<description>)~", R"~(<description_>)~").replace(good.find("</description>"), 14, "</description_>"),
       QEL_ERR_XML_NODE},
      {replaced(good, R"~(<stdout_encoding encoding="ISO-8859-1"/>)~", R"~(<stdout_encoding system_encoding="x"/>)~"), 0},
      {replaced(good, R"~(<stdout_encoding encoding="ISO-8859-1"/>)~", R"~(<stdout_encoding encoding="no such"/>)~"), 0},
      {replaced(good, R"~(identation_char="9")~", R"~(identation_char="-129")~"), QEL_ERR_NO_MEMORY},
      {replaced(good, R"~(identation_char="9")~", R"~(identation_char="x")~"), QEL_ERR_NO_MEMORY},
      {definition("git", "", R"~(<item key="get"><value sequence="no"/></item>)~"), QEL_ERR_INCONSISTENT},
      {definition("git", "", R"~(<item key="run"/>)~"), QEL_ERR_XML_NODE},
      {definition("git", "", R"~(<other/><item key="run"><value sequence="no"/></item>)~"), 0},
  };
  for (const Row& row : rows) {
    std::string description;
    EXPECT_EQ(read_code(row.text, &description), row.code) << row.text;
    // The fixture already has a get, so the second one is refused and does not replace the first;
    // the description has to name that cause.
    if (row.code == QEL_ERR_INCONSISTENT) {
      EXPECT_EQ(description, "duplicated key while loading dictionary from xml");
    }
    scc::DefinitionSet set;
    // The same text through the full loading step: the reader's different codes become a single
    // one, and a tolerated oddity remains a success.
    EXPECT_EQ(load(row.text, set), row.code == 0 ? 0 : QEL_ERR_BAD_FORMAT) << row.text;
  }
  scc::DefinitionSet set;
  // A wrong root and an unclosed file get the same code as a bad record.
  EXPECT_EQ(load("<other/>", set), QEL_ERR_BAD_FORMAT);
  EXPECT_EQ(load("<scc><description>", set), QEL_ERR_BAD_FORMAT);
  // The rows look at codes alone, so this checks what a tolerated encoding leaves behind: the
  // unknown name is stored as unspecified.
  ASSERT_EQ(load(replaced(good, R"~(<stdout_encoding encoding="ISO-8859-1"/>)~", R"~(<stdout_encoding encoding="no such"/>)~"),
                 set), 0);
  EXPECT_EQ(set.behaviours.at("git").commands.at("upadate").commands.at(0).stdout_encoding.encoding,
            QelEncoding::unspecified);
}

TEST(SccDefinitions, WrittenFilesAreWellFormedSortedAndReadBackEqual) {
  scc::DefinitionSet set;
  // The extra add comes last in the file, after upadate and get, so the written order add, get,
  // upadate has to come from sorting.
  ASSERT_EQ(load(definition("git", "", R"~(<item key="add"><value sequence="no"/></item>)~"), set), 0);
  // A code above 127 is written as a negative byte and must read back.
  set.behaviours.at("git").pre_command.identation_char = 200;
  XmlSerializer s;
  s.reset(true);
  XmlSerializer::Node* element = nullptr;
  ASSERT_EQ(s.create_child_element(s.root(), QEL_STR(u"scc"), &element), 0);
  ASSERT_EQ(scc::write_definitions(s, element, set, false), 0);
  const std::string xml = s.to_text().to_wx_string().utf8_string();
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "scc_written.xml";
  // The temporary stream closes at the end of the statement; otherwise xmllint could read a partly
  // written file.
  std::ofstream(file) << xml;
  // Starts out as a failure, so a status that is not filled in does not pass.
  int status = -1;
  // The redirection puts xmllint's complaints into the captured output, which serves as the
  // failure message.
  const std::string lint = command_output("xmllint --noout " + shell_quoted(file.string()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << lint;
  std::filesystem::remove(file);
  // Sorted keys; no stream encodings or decode_names; no empty containers.
  const size_t add = xml.find("key=\"add\""), get = xml.find("key=\"get\""), update = xml.find("key=\"upadate\"");
  EXPECT_TRUE(add < get && get < update) << xml;
  EXPECT_EQ(xml.find("stdout_encoding"), std::string::npos);
  EXPECT_EQ(xml.find("decode_names"), std::string::npos);
  // The commands get and add have no list of their own, which is the case where an empty container
  // could appear.
  EXPECT_EQ(xml.find("<commands/>"), std::string::npos) << xml;
  // The pre-command alone was changed, so the upadate command still writes 9. The pre-command's
  // 200 goes out as 200 - 256 = -56 and has to come back as 200 for the comparison below to hold.
  EXPECT_NE(xml.find("identation_char=\"9\""), std::string::npos);
  EXPECT_NE(xml.find("identation_char=\"-56\""), std::string::npos);
  scc::DefinitionSet back;
  ASSERT_EQ(load(xml, back), 0) << xml;
  // The writer leaves out these three members, so the original is set to their defaults before the
  // comparison. This has to come after writing: done earlier, the checks that stdout_encoding and
  // decode_names are absent would prove nothing.
  for (auto& [key, behaviour] : set.behaviours) {
    for (auto& [name, command_behaviour] : behaviour.commands) {
      for (S::SCommand& command : command_behaviour.commands) {
        command.stdin_encoding = {};
        command.stdout_encoding = {};
        command.decode_names = 0;
      }
    }
  }
  // The set already held the construction derived for gits when it was written, so the equality
  // covers that one too.
  EXPECT_EQ(back.behaviours, set.behaviours);
  ASSERT_EQ(back.description.schemes.size(), set.description.schemes.size());
  EXPECT_EQ(back.description.schemes[1].command_encrypted_scheme, "ssh");
  EXPECT_EQ(back.description.tools, set.description.tools);
}

TEST(SccDefinitions, QueriesAndTheirCaseRules) {
  S::SDescription d;
  d.schemes = {{"svn", "A", "a", "", "", ""}, {"svn", "B", "b", "", "", ""}, {"svn", "C", "c", "", "", ""},
               {"Hg", "H", "h", "", "", ""}};
  // Tools a and b tie at priority 3, while c and h have 0. For svn the earlier of the tied tools
  // wins, so the answer is a; with b and c allowed it is b, 3 against 0.
  d.tools = {{"a", "A", "", 3}, {"b", "B", "", 3}, {"c", "C", "", 0}, {"h", "H", "", 0}};
  EXPECT_EQ(d.choose_tool_for_scheme("svn"), "a");
  const S::ToolList only_b_c = {"b", "c"};
  EXPECT_EQ(d.choose_tool_for_scheme("svn", &only_b_c), "b");
  const S::ToolList only_c = {"c"};
  EXPECT_EQ(d.choose_tool_for_scheme("svn", &only_c), "");  // priority 0 is never chosen
  // Choosing a tool compares the scheme exactly, so SVN finds none although has_scheme accepts it.
  EXPECT_EQ(d.choose_tool_for_scheme("SVN"), "");
  EXPECT_EQ(d.choose_tool_for_url(VqUri("svn://host/repo")), "a");
  EXPECT_TRUE(d.has_scheme("SVN"));
  EXPECT_TRUE(d.has_scheme("hg"));
  // The list filters by tool: Hg is served by h, so with just c allowed the scheme counts as
  // absent.
  EXPECT_FALSE(d.has_scheme("hg", &only_c));
  EXPECT_TRUE(d.has_scheme_for_tool("Hg", "h"));
  // This query and find_tool compare exactly, unlike has_scheme: hg is known as a scheme, yet not
  // found for the tool h.
  EXPECT_FALSE(d.has_scheme_for_tool("hg", "h"));
  EXPECT_EQ(d.find_tool("b")->label, "B");
  EXPECT_EQ(d.find_tool("B"), nullptr);
  S::SDescription other;
  // Both schemes differ from d's first entry in one field, yet the count grows just from 4 to 5,
  // so the test for duplicates does not compare whole scheme records. Among the tools the exact
  // repeat is dropped, while the same id with priority 4 joins as a new entry: 4 + 1 = 5.
  other.schemes = {{"svn", "A", "a", "x", "", ""}, {"svn", "A2", "a", "", "", ""}};
  other.tools = {{"a", "A", "", 3}, {"a", "A", "", 4}};
  d.merge(other);
  EXPECT_EQ(d.schemes.size(), 5u);
  EXPECT_EQ(d.tools.size(), 5u);
}

// The file is complete on return, because the temporary stream closes within the statement.
void write_file(const std::filesystem::path& path, const std::string& text) { std::ofstream(path) << text; }

TEST(SccDefinitions, LoadsAFolderFileByFile) {
  const std::filesystem::path folder = std::filesystem::path(::testing::TempDir()) / "scc_definitions";
  // Leftovers of an interrupted run would add definitions and change the counts below.
  std::filesystem::remove_all(folder);
  // A folder whose name ends in .xml must be passed over, neither read as a definition nor
  // reported.
  std::filesystem::create_directories(folder / "folder.xml");
  std::string first = definition("shared");
  // The second file keeps the tool id shared but changes the behaviour's text, the tool's label
  // and one scheme. The merge thus meets two behaviours for one tool, two differing tool entries
  // and one scheme entry, gits, that is equal in both.
  std::string second = replaced(replaced(definition("shared"), "command_common=\"common\"", "command_common=\"second\""),
                                R"~(label="Git" priority="2")~", R"~(label="Other" priority="2")~");
  second = replaced(second, R"~(<item scheme="git" label="Git")~", R"~(<item scheme="other" label="Other")~");
  write_file(folder / "one.xml", first);
  write_file(folder / "two.xml", second);
  write_file(folder / "broken.xml", "<scc><description>");
  // Well-formed XML whose first scheme lacks its label: the file contributes nothing, yet it is
  // not among the two reports counted below.
  write_file(folder / "no_label.xml", replaced(definition("lost"), R"~(label="Git" tool_id="lost"/>)~", R"~(tool_id="lost"/>)~"));
  // The content is a valid definition, so the counts show that the file name's ending keeps it
  // out.
  write_file(folder / "ignored.txt", definition("txt"));
  // The bytes e9 ff are not valid UTF-8, so this file fails as a text and is reported like the
  // broken XML.
  write_file(folder / "not_utf8.xml", replaced(definition("latin"), "label=\"Git\" priority", "label=\"G\xe9\xff\" priority"));
  std::vector<std::string> order;
  // The order of directory entries is unspecified, and the first behaviour read for a tool stays.
  // The test therefore lists the unchanged folder itself to learn which of one.xml and two.xml
  // comes first; this holds as long as the driver takes the files in the iterator's order.
  for (const auto& entry : std::filesystem::directory_iterator(folder)) order.push_back(entry.path().filename());
  const bool one_first = std::find(order.begin(), order.end(), "one.xml") < std::find(order.begin(), order.end(), "two.xml");
  std::vector<std::pair<wxString, int32_t>> reports;
  scc::set_error_report([&](const wxString& caption, int32_t code, const wxString&) { reports.emplace_back(caption, code); });
  // Set before the driver is constructed, and left in place for the child run below, whose
  // process-wide drivers are made from the same folder.
  scc::set_definitions_folder_override(wxString::FromUTF8(folder.string()));
  {
    const QxFSCliSccRegExParser driver;
    const scc::DefinitionSet& set = driver.definitions();
    // The tool shared alone remains; lost, txt and latin would show up here if their files had
    // been taken.
    EXPECT_EQ(set.behaviours.size(), 1u);
    EXPECT_EQ(set.behaviours.at("shared").command_common, one_first ? "common" : "second");
    // Both files' entries, the equal one once: git, gits, other.
    EXPECT_EQ(set.description.schemes.size(), 3u);
    // Both entries have the id shared; their labels, Git and Other, make them two.
    EXPECT_EQ(set.description.tools.size(), 2u);
    // broken.xml and not_utf8.xml, each once, without a caption.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].first, "");
    EXPECT_EQ(reports[1].first, "");
    // The process-wide drivers are made once, on first use, from the folder
    // set then: they are judged in a fresh run of this test alone, where
    // this folder is the first one read whatever ran before here.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start, so it rebuilds the folder and leaves through
    // std::exit before the cleanup, which stays with the parent. Failed expectations in the child
    // reach the parent through exit code 1; a wrong number of drivers exits at once with 2, before
    // element 0 is used. In the long URL, the db in front of ;type=db becomes the database and
    // rel%2f2 is decoded to rel/2.
    EXPECT_EXIT(
        {
          if (scc::get_scc_drivers().size() != 1u) std::exit(2);
          EXPECT_EQ(scc::find_driver_for_scheme("GITS"), scc::get_scc_drivers()[0]);
          EXPECT_EQ(scc::find_driver_for_scheme("svn"), nullptr);
          EXPECT_EQ(scc::find_driver_for_tool("shared"), scc::get_scc_drivers()[0]);
          EXPECT_EQ(scc::list_all_schemes().size(), 3u);
          EXPECT_EQ(scc::list_schemes_of_tool("shared").size(), 3u);
          EXPECT_EQ(scc::list_all_tools().size(), 2u);
          const S::SToolInfo* shared = scc::find_tool_info("shared");
          EXPECT_TRUE(shared && shared->priority == 2u);
          EXPECT_EQ(scc::make_site_definition_for_scheme("git").tool_id, "git");
          EXPECT_EQ(scc::make_site_definition_for_scheme("nothing"), S::SSiteDefinition());
          const S::SSiteDefinition site =
              scc::site_definition_for_url_text("git://ann@host/db;type=db/dir/f.c;label=rel%2f2;revision=7");
          EXPECT_EQ(site.tool_id, "shared");
          EXPECT_EQ(site.uri.GetServer(), "host");
          EXPECT_EQ(site.uri.GetUser(), "ann");
          EXPECT_TRUE(site.uri.GetPath().empty());  // the repository's URL: no path, no parameters
          EXPECT_EQ(site.database, "db");  // db_without_lead_path_sep
          EXPECT_EQ(site.label, "rel/2");
          EXPECT_EQ(site.revision, "7");
          const S::ToolList none = {"absent"};
          EXPECT_EQ(scc::site_definition_for_url_text("git://host/x", &none).tool_id, "shared");
          EXPECT_TRUE(scc::site_definition_for_url_text("svn://host/x").tool_id.empty());
          std::exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
  }
  // The report callback and the override outlive the test: left in place, the first would write
  // into a list that is gone and the second would point to a deleted folder.
  scc::set_error_report({});
  scc::set_definitions_folder_override(wxString());
  std::filesystem::remove_all(folder);
}

}  // namespace
