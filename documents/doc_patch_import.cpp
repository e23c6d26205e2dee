// The patch import options' part of an import: reading and parsing the
// patch, naming the files it targets, and handing rejected hunks to the
// clipboard or the log.
#include "documents/doc_patch_import.h"

#include <wx/datetime.h>

#include <cmath>
#include <cstring>
#include <new>
#include <utility>

#include "documents/doc_app.h"
#include "documents/doc_bivane_document.h"
#include "documents/doc_clipboard.h"
#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/doc_options.h"
#include "documents/doc_sources_cache.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "vfs/vfs_url_text.h"

namespace {

using PatchData = QxBivaneDocumentUnixPatchImportOptions::PatchData;
using PatchState = QxBivaneDocumentUnixPatchImportOptions::PatchState;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

// A null interface drops the message, so callers log without testing ui first.
void log_now(VqUserInterface* ui, int32_t level, const QelDescStr& text) {
  if (ui) ui->log_text(level, text.to_wx_string(), wxString(), wxDateTime::Now());
}

}  // namespace

// Each step moves the start past one name and the whole run of slashes after it. "a//b/c.txt"
// gives "b/c.txt" for one step and "c.txt" for two; a third finds no slash and either keeps
// "c.txt" or, without keep_last, gives an empty text. A leading slash uses up a step of its own:
// "/usr/x" less one step is "usr/x".
QelDescStr qx_strip_patch_steps(const QelDescStr& name, int32_t steps, bool keep_last) {
  // In UTF-8 the byte of "/" does not occur inside a longer character, so the byte scans below
  // find only real separators.
  const QelDescStr utf8 = name.get_converted(QelEncoding::utf8, 0);
  const char* data = reinterpret_cast<const char*>(utf8.get_data());
  const uint32_t length = utf8.byte_length();
  uint32_t start = 0;
  for (int32_t step = 0; step < steps; ++step) {
    uint32_t slash = start;
    while (slash < length && data[slash] != '/') ++slash;
    if (slash >= length) {
      if (keep_last) break;
      return QelDescStr(u"", 0);
    }
    while (slash < length && data[slash] == '/') ++slash;
    start = slash;
  }
  return QelDescStr(data + start, int64_t(length - start), QelEncoding::utf8);
}

bool qx_is_null_patch_name(const QelDescStr& name) {
  try {
    const QelDescStr utf8 = name.get_converted(QelEncoding::utf8, 0);
    // The length is tested first, so memcmp reads nine bytes only where there are nine;
    // "/dev/null2" has ten and counts as an ordinary name.
    return utf8.byte_length() == 9 && std::memcmp(utf8.get_data(), "/dev/null", 9) == 0;
  } catch (const QelError&) {
    // A name that does not convert is no name of the null device.
    return false;
  }
}

// The reference points into the item and lasts no longer than it. The side must be 0 or 1, as it
// indexes the names unchecked. If both sides are the null device, its name comes back.
const QelDescStr& qx_patch_item_name(const QelUnixDiff::SPatch& item, int32_t side) {
  return qx_is_null_patch_name(item.names[side]) ? item.names[1 - side] : item.names[side];
}

// --- the patch data ----------------------------------------------------------------------------------

PatchData::PatchData(const QxBivaneDocumentUnixPatchImportOptions* given, QelUnixDiff::PatchList&& parsed,
                     const QelUnixDiff::SPatchOptions& found)
    : options(given), items(std::move(parsed)), information(found), m_parsed(true), m_parse_result(ok()) {
  // A format outside 0 to 2 leaves the member at its default, unified, so rejections still have a
  // style to be written in.
  if (found.format >= 0 && found.format <= 2) format = found.format;
}

QelSavedError PatchData::build_items() {
  if (m_parsed) return m_parse_result;
  // Neither this flag nor the items are covered by m_lock, which guards only the rejections. Data
  // shared between tasks should therefore be parsed before they start.
  m_parsed = true;
  // Targets from resolve_targets point into this list, so none may be held across the first parse.
  items.clear();
  information = QelUnixDiff::SPatchOptions();
  QelUnixDiff::parse_patch(m_parse_result, text, items, &information);
  if (information.format >= 0 && information.format <= 2) format = information.format;
  return m_parse_result;
}

void PatchData::add_remaining_rejection(const QelDescStr& patch) {
  QelLocker lock(m_lock);
  m_remaining.push_back(patch);
}

CQELList<QelDescStr> PatchData::remaining_rejections() const {
  QelLocker lock(m_lock);
  // The return value is copied before the locker is destroyed, so the caller can walk its list
  // while other tasks go on appending.
  return m_remaining;
}

QelError PatchData::resolve_targets(IQxDCVFSUrl* base, QxPatchTargetList& list, int32_t side) const {
  // Tested before the loop because the side indexes names and dates, and 1 - side picks the
  // opposite one.
  if (side < 0 || side > 1) return QelError(QEL_ERR_INCONSISTENT);
  for (const QelUnixDiff::SPatch& item : items) {
    SQxPatchTarget& target = list.push_back(SQxPatchTarget())->value;
    // git names a created or deleted file /dev/null on its missing side:
    // the file targeted is the one the other side names.
    const bool null_side = qx_is_null_patch_name(item.names[side]);
    const QelDescStr& name = qx_patch_item_name(item, side);
    if (options) {
      const QelError resolved = options->resolve_item_url(base, name, target.url);
      // Codes below 1000 are no failures here, and the loop goes on with them.
      if (resolved.code() >= 1000) return resolved;
    }
    // Points into this object's items, so the target list must not outlive the data.
    target.item = &item;
    const double date = item.dates[side].value;
    // Dates count in days, and the difference is turned into seconds. Half a day after the epoch
    // is 43200, not above 86400, so the file is absent; two days are 172800, so it exists. The
    // day's margin also takes in an epoch stamp shifted by a time zone. NaN stands for an undated
    // side.
    target.exists = !null_side && (std::isnan(date) || (date - QelDateTime::kUnixEpoch) * 86400.0 > 86400.0);
  }
  return QelError(QEL_OK);
}

// --- the options' part ---------------------------------------------------------------------------------

QelError QxBivaneDocumentUnixPatchImportOptions::resolve_item_url(IQxDCVFSUrl* base, const QelDescStr& name,
                                                                  QxUrlPtr& url) const {
  // Cleared first, so the early returns leave no URL. Without a base the answer is still success,
  // and callers have to test the URL itself.
  url = QxUrlPtr();
  if (!base) return QelError(QEL_OK);
  QelSmartPtr<IQxDCFileSystem> file_system;
  base->get_file_system(file_system);
  if (!file_system) return QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"the base of the patch has no file system"));
  // A name of a patch is outside input: one that does not convert (bytes
  // that are no text of its encoding) is the conversion's code.
  try {
    // With keep_last, a bare "f.c" still names f.c when a step is to be removed, instead of
    // shrinking to nothing.
    return file_system->get_relative_url(base, qx_strip_patch_steps(name, path_steps_to_remove, true), url);
  } catch (const QelError& error) {
    url = QxUrlPtr();
    return error;
  }
}

QelSavedError QxBivaneDocumentUnixPatchImportOptions::read_input(int32_t, int32_t, QxBivaneDocument*,
                                                                 SVqUserSettings*, VqUserInterface* ui,
                                                                 QxDocumentImportExportData*& data,
                                                                 QxDocumentImportExportState*& extra) {
  // Both outputs are cleared before anything can fail, so they are set only on success. Each then
  // carries one reference that the caller must release.
  data = nullptr;
  extra = nullptr;
  try {
    QelDescStr text;
    if (input_location.access_mode == 0) {
      const SSourceDescription* location = input_location.location.get();
      IQxDCVFSUrl* url = location ? location->url.get() : nullptr;
      const uint32_t encoding = location ? location->loading().encoding : QelEncoding::unspecified;
      const bool unspecified = encoding == QelEncoding::unspecified;
      bool marked = false;
      const QelError loaded =
          load_url_text(url, ui, text, unspecified ? QelEncoding::utf8 : encoding, unspecified, marked);
      if (loaded.code() > 999) return QelSavedError(loaded);
    } else if (input_location.access_mode == 1) {
      bool offered = false;
      const QelError read = qx_read_text_from_clipboard(text, offered);
      if (read.code() > 999) return QelSavedError(read);
      // A clipboard that offers no text is not a failure: the import goes on with an empty patch.
      if (!offered) text = QelDescStr();
    }
    QelUnixDiff::PatchList parsed;
    QelUnixDiff::SPatchOptions information;
    information.format = 0;
    information.context_lines = 3;
    QelSavedError result;
    QelUnixDiff::parse_patch(result, text, parsed, &information);
    if (result.code() > 999) return result;
    // A patch without hunks only warns and the import still succeeds. The test has to come before
    // parsed is moved into the data below.
    if (!QelUnixDiff::holds_any_hunk(parsed))
      log_now(ui, QEL_LOG_WARNING, qel_translate(u"Warning: patch to apply is empty"));
    QelSmartPtr<PatchData> made(new PatchData(this, std::move(parsed), information));
    // Kept for later users of the data; build_items does not parse it again, since the data was
    // made as already parsed.
    made->text = text;
    QelSmartPtr<PatchState> state(new PatchState);
    data = made.get();
    // The local smart pointer drops its reference on return, so this added one keeps the object
    // alive for the caller.
    data->add_reference();
    extra = state.get();
    extra->add_reference();
    return ok();
  } catch (const std::bad_alloc&) {
    return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  }
}

// Rejected hunks go to the clipboard or to the log, and a failed copy falls back to the log as
// well. Only that failed copy answers an error; discarding hunks with a warning counts as success.
QelError QxBivaneDocumentUnixPatchImportOptions::put_rejects_in_clipboard(VqUserInterface* ui,
                                                                         const QelDescStr& rejected) const {
  if (rejected.is_empty()) return QelError(QEL_OK);
  if (!reject_remain_to_clipboard) {
    log_now(ui, QEL_LOG_WARNING, QEL_STR(u"Warning: discarded some patch elements"));
    log_now(ui, QEL_LOG_WARNING, rejected);
    return QelError(QEL_OK);
  }
  const QelError copied = qx_copy_text_to_clipboard(rejected);
  if (copied.code() < 1000) {
    log_now(ui, QEL_LOG_INFO, QEL_STR(u"rejected patch put in clipboard"));
    return QelError(QEL_OK);
  }
  // Saved once: the caller gets the clipboard's own message too, not only
  // its code.
  const QelSavedError failure(copied);
  QelDescStr message;
  QelDescStr(QEL_STR(u"could not put rejected patch in clipboard because of following error: $0"))
      .parameterize_args(message, 1, failure.get_message());
  log_now(ui, QEL_LOG_ERROR, message);
  log_now(ui, QEL_LOG_ERROR, rejected);
  return QelError(failure);
}

// --- the comparison a patch goes into ------------------------------------------------------------------

QelSavedError QxBivaneDocumentUnixPatchImportOptions::open_patched_comparison(
    QxApp* application, VqUserInterface* ui, int32_t mode, const QelDescStr& type_key,
    const SSourceDescription& from, const SSourceDescription& to, const SSourceCachedInformation* cache,
    SQxBivaneAllDocumentsOptions* all_options, QelSmartPtr<QxBivaneDocument>& holder) {
  // Mode 2 works on the file itself: an edit document whose import writes to the left pane. Any
  // other mode, such as the 3 that prepare_target passes for a preview, makes a two-way merge with
  // the original on the left and the patched text on the right.
  if (!application) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no application")));
  // 1. The kind and type.
  QxBivaneDocumentSOptions options(mode == 2 ? QxDocumentKind::kEdit : QxDocumentKind::kMerge2);
  options.document_type = QxBivaneDocumentType::find_by_key(type_key.is_empty() ? QEL_STR(u"texts") : type_key);
  if (!options.document_type)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no document type for the patched file")));
  // 2. The source on the left.
  options.source(QxSlot::kLeft) = from;
  SSourceCachedInformation caches[QX_SOURCE_SLOTS];
  if (cache) caches[QxSlot::kLeft] = *cache;
  // 3. The output: the left itself, or the target in the result slot.
  if (from.same_url(to, 1)) {
    // A left source without a URL is not marked as output.
    options.source(QxSlot::kLeft).output = bool(from.url);
  } else {
    options.source(QxSlot::kLeft).output = false;
    options.source(QxSlot::kResult) = to;
    options.source(QxSlot::kResult).output = true;
  }
  // 4. The document, an open one with the same sources allowed.
  QxBivaneDocumentSActivity activity;
  activity.mode = QxBivaneDocumentSActivity::kImport;
  activity.format = unique_format;
  QelSmartPtr<QxBivaneDocument> document;
  document.attach(
      application->find_or_open_document(options, activity, true, true, ui, all_options, cache ? caches : nullptr));
  if (!document) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"no document for the patched file")));
  // 5. Loaded and compared.
  const QelSavedError loaded = document->load_and_compare(ui);
  // A conflict does not stop the opening. Any other error returns before the holder is set, so the
  // caller gets no document.
  if (qel_is_error(loaded.code()) && loaded.code() != QEL_ERR_CONFLICT) return loaded;
  // 6. Its own import options take ours.
  QxBivaneDocumentExportOptions* found = nullptr;
  // The code is returned only at the end, after the holder is set, so a caller can receive a
  // document together with an error. If no options were found, the cast of null gives null and the
  // block is skipped.
  const QelSavedError got = document->get_export_options(QX_DIRECTION_INPUT, unique_format, found, true);
  if (auto* own = dynamic_cast<QxBivaneDocumentUnixPatchImportOptions*>(found)) {
    // The document found may be the one that owns these very options; then nothing is copied, but
    // the settings below still change this object.
    if (own != this) own->copy_all(*this);
    // Has to follow the copy, which can bring over a preview that is on. With it off,
    // prepare_target on the opened text document applies the patch there instead of opening yet
    // another comparison.
    own->preview = false;
    own->source = QxSlot::kLeft;
    own->application_mode = mode;
    own->target = mode != 2 ? QxSlot::kRight : QxSlot::kLeft;
  }
  // 7. The holder takes it.
  holder = document;
  return got;
}

// Chooses where the patch is applied. Success with a null delegate means the document itself;
// otherwise the delegate is a newly opened or reused comparison, with a reference the caller must
// release.
QelSavedError QxBivaneDocumentUnixPatchImportOptions::prepare_target(int32_t, int32_t, QxBivaneDocument* document,
                                                                     SVqUserSettings*, VqUserInterface* ui,
                                                                     QxBvDocument*& delegate) {
  delegate = nullptr;
  if (!document) return QelSavedError(QelError(QEL_ERR_INCONSISTENT));
  const bool folders = document->works_on_folders();
  QxBivaneDocumentType* type = document->get_document_type();
  const QelDescStr type_key = type ? type->key() : QelDescStr();
  const bool texts = type_key == QEL_STR(u"texts");
  if (!preview && (folders || texts)) return ok();
  // Both roles index the document's sources below, so an unchosen or out-of-range one must stop
  // here.
  if (!qx_is_stored_role(source) || source > 3 || !qx_is_stored_role(target) || target > 3)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"the patch's source and target are not chosen")));
  const QxBivaneDocumentSOptions& options = document->get_full_options().options;
  QelSmartPtr<QxBivaneDocument> opened;
  // A folder document passes its own type on. A file comparison passes an empty key, which opens
  // as texts, so a document of another type gets its patch applied in a text comparison.
  const QelSavedError result = open_patched_comparison(
      document->context(), ui, preview ? 3 : 2, folders ? type_key : QelDescStr(), options.source(source),
      options.source(target), document->get_source_cache(source), document->get_all_documents_options(), opened);
  // Tested apart from the result, since a document may come with an error code. The local holder
  // lets go on return, hence the extra reference.
  if (opened) {
    delegate = opened.get();
    delegate->add_reference();
  }
  return result;
}

int32_t QxBivaneDocumentUnixPatchImportOptions::apply_to_document(int32_t format, QxBivaneDocument* document,
                                                                 VqUserInterface* ui, SVqUserSettings* answers,
                                                                 wxWindow* parent) {
  return apply_to_document(format, document, ui, answers, parent, nullptr);
}

int32_t QxBivaneDocumentUnixPatchImportOptions::apply_to_document(int32_t format, QxBivaneDocument* document,
                                                                 VqUserInterface* ui, SVqUserSettings* answers,
                                                                 wxWindow*, QxDocumentImportExportState* state) {
  // Another format or a missing document is answered as success with nothing done.
  if (format != QxOutputFormat::unix_patch || !document) return QEL_OK;
  // Shown (a batch run has no frame to show it in).
  const QelSavedError shown = document->after_action(1, format, answers, ui, this, nullptr);
  if (shown.code() >= 1000) return shown.code();
  // A folder document marks the items the patch wrote; any other has its
  // viewers show the patched texts: they load their views again, frozen.
  IQxCoordinator* coordinator = document->first_coordinator();
  const QelSavedError recorded = document->show_patch_state(format, 3, this, state, coordinator);
  // Only "not supported" leads on to reloading the views; any other code, success included, is the
  // final answer.
  if (recorded.code() != QEL_ERR_NOT_SUPPORTED) return recorded.code();
  // The result is dropped on purpose, so a failed reload does not change the code answered.
  if (coordinator) (void)coordinator->reload_views_frozen(document);
  return QEL_OK;
}

QelError QxBivaneDocumentUnixPatchImportOptions::run_action(int32_t action, int32_t format, QxBvDocument* document,
                                                            SVqUserSettings* settings, VqUserInterface* ui, void* extra) {
  // The extra argument arrives as an untyped pointer, so callers must pass exactly a
  // QxDocumentImportExportState pointer or null. A document of another class becomes null in the
  // cast, and apply_to_document then answers success without acting.
  if (action != 3) return QelError(QEL_ERR_NOT_SUPPORTED);
  // The import hands its patch state on as the action's extra argument.
  return QelError(apply_to_document(format, dynamic_cast<QxBivaneDocument*>(document), ui, settings, nullptr,
                                    static_cast<QxDocumentImportExportState*>(extra)));
}
