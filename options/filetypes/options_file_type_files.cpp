// File-type files: export, import and the factory folder.
#include "options/filetypes/options_file_type_files.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "options/options_error_display.h"
#include "options/records/options_polymorphic.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_url_text.h"
#include "xml/xml_polymorphic.h"
#include "xml/xml_serializer.h"

const QelDescStr& file_type_file_filter() {
  static const QelDescStr filter = QEL_STR(u"File type (*.zphft)|*.zphft");
  return filter;
}

namespace {

// The file type that specific options stand for in a file: a new one of
// their document type holding a copy of them (the caller's object is not
// shared, so that one on the stack is never released here).
QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type_of(IQxConfigurationObject& object) {
  // Only specific options can be wrapped, because the document type key that picks the file type
  // is read from them.
  if (!object.IsKindOf(wxCLASSINFO(SQxBivaneSpecificFileTypeOptions))) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_TYPE, QEL_STR(u"$0 is no file type"), QelDescStr(wxString(object.GetClassInfo()->GetClassName())));
  }
  const QelDescStr key = static_cast<SQxBivaneSpecificFileTypeOptions&>(object).get_document_type_key();
  const SQxRegisteredDocumentType* type = qx_find_document_type(key);
  if (!type) {
    QelError::clear_thread_description();
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"unknown document type '$0'"), key);
  }
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type(new SQxBivaneFileTypesOptions);
  file_type->active = true;
  file_type->set_document_type(type);
  QelSerializableSmartPtr<IQxConfigurationObject> copy = IQxConfigurationObject::clone(object);
  // Set after set_document_type, so that the copied options are what the file type holds in the
  // end.
  file_type->options.reset(copy.get());
  file_type->label = type->label;
  return file_type;
}

void write_file(IQxDCVFSUrl* url, IQxConfigurationObject& object) {
  // Owns the wrapper until the write is done, as file_type is only a plain pointer. An object that
  // is already a file type is written directly and made stays null.
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> made;
  IQxConfigurationObject* file_type = &object;
  if (!object.IsKindOf(wxCLASSINFO(SQxBivaneFileTypesOptions))) {
    made = file_type_of(object);
    file_type = made.get();
  }
  write_configuration_object_file(url, *file_type, 1);
}

}  // namespace

bool write_file_type_file(IQxDCVFSUrl* url, IQxConfigurationObject& object) {
  return options_run_showing_errors([&] { write_file(url, object); });
}

// The target is assigned only after a successful read, so a failure leaves the caller's object in
// place. The cast relies on the class passed to the reader.
bool read_file_type_file(IQxDCVFSUrl* url, QelSerializableSmartPtr<SQxBivaneFileTypesOptions>& target) {
  QelSerializableSmartPtr<IQxConfigurationObject> read;
  if (!read_configuration_object_file(url, wxCLASSINFO(SQxBivaneFileTypesOptions), read)) return false;
  target = static_cast<SQxBivaneFileTypesOptions*>(read.get());
  return true;
}

namespace {

// Answers null when there is no fallback plug-in, which both callers treat like a dialog that
// chose nothing. The filter index that browse receives is not used afterwards.
QxUrlPtr choose(wxWindow* parent, IQxDCVFSUrl* start_folder, bool for_saving) {
  IQxDCFileSystemPlugin* plugin = find_fallback_plugin();
  if (!plugin) return {};
  int32_t filter_index = 0;
  return plugin->browse(parent, nullptr, start_folder, false, for_saving, file_type_file_filter(), filter_index);
}

}  // namespace

void export_file_type_to_file(wxWindow* parent, IQxConfigurationObject& object, IQxDCVFSUrl* start_folder) {
  QxUrlPtr url = choose(parent, start_folder, true);
  if (url) write_file_type_file(url.get(), object);
}

bool import_file_type_from_file(wxWindow* parent, QelSerializableSmartPtr<SQxBivaneFileTypesOptions>& target,
                                IQxDCVFSUrl* start_folder) {
  QxUrlPtr url = choose(parent, start_folder, false);
  // A null URL ends the test before the read, so target keeps its value.
  return url && read_file_type_file(url.get(), target);
}

namespace {

std::string utf8_bytes(const QelDescStr& text) {
  // Text that is already UTF-8, or empty, is taken without conversion.
  const QelDescStr converted =
      text.get_encoding() == QelEncoding::utf8 || text.is_empty() ? text : text.get_converted(QelEncoding::utf8, 1);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

QelDescStr utf8_text(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()),
                    QelEncoding::utf8);
}

}  // namespace

// Fills only an empty list, so file types already present are neither mixed with the folder's nor
// duplicated by a second call.
uint32_t load_file_types_from_folder(const QelDescStr& folder, QxFileTypeList& list) {
  if (list.count() != 0) return 0;
  std::vector<std::string> files;
  std::error_code error;
  const std::string folder_path = utf8_bytes(folder);
  // The error_code overloads make a missing or unreadable folder end the loop instead of throwing.
  // An error from is_directory does not stop the scan, because increment resets the code before
  // the condition tests it again.
  for (std::filesystem::directory_iterator it(folder_path, error), end; !error && it != end; it.increment(error)) {
    std::string extension = it->path().extension().string();
    // Lowers ASCII letters only, independent of the locale, so ".ZPHFT" matches as well. Taking
    // unsigned char keeps bytes above 127 from becoming negative.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (extension == ".zphft" && !it->is_directory(error)) files.push_back(it->path().string());
  }
  // Directory iteration has no specified order, so sorting makes the list's order repeatable. It
  // goes by bytes: "B.zphft" (66) comes before "a.zphft" (97).
  std::sort(files.begin(), files.end());
  uint32_t appended = 0;
  for (const std::string& file : files) {
    QxUrlPtr url = make_local_url(utf8_text(file), false);
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> file_type;
    // A file that gives no URL or fails to read is passed over and the rest still load. With three
    // files and one failing, the answer is 2.
    if (!url || !read_file_type_file(url.get(), file_type)) continue;
    list.set_member_by_number(list.counter(), file_type.get());
    ++appended;
  }
  return appended;
}
