// The global "VFS" of scripts.
#include "vfs/vfs_script_object.h"

#include <iterator>
#include <optional>
#include <string>

#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "platform/ansi_code_page.h"
#include "script/builtins/qel_builtin_date.h"
#include "script/builtins/qel_builtin_regexp.h"
#include "script/builtins/qel_builtin_support.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_raise_failure.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs/vfs_metadata_scripter.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#include "vfs/vfs_url_text.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Scripter = IQxDCFileSystemItem::MetadataScripter;

// Each number ties a row of kFunctions to its case in vfs_function, the one entry point of the
// functions here. A call gets there with its number, its arguments are converted in order by an
// Arguments object, and the operation starts only when result() is 0. QelErrors, returned or
// thrown, end in qel_raise_failure. A new function needs a number here, a case in the switch and a
// row in the table.
enum VfsFunction : int32_t {
  id_load_text = 1,
  id_save_text,
  id_dir,
  id_get_temporary_file_name,
  id_get_temporary_file_url,
  id_get_temporary_dir_url,
  id_attrib,
  id_set_dates,
  id_stat,
  id_rename,
  id_unlink,
  id_copy_file,
  id_mkdir,
};

// save_text's default: read, write and create new, so that an existing
// file is not overwritten unless asked.
constexpr uint32_t kSaveTextMode = QxOpenMode::kReadWrite | QxOpenMode::kCreateNew;
// A metadata object of stat: every field, read afresh.
constexpr uint32_t kEveryField = 0xFFFF;

// The copy modes of copy_file, by name; their index is the mode.
const char16_t* const kCopyModes[] = {u"create-only", u"delete-n-recreate", u"open-existing", u"open-always"};

// The arguments of one call, converted in order. The first failure is the
// call's result (with the exception it raised); the conversions after it
// still run, as a script's toString may have effects, but nothing else
// does.
class Arguments {
 public:
  // The object keeps a reference to the stack, so it must not outlive the call whose arguments it
  // reads.
  Arguments(QelInterpretStack& stack, int32_t count) : m_stack(stack), m_count(count), m_exception(stack) {}

  QelInterpretStack& stack() { return m_stack; }
  const QelVariant& at(int32_t k) const { return m_stack.get_argument(k, m_count); }
  // An undefined or empty value counts as not given, which lets the optional conversions keep
  // their default. url and text do not ask this and convert whatever is there.
  bool defined(int32_t k) const {
    const QelVariant& value = at(k);
    return !value.is_undefined() && !value.is_empty();
  }
  // Tells about all conversions so far, not just the last: once one has failed this stays false
  // for the rest of the call.
  bool ok() const noexcept { return m_first == 0; }

  // Success does not promise a URL: out may still be null, which is why the operations test it
  // again after result() has answered 0.
  void url(int32_t k, QxUrlPtr& out) {
    QelIGCVariant value(m_stack, at(k));
    const QelError converted = url_from_script_value(m_stack, value, out);
    failed(converted.code());
  }
  // For required texts. An undefined argument goes through the runtime's to_string like any other
  // value; use optional_text where it should give an empty text.
  void text(int32_t k, QelDescStr& out) {
    QelIGCVariant value(m_stack, at(k));
    int32_t code = 0;
    m_stack.runtime()->to_string(code, m_stack, value, out);
    failed(code);
  }
  // Undefined gives the empty text.
  void optional_text(int32_t k, QelDescStr& out) {
    if (defined(k)) text(k, out);
  }
  // The fallback is stored first, so out has a definite value when the argument is left out.
  void boolean(int32_t k, bool& out, bool fallback) {
    out = fallback;
    if (defined(k)) failed(convert(k, out, &QelInterpretRuntime::to_boolean));
  }
  void word(int32_t k, uint32_t& out, uint32_t fallback) {
    out = fallback;
    if (defined(k)) failed(convert(k, out, &QelInterpretRuntime::to_uint32));
  }
  // A name of an encoding: undefined the ANSI code page, "" unspecified.
  void encoding(int32_t k, uint32_t& out) {
    // Three outcomes: no argument leaves the ANSI code page, an empty name gives unspecified, and
    // another name is looked up. A name that is not found is a script syntax error and not a
    // silent default.
    out = platform::ansi_code_page();
    if (!defined(k)) return;
    QelDescStr name;
    text(k, name);
    // ok() is false here also when an earlier argument failed. The name is then not looked up,
    // since the call will not go on and a second error would be dropped anyway.
    if (name.is_empty() || !ok()) {
      out = QelEncoding::unspecified;
      return;
    }
    out = QelMbcsTool::find_encoding_by_name(name);
    if (out == QelEncoding::unspecified) raise(QEL_SCRIPT_SYNTAX_ERROR, u"bad encoding string '$0'", qel_utf16(name));
  }
  // A byte limit: a whole number from 0 that a 64-bit integer holds.
  void limit(int32_t k, int64_t& out) {
    // Stays -1 when no limit is given. A script cannot pass -1 itself, because negative numbers
    // are refused below.
    out = -1;
    if (!defined(k)) return;
    double number = 0;
    if (const int32_t code = convert(k, number, &QelInterpretRuntime::to_number)) return failed(code);
    // 2^63 and above do not come back from int64_t; NaN fails every test.
    if (!(number >= 0 && number < 9223372036854775808.0) || static_cast<double>(static_cast<int64_t>(number)) != number) {
      // Reached for -1, NaN and 2^63 by the range test, and for 1.5 by the second one: it is cut
      // to 1, and 1.0 differs from 1.5. The range test must come first, as casting a double that
      // int64_t cannot hold is undefined behaviour.
      raise(QEL_SCRIPT_RANGE_ERROR, u"at_most can be only positive integer under 2^53");
      return;
    }
    out = static_cast<int64_t>(number);
  }
  // A Date or undefined (none); parameter is the argument's number as
  // scripts count, from 1.
  void date(int32_t k, std::optional<QelDateTime>& out, int parameter) {
    // An empty optional means "not given"; set_dates turns it into a null pointer.
    out.reset();
    if (!defined(k)) return;
    QelJavaScriptDate* date = nullptr;
    // There is no conversion to a date: a number or a text is refused with a type error, even
    // where it could be read as a date.
    if (!at(k).get_object_of_class(date)) {
      raise(QEL_SCRIPT_TYPE_ERROR, u"parameter $0 should be a Date object", qel_utf16(QelDescStr(std::to_string(parameter).c_str())));
      return;
    }
    out = QelDateTime::from_wx(date->date_time());
  }
  // A copy mode by name; undefined is "create-only".
  void copy_mode(int32_t k, int32_t& out) {
    out = 0;
    if (!defined(k)) return;
    QelDescStr name;
    text(k, name);
    // After any failure, of this argument or an earlier one, the mode stays 0 and no further error
    // is raised.
    if (!ok()) return;
    for (int32_t mode = 0; mode < static_cast<int32_t>(std::size(kCopyModes)); ++mode) {
      // The position in kCopyModes is the number handed to IQxDCFileSystem::copy_file, so the
      // order of that array must not change. For example "open-existing" is at index 2 and gives
      // mode 2.
      if (name.compare(QelDescStr(kCopyModes[mode])) == 0) {
        out = mode;
        return;
      }
    }
    raise(QEL_SCRIPT_ERROR, u"invalid value '$0'", qel_utf16(name));
  }

  // The code of one conversion; the first failure and its exception are kept.
  void failed(int32_t code) {
    // Zero is success and is ignored. If argument 0 fails and argument 2 fails later, m_first
    // keeps the code of argument 0.
    if (!code || m_first) return;
    m_first = code;
    // The exception must be taken now: the next conversion may run script code that replaces the
    // pending one.
    if (code == QEL_SCRIPT_EXCEPTION) m_exception = m_stack.pending_exception();
  }
  // The first failure, its exception pending again (a later conversion
  // may have raised another).
  int32_t result(int32_t& code) {
    // Called once after the last conversion and before any work. It sets code in both cases, so
    // callers can write "if (arguments.result(code)) return code;".
    if (m_first == QEL_SCRIPT_EXCEPTION) m_stack.pending_exception() = m_exception;
    return code = m_first;
  }

 private:
  // The argument through one of the runtime's conversions; its code.
  template <class T>
  int32_t convert(int32_t k, T& out,
                  void (QelInterpretRuntime::*conversion)(int32_t&, QelInterpretStack&, const QelVariant&, T&)) {
    // T is deduced from out and from the conversion alike, so the variable must have exactly the
    // type the runtime function writes: bool, uint32_t or double in the calls above.
    QelIGCVariant value(m_stack, at(k));
    int32_t code = 0;
    (m_stack.runtime()->*conversion)(code, m_stack, value, out);
    return code;
  }
  // Raises the script error on the stack and records its code through failed. When an earlier
  // argument has failed already, that first failure still wins, because result() puts its
  // exception back.
  void raise(int32_t error_class, const char16_t* message, const QelDescStr& parameter = QelDescStr()) {
    int32_t code = 0;
    m_stack.raise_error_with_parameters(code, error_class, QelDescStr(message), parameter);
    failed(code);
  }

  QelInterpretStack& m_stack;
  int32_t m_count;
  // 0 until a conversion fails, then the code of the first failure; it is not reset during the
  // call.
  int32_t m_first = 0;
  // Has a meaning only while m_first is QEL_SCRIPT_EXCEPTION.
  QelIGCVariant m_exception;
};

// For failures known by code alone, such as a null URL; the code is returned and left in code as
// well.
int32_t raise_code(int32_t& code, QelInterpretStack& stack, int32_t error_code) {
  return qel_raise_failure(code, stack, QelError(error_code));
}

// Null when the stack has no interpreter instance. The operations pass the null on, so a call
// without a user interface is not refused here.
VqUserInterface* user_interface(QelInterpretStack& stack) {
  QelInterpreterInstance* instance = stack.instance();
  return instance ? instance->get_user_interface() : nullptr;
}

// The item of the URL; QEL_ERR_NOT_FOUND thrown when it has none.
QelSmartPtr<IQxDCFileSystemItem> bind_item(IQxDCVFSUrl& url) {
  QelSmartPtr<IQxDCFileSystemItem> item = url.bind();
  if (!item) {
    // The description kept for this thread may come from an earlier failure; it is cleared before
    // the error is made so that it does not go with this one.
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_NOT_FOUND);
  }
  return item;
}

// Used where the URL itself is worked on and its item need not exist yet, as for the folder mkdir
// is to create. Operations on an existing item use bind_item instead.
QelSmartPtr<IQxDCFileSystem> file_system_of(IQxDCVFSUrl& url) {
  QelSmartPtr<IQxDCFileSystem> file_system;
  url.get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
  return file_system;
}

// A read-only metadata object over a copy of the record.
bool store_metadata(int32_t& code, QelInterpretStack& stack, const SQxFileMetaData& record, QelVariant& out) {
  // The scripter is built from the record, which is a local variable of the caller, and not from a
  // pointer to it.
  QelSerializableSmartPtr<Scripter> scripter(new Scripter(record));
  scripter->set_read_only(true, false);
  stack.runtime()->store_object(out, scripter.get());
  code = 0;
  return true;
}

// The code of the assignment is dropped: a member that cannot be set on the info object does not
// by itself make load_text fail.
void put_member(QelInterpretStack& stack, QelScriptableObject& object, const char16_t* name, const QelVariant& value) {
  int32_t ignored = 0;
  object.put_member(ignored, SQelMemberName::from_text(QelDescStr(name)), stack, value);
}

// load_text: the arguments are read, then the text; info (an object)
// learns whether a mark was found and the encoding, after any reading.
int32_t load_text(int32_t& code, Arguments& arguments, QelVariant& result) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  uint32_t encoding = 0;
  // Detection is on unless the script passes false, so the encoding given is not necessarily the
  // one that ends up being used.
  bool detect = true;
  int64_t at_most = -1;
  arguments.url(0, url);
  arguments.encoding(1, encoding);
  arguments.boolean(2, detect, true);
  arguments.limit(3, at_most);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelDescStr text;
  bool bom_present = false;
  QelError read = load_url_text(url.get(), user_interface(stack), text, encoding, detect, bom_present, at_most);
  // Must be read before the conversion below, after which the text would report UTF-16 and not the
  // encoding of the file. When reading failed there is no such text, and the encoding asked for is
  // reported.
  uint32_t used = qel_is_error(read.code()) ? encoding : text.get_encoding();
  if (used == QelEncoding::unspecified) used = platform::ansi_code_page();
  if (!qel_is_error(read.code())) {
    // Script strings are UTF-16. A failed conversion is treated like a failed read, but is raised
    // only after info has been filled.
    const int32_t converted = text.convert(QelEncoding::utf16, 0);
    if (qel_is_error(converted)) read = QelError(converted);
  }
  // Anything but an object is ignored without an error, so the argument can be left out.
  const QelVariant& info_value = arguments.at(4);
  if (QelScriptableObject* info = info_value.is_object() ? info_value.object() : nullptr) {
    // Holds the info object while its two members are written.
    QelIGCVariant held(stack, info_value);
    QelIGCVariant value(stack);
    value.set_boolean(bom_present);
    put_member(stack, *info, u"bom_present", value);
    const std::string name = QelMbcsTool::get_encoding_name(used);
    value.assign_string(qel_utf16(QelDescStr(name.c_str(), static_cast<int64_t>(name.size()), QelEncoding::us_ascii)));
    put_member(stack, *info, u"encoding", value);
  }
  // Comes after info is filled, so that a script which catches the exception can still see the
  // encoding that was tried.
  if (qel_is_error(read.code())) return qel_raise_failure(code, stack, read);
  // An empty result is replaced by an empty UTF-16 literal, so the script gets a string for an
  // empty file too.
  return result.string_result(text.is_empty() ? QelDescStr(u"", 0) : text);
}

int32_t save_text(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  QelDescStr text;
  uint32_t encoding = 0;
  bool bom = true;
  uint32_t open_mode = kSaveTextMode;
  arguments.url(0, url);
  arguments.text(1, text);
  arguments.encoding(2, encoding);
  arguments.boolean(3, bom, true);
  arguments.word(4, open_mode, kSaveTextMode);
  // Nothing has been opened up to here, so a bad encoding name or a failing toString leaves the
  // target untouched.
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  // The result is passed through whether the save worked or not; there is no separate path for
  // success.
  return qel_raise_failure(code, stack, save_url_text(url.get(), user_interface(stack), text, encoding, bom, open_mode));
}

// dir: the folder listed afresh (a listing of this very moment), each
// entry whose name the RegExp finds anywhere, as a metadata object.
int32_t dir(int32_t& code, Arguments& arguments, QelVariant& result) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  arguments.url(0, url);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelJavaScriptRegExp* pattern = nullptr;
  // A second argument that is not a RegExp, a text for instance, filters nothing and raises no
  // error: every entry is returned.
  if (!arguments.at(1).get_object_of_class(pattern)) pattern = nullptr;
  // Holds the RegExp for as long as pattern is used, through the wait for the listing and the
  // loop.
  QelIGCVariant pattern_holder(stack, arguments.at(1));
  VqUserInterface* ui = user_interface(stack);
  QelSmartPtr<IQxDCFileSystemItem> item = bind_item(*url);
  IQxDCFolder* folder = item->get_folder();
  // The item exists but is not a folder, which is told apart from the QEL_ERR_NOT_FOUND that
  // bind_item throws.
  if (!folder) return raise_code(code, stack, QEL_ERR_WRONG_TYPE);
  QelSmartPtr<IQxDCFolderContents> contents;
  const QelError waited = qx_list_folder(*folder, QelDateTime::now(), ui, contents);
  if (qel_is_error(waited.code())) return qel_raise_failure(code, stack, waited);
  QelIGCVariant array(stack);
  if (!qel_new_array(code, stack, array)) return code;
  uint32_t index = 0;
  // A listing that ends without an error may still have no contents; the script then gets an empty
  // array.
  const uint32_t count = contents ? contents->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    SQxFileMetaData record;
    if (!contents->get(record, i)) continue;
    if (pattern && !pattern->searched_pattern().search(qel_utf16(record.path.get_name(true)), nullptr, 0)) continue;
    QelIGCVariant entry(stack);
    if (!store_metadata(code, stack, record, entry)) return code;
    // index moves only when an entry is stored, so the array has no gaps: if the second of three
    // entries is filtered out, the first and third get indexes 0 and 1.
    if (!qel_array_put(code, stack, array.object(), index++, entry)) return code;
  }
  result = array;
  return 0;
}

int32_t stat(int32_t& code, Arguments& arguments, QelVariant& result) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  arguments.url(0, url);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  // A URL without an item raises an exception in the script and does not give an empty metadata
  // object.
  QelSmartPtr<IQxDCFileSystemItem> item = bind_item(*url);
  SQxFileMetaData record;
  item->get_metadata(record, kEveryField, true, user_interface(stack));
  QelIGCVariant value(stack);
  if (!store_metadata(code, stack, record, value)) return code;
  result = value;
  return 0;
}

int32_t attrib(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  uint32_t mask = 0;
  uint32_t values = 0;
  arguments.url(0, url);
  // Both words default to 0, so a call with only a URL reaches set_attributes with an empty mask.
  arguments.word(1, mask, 0);
  arguments.word(2, values, 0);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileSystemItem> item = bind_item(*url);
  VqUserInterface* ui = user_interface(stack);
  // The user interface serves as the breaker of the operation; without one a null breaker is
  // passed.
  return qel_raise_failure(code, stack, item->set_attributes(mask, values, ui ? static_cast<CQELIODesc::Breaker*>(ui) : nullptr));
}

int32_t set_dates(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  std::optional<QelDateTime> access, modification, creation;
  arguments.url(0, url);
  // The first number is the index from 0, the second the one shown to the script: a wrong access
  // date is reported as parameter 2.
  arguments.date(1, access, 2);
  arguments.date(2, modification, 3);
  arguments.date(3, creation, 4);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileSystemItem> item = bind_item(*url);
  // A date left out is passed as null. The pointers lead into the local optionals, which live
  // until set_dates returns.
  return qel_raise_failure(code, stack,
                       item->set_dates(user_interface(stack), access ? &*access : nullptr,
                                       modification ? &*modification : nullptr, creation ? &*creation : nullptr));
}

int32_t rename(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr from, to;
  bool overwrite = false;
  arguments.url(0, from);
  arguments.url(1, to);
  arguments.boolean(2, overwrite, false);
  if (arguments.result(code)) return code;
  if (!from || !to) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  // The source's file system does the rename, even when the target URL belongs to another one. The
  // source is not bound here, so a missing one is for rename_and_wait to report.
  QelSmartPtr<IQxDCFileSystem> file_system = file_system_of(*from);
  return qel_raise_failure(code, stack,
                       file_system->rename_and_wait(from.get(), to.get(),
                                                    overwrite ? IQxDCFileSystem::kRenameOverwrite : 0,
                                                    user_interface(stack)));
}

int32_t unlink(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  bool recursive = false;
  arguments.url(0, url);
  // Defaults to false, the opposite of mkdir: deleting what is inside a folder has to be asked
  // for.
  arguments.boolean(1, recursive, false);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileSystemItem> item = bind_item(*url);
  // Made anew for each call, so nothing stored in it carries over to the next unlink.
  SVqUserSettings remembered;
  return qel_raise_failure(code, stack, item->remove(recursive, &remembered, VQ_QUESTION_NONE, user_interface(stack)));
}

int32_t copy_file(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr from, to;
  int32_t mode = 0;
  bool keep_metadata = false;
  arguments.url(0, from);
  arguments.url(1, to);
  arguments.copy_mode(2, mode);
  arguments.boolean(3, keep_metadata, false);
  if (arguments.result(code)) return code;
  if (!from || !to) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  // Both URLs go to a static function, so unlike rename no file system is picked here.
  return qel_raise_failure(code, stack,
                       IQxDCFileSystem::copy_file(from, to, mode, keep_metadata, user_interface(stack), 0));
}

int32_t mkdir(int32_t& code, Arguments& arguments) {
  QelInterpretStack& stack = arguments.stack();
  QxUrlPtr url;
  uint32_t open_mode = QxOpenMode::kOpenAlways;
  bool recursive = true;
  arguments.url(0, url);
  arguments.word(1, open_mode, QxOpenMode::kOpenAlways);
  arguments.boolean(2, recursive, true);
  if (arguments.result(code)) return code;
  if (!url) return raise_code(code, stack, QEL_ERR_INVALID_PARAMETER);
  QelSmartPtr<IQxDCFileSystem> file_system = file_system_of(*url);
  // A QelError thrown here is raised in the script by vfs_function; returning normally counts as
  // success, hence the plain 0 below.
  file_system->create_folder(url.get(), open_mode, recursive ? 1u : 0u, user_interface(stack));
  code = 0;
  return 0;
}

int32_t temporary_url(int32_t& code, Arguments& arguments, QelVariant& result, bool folder) {
  QelDescStr suffix;
  arguments.optional_text(0, suffix);
  if (arguments.result(code)) return code;
  const QxUrlPtr url = make_temporary_url(folder, suffix);
  // If no URL could be made, the script gets this cleared value and no exception.
  result.reset();
  if (url) arguments.stack().runtime()->store_object(result, url.get());
  return 0;
}

int32_t vfs_function(int32_t& code, QelScriptableObject*, int32_t argument_count, QelInterpretStack& stack,
                     QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // Functions without a result, such as save_text and attrib, leave it like this.
  result.reset();
  Arguments arguments(stack, argument_count);
  // A QelError must not pass into the interpreter as a C++ exception: bind_item, file_system_of
  // and the file systems may throw one, and the handler below turns it into a script failure.
  try {
    switch (member_id) {
      case id_load_text: return load_text(code, arguments, result);
      case id_save_text: return save_text(code, arguments);
      case id_dir: return dir(code, arguments, result);
      // Takes no arguments and gives a name as text, where the next two give a URL object.
      case id_get_temporary_file_name: return result.string_result(qel_utf16(qel_create_temp_file_name()));
      case id_get_temporary_file_url: return temporary_url(code, arguments, result, false);
      case id_get_temporary_dir_url: return temporary_url(code, arguments, result, true);
      case id_attrib: return attrib(code, arguments);
      case id_set_dates: return set_dates(code, arguments);
      case id_stat: return stat(code, arguments, result);
      case id_rename: return rename(code, arguments);
      case id_unlink: return unlink(code, arguments);
      case id_copy_file: return copy_file(code, arguments);
      case id_mkdir: return mkdir(code, arguments);
      // Reached only when a table row carries a number that has no case here.
      default: QelError::clear_thread_description(); return code = QEL_SCRIPT_UNREACHABLE_STATE;
    }
  } catch (const QelError& error) {
    // The function may have stored something before it threw; a failed call must not hand that
    // out.
    result.reset();
    return qel_raise_failure(code, stack, error);
  }
}

// The last number of a row is how many arguments the function reads: load_text reads indexes 0 to
// 4, hence 5. Keep it in step when an argument is added.
const SQelScriptMemberEntry kFunctions[] = {
    {QEL_STR(u"load_text"), id_load_text, 0, &vfs_function, nullptr, 5},
    {QEL_STR(u"save_text"), id_save_text, 0, &vfs_function, nullptr, 5},
    {QEL_STR(u"dir"), id_dir, 0, &vfs_function, nullptr, 2},
    {QEL_STR(u"get_temporary_file_name"), id_get_temporary_file_name, 0, &vfs_function, nullptr, 0},
    {QEL_STR(u"get_temporary_file_url"), id_get_temporary_file_url, 0, &vfs_function, nullptr, 1},
    {QEL_STR(u"get_temporary_dir_url"), id_get_temporary_dir_url, 0, &vfs_function, nullptr, 1},
    {QEL_STR(u"attrib"), id_attrib, 0, &vfs_function, nullptr, 3},
    {QEL_STR(u"set_dates"), id_set_dates, 0, &vfs_function, nullptr, 4},
    {QEL_STR(u"stat"), id_stat, 0, &vfs_function, nullptr, 1},
    {QEL_STR(u"rename"), id_rename, 0, &vfs_function, nullptr, 3},
    {QEL_STR(u"unlink"), id_unlink, 0, &vfs_function, nullptr, 2},
    {QEL_STR(u"copy_file"), id_copy_file, 0, &vfs_function, nullptr, 4},
    {QEL_STR(u"mkdir"), id_mkdir, 0, &vfs_function, nullptr, 3},
};

// The values come straight from QxOpenMode and QxFileAttr, so scripts and C++ agree on them. Open
// modes are combined with a bitwise or: kReadWrite | kCreateNew is what save_text uses when no
// mode is given.
const SQelScriptConstant kConstants[] = {
    {QEL_STR(u"kRead"), QxOpenMode::kRead},
    {QEL_STR(u"kWrite"), QxOpenMode::kWrite},
    {QEL_STR(u"kReadWrite"), QxOpenMode::kReadWrite},
    {QEL_STR(u"kAppend"), QxOpenMode::kAppend},
    {QEL_STR(u"kCreateAlways"), QxOpenMode::kCreateAlways},
    {QEL_STR(u"kCreateNew"), QxOpenMode::kCreateNew},
    {QEL_STR(u"kOpenExisting"), QxOpenMode::kOpenExisting},
    {QEL_STR(u"kOpenAlways"), QxOpenMode::kOpenAlways},
    {QEL_STR(u"kTruncateExisting"), QxOpenMode::kTruncateExisting},
    {QEL_STR(u"kTemporary"), QxOpenMode::kTemporary},
    {QEL_STR(u"kShareRead"), QxOpenMode::kShareRead},
    {QEL_STR(u"kShareWrite"), QxOpenMode::kShareWrite},
    {QEL_STR(u"kShareAll"), QxOpenMode::kShareAll},
    {QEL_STR(u"kShareNone"), QxOpenMode::kShareNone},
    {QEL_STR(u"kAutoAbort"), QxOpenMode::kAutoAbort},
    {QEL_STR(u"kFileAttrReadWrite"), QxFileAttr::kFileAttrReadWrite},
    {QEL_STR(u"kFileAttrHidden"), QxFileAttr::kFileAttrHidden},
    {QEL_STR(u"kFileAttrSystem"), QxFileAttr::kFileAttrSystem},
    {QEL_STR(u"kFileAttrDirectory"), QxFileAttr::kFileAttrDirectory},
    {QEL_STR(u"kFileAttrArchive"), QxFileAttr::kFileAttrArchive},
    {QEL_STR(u"kFileAttrNormal"), QxFileAttr::kFileAttrNormal},
    {QEL_STR(u"kFileAttrTemporary"), QxFileAttr::kFileAttrTemporary},
    {QEL_STR(u"kFileAttrCompressed"), QxFileAttr::kFileAttrCompressed},
    {QEL_STR(u"kFileAttrOffline"), QxFileAttr::kFileAttrOffline},
    {QEL_STR(u"kFileAttrEncrypted"), QxFileAttr::kFileAttrEncrypted},
    {QEL_STR(u"kFileAttrSymLink"), QxFileAttr::kFileAttrSymLink},
    {QEL_STR(u"kFileAttrUnixModesMultiplier"), QxFileAttr::kFileAttrUnixModesMultiplier},
};

// The single row for the object itself: it has number 0 and no function of its own, and carries
// the two tables above with their sizes.
const SQelScriptMemberEntry kVfs[] = {
    {QEL_STR(u"VFS"), 0, 0, nullptr, nullptr, 0, QelDescStr(), nullptr, kFunctions, std::size(kFunctions), kConstants,
     std::size(kConstants)},
};

}  // namespace

int32_t install_vfs_script_object(QelInterpreterInstance& instance) {
  QelScriptableObject* global = instance.get_global_object();
  // Makes a second call harmless. Any member named VFS already there counts, so one that is not
  // this object is kept as well, and 0 is returned.
  if (global && global->has_member(SQelMemberName::from_text(QEL_STR(u"VFS")), instance.stack(), true)) return 0;
  // Only this small record is local; the table it points to has static storage and stays valid
  // after the return.
  const SQelScriptRegistration registration{kVfs, std::size(kVfs), nullptr, 0};
  return instance.register_classes(registration, nullptr);
}
