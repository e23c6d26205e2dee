/*
 * Implements user-defined converters: an options record naming an external application, which
 * decides whether it applies to a source and what its output is called. Both decisions can be
 * fixed settings or script functions, and the scripts all run through qx_call_filter_script. The
 * record's members are listed separately for comparing, copying, writing, reading and script
 * access, so a new member has to be added to each list. The compiled name filter is derived from
 * the pattern and built on first use; the methods here that change the pattern mark it as not
 * ready. The last part saves a single converter to a file and appends one read from a file to a
 * list.
 */
#include <mutex>

#include "documents/doc_filters.h"

#include <iterator>

#include "documents/doc_app.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_mime.h"
#include "options/filetypes/options_document_types.h"
#include "options/options_error_display.h"
#include "options/records/options_polymorphic.h"
#include "options/records/options_source_description.h"
#include "script/host/qel_type_description.h"
#include "script/qel_evaluator.h"
#include "script/qel_gc.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"
#include "vfs/vfs_registry.h"
#include "xml/xml_config.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneFilter, wxObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneTextFilter, QxBivaneFilter);
// Unlike the abstract form above, this one lets wxWidgets create an object from the class
// information, so both classes need a default constructor.
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneUserFilter, QxBivaneFilter);
wxIMPLEMENT_DYNAMIC_CLASS(QxBivaneUserFilterOptions, QxBivaneFilterOptions);

QelRefPtr<QxBivaneFilterSideEffects> QxBivaneFilter::get_side_effects() { return {}; }

QxBivaneUserFilter::QxBivaneUserFilter(QxBivaneUserFilterOptions* options) : m_options(options) {}

// --- the options record ---------------------------------------------------------------

QxBivaneUserFilterOptions::QxBivaneUserFilterOptions(const QxBivaneUserFilterOptions& other)
    : QxCountedObject<QxBivaneFilterOptions>() {
  // Copying goes through assign so that there is one list of copied members. The base is built
  // afresh, and the name filter is left to be built on first use.
  assign(other);
}

// The same name is registered with the interpreter further down; the two have to stay equal.
QelDescStr QxBivaneUserFilterOptions::get_class_name() const { return QEL_STR(u"UserProcessFilter"); }

QxBivaneFilter* QxBivaneUserFilterOptions::create_filter(int32_t, QxBivaneSideEffectLists*) {
  // Each call makes a new filter bound to this record; neither argument plays a part.
  return new QxBivaneUserFilter(this);
}

int32_t QxBivaneUserFilterOptions::edit(wxWindow*, QxBivaneSideEffectLists*) { return QEL_ERR_INCONSISTENT; }

QelDescStr qx_undecorated_file_name(const QelDescStr& path) {
  // The pattern test, the activation script and the naming script all get their undecorated path
  // from here, so they agree on it.
  return qel_parse_conflict_file_name(CQELFileName(path)).get_path();
}

bool QxBivaneUserFilterOptions::applies_to(QxApp* app, SSourceDescription* source, QelByteStream*,
                                           SEncodingProperties*, const SQxFilterExpectation& expectation, int32_t,
                                           QxBivaneSideEffectLists*) {
  // The cheap refusals come first, before a path is worked out or a script is run.
  if (activation() == 0 || application.is_empty()) return false;
  // A converter that produces a folder is refused for a sub-document even when
  // may_apply_if_as_sub_doc is set.
  if (expectation.as_sub_document && (output_is_folder || !may_apply_if_as_sub_doc)) return false;
  if (!source || !source->url) return false;
  CQELFileName local;
  source->url->get_path(local);
  const QelDescStr path = local.get_path();
  const QelDescStr undecorated = qx_undecorated_file_name(path);
  if (include_pattern) {
    // The mutex is static and thus shared by all records; it is needed for filling a filter, since
    // several threads may ask the same record at once.
    static std::mutex filling;
    m_name_filter_ready.make_once(filling, [this] {
      // Patterns of an earlier setting may still be in the filter.
      m_name_filter.clear();
      m_name_filter.add_patterns(pattern, true);
      // Raised last, once the patterns are in, so that the flag does not stand for a half-filled
      // filter.
      m_name_filter_ready = true;
    });
    // The types rule the converter out only when both are known and differ; a converter without an
    // output type, or a caller without an expected one, goes on to the name test.
    if (output_document_type && expectation.document_type && output_document_type != expectation.document_type)
      return false;
    // The pattern sees only the name taken from the undecorated path, whereas the script below
    // gets both full paths.
    return m_name_filter.file_set().matches_file_name(CQELFileName(undecorated).get_name(true));
  }
  bool applies = false;
  // The values must stand in the order of the parameter names. "expects" is the empty text when no
  // type is expected, and "child" is the one passed as a boolean.
  const QelSavedError failed = qx_call_filter_script(
      app, QEL_STR(u"filename, expects, child, undecorated_filename"), script_for_activation,
      {{path},
       {expectation.document_type ? expectation.document_type->key : QelDescStr()},
       {QelDescStr(), true, expectation.as_sub_document},
       {undecorated}},
      &applies, nullptr);
  // A failing script counts as "does not apply", with the error reported under the converter's
  // name. Without an app the call fails too, and there is nobody to report to, hence the test.
  if (qel_is_error(failed.code())) {
    if (app) app->report_error(failed, false, name);
    return false;
  }
  return applies;
}

QelError QxBivaneUserFilterOptions::make_output_url(QxApp* app, const QelDescStr& input_path, QxUrlPtr& out) {
  // Emptied first, so that a failure does not leave the caller with a URL from an earlier call.
  out = QxUrlPtr();
  if (fixed_output_extension) {
    out = make_temporary_url(output_is_folder, output_extension);
    return QelError(QEL_OK);
  }
  // Success does not promise a URL: a script that returns something else gives no error and leaves
  // the output empty, so callers have to test it.
  return qx_call_filter_script(app, QEL_STR(u"filename, undecorated_filename"), script_for_output_filename,
                               {{input_path}, {qx_undecorated_file_name(input_path)}}, nullptr, &out);
}

void QxBivaneUserFilterOptions::set_command(const QelDescStr& new_application, const QelDescStr& new_arguments) {
  application = new_application;
  arguments = new_arguments;
}

void QxBivaneUserFilterOptions::set_activation(bool by_pattern, const QelDescStr& new_pattern,
                                               const SQxRegisteredDocumentType* output_type,
                                               const QelDescStr& activation_script, bool is_folder,
                                               bool sub_documents) {
  // Only the fields of the chosen mode are written. The other mode's pattern and type, or its
  // script, keep their values and are there again when the mode is switched back.
  include_pattern = by_pattern;
  if (by_pattern) {
    // The built filter belongs to the old pattern and has to be filled again at the next test.
    m_name_filter_ready = false;
    pattern = new_pattern;
    output_document_type = output_type;
  } else {
    script_for_activation = activation_script;
  }
  may_apply_if_as_sub_doc = sub_documents;
  output_is_folder = is_folder;
}

void QxBivaneUserFilterOptions::set_output_naming(bool fixed_extension, const QelDescStr& extension,
                                                  const QelDescStr& naming_script) {
  // As with the activation, the setting of the naming mode not chosen is kept.
  fixed_output_extension = fixed_extension;
  if (fixed_extension)
    output_extension = extension;
  else
    script_for_output_filename = naming_script;
}

namespace {

// The same text, whatever the encodings.
bool same(const QelDescStr& a, const QelDescStr& b) { return a.compare(b, 0) == 0; }

}  // namespace

bool QxBivaneUserFilterOptions::is_equal(const IQxConfigurationObject& other_object) const {
  const QxBivaneUserFilterOptions& o = require_class<QxBivaneUserFilterOptions>(other_object);
  // Document types are compared as pointers, so they match only if both records refer to the same
  // registered entry. The name filter is left out because it follows from the pattern.
  return base_equal(o) && same(name, o.name) && same(application, o.application) && same(arguments, o.arguments) &&
         check_exit_code == o.check_exit_code && default_success_code == o.default_success_code &&
         output_is_folder == o.output_is_folder && may_apply_if_as_sub_doc == o.may_apply_if_as_sub_doc &&
         include_pattern == o.include_pattern && same(pattern, o.pattern) &&
         output_document_type == o.output_document_type &&
         same(script_for_activation, o.script_for_activation) &&
         fixed_output_extension == o.fixed_output_extension && same(output_extension, o.output_extension) &&
         same(script_for_output_filename, o.script_for_output_filename);
}

void QxBivaneUserFilterOptions::assign(const IQxConfigurationObject& source) {
  const QxBivaneUserFilterOptions& o = require_class<QxBivaneUserFilterOptions>(source);
  // Assigning a record to itself changes nothing and so keeps the filter already built.
  if (&o == this) return;
  assign_base(o);
  name = o.name;
  application = o.application;
  arguments = o.arguments;
  check_exit_code = o.check_exit_code;
  default_success_code = o.default_success_code;
  output_is_folder = o.output_is_folder;
  may_apply_if_as_sub_doc = o.may_apply_if_as_sub_doc;
  include_pattern = o.include_pattern;
  pattern = o.pattern;
  output_document_type = o.output_document_type;
  script_for_activation = o.script_for_activation;
  fixed_output_extension = o.fixed_output_extension;
  output_extension = o.output_extension;
  script_for_output_filename = o.script_for_output_filename;
  // The other record's built filter is not taken over; this one builds its own when first asked.
  m_name_filter_ready = false;
}

void QxBivaneUserFilterOptions::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                               const QelVariant& value) {
  QxCountedObject<QxBivaneFilterOptions>::put_own_member(code, key, stack, value);
  // Scripts write the fields through the member table and bypass the setters, so the pattern may
  // have changed here. The flag is dropped after any write, failed ones and other members
  // included; that costs no more than one rebuild.
  m_name_filter_ready = false;
}


int32_t QxBivaneUserFilterOptions::write_members(XmlSerializer& s, XmlSerializer::Node* e, bool) {
  int32_t r;
  // The first failing write ends the method with its code, leaving the members after it unwritten.
  // The element names are the ones read_members looks for, so both must change together.
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"name"), name, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"application"), application, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"arguments"), arguments, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"check_exit_code"), check_exit_code, true))) return r;
  if (qel_is_error(r = s.write_int(e, QEL_STR(u"default_success_code"), default_success_code, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"output_is_folder"), output_is_folder, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"may_apply_if_as_sub_doc"), may_apply_if_as_sub_doc, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"include_pattern"), include_pattern, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"pattern"), pattern, true))) return r;
  // The type is written as its key, since a pointer means nothing outside this process. Without a
  // type no element is written, a case read_members has to expect.
  if (output_document_type &&
      qel_is_error(r = s.write_string(e, QEL_STR(u"output_document_type"), output_document_type->key, true)))
    return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"script_for_activation"), script_for_activation, true))) return r;
  if (qel_is_error(r = s.write_bool(e, QEL_STR(u"fixed_output_extension"), fixed_output_extension, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"output_extension"), output_extension, true))) return r;
  if (qel_is_error(r = s.write_string(e, QEL_STR(u"script_for_output_filename"), script_for_output_filename, true)))
    return r;
  return QEL_OK;
}

int32_t QxBivaneUserFilterOptions::read_members(XmlSerializer& s, XmlSerializer::Node* e) {
  int32_t r;
  // Values go straight into the members, so after an error those read so far are new and the rest
  // are still old. To keep a record intact on failure, read into a fresh one.
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"name"), name))) return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"application"), application))) return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"arguments"), arguments))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"check_exit_code"), check_exit_code))) return r;
  if (qel_is_error(r = s.read_int(e, QEL_STR(u"default_success_code"), default_success_code))) return r;
  // From here on several reads pass a fallback as fourth argument: here the current value, for the
  // next one true, and for the extension and the naming script below the empty text.
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"output_is_folder"), output_is_folder, output_is_folder))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"may_apply_if_as_sub_doc"), may_apply_if_as_sub_doc, true))) return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"include_pattern"), include_pattern, include_pattern))) return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"pattern"), pattern))) return r;
  // Cleared right after the pattern is read, because one of the later reads may still return
  // early.
  m_name_filter_ready = false;
  QelDescStr type_key;
  bool type_present = true;
  r = s.read_string(e, QEL_STR(u"output_document_type"), type_key);
  // A missing element is no failure, as the writer leaves it out for a converter without a type.
  // The error text the read may have left on the thread is cleared, so that it does not turn up
  // with a later error.
  if (r == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    type_present = false;
  } else if (qel_is_error(r)) {
    return r;
  }
  // Three cases: no element keeps the current type, an empty key sets none, and any other key is
  // looked up among the registered types.
  if (type_present) output_document_type = type_key.is_empty() ? nullptr : qx_find_document_type(type_key);
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"script_for_activation"), script_for_activation,
                                     script_for_activation)))
    return r;
  if (qel_is_error(r = s.read_bool(e, QEL_STR(u"fixed_output_extension"), fixed_output_extension,
                                   fixed_output_extension)))
    return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"output_extension"), output_extension, QelDescStr()))) return r;
  if (qel_is_error(r = s.read_string(e, QEL_STR(u"script_for_output_filename"), script_for_output_filename,
                                     QelDescStr())))
    return r;
  return QEL_OK;
}

// --- script members -------------------------------------------------------------------

namespace {

// The output document type as its key: none reads as the empty text; the
// empty text, null and undefined write none, a registered key its type,
// and any other text raises "unknown document type '$0'" and changes
// nothing.
int32_t set_output_type(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  // The address is that of the member inside the record, found through its offset in the table
  // below, so writing the field changes the record directly.
  auto& field = *static_cast<const SQxRegisteredDocumentType**>(address);
  if (value.is_null() || value.is_undefined()) {
    field = nullptr;
    return 0;
  }
  int32_t code = 0;
  QelDescStr key;
  // Numbers and objects are converted by the script's own rules, and that conversion can fail; the
  // field is still untouched then.
  stack.runtime()->to_string(code, stack, value, key);
  if (code) return code;
  const SQxRegisteredDocumentType* type = key.is_empty() ? nullptr : qx_find_document_type(key);
  // Checked before the field is written, which is what keeps the old type in place when the key is
  // unknown.
  if (!key.is_empty() && !type) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"unknown document type '$0'"), key);
    return code;
  }
  field = type;
  return 0;
}

int32_t get_output_type(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  const SQxRegisteredDocumentType* type = *static_cast<const SQxRegisteredDocumentType* const*>(address);
  return out.string_result(type ? type->key : QelDescStr());
}

// The member is a pointer to a registered type, which scripts should see as text, so it gets its
// own setter and getter in place of a stock description.
const SQelTypeDescription kOutputTypeField = {&set_output_type, &get_output_type};

// Sorted by name (exact comparison).
const SQelTypeMember kRows[] = {
    {QEL_STR(u"application"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, application), &qel_type_string},
    {QEL_STR(u"arguments"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, arguments), &qel_type_string},
    {QEL_STR(u"check_exit_code"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, check_exit_code), &qel_type_bool},
    {QEL_STR(u"default_success_code"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, default_success_code),
     &qel_type_int32},
    {QEL_STR(u"fixed_output_extension"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, fixed_output_extension),
     &qel_type_bool},
    {QEL_STR(u"include_pattern"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, include_pattern), &qel_type_bool},
    {QEL_STR(u"may_apply_if_as_sub_doc"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, may_apply_if_as_sub_doc),
     &qel_type_bool},
    {QEL_STR(u"name"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, name), &qel_type_string},
    {QEL_STR(u"output_document_type"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, output_document_type),
     &kOutputTypeField},
    {QEL_STR(u"output_extension"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, output_extension), &qel_type_string},
    {QEL_STR(u"output_is_folder"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, output_is_folder), &qel_type_bool},
    {QEL_STR(u"pattern"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, pattern), &qel_type_string},
    {QEL_STR(u"script_for_activation"), QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, script_for_activation),
     &qel_type_string},
    {QEL_STR(u"script_for_output_filename"),
     QEL_MEMBER_OFFSET(QxBivaneUserFilterOptions, script_for_output_filename), &qel_type_string},
};
// The row count follows the table by itself; the sorted order of the rows has to be kept by hand
// when one is added.
const SQelTypeDescription kType = {nullptr, nullptr, nullptr, kRows, std::size(kRows)};

int32_t user_filter_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                                QelVariant& result, int32_t, bool) {
  code = 0;
  // Script arguments are ignored, so a new record starts with its default settings. The smart
  // pointer holds the record until the result refers to it.
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> record(new QxBivaneUserFilterOptions);
  stack.runtime()->store_object(result, record.get());
  return 0;
}

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"UserProcessFilter"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"UserProcessFilter"), 0, 0, &user_filter_constructor, &user_filter_constructor, 0,
     QEL_STR(u"UserProcessFilter")},
};

}  // namespace

const SQelTypeDescription* QxBivaneUserFilterOptions::get_member_table() const { return &kType; }

int32_t install_converter_classes(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}

// --- script functions of converters -------------------------------------------------------

QelError qx_call_filter_script(QxApp* app, const QelDescStr& parameters, const QelDescStr& body,
                               const std::vector<QxScriptArgument>& arguments, bool* result_bool,
                               QxUrlPtr* result_url) {
  QelInterpreterInstance* instance = app ? app->get_script_interpreter() : nullptr;
  // Each caller hands its app through unchecked, so a null one ends here as an ordinary error.
  if (!instance) {
    // Drops the text of an earlier error on this thread before a new one is made.
    QelError::clear_thread_description();
    return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no script interpreter on this thread"));
  }
  QelInterpretStack& stack = instance->stack();
  QelVariant this_value;
  this_value.set_object(instance->get_global_object());
  // The parentheses make the text an expression whose value is the function. The line break before
  // the closing brace matters: a body ending in a "//" comment would otherwise swallow it.
  // Parameters "filename" and body "return true;" give "(function (filename) {", "return true;"
  // and "})" on three lines.
  const QelDescStr source = QEL_STR(u"(function (") + parameters + QEL_STR(u") {\n") + body + QEL_STR(u"\n})");
  QelIGCVariant function_value(stack);
  // This only creates the function. Syntax errors in the body show up here, errors while it runs
  // only at the call below.
  const QelScriptFailure failure =
      run_script_text(source, instance->scope_chain(), *instance, this_value, nullptr, &function_value, true);
  if (failure.code != 0) return make_error_from_script_failure(failure);
  QelJavaScriptFunction* function = nullptr;
  if (!function_value.get_object_of_class(function)) {
    QelError::clear_thread_description();
    return QelError(QEL_ERR_TYPE, QEL_STR(u"the script gives no function"));
  }
  int32_t code = 0;
  // Pushed in list order, the order of the parameter names. An object takes precedence over the
  // boolean mark, and an argument with neither is passed as text.
  for (const QxScriptArgument& argument : arguments) {
    if (argument.object) {
      QelVariant object;
      stack.runtime()->store_object(object, argument.object);
      stack.push(code, object);
    } else if (argument.is_bool) {
      QelVariant flag;
      flag.set_boolean(argument.flag);
      stack.push(code, flag);
    } else {
      stack.push_string(code, argument.text);
    }
  }
  const int32_t count = static_cast<int32_t>(arguments.size());
  QelIGCVariant result(stack);
  const int32_t called = call_script_function(*function, nullptr, count, stack, result, false);
  // The arguments come off the stack before the outcome is looked at, so it is balanced on the
  // error path too.
  stack.pop(count);
  if (called != 0) {
    // The error is made from the pending exception and must therefore come before the clearing.
    // Without the clearing, the exception would still be pending for the next script run on this
    // stack.
    QelError error = stack.make_error(called);
    stack.clear_exception();
    return error;
  }
  // The result is judged by script truth: 1 or a non-empty text counts as true, while a body that
  // returns nothing gives undefined and so false. A failed conversion is false as well, not an
  // error.
  if (result_bool) {
    bool flag = false;
    instance->runtime().to_boolean(code, stack, result, flag);
    *result_bool = code == 0 && flag;
  }
  if (result_url) {
    *result_url = QxUrlPtr();
    // An object of another class, or no object, leaves the URL empty while the call still
    // succeeds.
    if (IQxDCVFSUrl* url = qel_object_cast<IQxDCVFSUrl>(result.object())) *result_url = QxUrlPtr(url);
  }
  return QelError(QEL_OK);
}

// --- converter files ------------------------------------------------------------------------

const QelDescStr& converter_file_filter() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The text before the bar is shown to the user, the part after it is the pattern.
  static const QelDescStr filter = QEL_STR(u"Converter (*.zphcv)|*.zphcv");
  return filter;
}

bool write_converter_file(IQxDCVFSUrl* url, QxBivaneFilterOptions& converter) {
  return options_run_showing_errors([&] { write_configuration_object_file(url, converter, 1); });
}

bool read_converter_file(IQxDCVFSUrl* url, QxConfig& list) {
  // Read into a holder of its own first, so the list is not touched when the file cannot be read
  // or holds another class.
  QelSerializableSmartPtr<IQxConfigurationObject> read;
  if (!read_configuration_object_file(url, wxCLASSINFO(QxBivaneUserFilterOptions), read)) return false;
  // The counter serves as the number of the new member, which puts it after the existing ones:
  // with a counter of 3 it becomes number 3.
  return options_run_showing_errors([&] { list.set_member_by_number(list.counter(), read.get()); });
}

namespace {

QxUrlPtr choose_converter_file(wxWindow* parent, IQxDCVFSUrl* start_folder, bool for_saving) {
  IQxDCFileSystemPlugin* plugin = find_fallback_plugin();
  // Callers cannot tell a missing plugin from a dialog closed without a choice; both give an empty
  // URL.
  if (!plugin) return {};
  // The dialog needs a variable for the chosen filter; with a single filter on offer its value is
  // of no interest afterwards.
  int32_t filter_index = 0;
  return plugin->browse(parent, nullptr, start_folder, false, for_saving, converter_file_filter(), filter_index);
}

}  // namespace

void export_converter_file(wxWindow* parent, QxBivaneFilterOptions& converter, IQxDCVFSUrl* start_folder) {
  QxUrlPtr url = choose_converter_file(parent, start_folder, true);
  // Without a chosen file nothing is written and nothing is reported.
  if (url) write_converter_file(url.get(), converter);
}

bool import_converter_file(wxWindow* parent, QxConfig& list, IQxDCVFSUrl* start_folder) {
  QxUrlPtr url = choose_converter_file(parent, start_folder, false);
  // True only when a converter was really added; a cancelled dialog and a failed read both give
  // false.
  return url && read_converter_file(url.get(), list);
}
