#include "app/app_browser.h"

#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/mimetype.h>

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
#include "platform/compiler_warnings.h"
#include "platform/process.h"

namespace {

constexpr const char16_t* kAppDomain = kBivaneTextDomain;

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

// The entries of ~/.mailcap, then /etc/mailcap, each file read once.
std::vector<std::vector<std::string>> mailcap_entries() {
  std::vector<std::vector<std::string>> out;
  for (const std::string& path : {home_file(".mailcap"), std::string("/etc/mailcap")}) {
    if (path.empty()) continue;
    for (const std::string& line : logical_lines(path)) {
      std::vector<std::string> fields = mailcap_fields(line);
      if (fields.size() >= 2) out.push_back(std::move(fields));
    }
  }
  return out;
}

// The command of the first verb that has one ("open" is the view command,
// "edit" and "print" their fields) for a MIME type: for each verb in turn,
// the first entry of the type ("type/*" matching any subtype) that has it.
// Passed over: entries with a "test" (their test is a shell command), those
// for a terminal or text output (a detached launch would show nothing),
// those without "%s" (they read the file on their standard input, which a
// detached launch keeps on /dev/null) and those that need a shell.
// GCC 12 takes the search for "/" in the type for a read of 2^64 - 1 bytes.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overread")
std::string mailcap_command(const std::vector<std::vector<std::string>>& entries, const std::string& mime_type,
                            const wxArrayString& verbs) {
  const std::string type = lower_ascii(mime_type);
  const std::string major = type.substr(0, type.find('/'));
  for (const wxString& verb : verbs) {
    const std::string wanted_verb = lower_ascii(verb.utf8_string());
    for (const std::vector<std::string>& fields : entries) {
      const std::string entry_type = lower_ascii(fields[0]);
      if (entry_type != type && entry_type != major + "/*" && entry_type != major) continue;
      std::string command;
      bool passed_over = false;
      for (size_t i = 2; i < fields.size(); ++i) {
        const std::string flag = lower_ascii(fields[i]);
        if (flag == "needsterminal" || flag == "copiousoutput") passed_over = true;
        const size_t eq = fields[i].find('=');
        if (eq == std::string::npos) continue;
        std::string name = lower_ascii(fields[i].substr(0, eq));
        name.erase(name.find_last_not_of(" \t") + 1);
        std::string value = fields[i].substr(eq + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        if (name == "test") passed_over = true;
        if (name == wanted_verb) command = value;
      }
      if (wanted_verb == "open") command = fields[1];
      if (passed_over || command.empty() || command.find("%s") == std::string::npos) continue;
      if (arguments_need_shell(split_unix_command_line(wxString::FromUTF8(command)))) continue;
      return command;
    }
  }
  return std::string();
}
BIVANE_GCC12_FALSE_WARNING_END

// The extension of a file name without its dot; none for a name whose only
// dot starts it (".bashrc") or ends it.
wxString extension_of(const wxString& name) {
  const size_t dot = name.rfind('.');
  if (dot == wxString::npos || dot == 0) return wxString();
  return name.substr(dot + 1);
}

// The path of a "file://" text or of a plain path, percent escapes decoded
// to bytes. False for an escape that makes no path: a NUL byte, or bytes
// that are not UTF-8 (the path of a file name here).
bool decoded_path(const wxString& given, wxString& path) {
  std::string bytes = given.utf8_string();
  if (bytes.rfind("file://", 0) == 0) bytes.erase(0, 7);
  std::string out;
  out.reserve(bytes.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '%' && i + 2 < bytes.size() && hex(bytes[i + 1]) >= 0 && hex(bytes[i + 2]) >= 0) {
      out += static_cast<char>(hex(bytes[i + 1]) * 16 + hex(bytes[i + 2]));
      i += 2;
    } else {
      out += bytes[i];
    }
  }
  if (out.find('\0') != std::string::npos) return false;
  path = wxString::FromUTF8(out);
  return out.empty() || !path.empty();
}

}  // namespace

std::vector<std::string> split_unix_command_line(const wxString& command_line) {
  return platform::split_command_line(command_line.utf8_string());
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
  wxString path;
  const bool path_made = decoded_path(given, path);
  const wxString pattern = (local ? environment.localbrowser_command : environment.htmlbrowser_command).to_wx_string();
  std::string error;
  bool launched = false;
  if (!path_made && (local || pattern.Contains("$(input)"))) {
    // A truncated or emptied path would open another file, or none.
    error = "the address holds an escape that makes no file name (%00, or bytes that are not UTF-8)";
  } else if (pattern.empty()) {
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
  const wxString extension = extension_of(name);
  const wxString mime = mime_type.to_wx_string();
  wxString found;
  // The mailcap files first (their commands carry "%s" as they stand), then
  // the toolkit's database, which expands its commands with the mark.
  const std::string mailcap_type = mime.empty() ? mime_type_of_extension(extension.utf8_string()) : mime.utf8_string();
  bool from_mailcap = false;
  if (!mailcap_type.empty()) {
    const std::string text = mailcap_command(mailcap_entries(), mailcap_type, wanted);
    if (!text.empty()) {
      found = wxString::FromUTF8(text);
      from_mailcap = true;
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
