// Macros: finding, choosing, compiling, loading and running them; the
// start-up scripts of the command line.
#include "app/app_macros.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include <wx/string.h>

#include "app/app_application_services.h"
#include "app/app_script_object.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_escape.h"
#include "platform/ansi_code_page.h"
#include "script/builtins/qel_builtin_array.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpret_text.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_compiler.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#include "vfs/vfs_url_text.h"

namespace {

constexpr char16_t kAppDomain[] = u"quenmoor-tallowmere-bivane";
// The default encoding of macro files without a mark: Windows-1252.
constexpr uint32_t kMacroDefaultEncoding = 1252;
// The toolkit's OK button style of message boxes.
constexpr int32_t kOkStyle = 4;

// One macro file of a root's "macros" folder.
struct MacroFile {
  std::string file_name;  // with its extension
  // Pairs a source with its compiled form, orders the files, and is the name a compile request is
  // matched against.
  std::string stem;       // without
  bool compiled = false;  // ".vqit"
  // Nanoseconds since 1970, so that two files written within the same second still compare as
  // older and newer.
  int64_t modified_ns = 0;
};

QelDescStr utf8_text(const std::string& text) {
  return QelDescStr(text.c_str(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

std::string utf8_bytes(const QelDescStr& text) { return text.to_wx_string().ToStdString(wxConvUTF8); }

// The strict ">" refuses a text that is nothing but the tail: a file named just ".js" is not a
// macro, and no stem is ever empty.
bool ends_with(const std::string& text, const std::string& tail) {
  return text.size() > tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// The "*.js" entries of the folder, then its "*.vqit" entries, each a file.
std::vector<MacroFile> list_macro_files(const std::string& folder) {
  // Sources and compiled files are gathered apart and joined with the sources first. load_macros
  // sorts stably, so this order decides between two files of one stem with the same time: the
  // source wins.
  std::vector<MacroFile> found[2];
  std::error_code error;
  std::filesystem::directory_iterator it(folder, error), end;
  // A folder that is missing or cannot be opened gives an empty list, not an error; a failure
  // while stepping on ends the loop and keeps what was found so far.
  for (; !error && it != end; it.increment(error)) {
    const std::string name = it->path().filename().string();
    const bool source = ends_with(name, ".js");
    const bool compiled = ends_with(name, ".vqit");
    if (!source && !compiled) continue;
    struct stat info {};
    // stat follows links, so a link to a regular file counts as a macro file, while a folder named
    // "tools.js" or a dangling link is passed over.
    if (::stat(it->path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    MacroFile file;
    file.file_name = name;
    // Cuts ".js" (3) or ".vqit" (5): "zoom.js" has 7 characters and "zoom.vqit" 9, and both leave
    // the 4 of "zoom".
    file.stem = name.substr(0, name.size() - (source ? 3 : 5));
    file.compiled = compiled;
    file.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    found[compiled ? 1 : 0].push_back(std::move(file));
  }
  std::vector<MacroFile> files = std::move(found[0]);
  files.insert(files.end(), found[1].begin(), found[1].end());
  return files;
}

// The whole file, or the error of reading it.
QelError read_bytes(const std::string& path, std::string& bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return QelError(QEL_ERR_NOT_FOUND, QEL_STR(u"cannot open $0"), utf8_text(path));
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) return QelError(QEL_ERR_FAILED, QEL_STR(u"cannot read $0"), utf8_text(path));
  return QelError(QEL_OK);
}

// The compiled form written beside the source: into a temporary file of
// the folder first, renamed over the target once whole.
QelError write_compiled(const QelInterpretText& script, const std::string& target) {
  // The script is serialised wholly in memory before the disk is touched, so a failure to store it
  // leaves an existing compiled file as it was.
  QelByteStream stream;
  QelByteStreamIter out = stream.begin();
  if (!script.write_binary(out, QelEncoding::utf8) || !stream.is_ok())
    return QelError(QEL_ERR_FAILED, QEL_STR(u"cannot store the compiled script of $0"), utf8_text(target));
  std::string stored(static_cast<size_t>(stream.raw_length()), '\0');
  if (!stream.read_exactly_at(0, stored.data(), stored.size()))
    return QelError(QEL_ERR_FAILED, QEL_STR(u"cannot store the compiled script of $0"), utf8_text(target));
  // Being in the target's own folder keeps the rename within one file system. The ending ".part"
  // matches neither suffix of list_macro_files, so a leftover is not loaded as a macro.
  const std::string temporary = target + ".part";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file.write(stored.data(), static_cast<std::streamsize>(stored.size()));
    // Closed before the test because buffered bytes may reach the disk only now; a full disk can
    // show up here first. The same test also catches a file that could not be opened.
    file.close();
    if (!file) {
      std::remove(temporary.c_str());
      return QelError(QEL_ERR_WRITE_OUTPUT, QEL_STR(u"cannot write $0"), utf8_text(target));
    }
  }
  if (std::rename(temporary.c_str(), target.c_str()) != 0) {
    std::remove(temporary.c_str());
    return QelError(QEL_ERR_WRITE_OUTPUT, QEL_STR(u"cannot write $0"), utf8_text(target));
  }
  return QelError(QEL_OK);
}

QelInterpretObject* global_object(QelInterpreterInstance& instance) {
  return qel_object_cast<QelInterpretObject>(instance.get_global_object());
}

// An ordinary global of the instance set to the value.
void set_global(QelInterpreterInstance& instance, const char16_t* name, const QelVariant& value) {
  // Without a global object of the expected class nothing is set, and a failing put_member is
  // dropped too: callers get no sign of either.
  if (QelInterpretObject* global = global_object(instance)) {
    int32_t code = 0;
    global->put_member(code, SQelMemberName::from_text(QelDescStr(name)), instance.stack(), value);
  }
}

// Assigns undefined instead of removing the member; used once a script is done, so that code
// running later does not see its values.
void set_global_undefined(QelInterpreterInstance& instance, const char16_t* name) {
  QelVariant undefined;
  undefined.reset();
  set_global(instance, name, undefined);
}

void set_global_url(QelInterpreterInstance& instance, IQxDCVFSUrl* url) {
  QelIGCVariant value(instance.stack());
  instance.runtime().store_object(value, url);
  set_global(instance, u"script_url", value);
}

}  // namespace

bool qx_compile_requested(const QelDescStr& request, const QelDescStr& name) {
  const wxString text = request.to_wx_string();
  if (text.empty()) return false;
  // The star counts only as the whole request. In "*,zoom" it is merely an entry that would have
  // to equal a file's name.
  if (text == "*") return true;
  const wxString wanted = name.to_wx_string();
  // The '\0' turns off wxSplit's escape character. Entries are compared exactly, with case and
  // blanks: "zoom, fit" asks for "zoom" and " fit", so a file "fit" is not compiled.
  for (const wxString& entry : wxSplit(text, ',', '\0'))
    if (entry == wanted) return true;
  return false;
}

// --- reloading and loading ----------------------------------------------------------------------

void QxBivaneAppServices::reset_macros() { reset_macros(settings_folders_from_environment()); }

// Starts from an empty Application.macros, then runs the macro files of the program folder before
// those of the settings folders. As files assign their macros when they run, a later folder's
// macro replaces an earlier one of the same name. Does nothing without an interpreter or a script
// object.
void QxBivaneAppServices::reset_macros(const SQxSettingsFolders& folders) {
  QelInterpreterInstance* instance = get_script_interpreter();
  Scripter* scripter = get_script_object();
  if (!instance || !scripter) return;
  scripter->next_scripts_generation();
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  (void)::run_script_text(QEL_STR(u"Application.macros = new Array()"), instance->scope_chain(), *instance,
                          this_value);
  load_macros(folders.program_folder);
  // In portable mode both flavours are the portable folder: loaded twice.
  load_macros(settings_folder(folders, true));
  load_macros(settings_folder(folders, false));
}

// Loads and runs each macro file of one root. Whatever goes wrong with a file is kept in its own
// result and handed to report_error at the end of the pass, so one bad file does not keep the
// others from loading.
void QxBivaneAppServices::load_macros(const QelDescStr& root) {
  QelInterpreterInstance* instance = get_script_interpreter();
  // An empty root must stop here: the folder would otherwise become "/macros" at the top of the
  // file system.
  if (!instance || root.is_empty()) return;
  const std::string folder = utf8_bytes(root) + "/macros";
  std::vector<MacroFile> files = list_macro_files(folder);
  const QelNaturalComparator natural;
  // Brings the files of one stem side by side, the newer in front, which the loop relies on when
  // it drops the second. With "zoom.js" saved after "zoom.vqit" the order is source, compiled, and
  // the source is loaded.
  std::stable_sort(files.begin(), files.end(), [&natural](const MacroFile& a, const MacroFile& b) {
    const int order = natural(utf8_text(a.stem), utf8_text(b.stem));
    if (order != 0) return order < 0;
    return a.modified_ns > b.modified_ns;
  });
  QelInterpretStack& stack = instance->stack();
  for (size_t i = 0; i < files.size(); ++i) {
    // The reference stays valid through the erase below, since that removes only the element after
    // it. The loop reads files.size() anew on each pass because the list may shrink.
    const MacroFile& file = files[i];
    // Of a source and a compiled file of one macro, the newer one only.
    if (i + 1 < files.size() && files[i + 1].stem == file.stem) files.erase(files.begin() + static_cast<long>(i) + 1);
    const std::string path = folder + "/" + file.file_name;
    const QelDescStr full_path = utf8_text(path);
    QelInterpretText* script = new QelInterpretText(&instance->runtime());
    // Held until the release at the end of the pass, which the failing paths reach as well;
    // leaving the loop body early would skip it.
    script->add_reference();
    script->set_source_name(full_path);
    QxUrlPtr url;
    (void)create_url_from_string(url, full_path, SQxUrlCreation());
    // Set before the script runs, so its top-level code can read where it was loaded from, and
    // made undefined again after the pass, failed or not.
    set_global_url(*instance, url.get());
    QelError result(QEL_OK);
    if (!file.compiled) {
      QelDescStr text;
      result = qel_read_text_file(full_path, text, kMacroDefaultEncoding, true);
      if (!qel_is_error(result.code())) {
        QelSyntaxErrorInfo info;
        if (!compile_script_text(text, *script, info)) {
          // The syntax error takes the way of a run-time error: raised on the interpreter's stack,
          // then fetched back as a QelError, so it is reported like the other failures.
          int32_t code = 0;
          const QelSavedError syntax(format_syntax_error(info));
          stack.raise_error(code, QEL_SCRIPT_SYNTAX_ERROR, syntax.get_message());
          result = stack.make_error(code);
        } else if (qx_compile_requested(m_macros_to_compile, utf8_text(file.stem))) {
          // Dropping the 2 characters "js" keeps the dot: "/m/zoom.js" becomes "/m/zoom.vqit".
          // Written after the source, the compiled file is normally the newer one and is taken at
          // the next load, until the source is saved again.
          result = write_compiled(*script, path.substr(0, path.size() - 2) + "vqit");
        }
      }
    } else {
      std::string bytes;
      result = read_bytes(path, bytes);
      if (!qel_is_error(result.code())) {
        QelByteStream stream;
        stream.attach_memory(bytes.data(), bytes.size());
        QelByteStreamIter in = stream.begin();
        const int32_t code = script->read_binary(in);
        if (code) result = QelError(code, QEL_STR(u"$0 is no compiled script"), full_path);
      }
    }
    // Any error so far keeps the script from running, including a requested compiled file that
    // could not be written.
    if (!qel_is_error(result.code())) {
      QelVariant this_value;
      this_value.set_object(instance->get_global_object());
      const QelScriptFailure failure =
          run_compiled_script(*script, instance->scope_chain(), *instance, this_value, nullptr, nullptr, false);
      // A script that ends itself by the exit call is no failure; what it assigned before that
      // stays.
      if (failure.code && failure.code != QEL_SCRIPT_EXIT_CALLED) result = make_error_from_script_failure(failure);
    }
    script->release();
    set_global_undefined(*instance, u"script_url");
    report_error(QelSavedError(result), false, QelDescStr());
  }
}

// --- running and registering --------------------------------------------------------------------

int32_t QxBivaneAppServices::call_macro_function(const QelDescStr& name, QelVariant& result) {
  QelInterpreterInstance* instance = get_script_interpreter();
  Scripter* scripter = get_script_object();
  if (!instance || !scripter || !scripter->macros()) return QEL_ERR_BAD_STATE;
  QelInterpretStack& stack = instance->stack();
  QelIGCVariant value(stack);
  int32_t code = 0;
  scripter->macros()->get_member_value(code, SQelMemberName::from_text(name), stack, value);
  if (code) return code;
  QelScriptableObject* function = value.object();
  if (!function) {
    // Raising the error also fills the code returned below.
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"macro $0 not a function"), name);
    return code;
  }
  QelIGCVariant returned(stack);
  if (QelJavaScriptFunction* script = qel_object_cast<QelJavaScriptFunction>(function))
    code = call_script_function(*script, scripter, 0, stack, returned, false);
  else
    function->call(code, scripter, 0, stack, returned, false);
  result = returned;
  instance->runtime().collect_garbage();
  return code;
}

// Appends to the table without clearing it, numbering in the order of enumeration: with first 100,
// three macros get 100, 101 and 102. The numbers hold only while the set of macros stays the same.
void QxBivaneAppServices::number_macros(int32_t first, std::vector<std::pair<QelDescStr, int32_t>>& table) {
  QelInterpreterInstance* instance = get_script_interpreter();
  Scripter* scripter = get_script_object();
  if (!instance || !scripter || !scripter->macros()) return;
  QelMemberNameList names;
  scripter->macros()->enumerate_members(instance->stack(), names, true, true);
  int32_t position = 0;
  for (const SQelMemberName& key : names) {
    QelDescStr text;
    SQelMemberName::to_text(key, text);
    table.emplace_back(text, first + position++);
  }
}

// Fills the record from the properties of the macro's function. The record is cleared first, so
// nothing of an earlier macro remains; after an error it may be partly filled and should not be
// used.
QelError QxBivaneAppServices::register_macro(const QelDescStr& name, SVqMacroCommandInfo& record) {
  record.clear();
  QelInterpreterInstance* instance = get_script_interpreter();
  Scripter* scripter = get_script_object();
  if (!instance || !scripter || !scripter->macros()) return QelError(QEL_ERR_BAD_STATE);
  QelInterpretStack& stack = instance->stack();
  QelIGCVariant value(stack);
  int32_t code = 0;
  scripter->macros()->get_member_value(code, SQelMemberName::from_text(name), stack, value);
  QelJavaScriptFunction* function = nullptr;
  // Only script functions can be registered, although call_macro_function also calls other
  // function objects.
  if (code || !value.get_object_of_class(function))
    return QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"macro $0 not found"), name);
  auto key = [](const char16_t* text) { return SQelMemberName::from_text(QelDescStr(text)); };
  record.name = name;
  // The reads form a chain: the first failing one stops the rest, whose fields keep their
  // defaults, and its code becomes the returned error.
  function->get_member_as_string(code, key(u"label"), stack, record.label, true);
  if (!code) function->get_member_as_string(code, key(u"toolbar_name"), stack, record.toolbar_name, true);
  if (!code) function->get_member_as_string(code, key(u"shortcut"), stack, record.shortcut, true);
  if (!code) function->get_member_as_int32(code, key(u"toolbar_rank"), stack, record.toolbar_rank, true);
  if (code) return stack.make_error(code);
  QelIGCVariant icon(stack);
  function->get_member_value(code, key(u"icon_url"), stack, icon);
  if (code) return stack.make_error(code);
  if (!icon.is_undefined() && !icon.is_empty()) {
    const QelError converted = url_from_script_value(stack, icon, record.icon_url);
    if (converted.code()) return stack.make_error(converted.code());
  }
  QelDescStr types;
  function->get_member_as_string(code, key(u"available_for_document_types"), stack, types, true);
  if (code) return stack.make_error(code);
  if (types.is_empty()) {
    record.document_types = SVqMacroCommandInfo::kAllDocumentTypes;
    return QelError(QEL_OK);
  }
  // From here the mask collects only the types named. Unknown identifiers are reported and
  // skipped, so if none is known the mask stays 0 and the macro is still registered, for no
  // document type.
  record.document_types = 0;
  for (const wxString& identifier : wxSplit(types.to_wx_string(), ';', '\0')) {
    const QelDescStr text(identifier);
    if (QxBivaneDocumentType* type = QxBivaneDocumentType::find_by_key(text)) {
      QxBivaneDocumentType::set_in_mask(record.document_types, type);
      continue;
    }
    report_error(QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"document type identifier $0 unknown"),
                                        text)),
                 false, QelDescStr());
  }
  return QelError(QEL_OK);
}

// --- start-up scripts ------------------------------------------------------------------------------

void QxBivaneAppServices::set_start_scripts(IQxDCVFSUrl* pdl_url, const QelDescStr& pdl_text, IQxDCVFSUrl* url,
                                    const QelDescStr& text) {
  m_pdl_script_url = pdl_url;
  m_pdl_script_text = pdl_text;
  m_script_url = url;
  m_script_text = text;
}

// Runs the script of the URL, then the text; a failure of the first does not stop the second. The
// return value says whether a script was run, not whether it succeeded: an unreadable URL with an
// empty text gives false, a script that fails gives true. Failures are kept in
// m_start_script_failed, which is set here but not reset.
bool QxBivaneAppServices::run_start_script(QxBivaneDocument* document, IQxDCVFSUrl* url, const QelDescStr& text,
                                   const QelDescStr& label) {
  QelInterpreterInstance* instance = get_script_interpreter();
  if (!instance) return false;
  {
    // The document is its own script object; it outlives the scripts.
    QelVariant value;
    // Without a document the global is null, which a script can tell from the undefined it has
    // once the start-up scripts are over.
    if (document)
      value.set_object(static_cast<QelInterpretObject*>(document));
    else
      value.set_null();
    set_global(*instance, u"initial_document", value);
  }
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  bool ran = false;
  if (url) {
    set_global_url(*instance, url);
    QelDescStr source;
    bool marked = false;
    const QelError read =
        load_url_text(url, m_user_interface.get(), source, platform::ansi_code_page(), true, marked);
    if (qel_is_error(read.code())) {
      QelSavedError error(read);
      if (!error.description() || error.description()->text.is_empty()) {
        // A bare code says what failed but not which file: name it.
        QelDescStr name;
        url->get_display_string(name);
        error = QelSavedError(QelError(read.code(), QEL_STR(u"$0: $1"), name, QelError::get_code_message(read.code()),
                                       QelDescStr(), QelDescStr(), QelDescStr()));
      }
      report_script_error(error);
      m_start_script_failed = true;
    } else {
      QelDescStr name;
      url->get_display_string(name);
      if (report_script_result(
              ::run_script_text(source, instance->scope_chain(), *instance, this_value, nullptr, nullptr, false, &name)))
        m_start_script_failed = true;
      ran = true;
    }
  }
  if (!text.is_empty()) {
    if (report_script_result(
            ::run_script_text(text, instance->scope_chain(), *instance, this_value, nullptr, nullptr, false, &label)))
      m_start_script_failed = true;
    ran = true;
  }
  // Takes the document away from code that runs later, such as macros, which may outlive it.
  set_global_undefined(*instance, u"initial_document");
  return ran;
}

bool QxBivaneAppServices::run_pdl_script_text(QxBivaneDocument* document) {
  return run_start_script(document, m_pdl_script_url.get(), m_pdl_script_text, QelDescStr(kPdlScriptTextLabel));
}

bool QxBivaneAppServices::run_script_text(QxBivaneDocument* document) {
  return run_start_script(document, m_script_url.get(), m_script_text, QelDescStr(kScriptTextLabel));
}
