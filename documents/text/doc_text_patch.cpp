// The text document's written outputs: its patches between two roles and
// its merge result as text (serialize_output's formats 3 and 0).
#include <new>

#include "documents/doc_export_options.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "vfs/vfs_user_settings.h"

namespace {

// The document's texts are whole: a character the writer cannot put in the
// target encoding is one the encoding lacks, lost to the write, as the file
// systems' text save names it.
QelSavedError lost_to_encoding(const QelSavedError& written) {
  if (written.code() == QEL_ERR_INVALID_CHAR) return QelSavedError(QelError(QEL_ERR_CHAR_LOST));
  return written;
}

}  // namespace

QelDescStr QxBivaneTextDocument::get_patch_text(int32_t role) {
  // A merge shown nowhere, whose result was never loaded, has the merge
  // it would write as its result.
  if (role == 3 && is_comparison_kind(kind()) && !get_result_editor() && !m_loaded[3] &&
      m_state.engine.get_context())
    return get_text(kAutomaticMergeRole);
  return get_text(role);
}

QelSavedError QxBivaneTextDocument::build_patch(int32_t source_role, int32_t target_role, int32_t format,
                                                int32_t context_lines, uint32_t encoding,
                                                QelUnixDiff::LineList& lines, VqUserInterface* ui,
                                                QelTextStreamWriter* writer) {
  return qx_document_status([&]() -> QelSavedError {
    QelUnixDiff::SPatch patch;
    patch.encoding = encoding;
    bool reversed = false;
    const int32_t pair = qel_pair_index_of_roles(source_role, target_role, reversed);
    QelRunnableBreaker* breaker = ui;
    // A pair the merge context holds uses its change list; any other is
    // compared afresh by an engine of its own.
    QelTextDiffMerge fresh;
    const QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
    int32_t couple = pair;
    const bool stored = pair >= 0 && pair <= 2 && context &&
                        (context->side_count == 3 || (context->side_count == 2 && pair == 2));
    if (!stored) {
      if (pair >= 0 && pair <= 2 && !context)
        return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document is not compared, cannot build patch")));
      if (pair != 4 && pair > 2) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"build_patch, unexpected couple"));
      QxBvTextDiffOptions* options = text_options();
      const STextComparisonOptions defaults;
      const QelSavedError compared = fresh.realize_diff(get_patch_text(source_role), get_patch_text(target_role), 0,
                                                        options ? options->comparison : defaults, breaker, nullptr,
                                                        nullptr, nullptr);
      if (qel_is_error(compared.code())) return compared;
      context = fresh.get_context();
      couple = 2;
      reversed = false;
    } else if (pair == 2 || context->side_count == 3) {
      // The engine's code comes with its text in the thread's description.
      const QelSavedError computed =
          qx_document_status([&] { return m_state.engine.compute_couple(couple, breaker); });
      if (qel_is_error(computed.code())) return computed;
    }
    if (!context) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"build_patch, unexpected couple")));
    int32_t side0 = 0, side1 = 0;
    QelTextDiffMerge::get_couple_sides(couple, side0, side1);
    QelUnixDiff::SPatchOptions patch_options;
    patch_options.format = format;
    patch_options.context_lines = context_lines;
    QelSavedError result;
    const QelTextArray& left = context->texts[side0];
    const QelTextArray& right = context->texts[side1];
    if (!writer || format < QelUnixDiff::kFormatNormal || format > QelUnixDiff::kFormatUnified) {
      QelUnixDiff::prepare_patch(result, left, right, context->changes[couple], patch_options, reversed, patch);
      if (qel_is_error(result.code())) return result;
      // Equal sides make an empty patch, as diff writes none: a header
      // alone is no patch a tool takes.
      if (patch.items.count() == 0) return result;
      fill_patch_header_side(patch, 0, source_role);
      fill_patch_header_side(patch, 1, target_role);
      QelUnixDiff::write_patch_end(result, patch_options, patch, lines);
      return result;
    }
    // The same pieces as write_patch_end gives, each hunk written as soon
    // as it is made: the headers before the first, none without one.
    fill_patch_header_side(patch, 0, source_role);
    fill_patch_header_side(patch, 1, target_role);
    const auto flush = [&] {
      for (const QelDescStr& line : lines) writer->write(line);
      lines.clear();
    };
    const uint32_t header_encoding = QelMbcsTool::is_unicode(encoding) ? encoding : QelEncoding::utf8;
    const QelDescStr line_end = QelTextStreamIter::get_line_delimiter_text(encoding, 0);
    bool headed = false;
    QelSavedError written;
    const auto write_hunk = [&](QelUnixDiff::SPatch& hunk) {
      if (!headed) {
        written = qx_document_status(
            [&] { return QelUnixDiff::write_file_headers(format, header_encoding, line_end, hunk, lines); });
        if (written.code() != QEL_OK) return false;
        headed = true;
        flush();
      }
      QelUnixDiff::write_patch(written, patch_options, hunk, 0, hunk.items.count(), lines);
      if (qel_is_error(written.code())) return false;
      flush();
      return true;
    };
    QelUnixDiff::prepare_patch(result, left, right, context->changes[couple], patch_options, reversed, patch,
                               write_hunk);
    if (qel_is_error(result.code())) return result;
    return written;
  });
}

QelSavedError QxBivaneTextDocument::build_patch(const QxBivaneDocumentUnixPatchExportOptions& options,
                                                uint32_t encoding, QelUnixDiff::LineList& lines,
                                                VqUserInterface* ui, QelTextStreamWriter* writer) {
  return build_patch(options.last_source, options.last_target, options.format, options.context_lines, encoding,
                     lines, ui, writer);
}

QelSavedError QxBivaneTextDocument::serialize_output(QelByteStream* stream, int32_t format, SSourceDescription* output,
                                                     VqUserInterface* ui, QxBivaneDocumentExportOptions* export_options,
                                                     SVqUserSettings* settings, bool no_signature) {
  if (!stream) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"no stream to write to")));
  // Saved documents and reports: the comparison document's envelope.
  if (format != QxOutputFormat::result && format != QxOutputFormat::unix_patch) {
    QelSavedError saved =
        QxBivaneDocument::serialize_output(stream, format, output, ui, export_options, settings, no_signature);
    // A format the comparison document cannot write either is named as
    // one this kind of document does not write; a report's own refusal
    // keeps its text.
    if (saved.code() == QEL_ERR_NOT_SUPPORTED && format != QxOutputFormat::xml && format != QxOutputFormat::html)
      return QelSavedError(
          QelError(QEL_ERR_NOT_SUPPORTED, qel_translate(u"format not yet supported for this type of documents")));
    return saved;
  }
  try {
    // The output's saving encoding as the document's options complete it;
    // an unspecified one is the system's ANSI page.
    SSourceDescription& target = output ? *output : m_full.options.source(3);
    QelSerializableSmartPtr<SEncodingProperties> encoding;
    compute_saving_encoding(encoding, target);
    encoding->apply_ansi_fallback();
    QelByteStreamIter at(stream, 0);
    QelTextStreamWriter writer(&at, encoding->encoding, false);
    encoding->to_conversion_settings(writer, !no_signature);

    if (format == QxOutputFormat::result) {
      const bool inclusive =
          settings && settings->get_remembered_answer(QX_QUESTION_INCLUSIVE_MERGE) == VQ_ANSWER_POSITIVE;
      return lost_to_encoding(serialize_result(writer, &target, inclusive, ui));
    }
    const auto* patch_options = dynamic_cast<const QxBivaneDocumentUnixPatchExportOptions*>(export_options);
    if (!patch_options)
      return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER, QEL_STR(u"a patch needs its export options")));
    // The sources of the patch's sides: roles 0 to 2 are their slots; the
    // result, made of all three, or any other role counts them all.
    uint32_t sides = 0;
    for (const int32_t role : {patch_options->last_source, patch_options->last_target})
      sides |= role >= 0 && role < 3 ? 1u << role : 7u;
    // A side that could not be read is compared as empty: its patch would
    // delete what it holds.
    for (int32_t slot = 0; slot < 3; ++slot) {
      const int32_t code = m_errors[slot].code();
      if ((sides & (1u << slot)) && qel_is_error(code) && code != QEL_ERR_NOT_FOUND && code != QEL_ERR_INCOMPLETE_PATH)
        return m_errors[slot];
    }
    if (const QelSavedError kept = check_guessed_bytes_kept(encoding->encoding, sides); qel_is_error(kept.code()))
      return kept;
    QelUnixDiff::LineList lines;
    const QelSavedError built = build_patch(*patch_options, encoding->encoding, lines, ui, &writer);
    if (qel_is_error(built.code())) return built;
    writer.finish();
    if (stream->is_descriptor()) stream->flush_buffer(false);
    return lost_to_encoding(QelSavedError(stream->get_status()));
  } catch (const QelError& error) {
    return lost_to_encoding(QelSavedError(error));
  } catch (const std::bad_alloc&) {
    return qx_code_result(QEL_ERR_NO_MEMORY);
  }
}
