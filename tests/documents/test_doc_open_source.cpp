// Opening a source with its associated application: folders and web pages
// to the browser, other files to the command of the first verb that has one
// (looked up without, then with the MIME type), what is opened recorded by
// the application.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "documents/doc_open_source.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "test_doc_fixture.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_test_fs.h"

namespace {

QelDescStr text(const std::string& s) {
  return QelDescStr(s.c_str(), static_cast<int64_t>(s.size()), QelEncoding::utf8);
}
std::string utf8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// The application as the document sees it: MIME types by path, default
// applications by verb, every lookup recorded; the browser and the launch
// recorded by the headless application.
class RecordingApp : public QxHeadlessApp {
 public:
  struct Lookup {
    std::string path;
    std::vector<std::string> verbs;
    std::string mime_type;
  };

  QelError get_mime_type(const QelDescStr& path, QelDescStr& mime_type) override {
    auto it = mime_types.find(utf8(path));
    if (it == mime_types.end()) return QxHeadlessApp::get_mime_type(path, mime_type);
    mime_type = text(it->second);
    return QelError(QEL_OK);
  }
  QelError open_with_default_application(const QelDescStr& path, QelDescStr& command,
                                         const CQELList<QelDescStr>& verbs, const QelDescStr& mime_type) override {
    Lookup lookup{utf8(path), {}, utf8(mime_type)};
    for (const QelDescStr& verb : verbs) lookup.verbs.push_back(utf8(verb));
    lookups.push_back(lookup);
    const auto& table = mime_type.is_empty() ? by_extension : by_mime_type;
    for (const std::string& verb : lookup.verbs) {
      auto it = table.find(verb);
      if (it != table.end()) {
        command = text(it->second + " " + lookup.path);
        return QelError(QEL_OK);
      }
    }
    return mime_type.is_empty()
               ? QelError(QEL_ERR_MIME_TYPE, QEL_STR(u"No default application can open $0 extension"), QEL_STR(u"txt"))
               : QelError(QEL_ERR_MIME_TYPE, QEL_STR(u"No default application can open $0 file type"), mime_type);
  }

  std::map<std::string, std::string> mime_types;
  // Verb to program, for lookups without and with a MIME type.
  std::map<std::string, std::string> by_extension;
  std::map<std::string, std::string> by_mime_type;
  std::vector<Lookup> lookups;
};

class OpenSource : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bivane-open-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
    for (const char* name : {"report.html", "notes.txt", "data.xml", "50% off #1.html"})
      std::ofstream(folder + "/" + name) << "x";
    ASSERT_EQ(mkdir((folder + "/sub").c_str(), 0700), 0);
    document = new TestDocument(&app);
    document->add_reference();
  }
  void TearDown() override {
    document->release();
    (void)std::system(("rm -rf '" + folder + "'").c_str());
  }

  QxUrlPtr local(const std::string& name) { return make_local_url(text(folder + "/" + name), false); }
  QelSavedError open(const QxUrlPtr& url, const char* verbs = "open;edit") {
    return document->open_with_associated_application(url.get(), text(verbs));
  }
  std::vector<std::string> launched() const {
    std::vector<std::string> out;
    for (const QelDescStr& command : app.launched_commands) out.push_back(utf8(command));
    return out;
  }

  std::string folder;
  RecordingApp app;
  TestDocument* document = nullptr;
};

TEST_F(OpenSource, FoldersAndWebPagesGoToTheBrowser) {
  app.mime_types[folder + "/report.html"] = "text/html";
  app.mime_types[folder + "/data.xml"] = "text/xml";
  app.mime_types[folder + "/50% off #1.html"] = "text/html";
  vfs_test::TestUrl page(nullptr, "/no/such/page.html");
  // Local files as file URIs, whose escapes the browser service decodes.
  struct Case {
    QxUrlPtr url;
    std::string text;
    bool folder;
  } cases[] = {
      {local("sub"), "file://" + folder + "/sub", true},
      {local("report.html"), "file://" + folder + "/report.html", false},
      {local("data.xml"), "file://" + folder + "/data.xml", false},
      {local("50% off #1.html"), "file://" + folder + "/50%25%20off%20%231.html", false},
      // No local file stands behind a page of another scheme.
      {page.clone(), "test:///no/such/page.html", false},
  };
  for (const Case& c : cases) {
    app.browser_openings.clear();
    EXPECT_EQ(open(c.url).code(), QEL_OK) << c.text;
    ASSERT_EQ(app.browser_openings.size(), 1u) << c.text;
    EXPECT_EQ(utf8(app.browser_openings[0].text), c.text);
    EXPECT_EQ(app.browser_openings[0].folder, c.folder) << c.text;
  }
  EXPECT_TRUE(app.lookups.empty());
  EXPECT_TRUE(app.launched_commands.empty());

  // The browser that does not start is a failure with the path.
  app.browser_answer = false;
  const QelSavedError failed = open(local("report.html"));
  EXPECT_EQ(failed.code(), QEL_ERR_FAILED);
  EXPECT_EQ(utf8(failed.get_message()), "Could not open " + folder + "/report.html");
}

TEST_F(OpenSource, OtherFilesRunTheCommandOfTheFirstVerbThatHasOne) {
  app.mime_types[folder + "/notes.txt"] = "text/plain";
  const std::string notes = folder + "/notes.txt";

  // "open" first; "edit" when "open" has no association.
  app.by_extension = {{"open", "viewer"}, {"edit", "editor"}};
  EXPECT_EQ(open(local("notes.txt")).code(), QEL_OK);
  app.by_extension = {{"edit", "editor"}};
  EXPECT_EQ(open(local("notes.txt")).code(), QEL_OK);
  EXPECT_EQ(launched(), (std::vector<std::string>{"viewer " + notes, "editor " + notes}));
  ASSERT_EQ(app.lookups.size(), 2u);
  EXPECT_EQ(app.lookups[0].path, notes);
  EXPECT_EQ(app.lookups[0].verbs, (std::vector<std::string>{"open", "edit"}));
  EXPECT_EQ(app.lookups[0].mime_type, "");

  // Without an association by extension, the MIME type is tried.
  app.lookups.clear();
  app.by_extension.clear();
  app.by_mime_type = {{"open", "typed"}};
  EXPECT_EQ(open(local("notes.txt")).code(), QEL_OK);
  ASSERT_EQ(app.lookups.size(), 2u);
  EXPECT_EQ(app.lookups[1].mime_type, "text/plain");
  EXPECT_EQ(launched().back(), "typed " + notes);
  EXPECT_TRUE(app.browser_openings.empty());
}

TEST_F(OpenSource, FailuresOfTheLookupTheLaunchAndTheFile) {
  // No MIME type: one lookup, whose error is the result.
  QelSavedError result = open(local("notes.txt"));
  EXPECT_EQ(result.code(), QEL_ERR_MIME_TYPE);
  EXPECT_EQ(utf8(result.get_message()), "No default application can open txt extension");
  EXPECT_EQ(app.lookups.size(), 1u);

  // With one, the second lookup's error.
  app.mime_types[folder + "/notes.txt"] = "text/plain";
  result = open(local("notes.txt"));
  EXPECT_EQ(utf8(result.get_message()), "No default application can open text/plain file type");

  // A command that does not start.
  app.by_extension = {{"open", "viewer"}};
  app.launch_answer = false;
  result = open(local("notes.txt"));
  EXPECT_EQ(result.code(), QEL_ERR_FAILED);
  EXPECT_EQ(utf8(result.get_message()), "Could not execute command: viewer " + folder + "/notes.txt");

  // A local file that is not there opens nothing.
  app.lookups.clear();
  app.launched_commands.clear();
  app.launch_answer = true;
  result = open(local("gone.txt"));
  EXPECT_EQ(result.code(), QEL_ERR_NOT_FOUND);
  EXPECT_TRUE(app.lookups.empty());
  EXPECT_TRUE(app.launched_commands.empty());
  EXPECT_TRUE(app.browser_openings.empty());

  // Without an application context, or without a URL.
  TestDocument orphan(nullptr);
  QxUrlPtr url = local("notes.txt");
  EXPECT_EQ(orphan.open_with_associated_application(url.get(), text("open")).code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(document->open_with_associated_application(nullptr, text("open")).code(), QEL_ERR_INVALID_PARAMETER);
}

TEST_F(OpenSource, MimeTypeOfTheUrlsPath) {
  app.mime_types[folder + "/notes.txt"] = "text/plain";
  QelDescStr mime;
  EXPECT_EQ(document->get_mime_type(local("notes.txt").get(), mime).code(), QEL_OK);
  EXPECT_EQ(utf8(mime), "text/plain");
  EXPECT_EQ(document->get_mime_type(local("report.html").get(), mime).code(), QEL_ERR_MIME_TYPE);
  EXPECT_TRUE(mime.is_empty());
}

}  // namespace
