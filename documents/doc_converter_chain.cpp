/*
 * Runs external converter programs over sources before they are opened and notes in each source's
 * cached record what came out. prepare_sources resets the records that need work, has local copies
 * made, and hands the application one process list per source with converters. Such a list gives
 * out one command at a time, each reading the file the one before it wrote, and stores the last
 * output or the failure in the record. Records are then stamped with a key of document type and
 * sub-document flag; qx_carry_preparation_over moves that stamp to another context when the
 * converters chosen cannot differ.
 */
#include "documents/doc_converter_chain.h"

#include <filesystem>
#include <new>
#include <string>
#include <system_error>

#include "documents/doc_app.h"
#include "documents/doc_document.h"
#include "documents/doc_document_type.h"
#include "documents/doc_filters.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/records/options_encoding.h"
#include "options/records/options_source_description.h"
#include "platform/ansi_code_page.h"
#include "platform/compiler_warnings.h"
#include "platform/process.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_object_model.h"
#include "xml/xml_config.h"

namespace {

QelDescStr path_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return path.get_path();
}

bool is_local_file_url(IQxDCVFSUrl* url) {
  // Local file names: the local file system's (a memory file has none).
  return url && (url->get_capabilities() & QxCapability::kLocalNames) != 0;
}

bool path_exists(const QelDescStr& path) {
  std::error_code error;
  return std::filesystem::exists(std::filesystem::path(qx_utf8_bytes(path)), error);
}

// Removes a folder with its content too, since a converter may write one; a failure is ignored.
void remove_output(const QelDescStr& path) {
  std::error_code error;
  std::filesystem::remove_all(std::filesystem::path(qx_utf8_bytes(path)), error);
}

// A converter that wrote a folder: its listing starts in the background to
// fill the listing cache, and nobody waits for it.
void list_folder_output(IQxDCVFSUrl* url, VqUserInterface* ui) {
  if (!url) return;
  try {
    QelSmartPtr<IQxDCFileSystemItem> item = url->bind();
    IQxDCFolder* folder = item ? item->get_folder() : nullptr;
    if (!folder) return;
    QelSmartPtr<QelRunnable> listing;
    folder->start_listing(QelDateTime::now(), ui, listing, 0);
  } catch (const QelError&) {
    // The conversion stands; the folder is listed when it is first read.
    QelError::clear_thread_description();
  }
}

QelSavedError failure(const char16_t* pattern, const QelDescStr& p0, const QelDescStr& p1 = QelDescStr()) {
  QelDescStr text;
  qel_translate(pattern).parameterize_args(text, 2, p0, p1);
  QelError::clear_thread_description();
  return QelSavedError(QelError(QEL_ERR_FAILED, text));
}

}  // namespace

SQxPreparationKey SQxPreparationContext::key() const {
  SQxPreparationKey k;
  // 31 keys a context without a document type; two contexts have equal keys when type position and
  // sub-document flag agree.
  k.word = static_cast<uint32_t>(type ? QxBivaneDocumentType::get_position(type) : 31);
  k.byte = as_sub_document ? 1 : 0;
  return k;
}

namespace {

// The template with its placeholders filled in one pass: a path that itself
// holds a placeholder's text is never filled again. Quoted puts "$(input)"
// and "$(output)" between double quotes; the "nake" forms never are.
std::string fill_placeholders(const std::string& piece, const std::string& input, const std::string& output,
                              bool quoted) {
  struct Placeholder {
    const char* text;
    const std::string* path;
    bool may_quote;
  };
  const Placeholder placeholders[] = {
      {"$(nake-input)", &input, false},
      {"$(nake-output)", &output, false},
      {"$(input)", &input, true},
      {"$(output)", &output, true},
  };
  std::string filled;
  size_t at = 0;
  while (at < piece.size()) {
    // Text up to the next "$(" is copied as it stands. With quoted set, the template -i $(input)
    // $(x) and the path /tmp/a b give -i "/tmp/a b" $(x).
    const size_t next = piece.find("$(", at);
    if (next == std::string::npos) break;
    filled.append(piece, at, next - at);
    at = next;
    bool replaced = false;
    for (const Placeholder& p : placeholders) {
      const size_t length = std::char_traits<char>::length(p.text);
      if (piece.compare(at, length, p.text) != 0) continue;
      if (quoted && p.may_quote) filled += '"';
      filled += *p.path;
      if (quoted && p.may_quote) filled += '"';
      at += length;
      replaced = true;
      break;
    }
    // An unknown "$(" gives up only its "$" here; the search goes on from the bracket, so the
    // position moves on in every turn and the loop ends.
    if (!replaced) filled += piece[at++];
  }
  filled.append(piece, at, std::string::npos);
  return filled;
}

}  // namespace

// GCC 12 takes "\"" + the application for a copy of 2^63 bytes or more.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
void qx_converter_command(const QxBivaneUserFilterOptions& converter, const QelDescStr& input,
                          const QelDescStr& output, QelDescStr& command_line, std::vector<QelDescStr>& arguments) {
  // Builds the same call twice: one quoted text, which set_error puts into its message, and a list
  // of raw arguments. For the application conv, the template -i $(input) and the path /tmp/a b the
  // list is conv, -i, /tmp/a b: the space in the path splits nothing.
  const std::string in = qx_utf8_bytes(input);
  const std::string out = qx_utf8_bytes(output);
  const std::string pattern = qx_utf8_bytes(converter.arguments);
  command_line = qx_from_utf8("\"" + qx_utf8_bytes(converter.application) + "\" " +
                              fill_placeholders(pattern, in, out, true));
  arguments.clear();
  arguments.push_back(converter.application);
  // The template is split first; the raw paths then go inside their
  // arguments, so that no path can add or change an argument.
  for (const std::string& piece : platform::split_command_line(pattern))
    arguments.push_back(qx_from_utf8(fill_placeholders(piece, in, out, false)));
}
BIVANE_GCC12_FALSE_WARNING_END

// --- one source's process list ----------------------------------------------------------

QxProcessedFilters::QxProcessedFilters(const QelDescStr& input_path, VqUserInterface* ui, QxApp* application,
                                       SSourceCachedInformation* record, QxConfig* converters,
                                       const SQxPreparationContext& context)
    : m_input_path(input_path),
      m_application(application),
      m_ui(ui),
      m_record(record),
      m_converters(converters),
      m_context(context) {}

int32_t QxProcessedFilters::choose_next_converter() {
  // Gives the place in the key list of the next external converter that applies, or -1. The search
  // starts at m_position, so the chain goes through the list once, in order, and does not come
  // back to a converter it has used.
  if (!m_converters || !m_record) return -1;
  QxConfig::KeyList keys;
  m_converters->get_keys(keys);
  // The first converter sees the source's own description; later ones a
  // description of the file they will really receive.
  QelSerializableSmartPtr<SSourceDescription> candidate;
  if (m_position == 0) {
    candidate = m_record->description;
  } else {
    candidate = new SSourceDescription;
    candidate->set_url(make_local_url(m_current_file, false).get());
  }
  SEncodingProperties encoding;
  encoding.encoding = platform::ansi_code_page();
  encoding.use_signature = true;
  encoding.keep_coherent_signatures = true;
  SQxFilterExpectation expectation;
  expectation.document_type = m_context.type ? m_context.type->options_entry() : nullptr;
  expectation.as_sub_document = m_context.as_sub_document;
  int32_t index = 0;
  for (const QelDescStr& key : keys) {
    // Each key counts, also those that are no external converter, because next() finds the object
    // by the same count. The index is already one past the current key when the converter is
    // asked, hence index - 1: at m_position 0 with an unfit key first, a fitting second key
    // returns 1.
    if (index++ < m_position) continue;
    QxConfig::ObjectRef object = m_converters->get_member(key);
    // Only external converters take part in the chain.
    auto* converter = dynamic_cast<QxBivaneUserFilterOptions*>(object.get());
    if (!converter) continue;
    if (converter->applies_to(m_application, candidate.get(), nullptr, &encoding, expectation, 5, nullptr))
      return index - 1;
  }
  return -1;
}

void QxProcessedFilters::next(QxProcessParams& params) {
  // Cleared first, so that an early return leaves empty parameters behind, whatever the last call
  // had put there.
  params = QxProcessParams();
  if (!m_record || qel_is_error(m_record->conversion_result.code())) return;
  const int32_t position = choose_next_converter();
  if (position < 0) return;
  QxConfig::KeyList keys;
  m_converters->get_keys(keys);
  QxConfig::ObjectRef object;
  int32_t index = 0;
  for (const QelDescStr& key : keys)
    if (index++ == position) object = m_converters->get_member(key);
  auto* converter = dynamic_cast<QxBivaneUserFilterOptions*>(object.get());
  if (!converter) return;
  // The first converter reads the source's local path, so the copies must be made before the lists
  // run; later ones read the output of the one before, which m_current_file holds by then.
  if (position == 0 || m_current_file.is_empty()) m_current_file = m_record->get_local_path().get_path();

  QxUrlPtr output;
  QelSavedError named = converter->make_output_url(m_application, m_current_file, output);
  if (!qel_is_error(named.code()) && !is_local_file_url(output.get()))
    named = QelSavedError(QelError(QEL_ERR_FAILED, QEL_STR(u"Invalid output URL, empty or not local")));
  if (qel_is_error(named.code())) {
    if (m_ui) {
      QelDescStr title;
      qel_translate(u"Evaluating filter '$0' output file name:").parameterize_args(title, 1, converter->get_name());
      m_ui->log_error(named, title.to_wx_string(), wxDateTime::Now());
    }
    // Set to the number of keys, so that choose_next_converter passes over all of them and the
    // chain ends here.
    m_position = static_cast<int32_t>(keys.size());
    return;
  }
  const QelDescStr output_path = path_of(output.get());
  qx_converter_command(*converter, m_current_file, output_path, params.command_line, params.arguments);
  if (params.command_line.is_empty()) params.command_line = QelDescStr("", 0, QelEncoding::us_ascii);
  params.name = converter->get_name();
  params.check_exit_code = converter->check_exit_code;
  params.expected_exit_code = converter->default_success_code;
  m_converter_name = params.name;
  m_command_line = params.command_line;
  m_output_url = output;
  // From here on the output is the file that the next converter reads and that set_error looks
  // for.
  m_current_file = output_path;
  m_position = position + 1;
}

void QxProcessedFilters::set_error(const QxProcessResult& result) {
  if (!m_record) return;
  QelSavedError outcome = result.error;
  // A process that reports success without its file being there counts as failed: the exit code
  // alone does not prove an output.
  if (!qel_is_error(outcome.code()) && !path_exists(m_current_file))
    outcome = failure(u"$0 failed to produce expected output, though it reports normal execution.",
                      m_converter_name);
  if (qel_is_error(outcome.code())) {
    // No converted URL is kept after a failure. The stored message holds the process's own text
    // and the command line; next() stops on it and prepare_source returns it.
    m_record->converted_url = QxUrlPtr();
    m_record->conversion_result =
        failure(u"Error while applying converter: $0\nCommand line was: $1", outcome.get_message(), m_command_line);
    remove_output(m_current_file);
    m_output_url = QxUrlPtr();
  } else {
    // The temporary URL owns the output: it goes with the record's last
    // reference.
    m_record->converted_url = m_output_url;
    list_folder_output(m_output_url.get(), m_ui);
  }
  // Set after a failure too: it tells that there is an outcome, not that it is good.
  m_record->converted = 1;
}

// --- preparing sources --------------------------------------------------------------------

QelSavedError prepare_sources(QxApp* application, SQxBivaneSharedDocumentsOptions& shared,
                              SSourcesCachePointersProxy& sources, VqUserInterface* ui,
                              const SQxPreparationContext& context) {
  const uint32_t n = sources.count();
  // Both are sized once for all sources, so index i means the same source throughout and the
  // pointers to the lists taken below stay valid; growing the vector later would break them.
  std::vector<uint8_t> needs;
  std::vector<QxProcessedFilters> lists;
  try {
    needs.assign(n, 0);
    lists.resize(n);
  } catch (const std::bad_alloc&) {  // raised as the fixed work storages raise it
    throw QelError(QEL_ERR_NO_MEMORY, QEL_STR(u"FixedStorage"));
  }
  const SQxPreparationKey key = context.key();
  bool any = false;
  for (uint32_t i = 0; i < n; ++i) {
    SSourceCachedInformation* record = sources.get(static_cast<int32_t>(i));
    if (!record || !record->description) continue;
    bool needed = false;
    const QelSavedError asked = record->needs_preparation(needed, key, ui);
    if (qel_is_error(asked.code())) return asked;
    needs[i] = needed ? 1 : 0;
    any = any || needed;
  }
  if (any) {
    std::vector<IQxProcessList*> running;
    QxConfig* converters = shared.filters.loading.get();
    for (uint32_t i = 0; i < n; ++i) {
      if (!needs[i]) continue;
      SSourceCachedInformation* record = sources.get(static_cast<int32_t>(i));
      // Prepared again from here: until step 6 the record counts as
      // prepared for no context, so a run that is cancelled or fails on
      // the way never leaves it looking prepared for an earlier one.
      record->prepared = 0;
      record->converted_url = QxUrlPtr();
      record->conversion_result = QelSavedError();
      // Makes the last loop resolve the file type again, as the content may now come from a
      // converter.
      record->resolved_file_type_id = qx_unresolved_file_type();
      QelDescStr input;
      record->description_url()->get_display_string(input);
      lists[i] = QxProcessedFilters(input, ui, application, record, converters, context);
      if (lists[i].has_converter()) running.push_back(&lists[i]);
    }
    // Must come before the processes run: next() takes the first input from the record's local
    // path.
    const QelSavedError copied = SSourcesCache::make_local_copies(sources, ui, needs.data());
    if (qel_is_error(copied.code())) return copied;
    if (!running.empty()) {
      if (!application) return qx_code_result(QEL_ERR_NOT_SUPPORTED);
      const QelSavedError ran = application->run_process_lists(running.data(), static_cast<uint32_t>(running.size()),
                                                               false, 2, ui);
      if (qel_is_error(ran.code())) return ran;
    }
  }
  // Goes over all described sources, also those that needed nothing: they take the current key,
  // and a type still unresolved is resolved now. A source whose conversion failed is stamped as
  // prepared too, with the failure in its record.
  for (uint32_t i = 0; i < n; ++i) {
    SSourceCachedInformation* record = sources.get(static_cast<int32_t>(i));
    if (!record || !record->description) continue;
    record->prepared = 1;
    record->preparation_key = key;
    if (record->resolved_file_type_id == qx_unresolved_file_type()) {
      const QelSavedError resolved = record->resolve_file_type(application, ui, shared, context.type);
      if (qel_is_error(resolved.code()) && resolved.code() != QEL_ERR_NOT_FOUND) return resolved;
    }
    // keep_stream saves the stream only where the source is read as it stands; with a converted
    // file or a local copy it is closed all the same.
    if (!record->keep_stream || record->converted_url || record->local_copy_url) record->close_stream();
  }
  return QelSavedError();
}

namespace {

// Whether the converters the chain chooses for a source may differ between
// two document types: a converter chosen by script sees the type; one chosen
// by name patterns refuses a type other than its output type.
bool converters_tell_apart(SQxBivaneSharedDocumentsOptions& shared, const QxBivaneDocumentType* first,
                           const QxBivaneDocumentType* second) {
  QxConfig* converters = shared.filters.loading.get();
  if (!converters) return false;
  const SQxRegisteredDocumentType* entries[2] = {first ? first->options_entry() : nullptr,
                                                 second ? second->options_entry() : nullptr};
  QxConfig::KeyList keys;
  converters->get_keys(keys);
  for (const QelDescStr& key : keys) {
    QxConfig::ObjectRef object = converters->get_member(key);
    const auto* converter = dynamic_cast<QxBivaneUserFilterOptions*>(object.get());
    if (!converter || converter->activation() == 0 || converter->application.is_empty()) continue;
    if (!converter->include_pattern) return true;
    const SQxRegisteredDocumentType* output = converter->output_document_type;
    const auto refuses = [output](const SQxRegisteredDocumentType* entry) { return output && entry && output != entry; };
    // A missing type is never refused. With output type T, going from T to U changes the answer,
    // while from U to V both are refused and nothing changes.
    if (refuses(entries[0]) != refuses(entries[1])) return true;
  }
  return false;
}

}  // namespace

void qx_carry_preparation_over(SQxBivaneSharedDocumentsOptions& shared, SSourcesCachePointersProxy& sources,
                               const SQxPreparationContext& from, const SQxPreparationContext& to) {
  // Both early returns leave the old keys in place, so the records still count as prepared for the
  // earlier context only.
  if (from.as_sub_document != to.as_sub_document) return;
  if (converters_tell_apart(shared, from.type, to.type)) return;
  const SQxPreparationKey earlier = from.key();
  for (uint32_t i = 0; i < sources.count(); ++i) {
    SSourceCachedInformation* record = sources.get(static_cast<int32_t>(i));
    // Records prepared for some other context keep their key. Only the stamp moves; the converted
    // files and results stay as they are.
    if (!record || !record->description || !record->prepared || !(record->preparation_key == earlier)) continue;
    record->preparation_key = to.key();
    // A type already resolved is checked against the new document type; an unresolved one is left
    // to prepare_sources.
    if (record->resolved_file_type_id != qx_unresolved_file_type())
      SSourceCachedInformation::check_file_type(record->resolved_file_type_id, shared, to.type);
  }
}

QelSavedError prepare_source(SSourceCachedInformation& record, QxApp* application, VqUserInterface* ui,
                             SQxBivaneSharedDocumentsOptions& shared, const SQxPreparationContext& context,
                             uint32_t open_mode) {
  // With a stream already open the preparation is skipped. Otherwise the record goes through
  // prepare_sources as a list of one.
  if (!record.stream) {
    SSingleSourceCachePointerProxy one(&record);
    const QelSavedError prepared = prepare_sources(application, shared, one, ui, context);
    if (qel_is_error(prepared.code())) return prepared;
    // prepare_sources can return success although a converter failed, since that failure is kept
    // in the record; without this second look the source would be opened as if nothing had
    // happened.
    if (qel_is_error(record.conversion_result.code())) return record.conversion_result;
  }
  return record.open_stream(record.get_effective_url(), ui, ui, open_mode);
}
