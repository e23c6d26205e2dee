// The script class of file types and its constructor.
#include "options/filetypes/options_file_type_script.h"

#include <iterator>

#include <wx/string.h>

#include "options/filetypes/options_file_types.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

namespace {

// Registers the UserFileType class and its global constructor with an interpreter, and runs that
// constructor when a script calls it. The install function only passes two static tables on; the
// constructor then turns its single argument into a key, looks up the document type and gives it
// to a new file type. Errors travel through code, and each check returns before the next step can
// run.
int32_t user_file_type_constructor(int32_t& code, QelScriptableObject*, int32_t argument_count,
                                   QelInterpretStack& stack, QelVariant& result, int32_t, bool) {
  if (argument_count != 1) {
    stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"UserFileType constructor accepts one and only one parameter"));
    return code;
  }
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type(new SQxBivaneFileTypesOptions);
  // Stored before the key is read, so that every later error return leaves this file type, still
  // without a document type, in result.
  stack.runtime()->store_object(result, file_type.get());
  QelDescStr key;
  stack.runtime()->to_string(code, stack, stack.get_argument(0, argument_count), key);
  if (code) return code;
  const SQxRegisteredDocumentType* type = qx_find_document_type(key);
  if (!type) {
    stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"unknown document type '$0'"), key);
    return code;
  }
  if (type->compares_collections) {
    stack.raise_error(code, QEL_SCRIPT_ERROR,
                      QEL_STR(u"UserFileType cannot be created for a collection comparison type (e.g. folders)"));
    return code;
  }
  // Sets the key, the type pointer and the default options together; label and patterns stay
  // empty.
  file_type->set_document_type(type);
  return 0;
}

const SQelScriptMemberEntry kGlobals[] = {
    {QEL_STR(u"UserFileType"), 0, 0, &user_file_type_constructor, &user_file_type_constructor, 1,
     QEL_STR(u"UserFileType")},
};

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"UserFileType"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject), nullptr, 0},
};

}  // namespace

int32_t install_file_type_script_classes(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{kGlobals, std::size(kGlobals), kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}
