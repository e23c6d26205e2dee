// The application object in the test program: its services, its runnable
// handling and its event hooks. Each test makes its own application
// (windowless: the toolkit's display is never opened) and puts the test
// program's own toolkit application back afterwards.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/cmdline.h>
#include <wx/event.h>
#include <wx/evtloop.h>
#include <wx/msgout.h>
#include <wx/thread.h>

#include "app/app_application.h"
#include "app/app_command_line.h"
#include "app/app_crash_report.h"
#include "app/app_common.h"
#include "app/app_settings.h"
#include "app/app_services.h"
#include "app/app_test_output.h"
#include "common/child_process.h"
#include "common/command_output.h"
#include "documents/test_doc_fixture.h"
#include "documents/doc_document_type.h"
#include "foundation/concurrency/qel_thread.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_file_types.h"
#include "options/records/options_source_description.h"
#include "foundation/io/qel_file_name.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/memory/vfs_memory_fs.h"
#include "vfs/scc/scc_plugin.h"
#include "vfs/web/web_plugin.h"
#include "vfs/vfs_registry.h"

namespace {

using namespace std::chrono_literals;

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = wxApp::GetInstance();
    QxBivaneApp::set_windowless(true);
    app = new QxBivaneApp;
  }
  void TearDown() override {
    app->thread_pool().request_stop();
    delete app;
    release_file_system_plugins();
    wxApp::SetInstance(m_previous);
  }

  // The pending entries of the user interface's log.
  std::vector<VqUILog::SLogEntry> logged() {
    std::vector<VqUILog::SLogEntry> entries;
    QelSmartPtr<VqUILog> log = app->get_user_interface().get_ui_log();
    while (const VqUILog::SLogEntry* entry = log->next_pending()) entries.push_back(*entry);
    return entries;
  }

  QxBivaneApp* app = nullptr;

 private:
  wxAppConsole* m_previous = nullptr;
};

// A runnable of the main thread (or of a worker) that notes its runs.
class Note final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  Note(std::vector<int>* order, int id, bool worker = false) : m_order(order), m_id(id), m_worker(worker) {}
  ~Note() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    if (m_order) m_order->push_back(m_id);
    thread = qel_current_thread_id();
    runs.fetch_add(1);
    signal_end();
  }
  bool runs_on_worker() override { return m_worker; }
  bool signals_end() override { return true; }
  std::atomic<int> runs{0};
  std::atomic<uint32_t> thread{0};

 private:
  std::vector<int>* m_order;
  int m_id;
  bool m_worker;
};

}  // namespace

TEST_F(ApplicationTest, ReportErrorShowsLogsOrSaysNothing) {
  struct Case {
    int32_t code;
    bool interactive;
    const char* title;
    bool on_worker;
    bool shown;
    bool logged;
    const char* caption;  // of a logged entry
  };
  const Case cases[] = {
      {QEL_ERR_FAILED, true, "", false, true, false, ""},
      {QEL_ERR_FAILED, false, "", false, false, true, "Merge"},
      {QEL_ERR_FAILED, false, "Saving", false, false, true, "Saving"},
      {QEL_ERR_CANCELED, true, "", false, false, true, "Merge"},  // a cancellation is only logged
      {QEL_ERR_FAILED, true, "Work", true, false, true, "Work"},  // so is a worker's report
      {5, true, "", false, false, false, ""},                     // a status is no error
      {QEL_OK, false, "", false, false, false, ""},
  };
  for (const Case& c : cases) {
    CapturedOutput output;
    const QelSavedError error{QelError(c.code, QEL_STR(u"the text"))};
    if (c.on_worker)
      std::thread([&] { app->report_error(error, c.interactive, QelDescStr(c.title)); }).join();
    else
      app->report_error(error, c.interactive, QelDescStr(c.title));
    const std::vector<VqUILog::SLogEntry> entries = logged();
    EXPECT_EQ(output.text, c.shown ? "the text\n" : "") << c.code << " " << c.title;
    ASSERT_EQ(entries.size(), c.logged ? 1u : 0u) << c.code << " " << c.title;
    if (!c.logged) continue;
    EXPECT_EQ(entries[0].level, QEL_LOG_ERROR);
    EXPECT_EQ(entries[0].message, wxString("the text"));
    EXPECT_EQ(entries[0].context, wxString(c.caption));
  }
}

TEST_F(ApplicationTest, OnlyGlobalOptionZeroIsHandledAndOnlyOneMeansTrue) {
  bool& stored = app->get_client_configuration(0)->app_options().auto_close_log_progress_if_no_error_warning;
  struct Case {
    int32_t option;
    int32_t value;
    bool stored;   // what option 0 holds afterwards
    int32_t read;  // what get answers for the option
  };
  const Case cases[] = {{0, 1, true, 1},  {0, 2, false, 0}, {0, 1, true, 1}, {0, 0, false, 0},
                        {7, 1, false, 2}, {0, 1, true, 1},  {7, 0, true, 2}, {-1, 1, true, 2}};
  for (const Case& c : cases) {
    app->set_bool_global_options(c.option, c.value);
    EXPECT_EQ(stored, c.stored) << c.option << "=" << c.value;
    EXPECT_EQ(app->get_bool_global_options(c.option), c.read) << c.option;
  }
  EXPECT_EQ(app->QxApp::get_bool_global_options(0), 2);  // the interface's own answer
}

TEST_F(ApplicationTest, MainThreadRunnablesRunOnceInOrderWithOneWakePerBatch) {
  std::vector<int> order;
  std::vector<QelSmartPtr<Note>> notes;
  for (int i = 0; i < 4; ++i) {
    notes.emplace_back(new Note(&order, i));
    app->get_runnable_handler()->submit(notes.back());
  }
  EXPECT_EQ(app->wake_count(), 1u);
  EXPECT_EQ(app->pending_runnable_count(), 4u);
  EXPECT_TRUE(order.empty());
  app->run_pending_runnables();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  for (const QelSmartPtr<Note>& note : notes) EXPECT_EQ(note->runs.load(), 1);
  app->run_pending_runnables();
  EXPECT_EQ(order.size(), 4u);
  // The next batch wakes the loop again, from any thread.
  QelSmartPtr<Note> late(new Note(&order, 9));
  std::thread([&] { app->submit(late); }).join();
  app->submit(QelSmartPtr<Note>(new Note(&order, 10)));
  EXPECT_EQ(app->wake_count(), 2u);
  // The console interface runs them when the work asks whether to go on.
  EXPECT_TRUE(app->get_user_interface().keep_going());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 9, 10}));
  // Without wakes they still queue.
  app->set_wake_enabled(false);
  app->submit(QelSmartPtr<Note>(new Note(&order, 11)));
  EXPECT_EQ(app->wake_count(), 2u);
  EXPECT_EQ(app->pending_runnable_count(), 1u);
}

// What the file systems report goes to the application's report: logged
// under its title, shown in a box when asked; a status says nothing.
TEST_F(ApplicationTest, FileSystemReportsReachTheApplication) {
  CapturedOutput output;
  report_result(QEL_ERR_FAILED, QEL_STR(u"remote file gone"), false, QEL_STR(u"Fetching"));
  report_result(5, QEL_STR(u"getting list of local files"), false, QelDescStr());
  std::vector<VqUILog::SLogEntry> entries = logged();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].message, wxString("remote file gone"));
  EXPECT_EQ(entries[0].context, wxString("Fetching"));
  report_result(QEL_ERR_FAILED, QEL_STR(u"shown"), true, QelDescStr());
  EXPECT_EQ(output.text, "shown\n");
}

// The file systems hand their runnables to the application through the
// registry's hook, which the services set while they live.
TEST_F(ApplicationTest, FileSystemRunnablesReachTheMainThread) {
  std::vector<int> order;
  ASSERT_TRUE(hand_to_runnable_handler(QelSmartPtr<Note>(new Note(&order, 5))));
  EXPECT_EQ(app->pending_runnable_count(), 1u);
  app->run_pending_runnables();
  EXPECT_EQ(order, (std::vector<int>{5}));
}

TEST_F(ApplicationTest, WorkerRunnablesGoToThePool) {
  QelSmartPtr<Note> work(new Note(nullptr, 0, true));
  app->submit(work);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!work->is_ended() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
  ASSERT_TRUE(work->is_ended());
  EXPECT_EQ(work->runs.load(), 1);
  EXPECT_NE(work->thread.load(), qel_current_thread_id());
  EXPECT_EQ(app->pending_runnable_count(), 0u);
  EXPECT_EQ(app->wake_count(), 0u);
  EXPECT_EQ(app->thread_pool().thread_count(), QxBivaneApp::default_thread_count());
  EXPECT_EQ(app->thread_pool().get_priority(), 10u);
}

namespace {
// A handler of the old kind (an event-table method) and of the new (a
// bound function), both throwing on their first event.
class Thrower final : public wxEvtHandler {
 public:
  void on_menu(wxCommandEvent& event) {
    ++calls;
    if (event.GetInt() == 1) throw QelError(QEL_ERR_FAILED, QEL_STR(u"handler failed"));
  }
  int calls = 0;
};
}  // namespace

TEST_F(ApplicationTest, AnErrorOfAnEventHandlerIsReportedAndTheNextEventHandled) {
  CapturedOutput output;
  Thrower thrower;
  thrower.Connect(100, wxEVT_MENU, wxCommandEventHandler(Thrower::on_menu));
  int bound_calls = 0;
  thrower.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
    ++bound_calls;
    if (event.GetInt() == 1) throw QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"bound handler failed"));
  });
  for (int i : {1, 2}) {
    wxCommandEvent menu(wxEVT_MENU, 100);
    menu.SetInt(i);
    EXPECT_NO_THROW(thrower.ProcessEvent(menu));
    wxCommandEvent button(wxEVT_BUTTON, 7);
    button.SetInt(i);
    EXPECT_NO_THROW(thrower.ProcessEvent(button));
  }
  EXPECT_EQ(thrower.calls, 2);
  EXPECT_EQ(bound_calls, 2);
  EXPECT_EQ(output.text, "handler failed\nbound handler failed\n");
}

TEST_F(ApplicationTest, TheWindowEventHookSeesFilteredEvents) {
  static int seen = 0;
  seen = 0;
  QxBivaneApp::set_window_event_hook([](wxEvent&) { ++seen; });
  wxCommandEvent event(wxEVT_MENU, 5);
  EXPECT_EQ(app->FilterEvent(event), wxEventFilter::Event_Skip);
  QxBivaneApp::set_window_event_hook(nullptr);
  EXPECT_EQ(app->FilterEvent(event), wxEventFilter::Event_Skip);
  EXPECT_EQ(seen, 1);
}

TEST_F(ApplicationTest, ServicesWithoutAMainFrame) {
  EXPECT_EQ(app->get_main_frame(), nullptr);
  EXPECT_EQ(app->get_parent_window(), nullptr);
  EXPECT_EQ(app->get_active_page(), nullptr);
  EXPECT_NO_THROW(app->close_main_frame());
  EXPECT_EQ(QxBivaneApp::get_instance(), app);
  EXPECT_EQ(get_file_system_application(), app);
  EXPECT_EQ(app->get_runnable_handler(), static_cast<QelRunnableHandler*>(app));
  const QelDescStr location = app->get_resources_location();
  EXPECT_TRUE(location.ends_with(QEL_STR(u"/ui.zip#zip:"))) << location.to_wx_string().utf8_string();
  EXPECT_EQ(app->get_plugins_settings(), &app->get_client_configuration(0)->plugins());
  EXPECT_FALSE(app->plugin_settings_loaded());
  app->save_plugin_settings();  // nothing loaded: nothing written
  app->load_plugin_settings();  // no plug-in made yet: the flag all the same
  EXPECT_TRUE(app->plugin_settings_loaded());
}

// The help goes to the controller the GUI hands over: the section as it
// was asked for, the controller's answer back.
class HelpRecorder final : public IQxHelpController {
 public:
  HelpRecorder(std::vector<std::string>* asked, bool* destroyed, bool answer)
      : m_asked(asked), m_destroyed(destroyed), m_answer(answer) {}
  ~HelpRecorder() override { *m_destroyed = true; }
  bool DisplaySection(int section) override {
    m_asked->push_back("#" + std::to_string(section));
    return m_answer;
  }
  bool DisplaySection(const wxString& section) override {
    m_asked->push_back(section.utf8_string());
    return m_answer;
  }

 private:
  std::vector<std::string>* m_asked;
  bool* m_destroyed;
  bool m_answer;
};

TEST_F(ApplicationTest, HelpSectionsGoToTheRegisteredController) {
  QxApp& services = *app;
  // No controller: nothing can be shown.
  EXPECT_FALSE(services.display_help_section(1040));
  EXPECT_FALSE(services.display_help_section(QEL_STR(u"options.html")));

  for (const bool answer : {true, false}) {
    SCOPED_TRACE(answer);
    std::vector<std::string> asked;
    bool destroyed = false;
    app->set_help_controller(std::make_unique<HelpRecorder>(&asked, &destroyed, answer));
    EXPECT_EQ(services.display_help_section(1040), answer);
    EXPECT_EQ(services.display_help_section(-3), answer);
    EXPECT_EQ(services.display_help_section(QEL_STR(u"r\u00E9glages/options.html#\U0001F600")), answer);
    EXPECT_EQ(asked, (std::vector<std::string>{"#1040", "#-3", "r\xC3\xA9glages/options.html#\xF0\x9F\x98\x80"}));
    app->set_help_controller(nullptr);
    EXPECT_TRUE(destroyed);
  }
  EXPECT_FALSE(services.display_help_section(7));
}

// What a document opens goes through the application as its context: the
// browser by the configured template, a command split into raw arguments
// and started, never through a shell.
TEST_F(ApplicationTest, OpensThroughTheBrowserTemplateAndLaunchesCommandsWithoutAShell) {
  char name[] = "/tmp/bivane-launch-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  const std::string script = folder + "/record";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\nout=\"$1\"; shift\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$out\"\n"
           "touch \"$out.done\"\n";
  }
  ::chmod(script.c_str(), 0700);
  const auto wait_for = [](const std::string& file) {
    for (int i = 0; i < 500; ++i) {
      if (std::ifstream(file + ".done")) {
        std::stringstream text;
        text << std::ifstream(file).rdbuf();
        return text.str();
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::string("(never written)");
  };
  QxApp* context = app;
  QelDescStr error;
  ASSERT_TRUE(context->launch_command(
      QelDescStr(wxString::FromUTF8("'" + script + "' " + folder + "/cmd 'a b;c' \"$(x)\""), QelEncoding::utf16),
      error));
  EXPECT_EQ(wait_for(folder + "/cmd"), "a b;c\n$(x)\n");

  EXPECT_FALSE(context->launch_command(QelDescStr(wxString::FromUTF8(script + " x | cat"), QelEncoding::utf16), error));
  EXPECT_NE(error.to_wx_string().utf8_string().find("needs a shell"), std::string::npos);
  EXPECT_FALSE(context->launch_command(QelDescStr(wxString::FromUTF8(folder + "/missing"), QelEncoding::utf16), error));
  EXPECT_NE(error.to_wx_string().utf8_string().find("missing"), std::string::npos);

  app->get_client_configuration(0)->environment_options().localbrowser_command =
      QelDescStr(wxString::FromUTF8(script + " " + folder + "/browser $(input)"), QelEncoding::utf16);
  ASSERT_TRUE(context->open_in_browser(QelDescStr(wxString::FromUTF8(folder + "/a folder"), QelEncoding::utf16), true));
  EXPECT_EQ(wait_for(folder + "/browser"), folder + "/a folder\n");
  (void)std::system(("rm -rf '" + folder + "'").c_str());
}

// The MIME type of a path, by which a document sends web pages to the
// browser.
TEST_F(ApplicationTest, MimeTypesOfPathsByNameAndContent) {
  char name[] = "/tmp/bivane-mime-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  std::ofstream(folder + "/page.html") << "<html></html>";
  std::ofstream(folder + "/data.xml") << "<a/>";
  std::ofstream(folder + "/notes.txt") << "plain words\n";
  ::mkdir((folder + "/sub").c_str(), 0700);
  const auto type_of = [&](const std::string& file, int32_t& code) {
    QelDescStr type;
    code = app->get_mime_type(QelDescStr(wxString::FromUTF8(folder + "/" + file), QelEncoding::utf16), type).code();
    return type.to_wx_string().utf8_string();
  };
  int32_t code = -1;
  EXPECT_EQ(type_of("page.html", code), "text/html");
  EXPECT_EQ(code, QEL_OK);
  EXPECT_EQ(type_of("data.xml", code), "text/xml");
  EXPECT_EQ(type_of("notes.txt", code), "text/plain");
  EXPECT_EQ(type_of("sub", code), "folder");
  // The name alone can say it; without a name that says it, the content
  // must be read.
  EXPECT_EQ(type_of("missing.html", code), "text/html");
  EXPECT_EQ(type_of("missing", code), "");
  EXPECT_EQ(code, QEL_ERR_NOT_FOUND);
  (void)std::system(("rm -rf '" + folder + "'").c_str());
}

// A document with the application as its context sends an HTML file to
// the configured browser, the name with "%", "#" and a blank arriving whole.
TEST_F(ApplicationTest, ADocumentOpensAnHtmlFileInTheConfiguredBrowser) {
  char name[] = "/tmp/bivane-page-XXXXXX";
  ASSERT_NE(::mkdtemp(name), nullptr);
  const std::string folder = name;
  const std::string page = folder + "/50% off #1.html";
  std::ofstream(page) << "<html></html>";
  {
    std::ofstream out(folder + "/record");
    out << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << folder << "/args'\ntouch '" << folder << "/args.done'\n";
  }
  ::chmod((folder + "/record").c_str(), 0700);
  app->get_client_configuration(0)->environment_options().htmlbrowser_command =
      QelDescStr(wxString::FromUTF8("'" + folder + "/record' $(input) $(inputurl)"), QelEncoding::utf16);
  TestDocument document(app);
  const QxUrlPtr url = make_local_url(QelDescStr(wxString::FromUTF8(page), QelEncoding::utf16), false);
  ASSERT_EQ(document.open_with_associated_application(url.get(), QEL_STR(u"open;edit")).code(), QEL_OK);
  std::string args = "(never written)";
  for (int i = 0; i < 500 && !std::ifstream(folder + "/args.done"); ++i) std::this_thread::sleep_for(10ms);
  if (std::ifstream(folder + "/args.done")) {
    std::stringstream text;
    text << std::ifstream(folder + "/args").rdbuf();
    args = text.str();
  }
  EXPECT_EQ(args, page + "\nfile://" + folder + "/50%25%20off%20%231.html\n");
  (void)std::system(("rm -rf '" + folder + "'").c_str());
}

TEST_F(ApplicationTest, SourceDescriptionsOfCommandLineTargets) {
  struct Case {
    const char16_t* path;
    bool for_input;
    uint32_t code_page;
    int stream;  // 1 input, 2 output, 0 a file
    uint32_t saving_encoding;
  };
  const Case cases[] = {
      {u"-", false, 65001, 2, 65001},
      {u"-", false, 0xFFFF, 2, 0xFFFF},
      {u"-", true, 65001, 1, 0xFFFF},  // only the output takes the code page
      {u"/tmp/result.txt", false, 65001, 0, 0xFFFF},
  };
  for (const Case& c : cases) {
    const QelSerializableSmartPtr<SSourceDescription> description =
        app->make_source_description(QelDescStr(c.path), c.for_input, c.code_page, SQxUrlCreation());
    ASSERT_TRUE(description && description->url) << c.stream;
    EXPECT_EQ(description->output, !c.for_input);
    EXPECT_EQ(description->saving().encoding, c.saving_encoding);
    EXPECT_EQ(description->saving().use_signature, c.saving_encoding == 0xFFFF);
    bool input = false;
    bool output = false;
    const bool stream = description->url->get_stream_kind(input, output);
    if (c.stream == 0) {
      CQELFileName path;
      description->url->get_path(path);
      EXPECT_EQ(path.get_path(), QelDescStr(c.path));
    } else {
      EXPECT_TRUE(stream);
      EXPECT_EQ(input, c.stream == 1);
      EXPECT_EQ(output, c.stream == 2);
    }
  }
  // The most-recently-used lists of a record by role, or its single list.
  EXPECT_EQ(&app->get_mru_list(QEL_STR(u"texts"), 0, true),
            &app->get_client_configuration(0)->find_named_entry(QEL_STR(u"texts")).left);
  EXPECT_EQ(&app->get_mru_list(QEL_STR(u"texts"), 3, false),
            &app->get_client_configuration(0)->find_named_entry(QEL_STR(u"texts")).single);
  EXPECT_THROW(app->get_mru_list(QEL_STR(u"texts"), 4, true), QelError);
}

TEST_F(ApplicationTest, ParsedCommandLinesVersionEndsLanguageKept) {
  struct Case {
    std::vector<const char*> arguments;
    bool goes_on;
    const char* language;
  };
  const Case cases[] = {
      {{"--version"}, false, ""},
      {{"--version", "-L", "fr"}, false, ""},  // nothing else is read
      {{"-L", "de", "--no-macros"}, true, "de"},
      {{"--language=it", "--no-macros"}, true, "it"},
      {{"--no-macros"}, true, "it"},  // kept from before: nothing sets it again
  };
  for (const Case& c : cases) {
    std::vector<char*> argv{const_cast<char*>("bivane")};
    for (const char* a : c.arguments) argv.push_back(const_cast<char*>(a));
    wxCmdLineParser parser(static_cast<int>(argv.size()), argv.data());
    app->OnInitCmdLine(parser);
    ASSERT_EQ(parser.Parse(false), 0);
    EXPECT_EQ(app->OnCmdLineParsed(parser), c.goes_on) << c.arguments[0];
    EXPECT_EQ(app->ui_language().to_wx_string(), wxString(c.language)) << c.arguments[0];
  }
}

// A new comparison: sources when the default view compares, editable when
// comparisons start as merges, three sources allowed.
TEST_F(ApplicationTest, DefaultDocumentOptionsFollowViewAsDiffAndStartAsMerge) {
  struct Case {
    bool as_diff;
    bool as_merge;
    int32_t kind;
  };
  const Case cases[] = {{false, false, 1}, {false, true, 1}, {true, false, 4}, {true, true, 6}};
  SQxBivaneAppOptions& options = app->get_client_configuration(0)->app_options();
  for (const Case& c : cases) {
    options.default_view_as_diff = c.as_diff;
    options.start_comparisons_as_merge = c.as_merge;
    const QxBivaneDocumentSOptions made = app->make_default_document_options();
    EXPECT_EQ(made.kind, c.kind) << "as diff " << c.as_diff << ", as merge " << c.as_merge;
    EXPECT_EQ(made.document_type, QxBivaneDocumentType::find_by_key(options.default_view_id));
  }
}

TEST_F(ApplicationTest, BatchModeAndTheGuiDecision) {
  struct Case {
    bool quiet, sip, locked;
    int32_t mode;
    bool batch;
    bool gui_without_document, gui_with_document, gui_on_conflict;
  };
  const Case cases[] = {
      {false, false, false, 9, false, true, true, true},    // interactive
      {true, false, true, 0, true, false, false, false},    // quiet: never
      {false, true, true, 0, false, false, false, true},    // sip: on a conflict with a document
      {false, false, true, 9, false, false, true, true},    // locked: only with a document
      {false, false, false, 4, true, false, false, false},  // an XML report
      {false, false, false, 3, true, false, false, false},  // a patch
  };
  for (const Case& c : cases) {
    app->set_modes_for_test(c.quiet, c.sip, c.locked, c.mode);
    EXPECT_EQ(app->is_batch_mode(), c.batch) << c.mode;
    EXPECT_EQ(app->show_gui(false, 0), c.gui_without_document) << c.mode;
    EXPECT_EQ(app->show_gui(true, 0), c.gui_with_document && !c.sip) << c.mode;
    // --sip without a display reports the conflict instead.
    const bool on_conflict = c.gui_on_conflict && (!c.sip || qx_display_available());
    EXPECT_EQ(app->show_gui(true, QEL_ERR_CONFLICT), on_conflict) << c.mode;
  }
}

// --- file-type entries -----------------------------------------------------------------------------

namespace {
QelGuid guid_of(uint8_t value) {
  QelGuid guid;
  guid.bytes[0] = value;
  return guid;
}
SQxFileTypeEntry entry(const char16_t* label, bool in_set) {
  return {QEL_STR(u"texts"), guid_of(1), in_set ? guid_of(2) : qx_no_guid(), QelDescStr(label)};
}
}  // namespace

TEST(FileTypeEntries, OptionSetEntriesComeFirstThenLabelsIgnoringCase) {
  struct Case {
    SQxFileTypeEntry a, b;
    int32_t order;
  };
  const Case cases[] = {
      {entry(u"zeta", true), entry(u"alpha", false), -1},  {entry(u"alpha", false), entry(u"zeta", true), 1},
      {entry(u"alpha", false), entry(u"Beta", false), -1}, {entry(u"beta", false), entry(u"ALPHA", false), 1},
      {entry(u"Same", true), entry(u"sAME", true), 0},     {entry(u"b", true), entry(u"A", true), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compare_file_type_entries(c.a, c.b), c.order)
        << c.a.label.to_wx_string().utf8_string() << " " << c.b.label.to_wx_string().utf8_string();
}

TEST(FileTypeEntries, TheNamerListsFileTypesAndTheDefaultsOfListedTypesWithOptions) {
  auto describe = [](const char16_t* key, const char16_t* label, bool listed, bool with_options) {
    SQxDocumentTypeDescription d;
    d.key = QelDescStr(key);
    d.label = QelDescStr(label);
    d.listed = listed;
    if (with_options) d.file_type_options_class = wxCLASSINFO(SQxBivaneFileTypesOptions);
    return d;
  };
  QxBivaneDocumentType texts(describe(u"ftn_texts", u"Text Document", true, true));
  QxBivaneDocumentType hidden(describe(u"ftn_hidden", u"Hidden Document", false, true));
  QxBivaneDocumentType bare(describe(u"ftn_bare", u"Bare Document", true, false));

  QelSerializableSmartPtr<QxConfig> store(new QxConfig(false, true));
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> cpp(new SQxBivaneFileTypesOptions);
  cpp->label = QEL_STR(u"C++");
  cpp->document_type_id = QEL_STR(u"ftn_texts");
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> other(new SQxBivaneFileTypesOptions);
  other->label = QEL_STR(u"Secret");
  other->document_type_id = QEL_STR(u"ftn_hidden");
  store->set_member(QEL_STR(u"cpp"), cpp.get(), guid_of(7));
  store->set_member(QEL_STR(u"other"), other.get(), guid_of(8));
  for (const char16_t* key : {u"ftn_texts", u"ftn_hidden", u"ftn_bare", u"no_such_type"})
    store->set_member(QelDescStr(key), new QxConfig(false, false));

  const QelDescStr set_name = QEL_STR(u"Work");
  auto labels = [&](bool include_unlisted, const QxBivaneDocumentType* filter, QxFileTypeEntries& entries) {
    FileTypeNamer namer(&entries, &set_name, guid_of(3), include_unlisted, filter);
    EXPECT_TRUE(store->visit(namer));
    std::vector<std::string> out;
    for (const SQxFileTypeEntry& e : entries) out.push_back(e.label.to_wx_string().utf8_string());
    std::sort(out.begin(), out.end());
    return out;
  };
  QxFileTypeEntries entries;
  EXPECT_EQ(
      labels(false, nullptr, entries),
      (std::vector<std::string>{"C++ (Text Document)", "Secret (Hidden Document)", "Work - defaults (Text Document)"}));
  for (const SQxFileTypeEntry& e : entries) {
    EXPECT_EQ(e.options_set, guid_of(3));
    if (e.label.to_wx_string().utf8_string() == "C++ (Text Document)") {
      EXPECT_EQ(e.item, guid_of(7));
      EXPECT_EQ(e.type_key, QEL_STR(u"ftn_texts"));
    }
    if (e.label.to_wx_string().utf8_string() == "Work - defaults (Text Document)") {
      EXPECT_TRUE(qx_is_no_guid(e.item));
    }
  }
  QxFileTypeEntries with_unlisted;
  EXPECT_EQ(labels(true, nullptr, with_unlisted),
            (std::vector<std::string>{"C++ (Text Document)", "Secret (Hidden Document)",
                                      "Work - defaults (Hidden Document)", "Work - defaults (Text Document)"}));
  QxFileTypeEntries filtered;
  EXPECT_EQ(labels(true, &texts, filtered),
            (std::vector<std::string>{"C++ (Text Document)", "Work - defaults (Text Document)"}));
  // New entries go to the head: a second walk puts its entries before the first's.
  FileTypeNamer again(&filtered, &set_name, qx_no_guid(), false, &bare);
  EXPECT_TRUE(store->visit(again));
  EXPECT_EQ(filtered.size(), 2u);  // the bare type offers no defaults, and no file type is of it

  std::vector<SQxChoiceItem> items;
  make_options_set_choices(entries, items);
  ASSERT_EQ(items.size(), entries.size());
  EXPECT_EQ(items[0].client_data, &entries[0]);
  EXPECT_EQ(items[0].label, entries[0].label.to_wx_string());
}

TEST(ScopedUiFlags, RestoreUnlessReleasedAndReplaceRestoresFirst) {
  VqNoUserInterface ui;
  {
    QxScopedUiFlag messages(ui, QxScopedUiFlag::Flag::messages, false);
    EXPECT_FALSE(ui.messages_enabled());
  }
  EXPECT_TRUE(ui.messages_enabled());
  {
    QxScopedUiFlag questions(ui, QxScopedUiFlag::Flag::questions, false);
    questions.release();
  }
  EXPECT_FALSE(ui.questions_enabled());
  ui.set_questions_enabled(true);
  QxScopedUiFlagHolder holder;
  holder.replace(ui, QxScopedUiFlag::Flag::questions, false);
  holder.replace(ui, QxScopedUiFlag::Flag::questions, false);  // the first restores before the second saves
  holder = QxScopedUiFlagHolder();
  EXPECT_TRUE(ui.questions_enabled());
  holder.replace(ui, QxScopedUiFlag::Flag::messages, false);
  holder.release();
  EXPECT_FALSE(holder.holds());
  EXPECT_FALSE(ui.messages_enabled());
}

// --- clean-up ------------------------------------------------------------------------------------

namespace {

// The order of what the clean-up does, across threads.
std::atomic<int> g_step{0};

// A plug-in that notes when its worker is stopped and when it is shut
// down, and what settings store it was given.
class NotingPlugin final : public IQxDCFileSystemPlugin {
 public:
  bool make_url(const QelDescStr&, const SQxUrlCreation&, int32_t&, QxUrlPtr*, QelScriptableObject*) override {
    return false;
  }
  void append_browse_menu_items(const std::pair<bool, bool>&, CQELList<SQxBrowseMenuEntry>&) override {}
  QxUrlPtr browse(wxWindow*, IQxDCVFSUrl*, IQxDCVFSUrl*, bool, bool, const QelDescStr&, int32_t&) override {
    return QxUrlPtr();
  }
  void load_settings(IQxConfigurationObject* source) override { loaded_from = source; }
  void save_settings(IQxConfigurationObject* target, int32_t) override { saved_into = target; }
  void stop_worker() override { stopped_at = ++g_step; }
  void shutdown() override { shut_down_at = ++g_step; }

  IQxConfigurationObject* loaded_from = nullptr;
  IQxConfigurationObject* saved_into = nullptr;
  int stopped_at = 0;
  int shut_down_at = 0;
};

// Work on the pool that runs until the pool asks it to stop.
class Endless final : public QelSingleCounted<QelWatchedRunnable> {
 public:
  ~Endless() override { QelWatched::release_watchers(); }
  void run(bool, bool& more, QelRunnableBreaker*) override {
    set_started();
    more = false;
    started = true;
    while (!stop) std::this_thread::sleep_for(1ms);
    stopped_at = ++g_step;
    signal_end();
  }
  void request_stop() override { stop = true; }
  bool runs_on_worker() override { return true; }
  bool signals_end() override { return true; }
  std::atomic<bool> started{false};
  std::atomic<bool> stop{false};
  std::atomic<int> stopped_at{0};
};

}  // namespace

// In a child process: the clean-up ends the toolkit's part of the process.
TEST(ApplicationCleanUp, PluginWorkersFirstPluginsReleasedPoolLast) {
  const int code = run_in_child([]() -> int {
    QxBivaneApp::set_windowless(true);
    wxAppConsole* previous = wxApp::GetInstance();
    auto* app = new QxBivaneApp;
    NotingPlugin* plugin = nullptr;
    bool cleaned = false;
    register_file_system_plugin(
        [&plugin](QxApp*) -> IQxDCFileSystemPlugin* {
          plugin = new NotingPlugin;
          plugin->add_reference();
          return plugin;
        },
        [&] { cleaned = true; });
    QxUrlPtr url;
    (void)create_url_from_string(url, QEL_STR(u"/tmp/some file"), SQxUrlCreation());  // makes every plug-in
    if (!plugin) return 10;
    app->save_plugin_settings();
    if (plugin->saved_into) return 11;  // nothing saved before the settings were loaded
    app->load_plugin_settings();
    app->save_plugin_settings();
    if (plugin->loaded_from != app->get_plugins_settings() || plugin->saved_into != app->get_plugins_settings())
      return 12;
    QelSmartPtr<Endless> work(new Endless);
    app->submit(work);
    for (int i = 0; i < 10000 && !work->started; ++i) std::this_thread::sleep_for(1ms);
    if (!work->started) return 13;
    url = QxUrlPtr();
    app->CleanUp();
    if (plugin->stopped_at != 1) return 14;                     // the workers first
    if (plugin->shut_down_at != 2 || !cleaned) return 15;       // then the plug-ins released
    if (work->stopped_at != 3 || !work->is_ended()) return 16;  // the pool last
    if (app->thread_pool().running_thread_count() != 0) return 17;
    if (get_file_system_application() != app) return 18;
    plugin->release();
    delete app;
    if (get_file_system_application() != nullptr) return 19;
    wxApp::SetInstance(previous);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// In a child: a plug-in made after the plug-in settings were loaded loads
// them at once; one made before loads them with the others.
TEST(ApplicationCleanUp, APluginMadeLateLoadsTheSettings) {
  const int code = run_in_child([]() -> int {
    QxBivaneApp::set_windowless(true);
    wxAppConsole* previous = wxApp::GetInstance();
    auto* app = new QxBivaneApp;
    NotingPlugin* early = nullptr;
    NotingPlugin* late = nullptr;
    auto factory = [](NotingPlugin*& made) {
      return [&made](QxApp*) -> IQxDCFileSystemPlugin* {
        made = new NotingPlugin;
        made->add_reference();
        return made;
      };
    };
    register_file_system_plugin(factory(early), [] {});
    QxUrlPtr url;
    (void)create_url_from_string(url, QEL_STR(u"/tmp/some file"), SQxUrlCreation());
    if (!early || early->loaded_from) return 10;
    app->load_plugin_settings();
    if (early->loaded_from != app->get_plugins_settings()) return 11;
    register_file_system_plugin(factory(late), [] {});
    (void)create_url_from_string(url, QEL_STR(u"/tmp/other file"), SQxUrlCreation());
    if (!late || late->loaded_from != app->get_plugins_settings()) return 12;
    url = QxUrlPtr();
    app->CleanUp();
    early->release();
    late->release();
    delete app;
    wxApp::SetInstance(previous);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// In a child: the application's plug-ins are local, web, source control and
// memory in that order; reading the settings and making local URLs start
// no web or source-control worker.
TEST(ApplicationCleanUp, WebAndSourceControlPluginsBetweenLocalAndMemoryStartNoWorker) {
  const int code = run_in_child([]() -> int {
    QxBivaneApp::set_windowless(true);
    wxAppConsole* previous = wxApp::GetInstance();
    auto* app = new QxBivaneApp;
    QxUrlPtr url;
    (void)create_url_from_string(url, QEL_STR(u"/tmp/some file"), SQxUrlCreation());
    const std::vector<IQxDCFileSystemPlugin*> plugins = made_file_system_plugins();
    if (plugins.size() != 4) return 10;
    if (!dynamic_cast<FileSystemDataCollector*>(plugins[0])) return 11;
    auto* web = dynamic_cast<QxFSCUrlFileSystemPlugin*>(plugins[1]);
    if (!web) return 12;
    auto* scc = dynamic_cast<QxFSCliSccFileSystemPlugin*>(plugins[2]);
    if (!scc) return 15;
    if (!dynamic_cast<QxSpecialFsPlugin*>(plugins[3])) return 13;
    app->load_plugin_settings();
    if (web->worker().is_running()) return 14;
    if (scc->has_worker()) return 16;
    url = QxUrlPtr();
    app->CleanUp();
    delete app;
    wxApp::SetInstance(previous);
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// In a child without a display: a windowless run without a main frame ends
// at once with its exit code, no clipboard made and no display opened.
TEST(ApplicationRun, AWindowlessRunEndsWithItsExitCodeWithoutAClipboard) {
  const int code = run_in_child([]() -> int {
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    QxBivaneApp::set_windowless(true);
    wxAppConsole* previous = wxApp::GetInstance();
    auto* app = new QxBivaneApp;
    app->set_exit_code(7);
    const int result = app->OnRun();
    app->thread_pool().request_stop();
    delete app;
    wxApp::SetInstance(previous);
    return result == 7 ? 0 : 10;
  });
  EXPECT_EQ(code, 0);
}

// In a child: a start with a window hands the registered GUI start the
// document the command line prepared and those beside it, and its answer
// ends the start-up.
namespace {
QxBivaneDocument* g_started_document = nullptr;
std::vector<QxBivaneDocument*> g_started_documents;
int g_gui_starts = 0;
wxString g_started_name;
wxString g_started_vendor;
std::string g_started_crash_child;
bool note_gui_start(QxBivaneApp& app, QelSmartPtr<QxBivaneDocument> document,
                    std::vector<QelSmartPtr<QxBivaneDocument>> documents) {
  ++g_gui_starts;
  g_started_name = app.GetAppName();
  g_started_vendor = app.GetVendorName();
  g_started_crash_child = qx_crash_child_variable();
  g_started_document = document.get();
  for (const QelSmartPtr<QxBivaneDocument>& d : documents) g_started_documents.push_back(d.get());
  return false;
}
}  // namespace

TEST(ApplicationStart, TheGuiStartReceivesThePreparedDocuments) {
  const int code = run_in_child([]() -> int {
    QxBivaneApp::set_windowless(false);
    (void)QxBivaneApp::set_gui_start(&note_gui_start);
    auto* app = new QxBivaneApp;
    QelSmartPtr<QxBivaneDocument> document(new TestDocument(app));
    QelSmartPtr<QxBivaneDocument> beside(new TestDocument(app));
    app->set_prepared_documents_for_test(document, {beside});
    if (app->OnInit()) return 10;  // the start's false ends start-up
    if (g_gui_starts != 1) return 11;
    if (g_started_document != document.get()) return 12;
    if (g_started_documents != std::vector<QxBivaneDocument*>{beside.get()}) return 13;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// A start with a window names the product before the GUI takes over; a
// crash's report child from then on gets that name and the preview.
TEST(ApplicationStart, TheGuiStartNamesTheProductForItsCrashReports) {
  const int code = run_in_child([]() -> int {
    char folder[] = "/tmp/bivane-gui-start-XXXXXX";
    if (!::mkdtemp(folder)) return 9;
    ::setenv("BIVANE_CRASH_REPORT", "1", 1);
    const bool installed = qx_install_crash_handler(folder, false, "bivane");
    QxBivaneApp::set_windowless(false);
    (void)QxBivaneApp::set_gui_start(&note_gui_start);
    auto* app = new QxBivaneApp;
    const wxString windowless_name = app->GetAppName();
    QelSmartPtr<QxBivaneDocument> document(new TestDocument(app));
    app->set_prepared_documents_for_test(document, {});
    const bool ran = app->OnInit();
    std::filesystem::remove_all(folder);
    if (!installed) return 10;
    if (ran || g_gui_starts != 1) return 11;
    if (windowless_name == "Quenmoor Merge") return 12;
    if (g_started_name != "Quenmoor Merge" || g_started_vendor != "Quenmoor") return 13;
    const std::string separator(1, kCrashChildSeparator);
    const std::string tail = separator + "1" + separator + "Quenmoor Merge";
    const std::string& child = g_started_crash_child;
    if (child.size() < tail.size() || child.compare(child.size() - tail.size(), tail.size(), tail) != 0) return 14;
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// Objects scheduled for deletion wait while a nested loop is active, through
// pending events and idle time, and go once no loop is active.
namespace {
struct Doomed final : wxObject {
  explicit Doomed(int* count) : deleted(count) {}
  ~Doomed() override { ++*deleted; }
  int* deleted;
};
}  // namespace

TEST_F(ApplicationTest, PendingObjectsWaitInsideANestedLoop) {
  ASSERT_TRUE(wxThread::IsMain());
  int deleted = 0;
  wxConsoleEventLoop nested;
  wxEventLoopBase* previous = wxEventLoopBase::GetActive();
  wxEventLoopBase::SetActive(&nested);
  app->ScheduleForDestruction(new Doomed(&deleted));
  app->ProcessPendingEvents();
  (void)app->ProcessIdle();
  EXPECT_EQ(deleted, 0);
  EXPECT_EQ(wxPendingDelete.GetCount(), 1u);
  wxEventLoopBase::SetActive(nullptr);
  app->ProcessPendingEvents();
  EXPECT_EQ(deleted, 1);
  app->ScheduleForDestruction(new Doomed(&deleted));
  (void)app->ProcessIdle();
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(wxPendingDelete.GetCount(), 0u);
  wxEventLoopBase::SetActive(previous);
}

// --- settings at start-up and at the end ----------------------------------------------------

namespace {
std::string utf8_of(const QelDescStr& t) { return t.to_wx_string().utf8_string(); }
QelDescStr text_of(const std::string& s) { return QelDescStr(wxString::FromUTF8(s), QelEncoding::utf16); }
bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }
}  // namespace

// In a child whose HOME and XDG folders are temporary: the start-up's
// syntax-colouring record (roaming until the load), the load of the only
// settings file (the local ".6") with its update address, then the
// clean-up's save into the local ".9", the roaming ".9" deleted, the
// user's registry file made and no failure logged.
TEST(ApplicationSettings, StartUpLoadAndCleanUpSaveInTheEnvironmentsFolders) {
  char name[] = "/tmp/bivane-app-settings-XXXXXX";
  const std::string root = ::mkdtemp(name);
  const int code = run_in_child([&]() -> int {
    ::setenv("HOME", (root + "/home").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    if (utf8_of(get_settings_folder(true)) != root + "/config/bivane") return 10;
    if (utf8_of(get_settings_folder(false)) != root + "/data/bivane") return 11;
    // Relative or missing variables give way to HOME.
    ::setenv("XDG_CONFIG_HOME", "relative", 1);
    ::unsetenv("XDG_DATA_HOME");
    if (utf8_of(get_settings_folder(true)) != root + "/home/.config/bivane") return 12;
    if (utf8_of(get_settings_folder(false)) != root + "/home/.local/share/bivane") return 13;
    ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
    {
      QxClientConfiguration written;
      written.app_options().software_update.service_address = text_of("http://127.0.0.1:8080/");
      if (written.write(text_of(root + "/data/bivane/bivaneconfig.6.xml")) != 0) return 14;
    }
    QxBivaneApp::set_windowless(true);
    wxAppConsole* previous = wxApp::GetInstance();
    auto* app = new QxBivaneApp;
    // Windowless, the start ends without a GUI, after the command line
    // loaded the settings (the local ".6").
    if (app->OnInit()) return 15;
    QxClientConfiguration& configuration = *app->get_client_configuration();
    if (utf8_of(configuration.syntax_colouring_options().user_file()) != root + "/data/bivane/syntaxcolouring.xml")
      return 16;
    if (app->load_configuration(QelDescStr()) != 0) return 17;
    if (configuration.app_options().settings_roaming) return 18;
    if (utf8_of(configuration.syntax_colouring_options().user_file()) != root + "/data/bivane/syntaxcolouring.xml")
      return 19;
    if (utf8_of(configuration.syntax_colouring_options().default_file()).rfind("/syntaxcolouring.xml") ==
        std::string::npos)
      return 20;
    if (utf8_of(get_soft_updates_base_address()) != "http://127.0.0.1:8080") return 21;
    // A roaming ".9" that appeared meanwhile goes with the save.
    ::mkdir((root + "/config").c_str(), 0700);
    ::mkdir((root + "/config/bivane").c_str(), 0700);
    std::ofstream(root + "/config/bivane/bivaneconfig.9.xml") << "<x/>";
    // Whatever the start-up logged (the windowless start) is dropped.
    QelSmartPtr<VqUILog> log = app->get_user_interface().get_ui_log();
    while (log->next_pending()) {
    }
    app->CleanUp();
    if (!exists(root + "/data/bivane/bivaneconfig.9.xml")) return 22;
    if (exists(root + "/config/bivane/bivaneconfig.9.xml")) return 23;
    if (!exists(root + "/config/bivane/registry.reg")) return 24;
    if (log->next_pending()) return 25;  // the extension switch was written without a failure
    set_soft_updates_base_address(QelDescStr());
    delete app;
    wxApp::SetInstance(previous);
    return 0;
  });
  EXPECT_EQ(code, 0);
  int status = 0;
  command_output("xmllint --noout '" + root + "/data/bivane/bivaneconfig.9.xml' 2>&1", &status);
  EXPECT_EQ(status, 0);
  const std::string saved = command_output("cat '" + root + "/data/bivane/bivaneconfig.9.xml'");
  EXPECT_NE(saved.find("service_address=\"http://127.0.0.1:8080/\""), std::string::npos);
  const std::string registry = command_output("cat '" + root + "/config/bivane/registry.reg'");
  EXPECT_NE(registry.find("[HKEY_CURRENT_USER\\Software\\Quenmoor\\Merge]"), std::string::npos) << registry;
  EXPECT_NE(registry.find("\"ContextMenuEnabled\"=dword:00000001"), std::string::npos) << registry;
  EXPECT_EQ(command_output("cd '" + root + "' && find . -name 'bivaneconfig*' | sort"),
            "./data/bivane/bivaneconfig.6.xml\n./data/bivane/bivaneconfig.9.xml\n");
  std::system(("rm -rf '" + root + "'").c_str());
}
