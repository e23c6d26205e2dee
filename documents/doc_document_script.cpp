// The script view every comparison document shares: the "Document"
// registration, the parameters and statistics objects, the content
// collection and the document object's own members.
#include "documents/doc_document_script.h"

#include <iterator>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_document_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_export_options.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_script.h"
#include "vfs/vfs_user_settings.h"

// The parameters object's run-time class bears the name scripts and
// dynamic creation know it by, which is no C++ identifier.
wxClassInfo QxDocumentParameters::ms_classInfo(wxT("QxBivaneDocument::SFullDocOptions"),
                                               &IQxConfigurationObject::ms_classInfo, nullptr,
                                               static_cast<int>(sizeof(QxDocumentParameters)),
                                               QxDocumentParameters::wxCreateObject);
wxClassInfo* QxDocumentParameters::GetClassInfo() const { return &QxDocumentParameters::ms_classInfo; }
wxObject* QxDocumentParameters::wxCreateObject() { return new QxDocumentParameters; }

wxClassInfo QxScriptableDataSet::ms_classInfo(wxT("QelScriptableDataSet"), &IQxSerializableObject::ms_classInfo,
                                              nullptr, static_cast<int>(sizeof(QxScriptableDataSet)),
                                              QxScriptableDataSet::wxCreateObject);
wxClassInfo* QxScriptableDataSet::GetClassInfo() const { return &QxScriptableDataSet::ms_classInfo; }
wxObject* QxScriptableDataSet::wxCreateObject() { return new QxScriptableDataSet; }

// The create function is null, so wxWidgets cannot make one of these by name alone: a collection
// is constructed with the document it shows. The selection below follows the same rule.
wxClassInfo QxContentCollectionScripter::ms_classInfo(wxT("QxBivaneDocument::ContentCollectionScripter"),
                                                      &QelPrototypedScriptableObject::ms_classInfo, nullptr,
                                                      static_cast<int>(sizeof(QxContentCollectionScripter)),
                                                      nullptr);
wxClassInfo* QxContentCollectionScripter::GetClassInfo() const { return &QxContentCollectionScripter::ms_classInfo; }

wxClassInfo QxDocumentSelectionScripter::ms_classInfo(wxT("QxBivaneDocument::SelectionScripter"),
                                                      &QelPrototypedScriptableObject::ms_classInfo, nullptr,
                                                      static_cast<int>(sizeof(QxDocumentSelectionScripter)),
                                                      nullptr);
wxClassInfo* QxDocumentSelectionScripter::GetClassInfo() const { return &QxDocumentSelectionScripter::ms_classInfo; }

namespace {

using namespace qx_document_members;
using Node = XmlSerializer::Node;

QelDescStr ascii(const char* text) { return QelDescStr(text, -1, QelEncoding::us_ascii); }

// --- member tables ------------------------------------------------------------------------

const SQelSOI kDocumentRows[] = {
    {QEL_STR(u"content"), kContent, 0, 0},
    {QEL_STR(u"parameters"), kParameters, 0, 0},
    {QEL_STR(u"information"), kInformation, 0, 0},
};
// The ids are the source slots themselves. The collection passes the id of a name straight to
// get_content_scripter as its slot, so "right" with id 1 reads slot 1. Reordering or renumbering
// the rows would hand out the wrong role's content.
const SQelSOI kRoleRows[] = {
    {QEL_STR(u"left"), 0, 0, 0},
    {QEL_STR(u"right"), 1, 0, 0},
    {QEL_STR(u"ancestor"), 2, 0, 0},
    {QEL_STR(u"result"), 3, 0, 0},
};
const SQelSOI kSourceInformationRows[] = {
    {QEL_STR(u"file_type"), kFileType, 0, 0},
};
// The three tables are shared by the whole translation unit. The lookups below first call use()
// with the runtime at hand and work on what it returns, not on the table directly.
SQelSOITable g_document_members(kDocumentRows, std::size(kDocumentRows));
SQelSOITable g_role_keys(kRoleRows, std::size(kRoleRows));
SQelSOITable g_source_information(kSourceInformationRows, std::size(kSourceInformationRows));

// --- helpers of the routines ------------------------------------------------------------------

VqUserInterface* script_ui(QelInterpretStack& stack) { return qx_script_user_interface(stack); }

// A failure of a document or application operation as the script
// exception of its code; 0 for success.
int32_t raise_failure(int32_t& code, QelInterpretStack& stack, const QelSavedError& error) {
  // Cleared first, so that success leaves 0 even when the error object carries a non-zero code
  // that is no error. The return value equals code, which lets callers write "if
  // (raise_failure(...)) return code;".
  code = 0;
  if (qel_is_error(error.code())) stack.raise_native_error(code, error);
  return code;
}

// Runs an operation that throws QelError, its failure raised on the stack.
template <class Body>
int32_t guarded(int32_t& code, QelInterpretStack& stack, Body&& body) {
  // Script routines are plain function pointers that report by an integer, so a QelError must not
  // leave them. Only QelError is caught here; other exception types pass through. When the body
  // ends normally its own return value is the result.
  try {
    return body();
  } catch (const QelError& error) {
    return raise_failure(code, stack, QelSavedError(error));
  }
}

// Argument k converted to a boolean; absent or undefined gives the default.
bool boolean_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, bool fallback) {
  const QelVariant& value = stack.get_argument(k, argc);
  if (value.is_undefined()) return fallback;
  // The fallback stays in place if the conversion reports a failure through code. The returned
  // value alone does not show that failure, so callers test code before they use it.
  bool out = fallback;
  stack.runtime()->to_boolean(code, stack, value, out);
  return out;
}

// An answers argument: a fresh record, filled from the text when given.
bool answers_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, SVqUserSettings& answers) {
  // Returns true with the record untouched when the argument is not given. False goes together
  // with an error in code, and the routine then has to return at once.
  const QelVariant& value = stack.get_argument(k, argc);
  if (value.is_undefined()) return true;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return false;
  const QelError parsed = answers.parse_answers(text);
  // parse_answers hands its error back as a value and does not rely on a throw, so it is raised on
  // the stack here and needs no guarded() around it.
  if (qel_is_error(parsed.code())) {
    raise_failure(code, stack, QelSavedError(parsed));
    return false;
  }
  return true;
}

// The this object of a "Document" member (the function's class check has
// passed).
QxBivaneDocument* this_document(QelScriptableObject* self) { return qel_object_cast<QxBivaneDocument>(self); }

// --- "Document" members -------------------------------------------------------------------------

int32_t get_statistics(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack& stack,
                       QelVariant& result, int32_t, bool) {
  code = 0;
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  // The figures are computed anew on each call into a local set, and the script gets a new wrapper
  // object for them. Two calls therefore give two separate objects, and a failure returns before a
  // wrapper is made.
  QelDataSet statistics;
  const QelSavedError computed = document->compute_statistics(statistics, script_ui(stack));
  if (raise_failure(code, stack, computed)) return code;
  stack.runtime()->store_object(result, new QxScriptableDataSet(statistics));
  return code;
}

int32_t reload(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack, QelVariant& result,
               int32_t, bool) {
  code = 0;
  result.reset();
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  const bool check = boolean_argument(code, stack, argc, 0, true);
  if (code) return code;
  // 5 is what the reload receives when no role is named. A given role replaces it by the number
  // that qel_parse_role_key finds for the text.
  int32_t role = 5;
  const QelVariant& role_value = stack.get_argument(1, argc);
  if (!role_value.is_undefined()) {
    QelDescStr text;
    stack.runtime()->to_string(code, stack, role_value, text);
    if (code) return code;
    // A text that is no role key ends the call here with the text quoted in the message, before
    // any source is reloaded.
    if (!qel_parse_role_key(text, role)) {
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
      return code;
    }
  }
  // The reference lasts until the routine returns, so the document outlives the reload even if its
  // other holders let go of it meanwhile.
  QelSmartPtr<QxBivaneDocument> held(document);
  return raise_failure(code, stack, document->reload_sources_mode(check, role, script_ui(stack)));
}

int32_t synchronize_options(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                            QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  // The boolean setter's rule: undefined stores no answer.
  int32_t answer = 2;
  const QelVariant& value = stack.get_argument(0, argc);
  if (!value.is_undefined()) {
    bool flag = false;
    stack.runtime()->to_boolean(code, stack, value, flag);
    if (code) return code;
    answer = flag ? 1 : 0;
  }
  SVqUserSettings answers;
  // The script's argument becomes the stored reply to the question about replacing options with
  // the application's settings: true stores 1, false stores 0, and no argument stores 2.
  answers.set_remembered_answer(QX_QUESTION_REPLACE_WITH_APP_SETTINGS, answer);
  // A document without a context has nothing to synchronize with. The call then succeeds without
  // doing anything.
  if (!document->context()) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  // The body returns code, which is still 0 here, so a failure of the update reaches the script
  // only as a thrown QelError that guarded() converts.
  return guarded(code, stack, [&] {
    document->context()->update_document_options(document, script_ui(stack), &answers);
    return code;
  });
}

int32_t set_parameters(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                       QelVariant& result, int32_t, bool) {
  code = 0;
  result.reset();
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  // The first argument has to be a parameters object. Its class is checked before the other
  // arguments are converted, so a wrong object is the first error a script sees.
  auto* parameters = qel_object_cast<QxDocumentParameters>(stack.get_argument(0, argc).object());
  if (!parameters) {
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected Document.Parameters for parameter 0"));
    return code;
  }
  const bool refresh_self = boolean_argument(code, stack, argc, 1, false);
  if (code) return code;
  // Converted like the others, then of no use here.
  (void)boolean_argument(code, stack, argc, 2, false);
  if (code) return code;
  // The last conversion before the change. Each argument that fails to convert returns before
  // change_options runs, which leaves the document's options as they were.
  SVqUserSettings answers;
  if (!answers_argument(code, stack, argc, 3, answers)) return code;
  // change_options works on parameters->full(), a record that belongs to the parameters object or,
  // for an object read from a document, to that document. Both are therefore held until the change
  // has ended.
  QelSerializableSmartPtr<QxDocumentParameters> kept(parameters);
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&] {
    return raise_failure(code, stack,
                         document->change_options(parameters->full(), script_ui(stack), 0, true, refresh_self));
  });
}

// do_export (call data 1) and do_import (0).
int32_t export_or_import(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                         QelVariant& result, int32_t member_id, bool) {
  code = 0;
  result.reset();
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  // The direction comes from the member table: "do_export" is registered with 1 and "do_import"
  // with 0. Otherwise the two share the whole routine.
  const bool exporting = member_id == 1;
  // The ask mode: true 1, false 0, not given 2.
  int32_t mode = 2;
  // The undefined test stands outside boolean_argument because "not given" has to stay apart from
  // false. With do_export("x", false) the mode is 0, with do_export("x") it remains 2. This
  // argument is converted before the format, so its error comes first if both are bad.
  if (!stack.get_argument(1, argc).is_undefined()) mode = boolean_argument(code, stack, argc, 1, false) ? 1 : 0;
  if (code) return code;
  int32_t format = 0;
  // The format's type description does the conversion and writes to the local variable. Its code
  // is returned as it is, with no further error raised here.
  code = qx_type_output_format.setter(stack, &format, stack.get_argument(0, argc), nullptr, QelDescStr());
  if (code) return code;
  SVqUserSettings answers;
  if (!answers_argument(code, stack, argc, 2, answers)) return code;
  // Stays null when no option set is passed, and realize then receives a null options pointer.
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> options;
  const QelVariant& set_value = stack.get_argument(3, argc);
  if (!set_value.is_undefined()) {
    auto* set = qel_object_cast<SQxBivaneAllDocumentsOptions>(set_value.object());
    if (!set) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR,
                        QEL_STR(u"parameter 3 must be an OptionsSet object when provided"));
      return code;
    }
    // From the set's export options, the record for this direction and format is looked up or
    // created. The smart pointer keeps it for the length of the operation.
    const QelSavedError found = QxBivaneDocumentExportOptions::find_or_create_options(
        set->export_options.get(), exporting, format, options, true);
    if (raise_failure(code, stack, found)) return code;
  }
  // The document is held across the whole import or export, which may run user interface code.
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&] {
    return raise_failure(code, stack,
                         document->realize(exporting ? QX_DIRECTION_OUTPUT : QX_DIRECTION_INPUT, mode, format,
                                           &answers, script_ui(stack), options.get()));
  });
}

int32_t is_in_fully_solved_state(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                                 QelVariant& result, int32_t member_id, bool) {
  code = 0;
  // The member table registers this routine with 5. Another number is turned away before the
  // document is looked at.
  if (member_id != 5) return qx_code_result(QEL_ERR_NOT_IMPLEMENTED).code();
  QxBivaneDocument* document = this_document(self);
  if (!document) return code;
  SVqUserSettings answers;
  if (!answers_argument(code, stack, argc, 0, answers)) return code;
  QelSmartPtr<QxBivaneDocument> held(document);
  return guarded(code, stack, [&] {
    // The result is set inside the guarded body, after the check has returned. If the check
    // throws, the result keeps its former content and the script gets the exception.
    result.set_boolean(document->is_merge_complete(&answers, script_ui(stack)));
    return code;
  });
}

// --- "Document.Selection" --------------------------------------------------------------------------

int32_t selection_empty(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack&, QelVariant& result,
                        int32_t, bool) {
  code = 0;
  result.reset();
  if (auto* selection = qel_object_cast<QxDocumentSelectionScripter>(self)) selection->empty();
  return code;
}

int32_t selection_is_empty(int32_t& code, QelScriptableObject* self, int32_t, QelInterpretStack&,
                           QelVariant& result, int32_t, bool) {
  code = 0;
  // The result is set only for a real selection object. Another object leaves it untouched, with
  // code 0.
  if (auto* selection = qel_object_cast<QxDocumentSelectionScripter>(self)) result.set_boolean(selection->is_empty());
  return code;
}

// --- the global "Document" ------------------------------------------------------------------------

int32_t parameters_constructor(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                               QelVariant& result, int32_t, bool) {
  code = 0;
  // The default constructor gives the object a record of its own, so the script can fill it
  // freely. The smart pointer holds it until the runtime has stored it in the result.
  QelSerializableSmartPtr<QxDocumentParameters> parameters(new QxDocumentParameters);
  SQxBivaneAllDocumentsOptions* set = parameters->full().all_documents_options();
  set->preferred_name = QEL_STR(u"script");
  set->isolation = SQxBivaneSharedOptionsIsolation(true);
  // Each call creates a new id, so two parameters objects made by one script carry option sets
  // that can be told apart.
  set->unique_id = QelGuid::create_new();
  stack.runtime()->store_object(result, parameters.get());
  return code;
}

// "Document" (14), its "load" (13) and "load_conflict" (15).
int32_t document_function(int32_t& code, QelScriptableObject*, int32_t argc, QelInterpretStack& stack,
                          QelVariant& result, int32_t member_id, bool) {
  // Three script names share this routine. Id 14 takes a parameters object as its first argument,
  // 13 and 15 take a URL. After that they follow one path: read the activity, open the document,
  // load and compare it, and store it as the result.
  code = 0;
  // Fetched here but tested only after the arguments have been read, so a script with a bad
  // argument hears about that argument even when no application is present.
  QxApp* application = get_file_system_application();
  QelSerializableSmartPtr<QxDocumentParameters> parameters;
  QxUrlPtr url;
  if (member_id == 14) {
    parameters = qel_object_cast<QxDocumentParameters>(stack.get_argument(0, argc).object());
    if (!parameters) {
      stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected Document.Parameters object"));
      return code;
    }
  } else {
    const QelError converted = url_from_script_value(stack, stack.get_argument(0, argc), url);
    // QEL_SCRIPT_EXCEPTION is passed on as it is, without a second error raised over it. Other
    // failures of the conversion still have to be raised, which the next line does.
    if (converted.code() == QEL_SCRIPT_EXCEPTION) return code = QEL_SCRIPT_EXCEPTION;
    if (raise_failure(code, stack, QelSavedError(converted))) return code;
    // A conversion may report success and still yield no URL. That case becomes an invalid
    // parameter error, because both openers below are given the URL's pointer.
    if (!url) return raise_failure(code, stack, qx_code_result(QEL_ERR_INVALID_PARAMETER));
  }
  QxBivaneDocumentSActivity activity;
  // The activity used when the second argument is missing: view mode, no format, not a
  // sub-document. A given text is parsed over these values.
  activity.mode = QxBivaneDocumentSActivity::kView;
  activity.format = QxBivaneDocumentSActivity::kNoFormat;
  activity.as_sub_document = 0;
  const QelVariant& activity_value = stack.get_argument(1, argc);
  if (!activity_value.is_undefined()) {
    QelDescStr text;
    stack.runtime()->to_string(code, stack, activity_value, text);
    if (code) return code;
    if (!activity.parse(text)) {
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid activity string '$0'"), text);
      return code;
    }
  }
  // The last check before work starts. From here on the application pointer is used without
  // further tests.
  if (!application) return raise_failure(code, stack, qx_code_result(QEL_ERR_BAD_STATE));
  VqUserInterface* ui = script_ui(stack);
  QelSmartPtr<QxBivaneDocument> document;
  // The return value is not needed: the body and guarded() both report through code, which is
  // tested right after the call.
  guarded(code, stack, [&] {
    if (member_id == 14) {
      // This opener returns a plain pointer, which attach takes over. The other two routes deliver
      // a smart pointer, one as its return value and one through a reference argument.
      document.attach(application->find_or_open_document(parameters->full().options, activity, true, true, ui,
                                                         parameters->full().all_documents_options(), nullptr));
    } else if (member_id == 13) {
      document = application->open_saved_document(url.get(), activity, ui, QxOutputFormat::status_or_template);
    } else {
      // Unlike the other two openers, this one reports failure by its return value, so the code is
      // raised by hand inside the body.
      const int32_t opened = application->open_conflict_document(url.get(), document, ui, true);
      if (qel_is_error(opened)) return raise_failure(code, stack, qx_code_result(opened));
    }
    return code;
  });
  if (code) return code;
  // An opener may come back without a failure and without a document. This turns the empty pointer
  // into an error before it is used on the next line.
  if (!document) return raise_failure(code, stack, qx_code_result(QEL_ERR_INCONSISTENT));
  // The document reaches the script only after loading and comparing succeeded. On failure the
  // local smart pointer drops its reference on return and the result is not set.
  if (raise_failure(code, stack, document->load_and_compare(ui))) return code;
  stack.runtime()->store_object(result, document.get());
  return code;
}

// --- the registration ------------------------------------------------------------------------------

const SQelScriptMemberEntry kDocumentNested[] = {
    {QEL_STR(u"load"), 13, 13, &document_function, &document_function, 1},
    {QEL_STR(u"load_conflict"), 15, 15, &document_function, &document_function, 1},
    {QEL_STR(u"Parameters"), 0, 0, &parameters_constructor, &parameters_constructor, 0,
     QEL_STR(u"Document.Parameters")},
    {QEL_STR(u"View"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"View")},
};

// The numbers 13, 14 and 15 here and in the nested table are what document_function tests to
// choose its route. A changed number has to be changed in both places.
const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"Document"), 14, 14, &document_function, &document_function, 1, QEL_STR(u"Document"), nullptr,
     kDocumentNested, std::size(kDocumentNested)},
};

// The second column reaches the routine as member_id. It matters for "do_import" (0), "do_export"
// (1) and "is_in_fully_solved_state" (5); the other routines ignore it. The class info names the
// class the this object must have.
const SQelScriptMemberEntry kDocumentMembers[] = {
    {QEL_STR(u"get_statistics"), 0, 0, &get_statistics, nullptr, 0, QelDescStr(), wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"reload"), 0, 0, &reload, nullptr, 0, QelDescStr(), wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"synchronize_options"), 0, 0, &synchronize_options, nullptr, 1, QelDescStr(),
     wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"set_parameters"), 0, 0, &set_parameters, nullptr, 2, QelDescStr(), wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"do_import"), 0, 0, &export_or_import, nullptr, 0, QelDescStr(), wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"do_export"), 1, 0, &export_or_import, nullptr, 0, QelDescStr(), wxCLASSINFO(QxBivaneDocument)},
    {QEL_STR(u"is_in_fully_solved_state"), 5, 0, &is_in_fully_solved_state, nullptr, 0, QelDescStr(),
     wxCLASSINFO(QxBivaneDocument)},
};

const SQelScriptMemberEntry kSelectionMembers[] = {
    {QEL_STR(u"empty"), 0, 0, &selection_empty, nullptr, 0, QelDescStr(), wxCLASSINFO(QxDocumentSelectionScripter)},
    {QEL_STR(u"is_empty"), 0, 0, &selection_is_empty, nullptr, 0, QelDescStr(),
     wxCLASSINFO(QxDocumentSelectionScripter)},
};

// A document takes its class name from the first row of its type's registration, so the document
// class stands first. "Document.Parameters", "Document.Selection" and "Statistics" have to match
// the names the objects return from get_class_name.
const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"Document"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kDocumentMembers,
     std::size(kDocumentMembers)},
    {QEL_STR(u"View"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"Coordinator"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"DocumentFrame"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"Document.Parameters"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
    {QEL_STR(u"Document.Selection"), QEL_STR(u"Object"), wxCLASSINFO(QelInterpretObject), kSelectionMembers,
     std::size(kSelectionMembers)},
    {QEL_STR(u"Statistics"), QEL_STR(u"SerializableObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

// Holds pointers to the tables and their sizes, not copies. The tables are static and the sizes
// come from std::size, so a new row needs no change here.
const SQelScriptRegistration kRegistration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};

// The documents library's start-up: the record comes first among the
// document types' scripts.
struct BaseScriptsRegistrar {
  // Runs while this translation unit's static objects are initialized. The tables and
  // kRegistration are defined above it and are therefore ready by then. Moving the registrar above
  // them would break that order.
  BaseScriptsRegistrar() { QxBivaneDocumentType::set_base_script_classes(&kRegistration); }
} g_base_scripts_registrar;

// --- the parameters' members ------------------------------------------------------------------------

using Full = QxBivaneDocumentSFullDocOptions;

int32_t get_document_type(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  // The address is the whole options record, because the rows of the parameters table have offset
  // 0. A record without a document type reads as an empty string.
  const QxBivaneDocumentType* type = static_cast<Full*>(address)->options.document_type;
  return out.string_result(type ? type->key() : QelDescStr(u"", 0));
}

int32_t set_document_type(QelInterpretStack& stack, void* address, const QelVariant& value, void*,
                          const QelDescStr&) {
  QxBivaneDocumentType* type = nullptr;
  // The type goes into a local first, so a failed lookup leaves the record's former type in place.
  const int32_t code = QxBivaneDocumentType::find_for_script(stack, value, type);
  if (code) return code;
  static_cast<Full*>(address)->options.document_type = type;
  return 0;
}

int32_t get_gui_type(QelInterpretStack&, void* address, QelVariant& out, void*, const QelDescStr&) {
  return out.string_result(QxBivaneDocument::get_kind_key(static_cast<Full*>(address)->options.kind));
}

int32_t set_gui_type(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  QelDescStr text;
  stack.runtime()->to_string(code, stack, value, text);
  if (code) return code;
  // An empty text chooses kind 0 directly. Otherwise kind starts at -1 and the loop stops at the
  // first key that matches: a text equal to the key of kind 2 fails for 0 and 1, then sets 2. If
  // it is still -1 afterwards, the text is no known kind.
  int32_t kind = text.is_empty() ? 0 : -1;
  for (int32_t k = 0; kind < 0 && k < QxDocumentKind::kCount; ++k)
    if (QxBivaneDocument::get_kind_key(k).compare(text) == 0) kind = k;
  if (kind < 0) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid GUI type '$0'"), text);
    return code;
  }
  static_cast<Full*>(address)->options.kind = kind;
  return 0;
}

int32_t get_settings(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  // Hands out the option set the record holds, not a copy. Changes a script makes to it act on the
  // record, as far as the set is not read-only.
  stack.runtime()->store_object(out, static_cast<Full*>(address)->all_documents_options());
  return 0;
}

// Another option set is copied into the held one, unless that one is
// read-only (a document's, also when a script's parameters share it).
int32_t set_settings(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  auto* source = qel_object_cast<SQxBivaneAllDocumentsOptions>(value.object());
  SQxBivaneAllDocumentsOptions* target = static_cast<Full*>(address)->all_documents_options();
  // A value that is no option set and a record without a set end in the same type error.
  if (!source || !target) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  // Assigning a set to itself is let through even when it is read-only, since nothing would
  // change. A script may thus write p.settings = p.settings on a document's parameters.
  if (target->is_read_only() && source != target) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"trying to modify read-only object"));
    return code;
  }
  if (source != target) target->assign(*source);
  return 0;
}

// A role's description: the object itself; a write copies another
// description into it.
int32_t get_source(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  stack.runtime()->store_object(out, static_cast<SSourceDescription*>(address));
  return 0;
}

int32_t set_source(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  int32_t code = 0;
  auto* source = qel_object_cast<SSourceDescription>(value.object());
  if (!source) {
    stack.raise_error_code(code, QEL_SCRIPT_TYPE_ERROR);
    return code;
  }
  auto* target = static_cast<SSourceDescription*>(address);
  // Copying is skipped when the script assigns a description to itself.
  if (target != source) *target = *source;
  return 0;
}

// In these pairs the setter comes first and the getter second. The setters check the script's
// value, the getters hand out what the record holds.
const SQelTypeDescription kDocumentTypeType = {&set_document_type, &get_document_type};
const SQelTypeDescription kGuiTypeType = {&set_gui_type, &get_gui_type};
const SQelTypeDescription kSettingsType = {&set_settings, &get_settings};
const SQelTypeDescription kSourceType = {&set_source, &get_source};

// The four role names, "left" first, "result" last.
bool role_lookup(const SQelTypeDescription&, void* record, const QelDescStr& name, int32_t step,
                 SQelTypeLookup& out) {
  // Cleared before the early returns, so that false with name_found unset means the name is no
  // role, while false with name_found set means the step went past an end.
  out.name_found = false;
  auto* full = static_cast<Full*>(record);
  if (!full) return false;
  int32_t slot = -1;
  // The first and last steps need no name. The remaining steps first find the slot of the given
  // name and move from there.
  if (step == QEL_STEP_FIRST) {
    slot = 0;
  } else if (step == QEL_STEP_LAST) {
    slot = QX_SOURCE_SLOTS - 1;
  } else {
    int32_t found = -1;
    for (int32_t s = 0; s < QX_SOURCE_SLOTS && found < 0; ++s)
      if (qel_get_role_key(s).compare(name) == 0) found = s;
    if (found < 0) return false;
    out.name_found = true;
    // From "left" (0), the next step gives 1, which is "right", and the previous one gives -1.
    // From "result" (3), the next step gives 4. The range check below rejects both -1 and 4, which
    // ends a walk over the roles. An unknown step also gives -1.
    slot = step == QEL_STEP_EXACT ? found : step == QEL_STEP_NEXT ? found + 1 : step == QEL_STEP_PREVIOUS ? found - 1 : -1;
  }
  if (slot < 0 || slot >= QX_SOURCE_SLOTS) return false;
  // The address points into the record itself, so a write through set_source changes the record's
  // own source.
  out.address = &full->options.source(slot);
  out.type = &kSourceType;
  out.leaf = true;
  out.storage_missing = false;
  // The name is filled in for exact lookups too. A walk needs it to pass the current role as the
  // starting point of its next step.
  out.name = qel_get_role_key(slot);
  return true;
}

// Each row shows a part of the whole record (offset 0).
const SQelTypeMember kParametersRows[] = {
    {QEL_STR(u"document_type"), 0, &kDocumentTypeType},
    {QEL_STR(u"gui_type"), 0, &kGuiTypeType},
    {QEL_STR(u"settings"), 0, &kSettingsType},
};
// Has neither setter nor getter, so the record is reached only through its members: the fixed
// rows, and the four roles found by role_lookup.
const SQelTypeDescription kParametersType = {nullptr, nullptr, &role_lookup, kParametersRows,
                                             std::size(kParametersRows), 0};

// --- the parameters' XML ------------------------------------------------------------------------

int32_t write_document_options(XmlSerializer& serializer, Node* parent, const QxBivaneDocumentSOptions& options) {
  // Writes the kind, the document type and the sources of the roles below one "options" element.
  // The order of writing does not matter to the reader, which looks up each part by name.
  Node* element = nullptr;
  int32_t code = serializer.begin_element(parent, ascii("options"), &element);
  if (qel_is_error(code)) return code;
  code = serializer.write_string(element, ascii("gui-type"), QxBivaneDocument::get_kind_key(options.kind), true);
  // The type is left out when there is none. The reader treats a missing entry as an empty key and
  // so comes back to no type.
  if (!qel_is_error(code) && options.document_type)
    code = serializer.write_string(element, ascii("document-type"), options.document_type->key(), true);
  // The loop condition also tests code, so the first failure stops the writing and stays the
  // returned code.
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS && !qel_is_error(code); ++slot)
    code = options.source(slot).save(serializer, qel_get_role_key(slot), element, false);
  // Reached after a failure as well, so an element that was begun is also ended. Only a failed
  // begin_element returns earlier.
  serializer.end_element(element);
  return code;
}

int32_t read_document_options(XmlSerializer& serializer, Node* parent, QxBivaneDocumentSOptions& options) {
  Node* element = nullptr;
  int32_t code = serializer.open_element(parent, ascii("options"), &element);
  if (qel_is_error(code)) return code;
  QelDescStr key;
  code = serializer.read_string(element, ascii("gui-type"), key);
  if (qel_is_error(code)) return code;
  // Stricter than the script's setter: an empty key is not taken as kind 0 by itself, it has to
  // match a kind's key like other texts. Without a match the data counts as badly formed.
  int32_t kind = -1;
  for (int32_t k = 0; kind < 0 && k < QxDocumentKind::kCount; ++k)
    if (QxBivaneDocument::get_kind_key(k).compare(key) == 0) kind = k;
  if (kind < 0) return qx_code_result(QEL_ERR_BAD_FORMAT).code();
  // Stored at once, before the type and the roles are read. A later failure therefore leaves a
  // partly changed record, which the caller must not take for a complete one.
  options.kind = kind;
  QelDescStr type_key;
  code = serializer.read_string(element, ascii("document-type"), type_key, QelDescStr(u"", 0));
  if (qel_is_error(code)) return code;
  options.document_type = type_key.is_empty() ? nullptr : QxBivaneDocumentType::find_by_key(type_key);
  // No key means no type, but a key that names no known type is an error, so a document type
  // unknown to this program does not quietly turn into none.
  if (!type_key.is_empty() && !options.document_type) return qx_code_result(QEL_ERR_BAD_FORMAT).code();
  for (int32_t slot = 0; slot < QX_SOURCE_SLOTS; ++slot) {
    Node* role = nullptr;
    // Results other than QEL_OK are taken as an absent role, so a missing role does not fail the
    // load. The description the failed attempt may have left for the thread is cleared with it.
    if (serializer.open_element(element, qel_get_role_key(slot), &role) != QEL_OK) {
      // An absent role is an empty source.
      QelError::clear_thread_description();
      // Needed when reading into a record that already holds sources, since the old one would
      // otherwise survive for a role the data does not contain.
      options.source(slot).reset();
      continue;
    }
    // The element name is empty because the role's element is already open and is passed as the
    // parent. The writer goes the other way and gives the role key as the name.
    code = options.source(slot).load(serializer, QelDescStr(u"", 0), role);
    if (qel_is_error(code)) return code;
  }
  return QEL_OK;
}

}  // namespace

// --- QxDocumentParameters ----------------------------------------------------------------------------

QxDocumentParameters::QxDocumentParameters()
    : m_own(new QxBivaneDocumentSFullDocOptions), m_record(m_own.get()) {
  // A parameters object made without a document starts as an edit document. Its m_record points
  // into m_own, so m_own has to be declared before m_record for the initializer to read a finished
  // pointer.
  m_record->options.kind = QxDocumentKind::kEdit;
}

// Shows the document's own record without copying it, and m_own stays empty. The reference taken
// below keeps the document, and with it the record, alive as long as this object exists.
QxDocumentParameters::QxDocumentParameters(QxBivaneDocument* document)
    : m_record(&document->get_full_options()), m_document(document) {
  m_document->add_reference();
  // The record is the document's live state, so scripts may only read it. They change it through
  // set_parameters or by assigning "parameters", which both go through change_options.
  set_read_only(true, true);
}

QxDocumentParameters::~QxDocumentParameters() {
  if (m_document) {
    // The document keeps a plain pointer to its parameters object, which is cleared here so that
    // it does not dangle. The test leaves it alone if it points to another object. This must
    // happen before release(), which may destroy the document.
    if (m_document->parameters_object == this) m_document->parameters_object = nullptr;
    m_document->release();
  }
}

QelDescStr QxDocumentParameters::get_class_name() const { return QEL_STR(u"Document.Parameters"); }

const SQelTypeDescription* QxDocumentParameters::get_member_table() const { return &kParametersType; }

// Writes the options and then the "settings" set into one element. On success the result is
// exactly QEL_OK, whatever other success code the last step gave.
int32_t QxDocumentParameters::save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                   bool force) {
  Node* element = nullptr;
  int32_t code = serializer.begin_element(parent, element_name, &element);
  if (qel_is_error(code)) return code;
  code = write_document_options(serializer, element, m_record->options);
  if (!qel_is_error(code)) code = m_record->all_documents_options()->save(serializer, ascii("settings"), element, force);
  // With an empty element name the element is left open, for the caller to end. load() follows the
  // same convention in that callers may pass an empty name for an element they opened themselves.
  if (!element_name.is_empty()) serializer.end_element(element);
  return qel_is_error(code) ? code : QEL_OK;
}

int32_t QxDocumentParameters::load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  Node* element = nullptr;
  int32_t code = serializer.open_element(parent, element_name, &element);
  if (qel_is_error(code)) return code;
  // Reads straight into the record in use. If the options or the settings fail to load, what was
  // read before them remains in the record.
  code = read_document_options(serializer, element, m_record->options);
  if (qel_is_error(code)) return code;
  code = m_record->all_documents_options()->load(serializer, ascii("settings"), element);
  return qel_is_error(code) ? code : QEL_OK;
}

bool QxDocumentParameters::is_equal(const IQxConfigurationObject& other) const {
  const QxDocumentParameters& that = require_class<QxDocumentParameters>(other);
  if (!(m_record->options == that.m_record->options)) return false;
  const SQxBivaneAllDocumentsOptions* mine = m_record->all_documents_options();
  const SQxBivaneAllDocumentsOptions* theirs = that.m_record->all_documents_options();
  // The same set on both sides counts as equal without a comparison, and so do two missing sets.
  // One missing set makes the objects unequal.
  return mine == theirs || (mine && theirs && mine->is_equal(*theirs));
}

void QxDocumentParameters::assign(const IQxConfigurationObject& source) {
  const QxDocumentParameters& that = require_class<QxDocumentParameters>(source);
  if (&that == this) return;
  m_record->options = that.m_record->options;
  SQxBivaneAllDocumentsOptions* mine = m_record->all_documents_options();
  SQxBivaneAllDocumentsOptions* theirs = that.m_record->all_documents_options();
  // The content of the other set is copied into this object's own one, so the two objects do not
  // end up sharing a set. If either side has none, the settings stay as they are.
  if (mine && theirs && mine != theirs) mine->assign(*theirs);
}

void QxDocumentParameters::mark_references(QelInterpretRuntime& runtime) {
  // A script may keep only the parameters object. Marking the document from here keeps it from
  // being collected while this object still shows its record.
  if (m_document) runtime.mark_object(m_document);
  IQxConfigurationObject::mark_references(runtime);
}

// --- QxScriptableDataSet ----------------------------------------------------------------------------

QelDescStr QxScriptableDataSet::get_class_name() const { return QEL_STR(u"Statistics"); }

// The members are described by the general data set type, so the names a script sees come from
// there and not from a table in this translation unit.
const SQelTypeDescription* QxScriptableDataSet::get_member_table() const { return &qel_type_data_set; }

int32_t QxScriptableDataSet::save(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent,
                                  bool force) {
  return serializer.SaveToXML(parent, element_name, m_data, force);
}

int32_t QxScriptableDataSet::load(XmlSerializer& serializer, const QelDescStr& element_name, Node* parent) {
  return serializer.LoadFromXML(parent, element_name, m_data);
}

// --- the content collection and the selection ----------------------------------------------------------

void QxContentCollectionScripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                        bool include_hidden) {
  g_role_keys.use(*stack.runtime()).enumerate(list, include_hidden);
}

void QxContentCollectionScripter::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                                 QelVariant& out) {
  code = 0;
  // Null goes together with an error already raised on the stack, so returning is enough.
  QxBivaneDocument* live = require_document(code, stack);
  if (!live) return;
  const int32_t slot = g_role_keys.use(*stack.runtime()).id_of(key);
  if (slot < 0) {
    // An unknown name is reported by the code alone, with no exception raised here.
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  // A role for which the document makes no content object reads as null, which a script can tell
  // from an unknown name.
  if (QelScriptableObject* content = live->get_content_scripter(slot))
    stack.runtime()->store_object(out, content);
  else
    out.set_null();
}

QelScriptableObject* QxBivaneDocument::get_content_scripter(int32_t slot) {
  if (slot < 0 || slot >= QX_SOURCE_SLOTS) return nullptr;
  // Made on the first request and kept, so later reads give the same object. If creation returns
  // null, the slot stays empty and the next request tries again.
  if (!content_objects[slot]) content_objects[slot] = create_content_scripter(slot);
  return content_objects[slot];
}

bool QxContentCollectionScripter::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                            bool* enumerable, bool* writable) {
  return g_role_keys.use(*stack.runtime()).attributes_of(key, enumerable, writable);
}

QxDocumentSelectionScripter::QxDocumentSelectionScripter(QxBivaneDocument* document) {
  // The link is asked for the document on each use and may answer null once the document is gone.
  // A script may thus keep a selection longer than its document.
  qx_watch_document(document, m_link);
}

QelDescStr QxDocumentSelectionScripter::get_class_name() const { return QEL_STR(u"Document.Selection"); }

void QxDocumentSelectionScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  // For code 0 only the prototype is settled and the base class is not told. Other codes go to the
  // base class unchanged.
  if (code == 0) {
    qx_settle_prototype(*this);
    return;
  }
  QelPrototypedScriptableObject::gc_notify(code, runtime);
}

QxBivaneDocument* QxDocumentSelectionScripter::document() const { return qx_watched_document(m_link); }

QxBivaneDocument* QxDocumentSelectionScripter::require_document(int32_t& code, QelInterpretStack& stack) const {
  QxBivaneDocument* live = document();
  // Raises the error itself, so a caller that gets null only has to return.
  if (!live) stack.raise_error(code, QEL_SCRIPT_REFERENCE_ERROR, QEL_STR(u"document does not exist any more"));
  return live;
}

// --- the public entries ---------------------------------------------------------------------------------

VqUserInterface* qx_script_user_interface(QelInterpretStack& stack) {
  QelInterpreterInstance* instance = stack.runtime()->instance();
  // Null when the runtime has no interpreter instance. The operations above are then called with a
  // null user interface.
  return instance ? instance->get_user_interface() : nullptr;
}

void qx_settle_prototype(QelPrototypedScriptableObject& object) {
  // An object that already has a prototype is left alone, so repeated notifications do not replace
  // it.
  if (object.prototype()) return;
  if (QelInterpreterInstance* instance = get_thread_interpreter()) {
    QelVariant found;
    // The prototype is the global of the object's class name, for example "Document.Selection". If
    // it is missing, or the thread has no interpreter, the object goes without one.
    instance->get_global(found, object.get_class_name(), true);
    if (found.object()) object.set_prototype_field(found.object());
  }
}

// The helpers sit in the unnamed namespace and cannot be linked from elsewhere. This function and
// the two after it give other document scripts the same behaviour through the header.
int32_t qx_script_raise_failure(int32_t& code, QelInterpretStack& stack, const QelSavedError& error) {
  return raise_failure(code, stack, error);
}

bool qx_script_boolean_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k, bool fallback) {
  return boolean_argument(code, stack, argc, k, fallback);
}

bool qx_script_answers_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k,
                                SVqUserSettings& answers) {
  return answers_argument(code, stack, argc, k, answers);
}

const SQelScriptRegistration& qx_document_script_classes() { return kRegistration; }

int32_t qx_document_kind_global_routine(int32_t& code, QelScriptableObject*, int32_t, QelInterpretStack& stack,
                                        QelVariant&, int32_t, bool) {
  // Clears what an earlier operation left for this thread, then raises the plain message of the
  // "not implemented" code. The routine reads none of its arguments and fails on each call.
  QelError::clear_thread_description();
  return raise_failure(code, stack,
                       QelSavedError(QelError(QEL_ERR_NOT_IMPLEMENTED, QelError::get_code_message(QEL_ERR_NOT_IMPLEMENTED))));
}

namespace qx_document_members {
const SQelSOITable& document_members(QelInterpretRuntime& runtime) { return g_document_members.use(runtime); }
const SQelSOITable& role_keys(QelInterpretRuntime& runtime) { return g_role_keys.use(runtime); }
const SQelSOITable& source_information(QelInterpretRuntime& runtime) { return g_source_information.use(runtime); }
}  // namespace qx_document_members

// --- the document object ---------------------------------------------------------------------------------

QelDescStr QxBivaneDocument::get_class_name() const {
  const QxBivaneDocumentType* type = get_document_type();
  // A type may bring its own script classes, and the first of them names the document's class.
  // Without a type, or with an empty registration, the general "Document" applies.
  const SQelScriptRegistration* classes = type ? type->description().script_classes : nullptr;
  if (classes && classes->class_count) return classes->classes[0].class_name;
  return QEL_STR(u"Document");
}

void QxBivaneDocument::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  if (code == 0) {
    // The flag ties one reference to one period of being held, however often the notification
    // comes. Without it each repeat would add a reference that the single release() below could
    // not balance.
    if (m_script_held) return;
    // Kept alive while a script holds the object.
    m_script_held = true;
    add_reference();
    QelInterpretObject::gc_notify(code, runtime);
    if (QelInterpreterInstance* instance = runtime.instance()) {
      QelVariant prototype;
      instance->get_global(prototype, get_class_name(), true);
      // A class name that is not registered as a global falls back to the general "Document"
      // prototype, so the shared members remain available for such a type.
      if (!prototype.object()) instance->get_global(prototype, QEL_STR(u"Document"), true);
      if (prototype.object()) set_prototype_field(prototype.object());
    }
    // What the parameters object shows is read-only from here on, also
    // before a script first reads "parameters": the option set (which may
    // be the one the script opened the document with) recursively, the
    // parameters object itself when it is made.
    if (SQxBivaneAllDocumentsOptions* set = get_all_documents_options()) set->set_read_only(true, true);
    runtime.adopt_object(get_all_documents_options());
    return;
  }
  if (code == 1) {
    // Undoes only what the code 0 branch did. A notification without a preceding hold returns
    // here, since release() would otherwise drop a reference that was not taken.
    if (!m_script_held) return;
    m_script_held = false;
    // The script objects go with this runtime's collection; new ones are
    // made when the document reaches a script again.
    set_prototype_field(nullptr);
    // These are plain pointers, so they have to be cleared before they can dangle.
    // parameters_object is not in the list because the parameters object clears it in its own
    // destructor.
    document_object = nullptr;
    runtime_info_object = nullptr;
    content_collection_object = nullptr;
    for (QelScriptableObject*& object : source_objects) object = nullptr;
    for (QelScriptableObject*& object : content_objects) object = nullptr;
    m_runtime = nullptr;
    // Must come last: it may drop the final reference and destroy the document, after which no
    // member may be touched.
    release();
  }
}

void QxBivaneDocument::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) {
  // The shared names come first, then those of the base class. get_own_member searches in the same
  // order.
  g_document_members.use(*stack.runtime()).enumerate(list, include_hidden);
  QelInterpretObject::enumerate_own_members(stack, list, include_hidden);
}

void QxBivaneDocument::get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                      QelVariant& out) {
  code = 0;
  switch (g_document_members.use(*stack.runtime()).id_of(key)) {
    case kParameters:
      // Made on the first read and then kept, so repeated reads of "parameters" give the same
      // object. It takes a reference to this document, which it gives back when it is destroyed.
      if (!parameters_object) parameters_object = new QxDocumentParameters(this);
      stack.runtime()->store_object(out, parameters_object);
      return;
    case kContent:
      if (!content_collection_object) content_collection_object = new QxContentCollectionScripter(this);
      stack.runtime()->store_object(out, content_collection_object);
      return;
    case kInformation:
      // The object comes from a create function of the document and is kept like the other two
      // until the runtime lets go of the document.
      if (!runtime_info_object) runtime_info_object = create_runtime_info_scripter();
      stack.runtime()->store_object(out, runtime_info_object);
      return;
    default:
      QelInterpretObject::get_own_member(code, key, stack, out);
  }
}

void QxBivaneDocument::put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                                      const QelVariant& value) {
  code = 0;
  switch (g_document_members.use(*stack.runtime()).id_of(key)) {
    case kParameters: {
      auto* parameters = qel_object_cast<QxDocumentParameters>(value.object());
      if (!parameters) {
        stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected Document.Parameters"));
        return;
      }
      // Assigning "parameters" does not swap the object: its record is applied through
      // change_options, as set_parameters does with its refresh argument left at false. The
      // parameters and the document are held while that runs.
      QelSerializableSmartPtr<QxDocumentParameters> kept(parameters);
      QelSmartPtr<QxBivaneDocument> held(this);
      guarded(code, stack, [&] {
        return raise_failure(code, stack, change_options(parameters->full(), script_ui(stack), 0, true, false));
      });
      return;
    }
    // Writes to these two names are dropped without an error. They do not reach the base class
    // either, so they create no member of that name there.
    case kContent:
    case kInformation:
      return;
    default:
      QelInterpretObject::put_own_member(code, key, stack, value);
  }
}

bool QxBivaneDocument::get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack,
                                                 bool* enumerable, bool* writable) {
  // The base class is asked only for names the table does not know, so it cannot override the
  // attributes of the shared members.
  if (g_document_members.use(*stack.runtime()).attributes_of(key, enumerable, writable)) return true;
  return QelInterpretObject::get_own_member_attributes(key, stack, enumerable, writable);
}

QelSmartPtr<QxBivaneDocument> QxBivaneDocument::from_script_value(const QelVariant& value) {
  // A value that holds no document gives an empty pointer and raises no error, so the caller has
  // to test the result.
  return QelSmartPtr<QxBivaneDocument>(qel_object_cast<QxBivaneDocument>(value.object()));
}

// --- the application's defaults ---------------------------------------------------------------------

QelSmartPtr<QxBivaneDocument> QxApp::open_saved_document(IQxDCVFSUrl*, const QxBivaneDocumentSActivity&,
                                                         VqUserInterface*, int32_t, bool) {
  // An application that does not override this cannot open saved documents. The error is thrown,
  // and document_function turns it into a script exception through guarded().
  QelError::raise(QEL_ERR_NOT_SUPPORTED);
}

int32_t QxApp::open_conflict_document(IQxDCVFSUrl*, QelSmartPtr<QxBivaneDocument>&, VqUserInterface*, bool) {
  // Reports by its return value where open_saved_document throws, and leaves the document argument
  // untouched. Overrides have to keep to this, since document_function raises the returned code.
  return qx_code_result(QEL_ERR_NOT_SUPPORTED).code();
}
