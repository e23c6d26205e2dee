#include "app/app_browser.h"

#include <wx/cmdline.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/mimetype.h>
#include <wx/uri.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <sstream>

#include "app/app_common.h"
#include "documents/doc_open_source.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_app_records.h"
#include "platform/process.h"

namespace {

constexpr char16_t kAppDomain[] = u"quenmoor-tallowmere-bivane";

std::atomic<QxBrowserFailureHook> g_failure_hook{nullptr};

QelDescStr from_wx(const wxString& text) { return QelDescStr(text, QelEncoding::utf16); }

// Each placeholder (the first that matches at a place, in the order given)
// replaced by its value in one pass: a value holding a placeholder's text is
// never filled again.
std::string fill_in_one_pass(const std::string& text,
                             std::initializer_list<std::pair<const std::string&, const std::string&>> fills) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    bool filled = false;
    for (const auto& [placeholder, value] : fills) {
      if (!placeholder.empty() && text.compare(i, placeholder.size(), placeholder) == 0) {
        out += value;
        i += placeholder.size();
        filled = true;
        break;
      }
    }
    if (!filled) out += text[i++];
  }
  return out;
}

std::string fill_placeholders(const std::string& argument, const std::string& input_url, const std::string& input) {
  static const std::string kInputUrl = "$(inputurl)";
  static const std::string kInput = "$(input)";
  return fill_in_one_pass(argument, {{kInputUrl, input_url}, {kInput, input}});
}

bool spawn(const std::vector<std::string>& argv, std::string& error) {
  if (arguments_need_shell(argv)) {
    error = "the command needs a shell, which is never used: " + (argv.empty() ? std::string() : argv[0]);
    return false;
  }
  return platform::spawn_detached(argv, error);
}

void report_launch_failure(const wxString& address, const std::string& reason, VqUserInterface* ui) {
  const wxString message = qel_translate(u"Could not find or launch a default browser", kAppDomain).to_wx_string();
  const wxString caption = qel_translate(u"Quenmoor", kAppDomain).to_wx_string();
  if (QxBrowserFailureHook hook = g_failure_hook.load()) {
    hook(message, caption, address);
    return;
  }
  const wxString text = message + ": " + address;
  if (ui) {
    ui->log_error(QelSavedError(QelError(QEL_ERR_FAILED, from_wx(text))), wxString::FromUTF8(reason),
                  wxDateTime::Now());
  } else {
    wxLogError("%s", text);
  }
}

// Marks the file's place in the commands the toolkit expands.
const wxString kFileMark = wxString::FromUTF8("\xee\x80\x80" "bivane-file" "\xee\x80\x80");

// --- mailcap and mime.types ------------------------------------------------------

std::string home_file(const char* name) {
  const char* home = std::getenv("HOME");
  return home && *home ? std::string(home) + "/" + name : std::string();
}

std::string lower_ascii(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The lines of a file with "\" line continuations joined; comments go.
std::vector<std::string> logical_lines(const std::string& path) {
  std::vector<std::string> out;
  std::ifstream file(path);
  std::string line, pending;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line.back() == '\\') {
      line.pop_back();
      pending += line;
      continue;
    }
    pending += line;
    const size_t start = pending.find_first_not_of(" \t");
    if (start != std::string::npos && pending[start] != '#') out.push_back(pending.substr(start));
    pending.clear();
  }
  return out;
}

// The MIME type of an extension from ~/.mime.types, then /etc/mime.types
// ("type ext ext ..." lines); empty when none names it.
std::string mime_type_of_extension(const std::string& extension) {
  const std::string wanted = lower_ascii(extension);
  for (const std::string& path : {home_file(".mime.types"), std::string("/etc/mime.types")}) {
    if (path.empty()) continue;
    for (const std::string& line : logical_lines(path)) {
      std::istringstream words(line);
      std::string type, word;
      words >> type;
      if (type.find('/') == std::string::npos) continue;
      while (words >> word)
        if (lower_ascii(word) == wanted) return type;
    }
  }
  return std::string();
}

// The fields of a mailcap line, split at unescaped ";" ("\;" kept as ";").
std::vector<std::string> mailcap_fields(const std::string& line) {
  std::vector<std::string> fields(1);
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == ';') {
      fields.back() += ';';
      ++i;
    } else if (line[i] == ';') {
      fields.emplace_back();
    } else {
      fields.back() += line[i];
    }
  }
  for (std::string& field : fields) {
    const size_t start = field.find_first_not_of(" \t");
    const size_t end = field.find_last_not_of(" \t");
    field = start == std::string::npos ? std::string() : field.substr(start, end - start + 1);
  }
  return fields;
}

// The command of a verb ("open" is the view command, "edit" and "print"
// their fields) of a MIME type in ~/.mailcap, then /etc/mailcap; the first
// entry of the type ("type/*" matching any subtype) that has the verb.
// Entries with a "test" are left out (their test is a shell command), and so
// are those for a terminal or text output and those that need a shell.
std::string mailcap_command(const std::string& mime_type, const std::string& verb) {
  const std::string type = lower_ascii(mime_type);
  const std::string major = type.substr(0, type.find('/'));
  const std::string wanted_verb = lower_ascii(verb);
  for (const std::string& path : {home_file(".mailcap"), std::string("/etc/mailcap")}) {
    if (path.empty()) continue;
    for (const std::string& line : logical_lines(path)) {
      const std::vector<std::string> fields = mailcap_fields(line);
      if (fields.size() < 2) continue;
      const std::string entry_type = lower_ascii(fields[0]);
      if (entry_type != type && entry_type != major + "/*" && entry_type != major) continue;
      std::string command;
      bool tested = false;
      for (size_t i = 2; i < fields.size(); ++i) {
        const size_t eq = fields[i].find('=');
        if (eq == std::string::npos) continue;
        std::string name = lower_ascii(fields[i].substr(0, eq));
        name.erase(name.find_last_not_of(" \t") + 1);
        std::string value = fields[i].substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "test") tested = true;
        if (name == wanted_verb) command = value;
      }
      // Flags of entries meant for a terminal or for text output: a
      // detached launch would show nothing.
      bool terminal = false;
      for (size_t i = 2; i < fields.size(); ++i) {
        const std::string flag = lower_ascii(fields[i]);
        if (flag == "needsterminal" || flag == "copiousoutput") terminal = true;
      }
      if (wanted_verb == "open") command = fields[1];
      if (tested || terminal || command.empty()) continue;
      if (arguments_need_shell(split_unix_command_line(wxString::FromUTF8(command)))) continue;
      return command;
    }
  }
  return std::string();
}

}  // namespace

std::vector<std::string> split_unix_command_line(const wxString& command_line) {
  std::vector<std::string> out;
  for (const wxString& arg : wxCmdLineParser::ConvertStringToArgs(command_line, wxCMD_LINE_SPLIT_UNIX))
    out.push_back(arg.utf8_string());
  return out;
}

bool arguments_need_shell(const std::vector<std::string>& argv) {
  static const char* const kOperators[] = {"|", "||", "&", "&&", ";", "<", ">", ">>", "2>", "2>&1", "<<", "|&"};
  for (const std::string& arg : argv)
    for (const char* op : kOperators)
      if (arg == op) return true;
  // A command that starts a shell itself would read a file name put inside
  // its script as shell text.
  static const char* const kShells[] = {"sh", "ash", "bash", "dash", "zsh", "ksh", "mksh", "csh", "tcsh", "fish"};
  if (!argv.empty()) {
    const std::string program = argv[0].substr(argv[0].find_last_of('/') + 1);
    for (const char* shell : kShells)
      if (program == shell) return true;
  }
  return false;
}

bool launch_command_line(const wxString& command_line, std::string& error) {
  return spawn(split_unix_command_line(command_line), error);
}

bool launch_default_browser(const QelDescStr& text) {
  std::string error;
  return platform::spawn_detached({"xdg-open", text.to_wx_string().utf8_string()}, error);
}

void set_browser_failure_hook(QxBrowserFailureHook hook) { g_failure_hook.store(hook); }

bool open_in_browser(const SQxBivaneEnvironmentOptions& environment, const QelDescStr& text, bool local,
                     VqUserInterface* ui) {
  const wxString given = text.to_wx_string();
  wxString path = given;
  if (path.StartsWith("file://")) path = path.substr(7);
  path = wxURI::Unescape(path);
  const wxString pattern = (local ? environment.localbrowser_command : environment.htmlbrowser_command).to_wx_string();
  std::string error;
  bool launched = false;
  if (pattern.empty()) {
    launched = platform::spawn_detached({"xdg-open", (local ? path : given).utf8_string()}, error);
  } else {
    const std::string input_url = given.utf8_string();
    const std::string input = path.utf8_string();
    std::vector<std::string> argv;
    for (const std::string& piece : split_unix_command_line(pattern))
      argv.push_back(fill_placeholders(piece, input_url, input));
    launched = spawn(argv, error);
  }
  if (!launched) report_launch_failure(given, error, ui);
  return launched;
}

bool should_open_in_browser(const QelDescStr& url, const QelDescStr& mime_type) {
  return qx_should_open_in_browser(url, mime_type);
}

int32_t find_default_application_command(const QelDescStr& path, const QelDescStr& verbs, const QelDescStr& mime_type,
                                         QelDescStr& command) {
  wxLogNull silence;
  const wxArrayString wanted = wxSplit(verbs.to_wx_string(), ';', '\0');
  const wxString full = path.to_wx_string();
  const wxString name = full.AfterLast('/');
  const wxString extension = name.Contains(".") ? name.AfterLast('.') : wxString();
  const wxString mime = mime_type.to_wx_string();
  wxString found;
  // The mailcap files first (their commands carry "%s" as they stand), then
  // the toolkit's database, which expands its commands with the mark.
  const std::string mailcap_type = mime.empty() ? mime_type_of_extension(extension.utf8_string()) : mime.utf8_string();
  bool from_mailcap = false;
  if (!mailcap_type.empty()) {
    for (const wxString& verb : wanted) {
      const std::string text = mailcap_command(mailcap_type, verb.utf8_string());
      if (!text.empty()) {
        found = wxString::FromUTF8(text);
        from_mailcap = true;
        break;
      }
    }
  }
  std::unique_ptr<wxFileType> type;
  if (found.empty())
    type.reset(mime.empty() ? wxTheMimeTypesManager->GetFileTypeFromExtension(extension)
                            : wxTheMimeTypesManager->GetFileTypeFromMimeType(mime));
  if (type) {
    wxArrayString type_verbs, commands;
    type->GetAllCommands(&type_verbs, &commands, wxFileType::MessageParameters(kFileMark, wxString()));
    for (const wxString& verb : wanted) {
      if (!found.empty()) break;
      for (size_t i = 0; i < type_verbs.size(); ++i) {
        if (type_verbs[i].IsSameAs(verb, false) && !commands[i].empty()) {
          found = commands[i];
          break;
        }
      }
    }
  }
  if (found.empty()) {
    QelDescStr message;
    if (!mime.empty())
      qel_translate(u"No default application can open $0 file type", kAppDomain)
          .parameterize_args(message, 1, mime_type);
    else
      qel_translate(u"No default application can open $0 extension", kAppDomain)
          .parameterize_args(message, 1, from_wx(extension));
    QelError error(QEL_ERR_MIME_TYPE, message);
    return error.code();
  }
  // The toolkit quotes the file where its command does not: such quotes,
  // kept literally inside single quotes, go with the mark.
  const std::string mark = from_mailcap ? std::string("%s") : kFileMark.utf8_string();
  const std::string quoted_mark = from_mailcap ? mark : "\"" + mark + "\"";
  const std::string raw_name = full.utf8_string();
  wxString out;
  for (const std::string& piece : split_unix_command_line(found)) {
    // One pass: a file name holding the mark's text is never filled again.
    const std::string arg = fill_in_one_pass(piece, {{quoted_mark, raw_name}, {mark, raw_name}});
    if (!out.empty()) out += ' ';
    out += quote_argument(from_wx(wxString::FromUTF8(arg))).to_wx_string();
  }
  command = from_wx(out);
  return 0;
}
