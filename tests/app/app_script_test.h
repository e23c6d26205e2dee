#pragma once
// The application with its Application object on the test's thread, a
// user interface that records what scripts ask of it, and scripts run in
// the GUI interpreter with their value as text.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/arrstr.h>

#include "app/app_application.h"
#include "app/app_script_object.h"
#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_registry.h"

namespace app_script_test {

inline std::string utf8(const QelDescStr& text) { return std::string(text.to_wx_string().utf8_str()); }

// The script run in the instance's global scope: its value as text (and,
// when asked, the value itself), or "throws <message>"; the run's code.
inline std::string run_script(QelInterpreterInstance& instance, const std::string& script, int32_t* run_code = nullptr,
                              QelVariant* value = nullptr) {
  QelVariant this_value;
  this_value.set_object(instance.get_global_object());
  QelIGCVariant result(instance.stack());
  const QelDescStr text(wxString::FromUTF8(script.data(), script.size()));
  const QelScriptFailure failure =
      run_script_text(text.to_wide(), instance.scope_chain(), instance, this_value, nullptr, &result);
  if (run_code) *run_code = failure.code;
  if (failure.code) {
    const std::string message = utf8(failure.message);
    return "throws " + message.substr(0, message.find('\n'));
  }
  if (value) *value = result;
  int32_t code = 0;
  QelDescStr out;
  instance.stack().runtime()->to_string(code, instance.stack(), result, out);
  return utf8(out);
}

// Records messages, statuses, log entries and choice prompts; answers the
// prompts as told.
class RecordingUI final : public VqUserInterface {
 public:
  struct Logged {
    int32_t level;
    std::string text;
  };
  int32_t show_message(const wxString& text, const wxString&, int32_t, int32_t) override {
    messages.emplace_back(text.utf8_str());
    return 4;
  }
  void set_status(const wxString& text, bool log) override {
    statuses.emplace_back(text.utf8_str());
    status_logged = log;
  }
  void log_text(int32_t level, const wxString& message, const wxString&, const wxDateTime&) override {
    logged.push_back({level, std::string(message.utf8_str())});
  }
  QelError prompt_text_in_combo(const QelDescStr&, const wxArrayString& choices, int32_t& index, const QelDescStr&,
                                int32_t, QelDescStr* value) override {
    offered.push_back(choices);
    asked_with_text = value != nullptr;
    if (cancel) return QelError(QEL_ERR_CANCELED);
    index = 1;
    if (value) *value = QelDescStr(choices[1]);
    return QelError(QEL_OK);
  }
  QelError ask_question(const QelDescStr&, const VqAnswerSet* set, int32_t default_answer, bool* remember,
                        int32_t& answer, int32_t help_id) override {
    question_type = set ? set->type : -1;
    question_default = default_answer;
    question_remember = remember != nullptr;
    question_help = help_id;
    if (cancel) return QelError(QEL_ERR_CANCELED);
    answer = VQ_ANSWER_POSITIVE;
    return QelError(QEL_OK);
  }

  std::vector<std::string> messages, statuses;
  std::vector<Logged> logged;
  std::vector<wxArrayString> offered;
  bool status_logged = false;
  bool asked_with_text = false;
  bool cancel = false;
  int32_t question_type = -2, question_default = -2, question_help = -2;
  bool question_remember = true;
};

class AppScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_previous = wxApp::GetInstance();
    QxBivaneApp::set_windowless(true);
    // Every test equips a fresh interpreter of its own.
    qel_destroy_thread_interpreter();
    app = new QxBivaneApp;
    app->create_script_object();
    instance = find_thread_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override {
    app->shutdown_script_object();
    app->thread_pool().request_stop();
    delete app;
    release_file_system_plugins();
    wxApp::SetInstance(m_previous);
  }

  // Scripts reach the recording interface through the host callback.
  void record_ui() {
    instance->set_user_interface_provider([](void* data) -> VqUserInterface* { return static_cast<RecordingUI*>(data); },
                                          &ui);
  }

  // The script's value as text, or "throws <message>"; the code of the run.
  std::string run(const std::string& script, int32_t* run_code = nullptr) {
    return run_script(*instance, script, run_code);
  }

  // The document the global holds (no reference kept).
  QxBivaneDocument* global_document(const char* name = "d") {
    QelIGCVariant value(instance->stack());
    int32_t code = 0;
    instance->get_global_object()->get_member(code, SQelMemberName::from_text(QelDescStr(name)), instance->stack(),
                                              value);
    return QxBivaneDocument::from_script_value(value).get();
  }
  // The document of the global d unregistered and dropped by the script
  // (with its parameters p): it goes.
  void close_global_document() {
    QxBivaneDocument* document = global_document();
    ASSERT_NE(document, nullptr);
    app->unregister_open_document(document->get_full_options().options, document);
    run("d = null; p = null; gc();");
  }

  QxBivaneApp* app = nullptr;
  QelInterpreterInstance* instance = nullptr;
  RecordingUI ui;

 private:
  wxAppConsole* m_previous = nullptr;
};

// A fresh temporary folder, removed with everything in it at the end.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/bivane-app-script-XXXXXX";
    const char* made = ::mkdtemp(pattern);
    path = made ? made : "";
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  std::string path;
};

inline void write_file(const std::string& path, const std::string& bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The standard output's last line (a batch run writes its report first).
inline std::string last_line(const std::string& out) {
  std::string text = out;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  const size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

// The standard output of a shell command.
inline std::string shell_output(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[512];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

}  // namespace app_script_test
