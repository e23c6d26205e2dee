// A patch applied to one of the text document's sources: the item checked
// against the presence of its source, its hunks applied with tolerance,
// the patched text written back (in place, to the target's file, or to a
// temporary file), the outcome logged and the rejected hunks offered as a
// patch or kept beside the reference source.
#include "documents/text/doc_text_patch_import.h"

#include <wx/datetime.h>

#include <cmath>
#include <new>

#include "documents/doc_document.h"
#include "documents/doc_export_options.h"
#include "documents/doc_write_targets.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "vfs/vfs_url_text.h"
#include "vfs/vfs_user_settings.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

// A header date at most 172799 seconds after the epoch is the date patch
// writers give a missing file, and /dev/null the name GNU diff and git give
// it, whatever its date: 0 absent, 1 present, 2 no date.
int32_t presence_of(const QelUnixDiff::SPatch& patch, int32_t side) {
  if (qx_is_null_patch_name(patch.names[side])) return 0;
  const QelDateTime& date = patch.dates[side];
  if (std::isnan(date.value)) return 2;
  return date.value <= QelDateTime::kUnixEpoch + 172799.0 / 86400.0 ? 0 : 1;
}

void log_at_now(VqUserInterface* ui, int32_t level, const QelDescStr& text) {
  if (ui) ui->log_text(level, text.to_wx_string(), wxString(), wxDateTime::Now());
}

QelDescStr with_args(const char16_t* format, const QelDescStr& a, const QelDescStr& b = QelDescStr()) {
  QelDescStr out;
  qel_translate(format).parameterize_args(out, 2, a, b);
  return out;
}

QelDescStr decimal(int64_t value) {
  const std::string digits = std::to_string(value);
  return QelDescStr(digits.c_str(), int64_t(digits.size()), QelEncoding::utf8);
}

// The lines of a patch joined into one text.
QelDescStr join_lines(const QelUnixDiff::LineList& lines) {
  QelDescStr text;
  text.set_encoding(QelEncoding::utf8);
  for (const QelDescStr& line : lines) text += line;
  return text;
}

}  // namespace

QelSavedError QxBivaneTextDocument::reopen_source(int32_t slot, const SSourceDescription& source,
                                                  VqUserInterface* ui) {
  if (!(source.equal(m_full.options.source(slot)) && source.title == m_full.options.source(slot).title))
    return set_source(slot, source, ui);
  // The same file with new content: read again.
  discard_work();
  m_state.sources_loaded = false;
  reset_source_slot(slot, false);
  m_cache[slot].reset();
  m_cache[slot].description = &m_full.options.source(slot);
  (void)load_and_compare(ui);
  notify_coordinators_loaded();
  return ok();
}

QelSavedError QxBivaneTextDocument::import_patch(int32_t format, QxDocumentImportExportData* data_record,
                                                 QxBivaneDocumentExportOptions* options_record,
                                                 SVqUserSettings* given_settings, VqUserInterface* ui,
                                                 QxDocumentImportExportState* state_record) {
  return qx_document_status([&]() -> QelSavedError {
    SVqUserSettings temporary;
    SVqUserSettings* settings = given_settings ? given_settings : &temporary;
    auto* data = dynamic_cast<QxTextPatchImportData*>(data_record);
    auto* options = dynamic_cast<QxBivaneDocumentUnixPatchImportOptions*>(options_record);
    auto* state = dynamic_cast<QxTextPatchImportState*>(state_record);
    if (format != QxOutputFormat::unix_patch || !data || !options)
      return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"import_patch needs a patch and its options")));
    const bool simulate = settings->get_remembered_answer(QX_QUESTION_SIMULATE) == VQ_ANSWER_POSITIVE;
    const int32_t source = options->source;
    const int32_t target = options->target;
    if (!in_range(source) || !in_range(target))
      return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"import_patch with an invalid role")));

    // 3. The item.
    const bool multi = state && state->current;
    const QelUnixDiff::SPatch* item = multi ? state->current : nullptr;
    if (!item) {
      const QelSavedError parsed = data->build_items();
      if (qel_is_error(parsed.code())) return parsed;
      // Headers without a single hunk change nothing either: GNU patch
      // calls that garbage too.
      if (!QelUnixDiff::holds_any_hunk(data->items)) {
        // No bytes at all is an empty patch: reading it logged a warning and
        // there is nothing to do, as GNU patch does. Text with no patch in it
        // (a wrong file, blank lines, names alone) is no patch: saying
        // nothing and ending well would read as applied.
        if (data->text.is_empty()) return ok();
        return QelSavedError(
            QelError(QEL_ERR_BAD_FORMAT, QEL_STR(u"only garbage was found in the patch input: it holds no patch")));
      }
      item = &*data->items.begin();
    }
    data->last_rejected_patch = QelDescStr();

    // 4. Its name and whether its source exists.
    QelDescStr name = qel_translate(u"Source");
    bool exists = false;
    if (IQxDCVFSUrl* url = m_full.options.source(source).url.get()) {
      url->get_display_string(name);
      if (QelSmartPtr<IQxDCFileSystemItem> bound = url->bind()) {
        SQxFileMetaData metadata;
        bound->get_metadata(metadata, SQxFileMetaData::kDeleted, true, ui);
        exists = !((metadata.mask & SQxFileMetaData::kDeleted) && metadata.deleted);
      }
    }

    // 5. A patch that says its source is missing (or there) when it is
    // not is not applied at all.
    const uint32_t hunk_count = item->items.count();
    bool total = false;
    const int32_t presence = presence_of(*item, options->reversed == 1 ? 1 : 0);
    if (presence != 2 && (presence == 1) != exists) {
      log_at_now(ui, QEL_LOG_WARNING,
                 with_args(u"Warning: source of patch for $0 should be $1 and is not", name,
                           qel_translate(presence == 1 ? u"{source of patch}present" : u"{source of patch}absent")));
      total = true;
    }

    // 6. The hunks applied.
    QelUnixDiff::IndexList rejected;
    QelLCSDiff::OutputList pieces;
    QelUnixDiff::StringList added;
    QelTextArray lines;
    if (!total) {
      const QelDescStr text = get_text(source).get_converted(QelEncoding::utf8, 0);
      if (lines.load(text) != 0) throw QelError(QEL_ERR_NO_MEMORY);
      QelLCSTextArrayInput input;
      (void)input.bind(&lines, false, false);
      const uint32_t delimiter = get_majority_line_delimiter(input);
      (void)input.bind(nullptr, false, false);
      QxBvTextDiffOptions* text_options_record = text_options();
      const STextComparisonOptions defaults;
      const SQelTextOptions& comparison = (text_options_record ? text_options_record->comparison : defaults).text_options();
      QelSavedError applied;
      QelUnixDiff::apply_patch(applied, lines, item->items, pieces, added, delimiter, options->reversed == 1,
                               options->reversed == 2, options->max_line_moves < 0 ? 0 : options->max_line_moves,
                               options->context_lines < 0 ? 0 : options->context_lines, &rejected, &comparison,
                               nullptr, nullptr, nullptr);
      if (applied.code() == QEL_ERR_BASE_CHANGED || (hunk_count > 0 && rejected.count() >= hunk_count))
        total = true;
      else if (qel_is_error(applied.code()))
        return applied;
    }

    // 7. The patched text written back.
    if (!total) {
      const bool in_place = target == source && is_single_source();
      if (in_place && kind() == QxDocumentKind::kShow) {
        const QelSavedError editable = set_read_only(false, ui);
        if (qel_is_error(editable.code())) return editable;
      }
      IQxTextCoordinator* coordinator = get_text_coordinator();
      const bool edited_in_pane = in_place && coordinator && coordinator->apply_output_script(target, pieces, added);
      if (!edited_in_pane) {
        // In place the source's text gives way to the patched one as it is
        // composed: the two are never held whole at once. The lines were cut
        // from the text in UTF-8, so the composed text is UTF-8 already.
        QelDescStr patched = in_place ? QelUnixDiff::compose_applied_releasing(lines, m_texts[target], pieces, added)
                                      : QelUnixDiff::compose_applied(lines, pieces, added);
        patched = patched.get_converted(QelEncoding::utf8, 0);
        if (in_place) {
          m_texts[target] = patched;
          m_loaded[target] = true;
          forget_guess(target);
        } else {
          SSourceDescription description(m_full.options.source(target));
          bool skipped = false;
          if (description.url) {
            CQELList<SSourceDescription*> targets;
            targets.push_back(&description);
            const QelSavedError prepared =
                prepare_write_targets(targets, false, false, true, skipped, settings, ui, false, simulate, nullptr);
            if (qel_is_error(prepared.code())) return prepared;
            if (skipped) {
              total = true;
            } else if (!simulate) {
              QelSerializableSmartPtr<SEncodingProperties> encoding;
              compute_saving_encoding(encoding, description);
              encoding->apply_ansi_fallback();
              if (const QelSavedError kept = check_guessed_bytes_kept(encoding->encoding, (1u << source) | (1u << target));
                  qel_is_error(kept.code()))
                return kept;
              const QelError written =
                  save_url_text(description.url.get(), ui, patched, encoding->encoding, encoding->use_signature,
                                QxOpenMode::kWrite | QxOpenMode::kCreateAlways);
              if (qel_is_error(written.code())) return QelSavedError(written);
            }
          } else {
            const QelSavedError made = qx_set_source_text(patched, description, ui);
            if (qel_is_error(made.code())) return made;
          }
          if (!total && !simulate) {
            const QelSavedError reopened = reopen_source(target, description, ui);
            if (qel_is_error(reopened.code())) return reopened;
          }
        }
      }
    }

    // 8. The outcome.
    if (total) {
      rejected.release_blocks();
      for (uint32_t i = 0; i < hunk_count; ++i) rejected.push_back(int32_t(i));
      log_at_now(ui, QEL_LOG_WARNING, with_args(u"Warning: patch for item $0 was totally rejected", name));
    } else if (rejected.count() > 0) {
      log_at_now(ui, QEL_LOG_WARNING,
                 with_args(u"Warning: patch for item $0 was partially rejected ($1 blocks)", name,
                           decimal(rejected.count())));
    } else {
      log_at_now(ui, QEL_LOG_INFO, with_args(u"Patch for item $0 was applied successfully", name));
    }

    if (state) {
      state->rejected_hunks = rejected.count();
      state->totally_rejected = total;
    }

    // 9. The rejected hunks as a patch of their own.
    if (rejected.count() == 0) return ok();
    QelUnixDiff::SPatch rejections;
    QelUnixDiff::copy_selected_items(*item, rejected, rejections);
    QelUnixDiff::SPatchOptions patch_options;
    patch_options.format = data->format;
    QelUnixDiff::LineList patch_lines;
    QelSavedError written;
    QelUnixDiff::write_patch_end(written, patch_options, rejections, patch_lines);
    if (qel_is_error(written.code())) return written;
    const QelDescStr rejected_patch = join_lines(patch_lines);

    // 10. One item: the rejections go to the clipboard or the log; the
    // clipboard's failure is the import's.
    if (!multi) {
      data->last_rejected_patch = rejected_patch;
      return QelSavedError(options->put_rejects_in_clipboard(ui, rejected_patch));
    }
    // 11. Many items: beside the reference source, or kept with the data.
    bool saved = false;
    if (options->reject_to_file) {
      int32_t reference = 0;
      if (options->reject_aside == 1)
        for (int32_t slot = 0; slot < kSlots; ++slot)
          if (m_full.options.source(slot).output) {
            reference = slot;
            break;
          }
      IQxDCVFSUrl* url = m_full.options.source(reference).url.get();
      if (url) {
        CQELFileName path;
        url->get_path(path);
        QelDescStr file_name;
        QelDescStr(u"$0.$1").parameterize_args(file_name, 2, path.get_name(true), options->reject_extension);
        QelSmartPtr<IQxDCFileSystem> file_system;
        url->get_file_system(file_system);
        QxUrlPtr reject_url;
        QelError located = file_system ? file_system->get_sibling(url, file_name, reject_url)
                                       : QelError(QEL_ERR_NOT_SUPPORTED);
        QelSavedError failure;
        if (!qel_is_error(located.code()) && reject_url) {
          SSourceDescription reject_target;
          reject_target.set_url(reject_url.get());
          CQELList<SSourceDescription*> targets;
          targets.push_back(&reject_target);
          bool skipped = false;
          failure = prepare_write_targets(targets, false, false, true, skipped, settings, ui, false, simulate, nullptr);
          if (!qel_is_error(failure.code()) && !skipped) {
            if (simulate) {
              saved = true;
            } else {
              failure = QelSavedError(save_url_text(reject_url.get(), ui, rejected_patch, QelEncoding::utf8, false,
                                                    QxOpenMode::kWrite | QxOpenMode::kCreateAlways));
              saved = !qel_is_error(failure.code());
            }
          }
        } else {
          failure = QelSavedError(located);
        }
        if (qel_is_error(failure.code()))
          log_at_now(ui, QEL_LOG_ERROR,
                     with_args(u"could not save rejected patch for $0 because of following error: $1", name,
                               failure.get_message()));
      }
    }
    if (!saved) data->add_remaining_rejection(rejected_patch);
    return ok();
  });
}
