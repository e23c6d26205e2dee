// A unified patch applied to a folder tree: the sections mapped onto the
// source and target folders, one task per section, the items marked and
// the rejections handed on.
#include "documents/folders/doc_folder_patch.h"

#include <wx/datetime.h>

#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "documents/doc_bivane_document.h"
#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_options.h"
#include "documents/doc_script_interface.h"
#include "documents/doc_status.h"
#include "documents/doc_write_targets.h"
#include "documents/folders/doc_folders_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/io/qel_work_period.h"
#include "options/records/options_source_description.h"
#include "vfs/local/vfs_local_url.h"
#include "vfs/vfs_registry.h"
#include "vfs/vfs_user_settings.h"

namespace {

using Options = QxBivaneDocumentUnixPatchImportOptions;
using PatchData = Options::PatchData;
using PatchState = Options::PatchState;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

QelDescStr decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return QelDescStr(digits.c_str(), int64_t(digits.size()), QelEncoding::utf8);
}

QelSavedError too_many_steps(const QelDescStr& name, int32_t steps) {
  return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER,
                                QEL_STR(u"number of steps ($1) to remove too large for '$0', name totally removed"),
                                name, decimal(steps), QelDescStr(), QelDescStr(), QelDescStr()));
}

QelSavedError not_under_base(const QelDescStr& shown) {
  return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER,
                                QEL_STR(u"patch item path '$0' not strictly under base target directory"), shown));
}

QelDescStr display_of(IQxDCVFSUrl* url) {
  QelDescStr shown;
  if (url) url->get_display_string(shown);
  return shown;
}

// The path with every link on it resolved: those of its existing part,
// and a link that points nowhere (where writing would create the file it
// points to) followed where it points, a bounded number of times; its
// missing tail as written. Empty when it cannot be told (a loop of links,
// an unreadable one).
std::filesystem::path real_path_of(const QelDescStr& path) {
  namespace fs = std::filesystem;
  std::string bytes;
  if (qel_native_path_bytes(path, bytes) != QEL_OK) return {};
  fs::path current(bytes);
  for (int links = 0; links < 40; ++links) {
    std::error_code failed;
    const fs::path real = fs::weakly_canonical(current, failed);
    if (failed) return {};
    // Every link before the first missing step is resolved: a link found
    // on the way is one that points nowhere.
    fs::path walked;
    bool followed = false;
    for (auto part = real.begin(); part != real.end(); ++part) {
      walked /= *part;
      const fs::file_status status = fs::symlink_status(walked, failed);
      if (status.type() == fs::file_type::not_found) return real;
      if (failed) return {};
      if (!fs::is_symlink(status)) continue;
      const fs::path target = fs::read_symlink(walked, failed);
      if (failed) return {};
      fs::path next = target.is_absolute() ? target : walked.parent_path() / target;
      for (auto rest = std::next(part); rest != real.end(); ++rest) next /= *rest;
      current = next;
      followed = true;
      break;
    }
    if (!followed) return real;
  }
  return {};
}

// A local item whose real path leaves the base's real folder: a link on
// the way (or the item itself) points outside. Other file systems have no
// such links to follow.
bool leaves_through_link(IQxDCVFSUrl* base, IQxDCVFSUrl* url) {
  auto* local_base = dynamic_cast<IQxFileSystemDCUrl*>(base);
  auto* local_url = dynamic_cast<IQxFileSystemDCUrl*>(url);
  if (!local_base || !local_url) return false;
  const std::filesystem::path root = real_path_of(local_base->path().get_path());
  const std::filesystem::path item = real_path_of(local_url->path().get_path());
  if (root.empty() || item.empty()) return true;
  auto r = root.begin();
  auto i = item.begin();
  for (; r != root.end(); ++r, ++i) {
    // A trailing separator of the root is an empty last element.
    if (r->empty() && std::next(r) == root.end()) break;
    if (i == item.end() || *r != *i) return true;
  }
  // Strictly under: something must follow the root.
  return i == item.end();
}

QxFolderDiffTreeObject* tree_object_at(const QxObjectTreeIterator& position) {
  if (!position.node || position.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(position.node->item.object.get());
}

// The import options as they were, put back when the scope ends.
class OptionsRestorer {
 public:
  explicit OptionsRestorer(Options& options)
      : m_options(options), m_saved(static_cast<QxBivaneDocumentExportOptions*>(options.clone())) {}
  ~OptionsRestorer() {
    if (m_saved) m_options.copy_all(*m_saved);
  }
  OptionsRestorer(const OptionsRestorer&) = delete;
  OptionsRestorer& operator=(const OptionsRestorer&) = delete;

 private:
  Options& m_options;
  QelSerializableSmartPtr<QxBivaneDocumentExportOptions> m_saved;
};

// What import_patch keeps of one section it runs.
struct SPair {
  SQxPatchTarget source;
  SQxPatchTarget target;
  QelSmartPtr<PatchApplicationTask> task;
};

}  // namespace

// --- mapping sections onto folders -------------------------------------------------------------------

QelDescStr folder_patch::unquote_name(const QelDescStr& name) {
  const QelDescStr utf8 = name.get_converted(QelEncoding::utf8, 0);
  const char* data = reinterpret_cast<const char*>(utf8.get_data());
  const uint32_t length = utf8.byte_length();
  if (length < 2 || data[0] != '"' || data[length - 1] != '"') return name;
  std::string bytes;
  for (uint32_t at = 1; at + 1 < length; ++at) {
    const char c = data[at];
    if (c == '"') return name;
    if (c != '\\') {
      bytes += c;
      continue;
    }
    if (++at + 1 >= length) return name;
    const char escaped = data[at];
    static const char kFrom[] = "\\\"abfnrtv";
    static const char kTo[] = "\\\"\a\b\f\n\r\t\v";
    if (const char* found = std::strchr(kFrom, escaped); found && escaped) {
      bytes += kTo[found - kFrom];
    } else if (escaped >= '0' && escaped <= '3' && at + 3 < length && data[at + 1] >= '0' && data[at + 1] <= '7' &&
               data[at + 2] >= '0' && data[at + 2] <= '7') {
      bytes += char(((escaped - '0') << 6) | ((data[at + 1] - '0') << 3) | (data[at + 2] - '0'));
      at += 2;
    } else {
      return name;
    }
  }
  return QelDescStr(bytes.data(), int64_t(bytes.size()), QelEncoding::utf8);
}

QelSavedError folder_patch::map_item_url(IQxDCVFSUrl* base, const QelDescStr& name, int32_t steps, QxUrlPtr& url) {
  url = QxUrlPtr();
  return qx_document_status([&]() -> QelSavedError {
    if (!base) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"patch applied without base folder")));
    const QelDescStr stripped = qx_strip_patch_steps(unquote_name(name), steps, false);
    if (stripped.is_empty()) return too_many_steps(name, steps);
    // An absolute name is refused as patch refuses it: joined, it would
    // only seem to lie inside.
    if (std::memcmp(stripped.get_data(), "/", 1) == 0) return not_under_base(stripped);
    QelSmartPtr<IQxDCFileSystem> file_system;
    base->get_file_system(file_system);
    if (!file_system)
      return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"the base of the patch has no file system")));
    QxUrlPtr made;
    const QelError joined = file_system->get_relative_url(base, stripped, made);
    // ".." climbing above the file system's root leaves the base too.
    if (joined.code() == QEL_ERR_BAD_PATH_JOIN) return not_under_base(stripped);
    if (qel_is_error(joined.code())) return QelSavedError(joined);
    if (!made) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"no URL for the patch item")));
    if (made->equals(base)) return too_many_steps(name, steps);
    if (!base->contains(made.get(), false) || leaves_through_link(base, made.get()))
      return not_under_base(display_of(made.get()));
    url = made;
    return ok();
  });
}

// --- the task ------------------------------------------------------------------------------------------

PatchApplicationTask::PatchApplicationTask(QxBivaneFoldersDocument* document, VqUserInterface* ui,
                                           SVqUserSettings* settings, int32_t format, Options* options,
                                           PatchData* patch, const SQxPatchTarget& source, const SQxPatchTarget& target)
    : m_error(QelError(QEL_OK)),
      m_document(document),
      m_format(format),
      m_options(options),
      m_source_role(options->source),
      m_target_role(options->target),
      m_patch(patch),
      m_state(new PatchState),
      m_source_url(source.url),
      m_source_exists(source.exists),
      m_source_section(source.item),
      m_target_url(target.url),
      m_target_exists(target.exists),
      m_target_section(target.item),
      m_ui(ui),
      m_settings(settings) {
  m_state->current = m_source_section;
}

PatchApplicationTask::~PatchApplicationTask() {
  m_source_url = QxUrlPtr();
  m_target_url = QxUrlPtr();
  m_state = QelSmartPtr<PatchState>();
  m_patch = QelSmartPtr<PatchData>();
}

void PatchApplicationTask::run(bool, bool& more, QelRunnableBreaker*) {
  more = false;
  set_started();
  m_error = apply();
  signal_end();
}

QelSavedError PatchApplicationTask::apply() {
  return qx_document_status([&]() -> QelSavedError {
    // 1. The dry run, and scripts asking this task's user interface.
    const bool simulate = m_settings->get_remembered_answer(QX_QUESTION_SIMULATE) == VQ_ANSWER_POSITIVE;
    const QxScriptInterfaceRedirection redirection(m_document->context(), m_ui);

    // 2. The two files with the encodings of their roles.
    const QxBivaneDocumentSOptions& sources = m_document->get_full_options().options;
    const SSourceDescription& source_role = sources.source(m_source_role);
    const SSourceDescription& target_role = sources.source(m_target_role);
    const SSourceDescription from(m_source_url.get(), false, source_role.loading(), source_role.saving());
    const SSourceDescription to(m_target_url.get(), false, target_role.loading(), target_role.saving());

    // 3. The edit of the source, written to the target. The edit shares
    // the folder document's option set, and so these import options, which
    // it turns to its own use (source, target, application mode): they are
    // put back as they were when the task ends.
    const OptionsRestorer restorer(*m_options);
    QelSmartPtr<QxBivaneDocument> opened;
    QelSavedError result =
        m_options->open_patched_comparison(m_document->context(), m_ui, 2, QEL_STR(u"texts"), from, to, nullptr,
                                           m_document->get_all_documents_options(), opened);
    // 4. The section applied, then written or its target removed.
    if (opened && !qel_is_error(result.code())) {
      QxBivaneDocumentExportOptions* own = nullptr;
      result = opened->get_export_options(QX_DIRECTION_INPUT, m_format, own, true);
      if (!qel_is_error(result.code()))
        result = opened->import_patch(m_format, m_patch.get(), own, m_settings, m_ui, m_state.get());
      // A section rejected whole changes nothing; one with rejected hunks
      // is written with the rest applied, but never removes its file.
      if (!qel_is_error(result.code()) && !m_state->totally_rejected) {
        if (m_target_exists)
          result = write_result(*opened, to, simulate);
        else if (m_state->rejected_hunks == 0)
          result = remove_target(simulate);
      }
    }
    // 5. The edit closed without a question: what it did not write is
    // dropped. One shown in a window is a document the user had open with
    // these files (the application reuses it): it stays open.
    if (opened && !opened->first_coordinator()) {
      SVqUserSettings closing;
      closing.set_remembered_answer(QX_QUESTION_MODIFIED_ON_CLOSE, VQ_ANSWER_NEGATIVE);
      (void)opened->close(&closing, nullptr, false);
    }
    return result;
  });
}

QelSavedError PatchApplicationTask::write_result(QxBivaneDocument& edit, const SSourceDescription& target,
                                                 bool simulate) {
  if (simulate) return ok();
  // The result written whole or not at all (beside the target, then
  // renamed over it). A created file's edit has no source file, which the
  // document's own write would refuse: the outputs are written directly.
  QxOutputList outputs;
  SQxOutputDescription output;
  output.description = new SSourceDescription(target);
  output.description->output = true;
  outputs.push_back(output);
  bool skipped = false;
  return edit.write_outputs(outputs, QxOutputFormat::result, false, skipped, m_settings, m_ui, nullptr);
}

QelSavedError PatchApplicationTask::remove_target(bool simulate) {
  if (!m_target_url) return ok();
  QelSmartPtr<IQxDCFileSystemItem> item = m_target_url->bind();
  if (!item) return ok();
  SQxFileMetaData metadata;
  item->get_metadata(metadata, SQxFileMetaData::kDeleted | SQxFileMetaData::kIsFolder, true, m_ui);
  if ((metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted) return ok();
  if ((metadata.mask & SQxFileMetaData::kError) && qel_is_error(metadata.error.code())) return metadata.error;
  // A folder where the deleted file was is no file of the patch's.
  if ((metadata.mask & SQxFileMetaData::kIsFolder) && metadata.is_folder)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"patch removes file $0, which is a folder"),
                                  display_of(m_target_url.get())));
  const SSourceDescription& role = m_document->get_full_options().options.source(m_target_role);
  SSourceDescription removal(m_target_url.get(), false, role.loading(), role.saving());
  CQELList<SSourceDescription*> targets;
  targets.push_back(&removal);
  // The removal questions take the answers import_patch stored; a declined
  // one keeps the file.
  bool skipped = false;
  const QelSavedError removed =
      prepare_write_targets(targets, false, true, true, skipped, m_settings, m_ui, false, simulate, nullptr);
  if (!qel_is_error(removed.code()) && !simulate) remove_emptied_folders();
  return removed;
}

void PatchApplicationTask::remove_emptied_folders() {
  // As patch does: the folders the removal left empty go too, up to the
  // target folder (never it). rmdir refuses a folder that holds anything.
  auto* base =
      dynamic_cast<IQxFileSystemDCUrl*>(m_document->get_full_options().options.source(m_target_role).url.get());
  auto* removed = dynamic_cast<IQxFileSystemDCUrl*>(m_target_url.get());
  if (!base || !removed) return;
  std::string root;
  std::string path;
  if (qel_native_path_bytes(base->path().get_path(), root) != QEL_OK ||
      qel_native_path_bytes(removed->path().get_path(), path) != QEL_OK)
    return;
  std::filesystem::path folder = std::filesystem::path(path).parent_path();
  const std::filesystem::path top = std::filesystem::path(root).lexically_normal();
  std::error_code failed;
  while (!folder.empty() && folder.lexically_normal() != top) {
    const std::filesystem::path relative = folder.lexically_normal().lexically_relative(top);
    if (relative.empty() || *relative.begin() == "..") return;
    if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, failed))) return;
    if (!std::filesystem::remove(folder, failed) || failed) return;
    folder = folder.parent_path();
  }
}

// --- the folder document's import ------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::import_patch(int32_t format, QxDocumentImportExportData* data,
                                                    QxBivaneDocumentExportOptions* import_options,
                                                    SVqUserSettings* given_settings, VqUserInterface* ui,
                                                    QxDocumentImportExportState* extra) {
  return qx_document_status([&]() -> QelSavedError {
    // 1. Local settings over the given ones.
    SVqUserSettings settings;
    if (given_settings) settings = *given_settings;
    const bool simulate = settings.get_remembered_answer(QX_QUESTION_SIMULATE) == VQ_ANSWER_POSITIVE;

    // 2. Records of another class count as missing.
    auto* options = dynamic_cast<Options*>(import_options);
    auto* patch = dynamic_cast<PatchData*>(data);
    auto* state = dynamic_cast<PatchState*>(extra);
    if (format != QxOutputFormat::unix_patch || !patch || !options)
      return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"import_patch needs a patch and its options")));
    const int32_t source_role = options->source;
    const int32_t target_role = options->target;
    if (source_role < 0 || source_role >= kSides || target_role < 0 || target_role >= kSides)
      return QelSavedError(
          QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"the patch's source and target are not chosen")));

    // 3. The removal questions answered as the options say.
    const int32_t may_remove = options->patching_may_remove;
    const int32_t removal = may_remove == 1 ? VQ_ANSWER_POSITIVE : may_remove == 2 ? 2 : VQ_ANSWER_NEGATIVE;
    settings.set_remembered_answer(QX_QUESTION_REMOVE_FILE, removal);
    settings.set_remembered_answer(QX_QUESTION_REMOVE_FILE + 1, removal);

    // 4. A missing side gets a new temporary folder.
    for (const int32_t role : {source_role, target_role}) {
      if (m_full.options.source(role).url) continue;
      const QxUrlPtr folder = make_temporary_url(true, QEL_STR(u"dir"));
      if (!folder) return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"no temporary folder for the patch")));
      const SEncodingProperties defaults;
      const QelSavedError set = set_source(role, SSourceDescription(folder.get(), false, defaults, defaults), ui);
      if (qel_is_error(set.code())) return set;
    }

    // 5, 6, 7. The bases and the item lists: the source side's files and
    // whether they exist, and whether each exists after patching.
    const QxUrlPtr target_base = m_full.options.source(target_role).url;
    const QxUrlPtr source_base = m_full.options.source(source_role).url;
    const int32_t side = options->reversed == 1 ? 1 : 0;
    QxPatchTargetList source_items;
    QxPatchTargetList target_items;
    if (const QelError listed = patch->resolve_targets(nullptr, source_items, side); qel_is_error(listed.code()))
      return QelSavedError(listed);
    if (const QelError listed = patch->resolve_targets(nullptr, target_items, 1 - side); qel_is_error(listed.code()))
      return QelSavedError(listed);

    // 8.
    const VqWorkPeriod work(ui, simulate ? 3 : 1);
    QelSmartPtr<QelRunnableList> list(new QelRunnableList(false, true));

    // 9. Each pair mapped onto both folders; a refused one is logged.
    std::vector<SPair> pairs;
    auto target_item = target_items.begin();
    for (SQxPatchTarget& source_item : source_items) {
      SQxPatchTarget& target = *target_item;
      ++target_item;
      const QelSavedError mapped = qx_document_status([&]() -> QelSavedError {
        const QelDescStr& name = qx_patch_item_name(*source_item.item, side);
        QelSavedError result =
            folder_patch::map_item_url(target_base.get(), name, options->path_steps_to_remove, target.url);
        if (!qel_is_error(result.code()))
          result = folder_patch::map_item_url(source_base.get(), name, options->path_steps_to_remove, source_item.url);
        return result;
      });
      if (qel_is_error(mapped.code())) {
        if (ui) ui->log_error(mapped, wxString(), wxDateTime::Now());
        continue;
      }
      SPair pair{source_item, target,
                 QelSmartPtr<PatchApplicationTask>(
                     new PatchApplicationTask(this, ui, &settings, format, options, patch, source_item, target))};
      list->submit(QelSmartPtr<QelRunnable>(pair.task.get()));
      pairs.push_back(pair);
    }

    // 10. In order, on this thread.
    bool more = false;
    list->run(false, more, nullptr);
    for (const SPair& pair : pairs)
      if (qel_is_error(pair.task->error().code()) && ui)
        ui->log_error(pair.task->error(), wxString(), wxDateTime::Now());
    if (simulate) return ok();

    // 11. The items marked and recorded, the rejections handed on.
    const QelSavedError idle = wait_until_idle(ui);
    if (qel_is_error(idle.code())) return idle;
    for (const SPair& pair : pairs) {
      const bool from_source = pair.source.exists;
      const SQxPatchTarget& chosen = from_source ? pair.source : pair.target;
      int32_t role = from_source ? source_role : target_role;
      QxFolderDiffTreeObject* object = tree_object_at(find_item_by_url(chosen.url.get(), role, ui));
      if (!object) continue;
      if (!object->status && !ensure_item_status(object)) continue;
      if (options->mark_patched_items) object->set_status_flag(true);
      if (state) {
        CQELFileName key;
        chosen.url->get_url_text(key);
        *state->items.find_or_insert(key.get_path()) = QelSmartPtr<QxDocumentImportExportState>(
            new PatchState::ItemWritten(pair.target.exists || may_remove != 0));
      }
    }
    const CQELList<QelDescStr> rejected = patch->remaining_rejections();
    if (!rejected.is_empty()) {
      QelDescStr joined;
      bool first = true;
      for (const QelDescStr& text : rejected) {
        if (!first) joined += QEL_STR(u"\n");
        joined += text;
        first = false;
      }
      // A clipboard that cannot be had logs the rejections instead.
      (void)options->put_rejects_in_clipboard(ui, joined);
    }
    return ok();
  });
}
