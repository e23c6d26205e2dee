// Cloning by class and configuration-object files.
#include "options/records/options_polymorphic.h"

#include <new>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "options/options_error_display.h"
#include "vfs/vfs_url_text.h"
#include "xml/xml_polymorphic.h"

// Copies configuration objects by class and moves one object at a time between memory and an XML
// file. Reading turns the URL's text into a node tree, takes the version from the root element,
// lets the hook rewrite that tree and only then builds the object. A failing step in read_file
// throws a QelError, which read_configuration_object_file turns into false with the error shown.
// Writing lets the QelError reach its caller.
void create_same_class_object(const IQxConfigurationObject& source,
                              QelSerializableSmartPtr<IQxConfigurationObject>& target, bool shallow) {
  target = IQxConfigurationObject::clone(source, shallow);
}

namespace {

// Raises the code with the thread's description as it stands (the failing
// step's own), or without one when the step leaves none of its own.
[[noreturn]] void fail(int32_t code, bool with_description) {
  // The clearing has to come before the QelError is built, which picks up the thread's
  // description; otherwise text left by an earlier call would go out with this code.
  if (!with_description) QelError::clear_thread_description();
  throw QelError(code);
}

void read_file(IQxDCVFSUrl* url, const wxClassInfo* expected_class,
               QelSerializableSmartPtr<IQxConfigurationObject>& target,
               const QxConfigurationFileVersionHook& version_hook) {
  static const QelDescStr element_name = QEL_STR(u"configuration-object");
  QelDescStr text;
  bool bom = false;
  const QelError loaded = load_url_text(url, nullptr, text, QelEncoding::utf8, true, bom);
  if (loaded.code() != QEL_OK) fail(loaded.code(), true);
  XmlSerializer serializer;
  // The parser leaves no description of its own.
  int32_t result = serializer.load_text(text);
  if (qel_is_error(result)) fail(result, false);
  XmlSerializer::Node* element = nullptr;
  result = serializer.open_element(nullptr, element_name, &element);
  if (qel_is_error(result)) fail(result, true);
  int32_t version = 0;
  result = serializer.read_int(element, QEL_STR(u"version"), version);
  if (qel_is_error(result)) fail(result, true);
  // Calling an empty std::function throws std::bad_function_call, hence the test. The hook runs
  // before the object is read so that the read sees the tree as the hook left it.
  if (version_hook) {
    result = version_hook(version, serializer, element);
    if (qel_is_error(result)) fail(result, true);
  }
  result = read_polymorphic_object(serializer, nullptr, element_name, target);
  if (qel_is_error(result)) fail(result, true);
  if (!target) throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"no object to load"));
  // A null expected_class accepts any class. Target is already filled here, so after a mismatch it
  // holds the object of the other class and the caller has to go by the returned bool.
  if (expected_class && !target->IsKindOf(expected_class))
    throw QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"unexpected object type $0"),
                   QelDescStr(wxString(target->GetClassInfo()->GetClassName())));
}

}  // namespace

bool read_configuration_object_file(IQxDCVFSUrl* url, const wxClassInfo* expected_class,
                                    QelSerializableSmartPtr<IQxConfigurationObject>& target,
                                    const QxConfigurationFileVersionHook& version_hook) {
  return options_run_showing_errors([&] { read_file(url, expected_class, target, version_hook); });
}

void write_configuration_object_file(IQxDCVFSUrl* url, IQxConfigurationObject& object, int32_t version) {
  XmlSerializer serializer;
  serializer.reset(true);
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(nullptr, QEL_STR(u"configuration-object"), &element);
  if (!qel_is_error(result)) result = write_polymorphic_object(serializer, element, QelDescStr(), &object, true);
  if (!qel_is_error(result)) result = serializer.write_int(element, QEL_STR(u"version"), version, true);
  if (qel_is_error(result)) throw QelError(result);
  serializer.end_element(element);
  // The file is opened only once the whole tree is built, so a failure above throws before
  // kCreateAlways can replace an existing file.
  const QelError saved = save_url_text(url, nullptr, serializer.to_text(), QelEncoding::utf8, true,
                                       QxOpenMode::kWrite | QxOpenMode::kCreateAlways);
  if (saved.code() != QEL_OK) throw QelError(saved.code());
}
