// The folder document's outputs and side roots: the output settings, the
// item documents it opened, the watched changes of its source folders, and
// a source-control command run on an item.
#include <wx/datetime.h>

#include "documents/doc_events.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_status.h"
#include "documents/folders/doc_folder_jobs.h"
#include "vfs/vfs_fs_cache.h"
#include "vfs/vfs_registry.h"

namespace {

void log_line(VqUserInterface* ui, int32_t level, const wxString& text) {
  if (ui) ui->log_text(level, text, wxString(), wxDateTime::UNow());
}

wxString filled(const char16_t* pattern, const QelDescStr& first, const QelDescStr& second = QelDescStr()) {
  wxString text = qel_translate(pattern).to_wx_string();
  text.Replace(wxS("$0"), first.to_wx_string());
  text.Replace(wxS("$1"), second.to_wx_string());
  return text;
}

}  // namespace

QelSavedError QxBivaneFoldersDocument::reapply_sources_info(VqUserInterface* ui) {
  return set_output(get_sources_cache_info(), ui, true);
}

QelSavedError QxBivaneFoldersDocument::set_output(const SDocumentSourcesInfo& sources, VqUserInterface* ui,
                                                  bool force) {
  return qx_document_status([&]() -> QelSavedError {
    // 1.
    if (!force && get_sources_cache_info().equals(sources)) return QelSavedError(QelError(QEL_OK));
    // 2.
    m_full.options.apply_source_settings(sources);
    // 3. and 4. The output's root made again wherever the output has a
    // location (of a side the document uses, as at loading), marked as
    // output or not; without one the side has no root.
    IQxDCVFSUrl* url = m_cache[3].get_effective_url();
    if (!url) url = m_full.options.source(3).url.get();
    m_side_roots[3] = url && uses_side(3) ? QxFspTreeObject::make_root(url, 1) : QxObjectPtr();
    if (QxFolderDiffTreeObject* root = root_object()) root->set_side(3, m_side_roots[3]);
    const bool feeds = m_side_roots[3] && m_full.options.source(3).output;
    // 5. The output lists its children through the file-system feeder
    // while it is an output with a location; a changed rule restarts that
    // side of every live listing.
    const STreeFeedingRule side_rule =
        feeds ? STreeFeedingRule(QxFspTreeFeeder::kPlainListing, &m_files, false) : STreeFeedingRule();
    if (root_object()) m_diff.set_side_rule(kRootRule, 3, side_rule, ui);
    // 6. A merge shows its output: each coordinator's output window again.
    if (QxDocumentKind::is_merge(kind()))
      for (IQxCoordinator* coordinator : coordinators()) coordinator->notify(QX_COORDINATOR_REFRESH_SIDE, 3);
    // 7.
    notify_watchers(QxBivaneDocumentDocOptionsChangedEvent(false, false, true));
    return QelSavedError(QelError(QEL_OK));
  });
}

QelSavedError QxBivaneFoldersDocument::detach_item_document(QxBivaneDocument* document) {
  if (!document) return qx_code_result(QEL_ERR_INVALID_PARAMETER);
  SDocumentSourcesInfo sources = document->get_sources_cache_info();
  if (!sources.parent_document())
    return QelSavedError(QelError(QEL_ERR_INCONSISTENT,
                                  QEL_STR(u"trying to detach a document which is not linked to a folder comparison.")));
  sources.set_parent_document(nullptr);
  document->get_full_options().options.apply_source_settings(sources);
  return QelSavedError(QelError(QEL_OK));
}

void QxBivaneFoldersDocument::apply_file_system_changes(VqUserInterface* /*ui*/) {
  // 1.
  IQxDCFileSystem::MetadataEventQueue* queue = watch_queue();
  if (!queue || queue->count() == 0) return;
  // 2.
  if (!m_root_object) {
    (void)queue->take_all();
    return;
  }
  // 3.
  QxFolderDiffTreeObject* root = root_object();
  if (root->notifications_suspended) return;
  // 4. The latest change of each side's source folder.
  SQxFileMetaData changed[kSides];
  bool received[kSides] = {};
  IQxDCFileSystem::MetadataEventQueue::Event event;
  while (queue->take(event)) {
    if (!event.folder) continue;
    QxUrlPtr designated = event.folder;
    const QelDescStr name = event.metadata.path.get_name(true);
    if (!name.is_empty()) {
      QelSmartPtr<IQxDCFileSystem> file_system;
      event.folder->get_file_system(file_system);
      QxUrlPtr item;
      if (file_system && !qel_is_error(file_system->get_relative_url(event.folder.get(), name, item).code()) && item)
        designated = item;
      QelError::clear_thread_description();
    }
    for (int32_t side = 0; side < kSides; ++side) {
      IQxDCVFSUrl* source = m_full.options.source(side).url.get();
      if (!source || !urls_equal(source, designated.get())) continue;
      changed[side] = event.metadata;
      received[side] = true;
      break;
    }
  }
  // 5. A source folder that changed or went shows at once.
  for (int32_t side = 0; side < kSides; ++side) {
    if (!received[side]) continue;
    if (auto* item = root->get_fsp_side(side)) item->update_metadata(changed[side], true, notice_runner());
  }
}

QelSavedError QxBivaneFoldersDocument::run_source_control_operation(QxFolderDiffTreeObject* object, int32_t side,
                                                                    int32_t action, const QelDescStr& argument,
                                                                    bool& descend, VqUserInterface* ui) {
  descend = true;
  const QxFspTreeObject* item = object ? object->get_fsp_side(side) : nullptr;
  if (!item || !item->exists()) return QelSavedError(QelError(QEL_OK));
  QxUrlPtr url;
  item->get_url(url);
  if (!url) return QelSavedError(QelError(QEL_OK));
  QelDescStr display;
  url->get_display_string(display);
  QelSmartPtr<IQxDCFileSystem> file_system;
  url->get_file_system(file_system);
  if (!file_system || !(file_system->get_capabilities() & QxCapability::kLocalNames)) {
    log_line(ui, QEL_LOG_WARNING, filled(u"Cannot handle non-local path $0", display));
    return QelSavedError(QelError(QEL_OK));
  }
  QxUrlPtr mapped;
  if (!translate_mapped_url_any(url.get(), display, mapped) || !mapped) {
    log_line(ui, QEL_LOG_WARNING,
             filled(u"Local path $0 is not under a known mapping. See Mappings configuration", display));
    return QelSavedError(QelError(QEL_OK));
  }
  // The command acts on the item whole.
  descend = false;
  QelSmartPtr<IQxDCFileSystem> mapped_system;
  mapped->get_file_system(mapped_system);
  // The path goes to the tool as one element of its argument vector (the
  // driver runs no shell).
  const QelSavedError ran = qel_status_of([&] {
    if (!mapped_system) throw QelError(QEL_ERR_NOT_SUPPORTED);
    const QelError done = mapped_system->scc_do_and_wait(mapped.get(), action, argument, ui, nullptr);
    if (qel_is_error(done.code())) throw done;
  });
  if (qel_is_error(ran.code()))
    log_line(ui, QEL_LOG_ERROR, filled(u"operation on item $0 failed with error: $1", display, ran.get_message()));
  return QelSavedError(QelError(QEL_OK));
}
