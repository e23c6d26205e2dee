// libFuzzer target: the input as the XML of a document's parameters
// ("Document.Parameters") and of the five export and import option
// objects. Reading answers a code, never a crash; what was read is written
// again and read back, which must succeed and give an equal object.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <wx/init.h>

#include "documents/doc_document_script.h"
#include "documents/doc_export_options.h"
#include "foundation/core/qel_error.h"
#include "xml/xml_serializer.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "parameters round trip: %s\n", what);
  std::abort();
}

// Reads the object from the text's first element; when that succeeds, the
// object written and read into a fresh one of its class must compare equal.
void exercise(const QelDescStr& text, IQxConfigurationObject& object, IQxConfigurationObject& again) {
  XmlSerializer in;
  if (in.load_text(text) != QEL_OK) return;
  XmlSerializer::Node* element = nullptr;
  if (in.find_child_element(in.root(), QelDescStr(), nullptr, nullptr, &element) != QEL_OK || !element) return;
  const int32_t read = object.load(in, QelDescStr(u"", 0), element);
  QelError::clear_thread_description();
  if (read != QEL_OK) return;
  XmlSerializer out;
  if (object.save(out, QEL_STR(u"item"), nullptr, true) != QEL_OK) fail("what was read could not be written");
  XmlSerializer back;
  if (back.load_text(out.to_text()) != QEL_OK) fail("what was written does not parse");
  if (again.load(back, QEL_STR(u"item"), nullptr) != QEL_OK) fail("what was written could not be read");
  try {
    if (!object.is_equal(again)) fail("what was read back differs");
  } catch (const QelError&) {
    fail("the classes differ");
  }
}

template <class T>
void exercise_class(const QelDescStr& text) {
  QelSerializableSmartPtr<T> object(new T);
  QelSerializableSmartPtr<T> again(new T);
  exercise(text, *object, *again);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static wxInitializer wx;
  if (!wx.IsOk()) return 1;
  register_document_export_options();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  const QelDescStr text(reinterpret_cast<const char*>(data), static_cast<int64_t>(size), QelEncoding::utf8);
  exercise_class<QxDocumentParameters>(text);
  exercise_class<QxBivaneDocumentStatusExportOptions>(text);
  exercise_class<QxBivaneDocumentXmlExportOptions>(text);
  exercise_class<QxBivaneDocumentHtmlExportOptions>(text);
  exercise_class<QxBivaneDocumentUnixPatchExportOptions>(text);
  exercise_class<QxBivaneDocumentUnixPatchImportOptions>(text);
  return 0;
}
