// The text document's sources while it is open: one replaced by another
// description or by pasted data, the output settings of the sources taken,
// the syntax language the sources' names suggest, and the trial write of
// the result in an encoding.
#include <wx/defs.h>

#include <new>
#include <utility>
#include <vector>

#include "documents/doc_app.h"
#include "documents/doc_interfaces.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_sources_cache.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/io/qel_mime.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"
#include "vfs/vfs_user_settings.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

}  // namespace

// An explicit display language wins outright. Otherwise the sources' names vote through the syntax
// colouring options, and the string comes back empty when there is no source, no configuration, a
// failed load or no matching language.
QelDescStr QxBivaneTextDocument::get_language() {
  if (QxBvTextDiffOptions* options = text_options())
    if (!options->display.language.is_empty()) return options->display.language;
  bool any_source = false;
  // Only slots 0 to 2 are asked, so an output in slot 3 alone yields no language.
  for (int32_t slot = 0; slot < 3; ++slot) any_source = any_source || has_source(slot);
  QxClientConfiguration* configuration = context() ? context()->get_client_configuration() : nullptr;
  // The syntax colouring section has to be loaded before syntax_colouring() is read below. A load
  // failure counts as no language, not as an error.
  if (!any_source || !configuration ||
      qel_is_error(configuration->ensure_loaded(QxClientConfiguration::kLoadSyntaxColouring)))
    return QelDescStr();
  const QxSyntaxColouringOptions* colouring = configuration->syntax_colouring();
  if (!colouring) return QelDescStr();
  // Languages in the order they are first met, with their counts.
  std::vector<std::pair<QelDescStr, int32_t>> counts;
  for (int32_t slot = 0; slot < kSlots; ++slot) {
    if (!has_source(slot)) continue;
    CQELFileName path;
    m_full.options.source(slot).url->get_path(path);
    const CQELFileName name(qel_parse_conflict_file_name(CQELFileName(path.get_name(true))));
    QxSyntaxColouringOptions::LanguageList languages;
    colouring->get_languages_for_file(name.get_path(), languages);
    // Each source adds one vote to every language listed for its name. If one name suggests A and
    // B and another only B, the counts become A 1, B 2, and B is chosen.
    for (const QelDescStr& language : languages) {
      bool found = false;
      for (auto& entry : counts)
        if (entry.first == language) {
          ++entry.second;
          found = true;
          break;
        }
      if (!found) counts.emplace_back(language, 1);
    }
  }
  QelDescStr best;
  int32_t best_count = 0;
  // The strict comparison lets the language met first win a tie: with A 1, B 2, C 2 the result is
  // B. An empty list leaves the result empty.
  for (const auto& entry : counts)
    if (entry.second > best_count) {
      best = entry.first;
      best_count = entry.second;
    }
  return best;
}

// Replaces one source of the open document and compares again. A failing replace_source() returns
// before this method discards any work, and an unchanged source only refreshes the result's file
// type options.
QelSavedError QxBivaneTextDocument::set_source(int32_t slot, const SSourceDescription& source, VqUserInterface* ui) {
  if (!in_range(slot)) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  bool changed = false;
  const QelSavedError replaced = replace_source(slot, source, true, ui, changed);
  if (qel_is_error(replaced.code())) return replaced;
  if (!changed) {
    refresh_result_file_type_options();
    return ok();
  }
  // Taken while the options still hold the old source, because the language can depend on the
  // source's name. The comparison further down needs this earlier value.
  const QelDescStr language = get_language();
  discard_work();
  m_state.sources_loaded = false;
  reset_source_slot(slot, false);
  // A copy made before the assignment, so that the event can hand watchers the options as they
  // were.
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.source(slot) = source;
  m_cache[slot].reset();
  // Points at the source stored in the options, not at the caller's argument, which may not
  // outlive this call.
  m_cache[slot].description = &m_full.options.source(slot);
  refresh_result_file_type_options();
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  if (!(get_language() == language)) QelWatched::notify(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
  // Load errors stay with the sources.
  (void)load_and_compare(ui);
  notify_coordinators_loaded();
  return ok();
}

// Replaces one slot by pasted text. The order protects the open document: format check, making the
// source, closing, and only then the changes to the options.
QelSavedError QxBivaneTextDocument::import_source_data(int32_t slot, wxDataObject* data, int32_t data_format,
                                                       VqUserInterface* ui) {
  if (!in_range(slot)) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  if (data_format != wxDF_TEXT && data_format != wxDF_UNICODETEXT)
    return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER,
                                  qel_translate(u"Unsupported data object format to paste in a text document")));
  SSourceDescription source;
  QelSavedError result = qx_text_document_type().make_source_from_data(data, source);
  if (qel_is_error(result.code())) return result;
  // Closing waits until the data has become a usable source, so a bad paste leaves the document
  // open. If the close fails, the paste ends here with the slot's source unchanged.
  result = close(nullptr, ui, true);
  if (qel_is_error(result.code())) return result;
  discard_work();
  m_state.sources_loaded = false;
  reset_source_slot(slot, false);
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.source(slot) = source;
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  (void)load_and_compare(ui);
  notify_coordinators_loaded();
  return ok();
}

// Applies new source settings to the open document. Settings equal to the current ones do nothing
// unless force is set; reload is passed on with the options event.
void QxBivaneTextDocument::change_sources(const SDocumentSourcesInfo& sources, bool reload, bool force) {
  const QxDocSourcesCachePointersProxyConst cache(this);
  const SDocumentSourcesInfo current = m_full.options.make_sources_snapshot(cache);
  if (current.equals(sources) && !force) return;
  const QelDescStr language = get_language();
  m_full.options.apply_source_settings(sources);
  // A lone source that arrives in slot 3 as the output moves to slot 0 and stays marked as output
  // there. Slot 3 is cleared last because its URL is still needed for slot 0, and the cache record
  // of slot 0 is then pointed at the new description.
  if (is_single_source() && m_full.options.source(3).output) {
    const QxBivaneDocumentSOptions previous = m_full.options;
    m_full.options.source(0).set_url(m_full.options.source(3).url.get());
    m_full.options.source(0).output = true;
    m_full.options.source(3) = SSourceDescription();
    m_cache[0].reset();
    m_cache[0].description = &m_full.options.source(0);
    QelWatched::notify(QxBivaneDocumentReopenedEvent(previous));
  }
  on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(false, false, true), reload);
  if (!(get_language() == language)) QelWatched::notify(QxPlainDocumentEvent(QxDocumentEvent::options_applied));
}

// This form neither reloads nor forces, does not use the user interface, and reports success even
// when nothing changed.
QelSavedError QxBivaneTextDocument::change_sources(const SDocumentSourcesInfo& sources, VqUserInterface*) {
  change_sources(sources, false, false);
  return ok();
}

void QxBivaneTextDocument::update_language_menu(IQxMenu* menu) {
  if (!menu) return;
  const uint32_t count = menu->item_count();
  if (count <= 2) return;
  const QelDescStr language = get_language();
  // The last two items are left alone: with 5 items, positions 0 to 2 are visited. Adding 2 to the
  // position avoids an unsigned subtraction. Items that cannot be checked are skipped, and a label
  // must equal the language exactly to be ticked.
  for (uint32_t position = 0; position + 2 < count; ++position)
    if (menu->is_check_item(position)) menu->check(position, menu->get_label(position).compare(language) == 0);
}

// Puts the favourite languages at the top of the menu. Old language items are dropped first, so
// repeated calls do not pile them up, and they stay gone when there is no configuration or no
// favourite.
void QxBivaneTextDocument::fill_languages_menu(IQxMenu* menu) {
  if (!menu) return;
  drop_language_items(*menu);
  QxClientConfiguration* configuration = context() ? context()->get_client_configuration() : nullptr;
  if (!configuration) return;
  const CQELList<QelDescStr>& favourites = configuration->languages_options().favourite_languages;
  if (favourites.is_empty()) return;
  CQELList<QelDescStr> names;
  get_language_names(names);
  uint32_t position = 0;
  for (const QelDescStr& favourite : favourites) {
    // The command number encodes the position in the full name list, not in the favourites: a
    // favourite found at index 3 gets kFirstLanguageCommand + 3. A name not found ends at the
    // list's count, which the test after the loop rejects.
    int32_t command = kFirstLanguageCommand;
    for (const QelDescStr& name : names) {
      if (name.compare(favourite) == 0) break;
      ++command;
    }
    // A name the syntax colouring does not know would pick no language.
    if (command > kLastLanguageCommand || command - kFirstLanguageCommand >= int32_t(names.count())) continue;
    menu->insert_check_item(position++, command, favourite, QelDescStr());
  }
  // Here position equals the number of items inserted, so the separator lands right after the last
  // favourite. Without any inserted item there is no separator.
  if (position > 0) menu->insert_separator(position);
  update_language_menu(menu);
}

// Tries the encoding by serialising the result into a memory stream with a throwaway target
// description, so the outcome is known without writing the output file.
QelSavedError QxBivaneTextDocument::check_result_encoding(const SEncodingProperties& encoding) {
  return qx_document_status([&]() -> QelSavedError {
    QelByteStream memory;
    SSourceDescription target;
    // The encoding asked about is tried, not one the sources were found in.
    target.saving().assign_encoding(encoding);
    target.saving().keep_coherent_signatures = false;
    SVqUserSettings settings;
    QelSavedError result = serialize_output(&memory, 0, &target, nullptr, nullptr, &settings, false);
    if (!qel_is_error(result.code())) {
      // Flushed before the status is read, since an error on bytes still buffered would otherwise
      // go unnoticed.
      memory.flush_buffer(false);
      result = QelSavedError(memory.get_status());
    }
    // A character the encoding has no code for is lost to a save in it.
    if (result.code() == QEL_ERR_INVALID_CHAR) return QelSavedError(QelError(QEL_ERR_CHAR_LOST));
    return result;
  });
}
