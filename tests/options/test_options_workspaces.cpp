// Workspaces and sessions: the companion file judged by xmllint, session
// keys against md5sum, the recording rules, the limit with the sessions
// workspaces reference, the templates' reconciliation (touch -d), the
// history panel's operations, a first start that leaves the start directory
// alone and a sessions folder that cannot be listed.
#include "options/workspaces/options_workspaces_and_sessions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/child_process.h"
#include "common/command_output.h"
#include "options/options_error_display.h"
#include "options/settings/options_client_configuration.h"
#include "options/settings/options_settings_location.h"
#include "options_test_environment.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_test_tree.h"
#include "vfs/vfs_test_util.h"
#include "xml/xml_config.h"
#include "xml/xml_test_util.h"

namespace {

namespace fs = std::filesystem;
using vfs_test::read_file;
using vfs_test::TempTree;
using vfs_test::utf8;
using xml_test::utf8;

using Role = QxDocumentSourceRole;

// The second argument says whether the URL is temporary. False here, because a document with a
// temporary source is refused for recording.
QxUrlPtr local(const std::string& path) { return make_local_url(utf8(path), false); }

// An open document as the documents library would show it; its export
// writes a small template file.
class StandInDocument : public IQxWorkspaceDocument {
 public:
  StandInDocument() = default;
  // Only the two compared sides get a source. Ancestor and output stay null until a test sets
  // them.
  StandInDocument(int32_t kind, const QxUrlPtr& left, const QxUrlPtr& right) : kind_value(kind) {
    set(Role::kLeft, left);
    set(Role::kRight, right);
  }
  // Replaces the whole description of that role, so a title has to be set after this call and not
  // before.
  void set(Role role, const QxUrlPtr& url) {
    auto& source = sources[static_cast<size_t>(role)];
    source = std::make_unique<SSourceDescription>();
    source->url = url;
  }

  bool is_single_item() const override { return single; }
  QelDescStr document_type_key() const override { return type; }
  int32_t kind() const override { return kind_value; }
  const SSourceDescription* source(Role role) const override { return sources[static_cast<size_t>(role)].get(); }
  QelDescStr options_set_preferred_name() const override { return options_set; }
  QxUrlPtr get_output_document_url() const override { return saved_as; }
  QelDescStr build_title() const override { return title; }
  // The file is written even when an error is to be returned. That leaves a half-written template
  // on disk, which lets a test check that the caller removes it. The first check makes sure that
  // exporting cannot open a dialog.
  QelError export_merge_template(const QelDescStr& path, VqUserInterface* ui) override {
    ++exports;
    EXPECT_EQ(ui, &vq_no_user_interface());
    exported_to = utf8(path);
    std::ofstream(exported_to, std::ios::binary) << "<template/>";
    if (export_error != QEL_OK) return QelError(export_error, QEL_STR(u"template not written"));
    return QelError(QEL_OK);
  }

  bool single = false;
  QelDescStr type = QEL_STR(u"texts");
  // The kind chooses the prefix of the text the session key is made from: 3 gives "diff2", 5 gives
  // "merge2" and 6 gives "merge3".
  int32_t kind_value = 3;
  // Indexed by the role's number, with one place for each of left, right, ancestor and output. A
  // null place means that the document has no such source.
  std::array<std::unique_ptr<SSourceDescription>, 4> sources;
  QelDescStr options_set = QEL_STR(u"Work");
  // An empty URL means that the comparison was never saved as a document of its own.
  QxUrlPtr saved_as;
  QelDescStr title = QEL_STR(u"a <-> b");
  int32_t export_error = QEL_OK;
  int exports = 0;
  std::string exported_to;
};

// The display hook is a plain function without a context argument, so what it was shown has to be
// collected in a global. SetUp empties it for each test.
std::vector<std::pair<int32_t, std::string>> g_shown;
// Being noexcept, this would end the program if growing the vector threw, hence the catch-all. An
// error without a description is stored with an empty text.
void record_shown(const QelSavedError& error) noexcept {
  try {
    g_shown.emplace_back(error.code(), error.description() ? utf8(error.description()->text) : std::string());
  } catch (...) {
  }
}

std::string md5_upper(const std::string& text) {
  // Here printf adds no line end, which would change the digest. The text stands in single quotes
  // for the shell, so it must not contain one itself.
  std::string digest = command_output("printf '%s' '" + text + "' | md5sum");
  // The output has the file name after the digest; the first 32 characters are the digest alone.
  // It is turned to upper case below because keys are written that way.
  digest = digest.substr(0, 32);
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return digest;
}

// xmllint's answer without the line end it adds.
std::string xpath(const std::string& path, const std::string& expression) {
  // Messages are discarded, so an expression that cannot be evaluated gives an empty text and
  // fails the caller's comparison.
  std::string answer = command_output("xmllint --xpath '" + expression + "' '" + path + "' 2>/dev/null");
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

bool xmllint_accepts(const std::string& path) {
  int status = -1;
  command_output("xmllint --noout '" + path + "' 2>/dev/null", &status);
  return status == 0;
}

void touch(const std::string& path, const std::string& when) {
  // Starts at -1 so that a command that sets no status counts as failed. The ASSERT below leaves
  // only this helper, and the calling test goes on with the failure recorded.
  int status = -1;
  command_output("touch -d '" + when + "' '" + path + "'", &status);
  ASSERT_EQ(status, 0) << path;
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  // With the error code, a folder that cannot be opened gives an empty list instead of an
  // exception. Names are sorted because a directory is listed in no particular order.
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class Workspaces : public ::testing::Test {
 protected:
  // The file systems are registered before any URL is made. The folder is set before the load,
  // since a store without one refuses to load.
  void SetUp() override {
    register_local_file_system_plugin();
    register_special_file_system_plugin();
    g_shown.clear();
    m_previous_hook = set_options_error_display_hook(&record_shown);
    left = tree.file("a", "left\n");
    right = tree.file("b", "right\n");
    settings = tree.folder("settings");
    store.set_folder(utf8(settings));
    // No file yet: the defaults.
    static_cast<void>(store.load_workspaces_and_sessions_once());
  }
  void TearDown() override {
    // The earlier hook goes back so that errors of later tests do not end up in this recorder.
    set_options_error_display_hook(m_previous_hook);
    release_file_system_plugins();
  }

  // A two-way comparison of a and b.
  StandInDocument diff2() const { return StandInDocument(3, local(left), local(right)); }
  // A comparison of another pair, for sessions of other keys.
  StandInDocument other(int n) const {
    // The left side is a file named after n, so different numbers give different session keys,
    // while the same number gives the same comparison again.
    return StandInDocument(3, local(tree.file("x" + std::to_string(n), "x")), local(left));
  }
  std::string template_of(const SQxBivaneSession& session) const { return utf8(store.session_template_path(session)); }
  std::string sessions_folder() const { return settings + "/sessions"; }

  TempTree tree{true};
  std::string left, right, settings;
  QxWorkspacesAndSessions store;

 private:
  QxOptionsErrorDisplay m_previous_hook = nullptr;
};

}  // namespace

// With the folder set but no file in it, the store counts as loaded and holds four default
// workspaces named 0 to 3, the first of which is the last saved one.
TEST_F(Workspaces, FirstLoadWithAFolderWithoutFile) {
  // The folder is set: the attempt counts although the file is missing.
  EXPECT_TRUE(store.loaded());
  ASSERT_EQ(store.workspaces().count(), 4u);
  std::string names;
  for (const SQxBivaneWorkspace& workspace : store.workspaces()) names += utf8(workspace.name);
  EXPECT_EQ(names, "0123");
  EXPECT_EQ(utf8(store.last_saved_workspace()), "0");
  // The first save writes the file.
  ASSERT_EQ(store.save(), QEL_OK);
  EXPECT_TRUE(xmllint_accepts(utf8(store.file_path())));
  EXPECT_EQ(xpath(utf8(store.file_path()), "count(/workspaces-and-sessions/workspaces/item)"), "4");
}

TEST_F(Workspaces, WithoutAFolderNothingIsMadeAnywhere) {
  QxWorkspacesAndSessions unbound;
  EXPECT_EQ(unbound.load(), QEL_ERR_NOT_READY);
  // Without a folder the attempt does not count as a load, unlike the case of a folder without a
  // file, so a later request may try again.
  EXPECT_FALSE(unbound.loaded());
  EXPECT_EQ(unbound.load_workspaces_and_sessions_once(), QEL_ERR_NOT_READY);
  EXPECT_EQ(unbound.workspaces().count(), 4u);
  // Saving is a success that does nothing here. Treating it as an error would disturb a program
  // that has not been given its folder yet.
  EXPECT_EQ(unbound.save(), QEL_OK) << "not loaded: nothing written";
  EXPECT_TRUE(unbound.sessions_folder().is_empty());
  EXPECT_EQ(unbound.ensure_sessions_folder(), QEL_ERR_NOT_READY);
  StandInDocument document = diff2();
  EXPECT_FALSE(unbound.record_session(document));
  // Recording stops at the folder, before the document is asked to export anything. The user sees
  // this one error, since the earlier calls only returned their codes.
  EXPECT_EQ(document.exports, 0);
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].first, QEL_ERR_NOT_READY);
  // The second request tries the load again, without adding defaults twice.
  unbound.load_workspaces_and_sessions_once();
  EXPECT_EQ(unbound.workspaces().count(), 4u);
}

TEST_F(Workspaces, RecordedSessionKeysAreTheDigestOfKindAndUrls) {
  StandInDocument document = diff2();
  ASSERT_TRUE(store.record_session(document));
  ASSERT_EQ(store.sessions().count(), 1u);
  // New sessions are put at the head of the list, so the head is the most recent one.
  const SQxBivaneSession& session = store.sessions().head()->value;
  // The template is sessions/<file_key>.zpht.
  const std::string file_key = utf8(session.file_key.to_string());
  // The template is named after the file key, which is separate from the session key: the session
  // key identifies the comparison, the file key its template.
  EXPECT_EQ(document.exported_to, sessions_folder() + "/" + file_key + ".zpht");
  EXPECT_TRUE(fs::is_regular_file(document.exported_to));
  EXPECT_EQ(utf8(session.title), "a <-> b");
  EXPECT_EQ(utf8(session.document_type_id), "texts");
  // The digest is taken over the kind's prefix and four places for left, right, ancestor and
  // output, joined by semicolons. A place without a source stays empty, which gives the two
  // closing semicolons here.
  EXPECT_EQ(utf8(session.session_key.to_string()), md5_upper("diff2;file://" + left + ";file://" + right + ";;"));

  // The same URLs under another kind are another comparison; an ancestor
  // and an output take their places.
  StandInDocument merge = diff2();
  merge.kind_value = 5;
  EXPECT_NE(QxWorkspacesAndSessions::compute_session_key(merge), session.session_key);
  EXPECT_EQ(utf8(QxWorkspacesAndSessions::compute_session_key(merge).to_string()),
            md5_upper("merge2;file://" + left + ";file://" + right + ";;"));
  merge.kind_value = 6;
  merge.set(Role::kAncestor, local(tree.file("c")));
  merge.set(Role::kOutput, local(tree.at("out")));
  EXPECT_EQ(utf8(QxWorkspacesAndSessions::compute_session_key(merge).to_string()),
            md5_upper("merge3;file://" + left + ";file://" + right + ";file://" + tree.at("c") + ";file://" +
                      tree.at("out")));
  // A temporary source gives no text (it cannot be recorded anyway).
  merge.set(Role::kAncestor, make_local_url(utf8(tree.at("c")), true));
  // Dropping the temporary ancestor's text leaves its place empty, so two semicolons stand between
  // right and output. The output keeps its position and cannot be mistaken for an ancestor.
  EXPECT_EQ(utf8(QxWorkspacesAndSessions::compute_session_key(merge).to_string()),
            md5_upper("merge3;file://" + left + ";file://" + right + ";;file://" + tree.at("out")));
}

TEST_F(Workspaces, DocumentsThatAreNeverRecorded) {
  QxUrlPtr memory;
  // A URL that lives only in memory: it would lead nowhere in a later run of the program, so a
  // session could not open it again.
  create_url_from_string(memory, QEL_STR(u"memory://workspaces-test"), SQxUrlCreation());
  ASSERT_TRUE(memory);
  const struct {
    const char* what;
    std::function<void(StandInDocument&)> change;
  } cases[] = {
      {"single item", [](StandInDocument& d) { d.single = true; }},
      {"no URL", [](StandInDocument& d) { d.sources = {}; }},
      {"only an output URL", [&](StandInDocument& d) {
         d.sources = {};
         d.set(Role::kOutput, local(left));
       }},
      {"saved comparison", [&](StandInDocument& d) { d.saved_as = local(tree.at("saved.zph")); }},
      {"in-memory text", [&](StandInDocument& d) { d.set(Role::kRight, memory); }},
      {"temporary source", [&](StandInDocument& d) { d.set(Role::kAncestor, make_local_url(utf8(right), true)); }},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh, recordable document in one way, so the refusal can only come from
    // that change.
    StandInDocument document = diff2();
    c.change(document);
    EXPECT_FALSE(store.record_session(document)) << c.what;
    // The refusal must come before the export, or a template without a session would be left in
    // the folder.
    EXPECT_EQ(document.exports, 0) << c.what;
  }
  EXPECT_TRUE(store.sessions().is_empty());
  EXPECT_TRUE(g_shown.empty()) << "refusals are no errors";
}

TEST_F(Workspaces, AFailedTemplateIsShownAndLeavesNothing) {
  StandInDocument document = diff2();
  document.export_error = QEL_ERR_FAILED;
  EXPECT_FALSE(store.record_session(document));
  ASSERT_EQ(g_shown.size(), 1u);
  EXPECT_EQ(g_shown[0].first, QEL_ERR_FAILED);
  EXPECT_EQ(g_shown[0].second, "template not written");
  EXPECT_TRUE(store.sessions().is_empty());
  EXPECT_FALSE(fs::exists(document.exported_to)) << "the half-written template goes";
  // In a workspace the entry then has neither session nor URL.
  store.save_workspace(QEL_STR(u"1"), {&document});
  // Dereferencing without a check relies on "1" being one of the four default workspaces.
  const SQxBivaneWorkspace& workspace = *store.find_workspace(QEL_STR(u"1"));
  ASSERT_EQ(workspace.entries.count(), 1u);
  // The entry itself is kept so that the workspace still has one entry for each document it was
  // given, even though this one cannot be reopened.
  EXPECT_FALSE(workspace.entries.head()->value.has_session());
  EXPECT_FALSE(workspace.entries.head()->value.zph);
}

TEST_F(Workspaces, OneSessionPerComparisonAndDay) {
  StandInDocument document = diff2();
  ASSERT_TRUE(store.record_session(document));
  ASSERT_TRUE(store.record_session(document));
  ASSERT_EQ(store.sessions().count(), 1u) << "twice on one day: the newer one";
  // The surviving session must point to the template of the second export, not to that of the
  // first.
  EXPECT_EQ(document.exported_to, template_of(store.sessions().head()->value));
  // The first moved back a day: the same comparison today is another session.
  store.sessions().head()->value.last_use.add(-1.0);
  ASSERT_TRUE(store.record_session(document));
  ASSERT_EQ(store.sessions().count(), 2u);
  // Both sessions have the same key, so the key alone does not identify a session: the day of its
  // last use is needed as well.
  const QelGuid key = store.sessions().head()->value.session_key;
  EXPECT_EQ(store.sessions().tail()->value.session_key, key);
  // Found by key alone the most recent; by day the one of that day.
  const QelDateTime yesterday = store.sessions().tail()->value.last_use;
  // Nodes are compared, not values, because head and tail share their key and a comparison by key
  // could not tell which one was found.
  EXPECT_EQ(store.find_session(key).node(), store.sessions().head());
  EXPECT_EQ(store.find_session(key, yesterday).node(), store.sessions().tail());
  // Removes only the session of that day. Today's session of the same comparison stays, which
  // leaves one.
  store.remove_session(key, yesterday);
  EXPECT_EQ(store.sessions().count(), 1u);
}

TEST_F(Workspaces, TheLimitDropsTheLeastRecentUnreferencedSession) {
  store.set_sessions_limit(3);
  std::vector<StandInDocument> documents;
  for (int i = 0; i < 4; ++i) documents.push_back(other(i));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(store.record_session(documents[i]));
  // Sessions are ordered from the most to the least recent, so the tail belongs to documents[0],
  // the first one recorded.
  const QelGuid first = store.sessions().tail()->value.session_key;
  const QelGuid second = store.find_session(QxWorkspacesAndSessions::compute_session_key(documents[1]))->session_key;
  ASSERT_TRUE(store.record_session(documents[3]));
  EXPECT_EQ(store.sessions().count(), 3u);
  EXPECT_TRUE(store.find_session(first).is_end()) << "the least recent goes";

  // A workspace references the least recent session: the next one goes
  // instead, and the workspace still finds every session.
  SQxBivaneWorkspaceEntry entry;
  // The key alone makes the reference; no other member of the entry matters for the limit.
  entry.session_key = second;
  store.find_workspace(QEL_STR(u"2"))->entries.push_back(entry);
  StandInDocument fifth = other(5);
  // Before this call the list holds documents 3, 2 and 1. Document 1 is the oldest but is
  // referenced, so document 2 is dropped in its place.
  ASSERT_TRUE(store.record_session(fifth));
  EXPECT_EQ(store.sessions().count(), 3u);
  EXPECT_FALSE(store.find_session(second).is_end());
  EXPECT_TRUE(store.find_session(QxWorkspacesAndSessions::compute_session_key(documents[2])).is_end());
  // A smaller limit keeps the referenced one too.
  store.set_sessions_limit(1);
  // Three sessions are left, the fifth and those of documents 3 and 1. Only the last is
  // referenced, so it is the one that stays, although it is the oldest.
  ASSERT_EQ(store.sessions().count(), 1u);
  EXPECT_EQ(store.sessions().head()->value.session_key, second);
}

TEST_F(Workspaces, AWorkspaceSaveNeverPushesOutItsOwnSessions) {
  // Four documents are saved below against a limit of three. If the limit counted each new session
  // as it is recorded, the fourth would push out the first of the same workspace.
  store.set_sessions_limit(3);
  std::vector<StandInDocument> old_documents, documents;
  for (int i = 0; i < 3; ++i) old_documents.push_back(other(i));
  for (StandInDocument& document : old_documents) ASSERT_TRUE(store.record_session(document));
  // Recorded before the save began.
  for (SQxBivaneSession& session : store.sessions()) session.last_use.add(-0.001);
  for (int i = 10; i < 14; ++i) documents.push_back(other(i));
  // The pointers are taken in a second pass, after the vector has stopped growing, because growth
  // would move the documents and leave earlier pointers dangling.
  std::vector<IQxWorkspaceDocument*> open;
  for (StandInDocument& document : documents) open.push_back(&document);
  store.save_workspace(QEL_STR(u"0"), open);
  // The depth counts saves in progress and must be back at zero, or the sessions would go on being
  // treated as part of a running save.
  EXPECT_EQ(store.save_depth(), 0);
  // The three older sessions were dropped to make room, and the four left are those of the
  // workspace, as the loop below confirms.
  EXPECT_EQ(store.sessions().count(), 4u) << "above the limit until it is set again";
  const SQxBivaneWorkspace& workspace = *store.find_workspace(QEL_STR(u"0"));
  ASSERT_EQ(workspace.entries.count(), 4u);
  for (const SQxBivaneWorkspaceEntry& entry : workspace.entries) {
    ASSERT_TRUE(entry.has_session());
    EXPECT_FALSE(store.find_session(entry.session_key).is_end());
  }
  // The referenced sessions outlive a later limit; the list exceeds it.
  store.set_sessions_limit(3);
  // All four are referenced by workspace "0" now, so setting the limit to three again finds
  // nothing it may drop.
  EXPECT_EQ(store.sessions().count(), 4u);

  // A second workspace of four while every old session is referenced: the
  // new ones keep each other as well.
  std::vector<StandInDocument> more;
  for (int i = 20; i < 24; ++i) more.push_back(other(i));
  // The unit is a day, so this moves each session back by about 86 seconds, clearly before the
  // next save begins.
  for (SQxBivaneSession& session : store.sessions()) session.last_use.add(-0.001);
  std::vector<IQxWorkspaceDocument*> second_open;
  for (StandInDocument& document : more) second_open.push_back(&document);
  store.save_workspace(QEL_STR(u"1"), second_open);
  // Four sessions of the first workspace and four of the second, all referenced, against a limit
  // of three.
  EXPECT_EQ(store.sessions().count(), 8u);
  for (const char16_t* name : {u"0", u"1"})
    for (const SQxBivaneWorkspaceEntry& entry : store.find_workspace(QelDescStr(name))->entries)
      EXPECT_FALSE(store.find_session(entry.session_key).is_end());
}

TEST_F(Workspaces, SaveWorkspaceEntriesAndTheFileRoundTrip) {
  StandInDocument single;
  // A document with a single item gets no session; the workspace entry holds its source directly.
  // The ampersand in its title checks the escaping on the way to the file and back.
  single.single = true;
  single.type = QEL_STR(u"binary");
  single.set(Role::kLeft, local(left));
  single.sources[0]->title = QEL_STR(u"Left & more");
  StandInDocument saved = diff2();
  saved.saved_as = local(tree.at("saved.zph"));
  StandInDocument compared = diff2();
  // Set only so that the reload below can show that the current workspace is not stored.
  store.set_current_workspace(QEL_STR(u"2"));
  // One entry of each form: a single item with its source inline, a comparison saved to its own
  // file, and one that refers to a recorded session.
  store.save_workspace(QEL_STR(u"2"), {&single, &saved, &compared});
  EXPECT_EQ(utf8(store.last_saved_workspace()), "2");
  // An unknown name stores nothing but is the last saved.
  store.save_workspace(QEL_STR(u"nowhere"), {&single});
  EXPECT_TRUE(store.find_workspace(QEL_STR(u"nowhere")).is_end());
  // The call above made "nowhere" the last saved one. This puts "2" back, which the reloaded store
  // is expected to give.
  store.set_last_saved_workspace(QEL_STR(u"2"));
  ASSERT_EQ(store.save(), QEL_OK);

  const std::string file = utf8(store.file_path());
  const std::string bytes = read_file(file);
  // The three bytes of the UTF-8 mark and the 22 characters of the XML declaration make up these
  // 25.
  EXPECT_EQ(bytes.substr(0, 25), "\xEF\xBB\xBF<?xml version=\"1.0\" ?>");
  ASSERT_TRUE(xmllint_accepts(file));
  const std::string entries = "/workspaces-and-sessions/workspaces/item[@name=\"2\"]/entries/item";
  EXPECT_EQ(xpath(file, "count(" + entries + ")"), "3");
  // A key made of F digits alone stands for an entry without a session. On reading, such an entry
  // must bring its own source.
  EXPECT_EQ(xpath(file, "string(" + entries + "[1]/@session_key)"), std::string(32, 'F'));
  EXPECT_EQ(xpath(file, "string(" + entries + "[1]/single_item_session/@document_type_id)"), "binary");
  EXPECT_EQ(xpath(file, "string(" + entries + "[1]/single_item_session/@options_set)"), "Work");
  EXPECT_EQ(xpath(file, "string(" + entries + "[1]/single_item_session/source/@title)"), "Left & more");
  EXPECT_EQ(xpath(file, "string(" + entries + "[2]/zph/@class)"), "IQxFileSystemDCUrl");
  EXPECT_EQ(xpath(file, "count(" + entries + "[2]/single_item_session)"), "1");
  // Only the third document was recorded, so the head is the session its entry refers to.
  const SQxBivaneSession& session = store.sessions().head()->value;
  EXPECT_EQ(xpath(file, "string(" + entries + "[3]/@session_key)"), utf8(session.session_key.to_string()));
  const std::string item = "/workspaces-and-sessions/sessions/item[1]";
  EXPECT_EQ(xpath(file, "string(" + item + "/@file_key)"), utf8(session.file_key.to_string()));
  // The date as the 16 digits read_double reads.
  EXPECT_EQ(xpath(file, "string-length(" + item + "/@last_use)"), "16");

  // A second store on the same folder, so everything checked below can only come from the file.
  QxWorkspacesAndSessions back;
  back.set_folder(utf8(settings));
  ASSERT_EQ(back.load(), QEL_OK);
  EXPECT_EQ(utf8(back.last_saved_workspace()), "2");
  EXPECT_TRUE(back.current_workspace().is_empty()) << "never written";
  ASSERT_EQ(back.sessions().count(), 1u);
  const SQxBivaneSession& read = back.sessions().head()->value;
  // The doubles are compared exactly. This holds because the file carries the full value and not a
  // rounded decimal.
  EXPECT_EQ(read.last_use.value, session.last_use.value);
  EXPECT_EQ(read.file_key, session.file_key);
  EXPECT_EQ(read.session_key, session.session_key);
  EXPECT_EQ(utf8(read.title), "a <-> b");
  const SQxBivaneWorkspace& workspace = *back.find_workspace(QEL_STR(u"2"));
  ASSERT_EQ(workspace.entries.count(), 3u);
  auto entry = workspace.entries.begin();
  EXPECT_FALSE(entry->has_session());
  EXPECT_EQ(utf8(entry->title), "Left & more");
  ASSERT_TRUE(entry->url);
  // The reloaded URL is another object, so it is compared by content and not by pointer.
  EXPECT_TRUE(entry->url->equals(local(left).get()));
  ++entry;
  ASSERT_TRUE(entry->zph);
  EXPECT_TRUE(entry->zph->equals(local(tree.at("saved.zph")).get()));
  ++entry;
  EXPECT_EQ(entry->session_key, session.session_key);
}

TEST_F(Workspaces, EmptyListsAreLeftOutAndReadBack) {
  store.workspaces().clear();
  store.set_last_saved_workspace(QelDescStr());
  ASSERT_EQ(store.save(), QEL_OK);
  const std::string file = utf8(store.file_path());
  ASSERT_TRUE(xmllint_accepts(file));
  EXPECT_EQ(xpath(file, "string(/workspaces-and-sessions/@version)"), "1");
  // Written although it is empty, because the loader takes a file without this attribute as
  // malformed.
  EXPECT_EQ(xpath(file, "count(/workspaces-and-sessions/@last_saved_workspace)"), "1");
  EXPECT_EQ(xpath(file, "count(/workspaces-and-sessions/*)"), "0");
  QxWorkspacesAndSessions back;
  back.set_folder(utf8(settings));
  EXPECT_EQ(back.load_workspaces_and_sessions_once(), QEL_OK);
  // The store counts workspaces that the user removed as a choice and does not bring the four
  // defaults back.
  EXPECT_TRUE(back.workspaces().is_empty()) << "a file read whole gives no defaults";
}

TEST_F(Workspaces, MalformedRecordsFailTheLoadAndKeepWhatWasRead) {
  const std::string file = settings + "/mergeworkspacesnsessions.xml";
  fs::create_directories(sessions_folder());
  // No session refers to this template and it is old enough to be deleted, so it is still there at
  // the end only if no load went on to the clean-up.
  const std::string old_template = tree.file("settings/sessions/00112233445566778899AABBCCDDEEFF.zpht");
  touch(old_template, "40 days ago");
  const struct {
    const char* what;
    std::string xml;
    // How many workspaces were read before the error. Zero stands for none, in which case the four
    // defaults are expected instead.
    size_t workspaces;
  } cases[] = {
      {"no version", "<workspaces-and-sessions last_saved_workspace=\"\"/>", 0},
      {"no last saved", "<workspaces-and-sessions version=\"1\"/>", 0},
      {"session without title",
       "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"\"><workspaces><item name=\"w\"/></workspaces>"
       "<sessions><item document_type_id=\"texts\" last_use=\"0000000000000000\" "
       "file_key=\"00112233445566778899AABBCCDDEEFF\" session_key=\"00112233445566778899AABBCCDDEEFF\"/>"
       "</sessions></workspaces-and-sessions>",
       1},
      {"entry without its single source",
       "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"\"><workspaces><item name=\"w\"><entries>"
       "<item session_key=\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"/></entries></item></workspaces>"
       "</workspaces-and-sessions>",
       1},
      {"source without title",
       "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"\"><workspaces><item name=\"w\"><entries>"
       "<item session_key=\"FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF\"><single_item_session document_type_id=\"t\" "
       "options_set=\"-\"><source output=\"no\"/></single_item_session></item></entries></item></workspaces>"
       "</workspaces-and-sessions>",
       1},
  };
  for (const auto& c : cases) {
    // The stream is a temporary and closes at the end of this statement, so the file is complete
    // on disk before the load reads it.
    std::ofstream(file, std::ios::binary) << c.xml;
    QxWorkspacesAndSessions damaged;
    damaged.set_folder(utf8(settings));
    EXPECT_EQ(damaged.load_workspaces_and_sessions_once(), QEL_ERR_BAD_FORMAT) << c.what;
    // A failed load still counts as the one attempt, so a later request does not read the damaged
    // file again and add its records twice.
    EXPECT_TRUE(damaged.loaded()) << c.what;
    // What was read stays; the defaults come only when nothing was.
    EXPECT_EQ(damaged.workspaces().count(), c.workspaces ? c.workspaces : 4u) << c.what;
  }
  EXPECT_TRUE(fs::exists(old_template)) << "no reconciliation after a failed load";
  std::ofstream(file, std::ios::binary) << "<workspaces-and-sessions";
  QxWorkspacesAndSessions unparsable;
  unparsable.set_folder(utf8(settings));
  EXPECT_TRUE(qel_is_error(unparsable.load()));
}

TEST_F(Workspaces, AFileNotReadWholeIsKeptBeforeItIsReplaced) {
  const std::string file = settings + "/mergeworkspacesnsessions.xml";
  const std::string backup = file + ".bak";
  // Its file key is the name of the old template made in the loop. Deleting that template after a
  // partial read would destroy data that this session still needs.
  const std::string good_session =
      "<item document_type_id=\"texts\" last_use=\"0000000000000000\" title=\"t\" "
      "file_key=\"00112233445566778899AABBCCDDEEFF\" session_key=\"00112233445566778899AABBCCDDEEFF\"/>";
  const struct {
    const char* what;
    std::string xml;
  } cases[] = {
      {"unparsable", "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"w\"<sessions>"},
      // Cut before its root's closing tag, and a byte that is no UTF-8.
      {"cut", "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"w\"><workspaces><item name=\"w\"/>"
              "</workspaces>"},
      {"bad byte", "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"w\"><workspaces><item name=\"w\xC3\"/>"
                   "</workspaces></workspaces-and-sessions>"},
      // The damaged first session hides a good one whose template is old.
      {"damaged session",
       "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"w\"><workspaces><item name=\"w\"/>"
       "</workspaces><sessions><item document_type_id=\"texts\"/>" +
           good_session + "</sessions></workspaces-and-sessions>"},
  };
  for (const auto& c : cases) {
    // Removes the copy left by the previous case, so the one checked below must come from this
    // case's save.
    fs::remove(backup);
    fs::create_directories(sessions_folder());
    const std::string old_template = tree.file("settings/sessions/00112233445566778899AABBCCDDEEFF.zpht");
    touch(old_template, "40 days ago");
    std::ofstream(file, std::ios::binary) << c.xml;
    QxWorkspacesAndSessions damaged;
    damaged.set_folder(utf8(settings));
    EXPECT_TRUE(qel_is_error(damaged.load_workspaces_and_sessions_once())) << c.what;
    ASSERT_EQ(damaged.save(), QEL_OK) << c.what;
    // The copy must match byte for byte, including the broken parts, since it is the user's only
    // chance to recover what the load did not read.
    EXPECT_EQ(read_file(backup), c.xml) << c.what;
    EXPECT_TRUE(xmllint_accepts(file)) << c.what;
    EXPECT_TRUE(fs::exists(old_template)) << c.what << ": the unread session's template stays";
    // A second save replaces our own file: the copy stays the user's.
    ASSERT_EQ(damaged.save(), QEL_OK) << c.what;
    // Had the second save made a copy as well, the store's own output would have replaced the
    // user's damaged file here.
    EXPECT_EQ(read_file(backup), c.xml) << c.what;
    EXPECT_TRUE(fs::exists(old_template)) << c.what;
  }
  // A file read whole is replaced without a copy.
  fs::remove(backup);
  // Reads the file that the last case's save left behind, which is well formed, so this store has
  // nothing to preserve.
  QxWorkspacesAndSessions whole;
  whole.set_folder(utf8(settings));
  ASSERT_EQ(whole.load(), QEL_OK);
  ASSERT_EQ(whole.save(), QEL_OK);
  EXPECT_FALSE(fs::exists(backup));
}

TEST_F(Workspaces, TemplatesAreReconciledWithTheSessions) {
  StandInDocument kept_document = diff2();
  StandInDocument dropped_document = other(1);
  ASSERT_TRUE(store.record_session(kept_document));
  ASSERT_TRUE(store.record_session(dropped_document));
  const std::string kept = kept_document.exported_to;
  // Old templates of sessions stay whatever their age.
  touch(kept, "60 days ago");
  // Deleted by hand: its session drops out, although a lower-case twin of
  // its name is there (another file on this system, and never touched).
  fs::remove(dropped_document.exported_to);
  // The name differs from the session's template only in case. On this system that is another
  // file, so it neither stands in for the deleted template nor gets removed.
  std::string twin_name = fs::path(dropped_document.exported_to).stem().string();
  for (char& c : twin_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  twin_name += ".zpht";
  touch(tree.file("settings/sessions/" + twin_name), "40 days ago");
  // Reconciliation deletes a template only when no session refers to it, its name is a key in
  // upper case with the extension .zpht, and it is old: 31 days is enough, one day is not. The
  // files below each miss one of these conditions and must stay.
  const std::string unreferenced_old = tree.file("settings/sessions/00112233445566778899AABBCCDDEEFF.zpht");
  touch(unreferenced_old, "31 days ago");
  const std::string unreferenced_recent = tree.file("settings/sessions/FFEEDDCCBBAA99887766554433221100.zpht");
  touch(unreferenced_recent, "yesterday");
  const std::string notes = tree.file("settings/sessions/notes.zpht");
  touch(notes, "40 days ago");
  const std::string other_extension = tree.file("settings/sessions/0123456789ABCDEF0123456789ABCDEF.zph");
  touch(other_extension, "40 days ago");

  // The save does the reconciliation before it writes, so the session without a template is gone
  // from the list as well as from the file.
  ASSERT_EQ(store.save(), QEL_OK);
  ASSERT_EQ(store.sessions().count(), 1u);
  EXPECT_EQ(template_of(store.sessions().head()->value), kept);
  // These five must be the whole content of the folder. Only the 31 days old template has been
  // deleted by the save; the dropped session's own one was removed above by hand.
  std::vector<std::string> remaining{"0123456789ABCDEF0123456789ABCDEF.zph", fs::path(kept).filename().string(),
                                     "FFEEDDCCBBAA99887766554433221100.zpht", "notes.zpht", twin_name};
  std::sort(remaining.begin(), remaining.end());
  EXPECT_EQ(names_in(sessions_folder()), remaining);

  // The load reconciles too.
  const std::string again = tree.file("settings/sessions/00112233445566778899AABBCCDDEEFF.zpht");
  touch(again, "31 days ago");
  QxWorkspacesAndSessions back;
  back.set_folder(utf8(settings));
  ASSERT_EQ(back.load(), QEL_OK);
  // Deleted by the load alone, as this store has not saved anything.
  EXPECT_FALSE(fs::exists(again));
  EXPECT_EQ(back.sessions().count(), 1u);
}

TEST_F(Workspaces, RenameAddAndRemoveWorkspaces) {
  EXPECT_FALSE(store.add_workspace(QEL_STR(u"1")));
  EXPECT_TRUE(store.add_workspace(QEL_STR(u"A")));
  // Both markers name the workspace, so the rename below can show that it carries them along.
  store.set_current_workspace(QEL_STR(u"A"));
  store.set_last_saved_workspace(QEL_STR(u"A"));
  // The name "3" belongs to a default workspace. The refusal must leave the list and both markers
  // as they were.
  EXPECT_EQ(store.rename_workspace(QEL_STR(u"A"), QEL_STR(u"3")), QEL_ERR_FAILED);
  EXPECT_EQ(utf8(QelError::get_thread_description().text), "Workspace name already in use");
  EXPECT_FALSE(store.find_workspace(QEL_STR(u"A")).is_end());
  EXPECT_EQ(utf8(store.current_workspace()), "A");
  EXPECT_EQ(store.workspaces().count(), 5u);

  EXPECT_EQ(store.rename_workspace(QEL_STR(u"A"), QEL_STR(u"B")), QEL_OK);
  EXPECT_TRUE(store.find_workspace(QEL_STR(u"A")).is_end());
  EXPECT_EQ(utf8(store.current_workspace()), "B");
  EXPECT_EQ(utf8(store.last_saved_workspace()), "B");
  store.remove_workspace(QEL_STR(u"B"));
  EXPECT_TRUE(store.find_workspace(QEL_STR(u"B")).is_end());
  EXPECT_TRUE(store.current_workspace().is_empty());
  // Removing a workspace clears the current marker but leaves the last saved name, which may
  // therefore name a workspace that no longer exists.
  EXPECT_EQ(utf8(store.last_saved_workspace()), "B");
  store.remove_workspace(QEL_STR(u"nothing"));
  EXPECT_EQ(store.workspaces().count(), 4u);
}

TEST_F(Workspaces, AnUnlistableSessionsFolderKeepsEverySession) {
  StandInDocument document = diff2();
  ASSERT_TRUE(store.record_session(document));
  const std::string old_template = tree.file("settings/sessions/00112233445566778899AABBCCDDEEFF.zpht");
  touch(old_template, "40 days ago");
  // The work below is done as another user, who needs to get into this folder and write the
  // store's file there.
  ASSERT_EQ(::chmod(settings.c_str(), 0777), 0);
  // Writable and searchable, but not readable: no listing.
  ASSERT_EQ(::chmod(sessions_folder().c_str(), 0333), 0);
  // The test may run as root, for whom the folder's permissions would not count, hence the change
  // of user. The outcome comes back as a number that the message at the end explains.
  const int code = run_as_nobody(settings, X_OK | W_OK, [&]() -> int {
    std::error_code error;
    // Checks the premise first: if the folder can be listed after all, the test would prove
    // nothing, so it ends with its own code.
    if (fs::directory_iterator(sessions_folder(), error); !error) return 3;
    store.sync_session_files();
    // A failed listing must not be taken for an empty folder, as the session would then seem to
    // have lost its template and be dropped.
    if (store.sessions().count() != 1) return 1;
    return store.save() == QEL_OK ? 0 : 2;
  });
  ::chmod(sessions_folder().c_str(), 0700);
  if (code == kCannotRunAsNobody) GTEST_SKIP() << "cannot become nobody here";
  EXPECT_EQ(code, 0) << "1: a session was dropped, 2: the save failed, 3: the folder was listable";
  EXPECT_TRUE(fs::exists(old_template));
  // Can be checked again because the owner's permissions were given back just before.
  EXPECT_TRUE(fs::exists(document.exported_to));
}

TEST_F(Workspaces, EnsureLoadedAppliesTheLimitOnce) {
  QxClientConfiguration configuration;
  QxWorkspacesAndSessions& sessions = configuration.workspaces_and_sessions();
  sessions.set_folder(utf8(settings));
  // Each pair is the configured count and the number of sessions left out of three. Zero and
  // negative counts act as a limit of one.
  for (const auto& [count, kept] : std::vector<std::pair<int32_t, uint32_t>>{{0, 1}, {-5, 1}, {2, 2}}) {
    std::vector<StandInDocument> documents;
    for (int i = 0; i < 3; ++i) documents.push_back(other(i));
    // The previous row left its own small limit in place. Without this, recording would already
    // drop sessions and the row would not test ensure_loaded.
    sessions.set_sessions_limit(QxWorkspacesAndSessions::kDefaultSessionsLimit);
    for (StandInDocument& document : documents) ASSERT_TRUE(sessions.record_session(document));
    configuration.options_handling().max_sessions_count = count;
    EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions), QEL_OK);
    EXPECT_TRUE(sessions.loaded());
    EXPECT_EQ(sessions.sessions().count(), kept) << count;
    // Emptied so that the next row again starts from just its own three sessions.
    sessions.sessions().clear();
  }
  // Loaded once: a file written since is not read again.
  EXPECT_EQ(sessions.workspaces().count(), 4u);
  std::ofstream(utf8(sessions.file_path()), std::ios::binary)
      << "<workspaces-and-sessions version=\"1\" last_saved_workspace=\"x\"/>";
  EXPECT_EQ(configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions), QEL_OK);
  // Still "0" and not the "x" of the file written above, which proves that the file was not read a
  // second time.
  EXPECT_EQ(utf8(sessions.last_saved_workspace()), "0");
  EXPECT_EQ(configuration.ensure_loaded(0), QEL_OK);
}

using options_test::ScopedDirectory;
using options_test::ScopedVariable;

TEST_F(Workspaces, AFirstStartLeavesTheStartDirectoryAlone) {
  // The variables are set for this test only. With both XDG variables empty, the settings folder
  // falls back to .config below this home, as the path checked near the end shows.
  ScopedVariable home("HOME", tree.folder("home"));
  ScopedVariable config("XDG_CONFIG_HOME", "");
  ScopedVariable data("XDG_DATA_HOME", "");
  const std::string start = tree.folder("start");
  tree.folder("start/sessions");
  // This file looks just like an old template without a session. If an unset folder were taken as
  // the current directory, the reconciliation would find it in "sessions" and delete it.
  const std::string user_template = tree.file("start/sessions/00112233445566778899AABBCCDDEEFF.zpht", "mine");
  touch(user_template, "40 days ago");
  struct stat before {};
  ASSERT_EQ(::stat(user_template.c_str(), &before), 0);
  // From here on the start directory is the current one, so any relative path used by mistake
  // would land in it.
  ScopedDirectory in_start(start);

  // The start-up: no settings file anywhere.
  const SQxSettingsFolders folders = settings_folders_from_environment();
  const SQxSettingsLocation location = locate_settings_file(folders);
  ASSERT_FALSE(location.path);
  QxClientConfiguration configuration;
  // There is no settings file, so the load fails on its empty path. The start-up has to go on
  // regardless.
  EXPECT_EQ(configuration.load(QelDescStr()), QEL_ERR_BAD_FORMAT);
  QxWorkspacesAndSessions& sessions = configuration.workspaces_and_sessions();
  // The workspaces' folder comes from the location even though no settings file was found. It has
  // to be set before ensure_loaded, since a store without a folder does not load.
  sessions.set_folder(location.workspaces_folder);
  configuration.ensure_loaded(QxClientConfiguration::kLoadWorkspacesAndSessions);
  EXPECT_TRUE(sessions.loaded());
  EXPECT_EQ(sessions.workspaces().count(), 4u);
  StandInDocument document = diff2();
  ASSERT_TRUE(sessions.record_session(document));
  // The first save of the settings, then of the workspaces.
  ASSERT_EQ(configuration.write(settings_file_written(folders, location.settings_roaming)), QEL_OK);
  ASSERT_EQ(sessions.save(), QEL_OK);

  const std::string roaming = tree.at("home/.config/bivane");
  // Searching backwards from position 0 can only match at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(document.exported_to.rfind(roaming + "/sessions/", 0), 0u) << document.exported_to;
  EXPECT_TRUE(fs::is_regular_file(roaming + "/mergeworkspacesnsessions.xml"));
  // Neither the settings nor the workspaces file may appear here, only the folder that was there
  // before.
  EXPECT_EQ(names_in(start), std::vector<std::string>{"sessions"});
  EXPECT_EQ(names_in(start + "/sessions"), std::vector<std::string>{"00112233445566778899AABBCCDDEEFF.zpht"});
  struct stat after {};
  ASSERT_EQ(::stat(user_template.c_str(), &after), 0);
  // The unchanged time of modification shows that the file was not even rewritten with the same
  // content.
  EXPECT_EQ(after.st_mtime, before.st_mtime);
  EXPECT_EQ(read_file(user_template), "mine");
}

TEST_F(Workspaces, TheFileIsReplacedSafely) {
  // A link to the user's own file stays a link; the target takes the new
  // content and keeps its mode; nothing is left beside it.
  tree.folder("kept");
  // Starts empty, so the content checked below must have been written through the link.
  const std::string target = tree.file("kept/real.xml", "");
  ASSERT_EQ(::chmod(target.c_str(), 0640), 0);
  // The fixture loaded its store before this link existed, so the save works from the four default
  // workspaces and not from the empty target.
  fs::create_symlink(target, utf8(store.file_path()));
  ASSERT_EQ(store.save(), QEL_OK);
  EXPECT_TRUE(fs::is_symlink(utf8(store.file_path())));
  EXPECT_TRUE(xmllint_accepts(target));
  EXPECT_EQ(xpath(target, "count(/workspaces-and-sessions/workspaces/item)"), "4");
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  // The mask keeps the permission bits and drops the file type. A newly created file put in the
  // target's place would have to be given 0640 explicitly.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  // A temporary file used for the replacement would show up here if it were not renamed or
  // removed.
  EXPECT_EQ(names_in(tree.at("kept")), std::vector<std::string>{"real.xml"});
}
