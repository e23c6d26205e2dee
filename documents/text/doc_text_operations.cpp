// The text document's operations on what it compares (its kind, two of
// its sources exchanged, the encodings, the view toggles) and the texts it
// gives the document page: the statistics and the status bar's fields.
#include <wx/defs.h>
#include <wx/string.h>

#include <new>
#include <utility>

#include "documents/doc_document_type.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "foundation/io/qel_user_interface.h"
#include "foundation/text/qel_roles.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/text/options_text_display.h"
#include "platform/ansi_code_page.h"

namespace {

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }

// The engine's side of a role.
int32_t engine_side_of_role(int32_t role) {
  // The role is a document slot number. The int thrown for an unknown one is turned into an
  // invalid-parameter result by swap_sources, so another caller of swap_source_slots must catch it
  // too.
  const int32_t side = qx_side_of_slot(role);
  // A role no comparison holds: the command that asked catches it.
  if (side < 0) throw int(1);
  return side;
}

// Writes a counter when the data set's profile has it, in the member's
// type.
void put_value(QelDataSet& statistics, int32_t id, int64_t value) {
  // A counter that the profile lacks is dropped without an error, so the callers can offer the
  // same ids whatever the profile holds.
  const QelDataSet::SDataDescription* member = statistics.member(id);
  if (!member) return;
  switch (member->type) {
    case QelDataType::int32:
      statistics.set_int32(*member, int32_t(value));
      break;
    case QelDataType::int64:
      statistics.set_int64(*member, value);
      break;
    case QelDataType::boolean:
      statistics.set_bool(*member, value != 0);
      break;
    default:
      break;
  }
}

// Gives 0 for a counter the profile lacks, one that has no value yet and one of another type, so a
// sum over several counters needs no checks. A caller cannot tell these cases from a real count of
// zero.
int64_t read_value(const QelDataSet& statistics, int32_t id) {
  const QelDataSet::SDataDescription* member = statistics.member(id);
  if (!member || !statistics.has_value(*member)) return 0;
  switch (member->type) {
    case QelDataType::int32:
      return statistics.get_int32(*member);
    case QelDataType::int64:
      return statistics.get_int64(*member);
    case QelDataType::boolean:
      return statistics.get_bool(*member) ? 1 : 0;
    default:
      return 0;
  }
}

// Counters of a pair block (10000 × pair + n).
constexpr int32_t kPairBlock = 10000;
// The offsets up to kDifferences are added to the block of a pair: for pair 2 the changed flag is
// 20001 and the first block counter 21030.
constexpr int32_t kChanged = 1;
constexpr int32_t kUnchanged = 3;
constexpr int32_t kTextChanged = 1000;
// Five counters in a row, 1030 to 1034. The line counters fill 1036 to 1040 in the same order, and
// 1035 between them is left to the conflict count of the global block (100000 + 1035).
constexpr int32_t kBlocks = 1030;  // changed, inserted, deleted, unchanged, ignored
constexpr int32_t kLines = 1036;
constexpr int32_t kDifferences = 9900;
// The global block and the conflicts' shares of pairs 0 and 1.
constexpr int32_t kGlobal = 100000;
// Indexed by pair, with no entry for pair 2, so the pair has to be tested before this is read.
constexpr int32_t kConflictShare[2] = {100000, 110000};
constexpr int32_t kConflictCount = 101035;

// The order of the five offsets is fixed: fill_statistics and format_statistics_text read changed,
// inserted and deleted back as base, base + 1 and base + 2.
void put_counts(QelDataSet& statistics, int32_t base, const STextCoupleCounts& counts) {
  put_value(statistics, base, counts.changed);
  put_value(statistics, base + 1, counts.inserted);
  put_value(statistics, base + 2, counts.deleted);
  put_value(statistics, base + 3, counts.unchanged);
  put_value(statistics, base + 4, counts.ignored);
}

// Ignored blocks are left out, so two texts whose only differences are ignored count as unchanged.
int64_t changes_of(const STextCoupleCounts& blocks) { return blocks.changed + blocks.inserted + blocks.deleted; }

// The two slots of a statistics pair: 0 ancestor and left, 1 ancestor and
// right, 2 left and right.
void slots_of_pair(int32_t pair, int32_t& a, int32_t& b) {
  // The pair indexes the table unchecked and must be 0, 1 or 2.
  static const int32_t kSlots[3][2] = {
      {QxSlot::kAncestor, QxSlot::kLeft}, {QxSlot::kAncestor, QxSlot::kRight}, {QxSlot::kLeft, QxSlot::kRight}};
  a = kSlots[pair][0];
  b = kSlots[pair][1];
}

QelDescStr from_wx(const wxString& text) { return QelDescStr(text); }

// "$0 ($1)" of the encoding's translated name and code name, with
// " - without signature" for a Unicode encoding written without its mark.
QelDescStr encoding_display_text(uint32_t code_page, bool with_signature) {
  const std::string code_name = QelMbcsTool::get_encoding_name(code_page);
  const QelDescStr name(code_name.c_str(), static_cast<int64_t>(code_name.size()), QelEncoding::utf8);
  const char16_t* description = QelMbcsTool::get_encoding_description(code_page);
  // An encoding without a description shows its code name twice, before the brackets and inside
  // them.
  const QelDescStr display = description ? qel_translate(description) : name;
  // The signature flag matters for these encodings alone; for any other code page the label is the
  // same with or without it.
  const bool unicode = code_page == QelEncoding::utf7 || code_page == QelEncoding::utf8 ||
                       code_page == QelEncoding::utf16 || code_page == QelEncoding::utf16_swapped ||
                       code_page == QelEncoding::utf32 || code_page == QelEncoding::utf32_swapped;
  QelDescStr label;
  if (unicode && !with_signature)
    qel_translate(u"$0 ($1) - without signature").parameterize_args(label, 2, display, name);
  else
    qel_translate(u"$0 ($1)").parameterize_args(label, 2, display, name);
  return label;
}

}  // namespace

// --- kinds, sources and encodings ----------------------------------------------------------------

QelSavedError QxBivaneTextDocument::change_kind(int32_t new_kind, VqUserInterface* ui) {
  // Closing comes before any change, so an error here leaves the kind, the options and the loaded
  // sources as they were.
  QelSavedError result = close(nullptr, ui, true);
  if (qel_is_error(result.code())) return result;
  // Taken before the work is discarded, and handed to the reload below.
  const QelRefPtr<QxDiffVisualState> view_state = get_first_coordinator_state();
  // A full copy made before the new kind is stored, because the reopened event has to carry the
  // options as they were.
  const QxBivaneDocumentSOptions previous = m_full.options;
  m_full.options.kind = new_kind;
  discard_work();
  m_state.sources_loaded = false;
  reset_source_slot(2, false);
  // Sent once the new kind is in place but before the reload, so a listener that reads the
  // document sees the new options and finds the old ones in the event.
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  result = reload_after_options_change(ui, nullptr, view_state.get());
  // The reload reads the sources without a user interface; a comparison
  // shown to someone is computed here.
  if (!qel_is_error(result.code()) && ui && is_comparison_kind(kind()) && is_loaded() &&
      !m_state.differences_computed)
    result = compute_differences(ui, true);
  return result;
}

// Exchanges all that the document keeps per slot, in step with the engine. The roles are resolved
// before they are compared, so a role with no side throws even when both are the same, while two
// equal valid roles change nothing.
QelSavedError QxBivaneTextDocument::swap_source_slots(int32_t role_a, int32_t role_b, VqUserInterface* ui) {
  const int32_t side_a = engine_side_of_role(role_a);
  const int32_t side_b = engine_side_of_role(role_b);
  if (role_a == role_b) return ok();
  // The engine goes first because its exchange can fail: on an error the document's own arrays are
  // untouched and still match it. Without a context the engine has nothing to exchange.
  if (m_state.engine.get_context()) {
    const int32_t code = m_state.engine.swap_sides(side_a, side_b, ui);
    if (qel_is_error(code)) return QelSavedError(QelError(code));
  }
  std::swap(m_texts[role_a], m_texts[role_b]);
  std::swap(m_loaded[role_a], m_loaded[role_b]);
  std::swap(m_errors[role_a], m_errors[role_b]);
  std::swap(m_actual[role_a], m_actual[role_b]);
  std::swap(m_guess[role_a], m_guess[role_b]);
  std::swap(m_guessed_bytes[role_a], m_guessed_bytes[role_b]);
  std::swap(m_metadata[role_a], m_metadata[role_b]);
  std::swap(m_file_types[role_a], m_file_types[role_b]);
  // What is known of each source goes with it; each record keeps pointing
  // at its slot's description, which is exchanged next.
  std::swap(m_cache[role_a], m_cache[role_b]);
  // The exchange above also moved the pointers, so each is set back to its own slot. For roles 0
  // and 1, the record now in slot 0 came from slot 1 but must point at source(0), which describes
  // that same source once the options are exchanged below.
  m_cache[role_a].description = &m_full.options.source(role_a);
  m_cache[role_b].description = &m_full.options.source(role_b);
  m_full.options.swap_sources(role_a, role_b);
  return ok();
}

// Works in two passes over the coordinators: the first only asks, the second clears. A cancel at
// any question therefore leaves the difference data of all of them in place.
QelSavedError QxBivaneTextDocument::swap_sources(int32_t role_a, int32_t role_b, VqUserInterface* ui) {
  for (IQxCoordinator* each : coordinators()) {
    IQxTextCoordinator* coordinator = dynamic_cast<IQxTextCoordinator*>(each);
    if (!coordinator) continue;
    // The total exceeds the unresolved count as soon as one conflict is resolved: 5 conflicts with
    // 4 unresolved bring up the question, 5 with 5 do not.
    if (coordinator->get_conflict_count() > coordinator->get_unresolved_conflict_count()) {
      const int32_t answer =
          ui ? ui->show_message(qel_translate(u"Some conflicts were already resolved, all of them will be reset, do "
                                              u"you want to continue?")
                                    .to_wx_string(),
                                qel_translate(u"Question").to_wx_string(), wxOK | wxCANCEL | wxICON_QUESTION)
             : wxOK;
      // Without a user interface the answer counts as OK, so a call from code resets resolved
      // conflicts unasked.
      if (answer != wxOK) return QelSavedError(QelError(QEL_ERR_CANCELED));
    }
  }
  for (IQxCoordinator* each : coordinators())
    if (IQxTextCoordinator* coordinator = dynamic_cast<IQxTextCoordinator*>(each)) coordinator->clear_difference_data();
  // Copied before the exchange, which reorders the sources inside m_full.options.
  const QxBivaneDocumentSOptions previous = m_full.options;
  QelSavedError result;
  try {
    result = swap_source_slots(role_a, role_b, ui);
  } catch (int) {  // the slot exchange's plain 1 for a role that is no side (above)
    result = qx_code_result(QEL_ERR_INVALID_PARAMETER);
  }
  if (qel_is_error(result.code())) {
    if (ui) (void)ui->show_message(result.get_message().to_wx_string(), wxString(), wxOK);
    return result;
  }
  // Results computed for the old order no longer fit the exchanged sources. This is reached only
  // after the exchange succeeded; a failed one has returned above and keeps them.
  m_processor.clear_all();
  m_work.clear();
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  notify_coordinators_loaded();
  return ok();
}

// Exchanges slots 0 and 1 with no question asked, and drops any error.
void QxBivaneTextDocument::swap_sources() { (void)swap_sources(0, 1, nullptr); }

// Slot 5 stands for all the sources at once. A saving encoding is only recorded and announced,
// whereas a loading encoding changes how the bytes are read and so goes through close, reset,
// reload and a new comparison.
QelSavedError QxBivaneTextDocument::set_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding,
                                                 VqUserInterface* ui) {
  // 5 is let through ahead of the range check because it is not a slot index; below it must be
  // handled before any use of source(slot).
  if (slot != 5 && !in_range(slot)) return QelSavedError(QelError(QEL_ERR_INVALID_PARAMETER));
  if (!loading) {
    if (slot == 5)
      m_full.options.set_all_encodings(false, encoding);
    else
      m_full.options.source(slot).saving().assign_encoding(encoding);
    // The texts already read do not depend on the saving encoding, so nothing is reloaded here.
    on_watched_event(QxBivaneDocumentDocOptionsChangedEvent(false, false, true), false);
    return ok();
  }
  // Asked before the work is discarded, so that a refusal keeps the old encoding and the loaded
  // texts.
  const QelSavedError asked = close(nullptr, ui, true);
  if (qel_is_error(asked.code())) return asked;
  discard_work();
  m_state.sources_loaded = false;
  // With slot 5 the slots that have no source are passed over; a single slot is reset whether or
  // not it has one.
  for (int32_t each = 0; each < kSlots; ++each)
    if (each == slot || (slot == 5 && has_source(each))) reset_source_slot(each, false);
  const QxBivaneDocumentSOptions previous = m_full.options;
  if (slot == 5)
    m_full.options.set_all_encodings(true, encoding);
  else
    m_full.options.source(slot).loading().assign_encoding(encoding);
  on_watched_event(QxBivaneDocumentReopenedEvent(previous), false);
  // Load errors stay with the sources.
  (void)load_and_compare(ui);
  // The coordinators are told even when a source failed to load, since they have to drop what they
  // showed before.
  notify_coordinators_loaded();
  return ok();
}

// Flips one flag in a second option set and passes that set to set_options_set, so the change
// takes the same route as any other new set of options. A command that is not in the table changes
// nothing and still gives ok.
QelSavedError QxBivaneTextDocument::toggle_view_option(int32_t command, VqUserInterface* ui) {
  SQxBivaneAllDocumentsOptions* current = get_all_documents_options();
  if (!current) return ok();
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> copy(new SQxBivaneAllDocumentsOptions);
  *copy = *current;
  QxBvTextDiffOptions* text = get_text_document_options(*copy);
  STextDisplayOptions& display = copy->display;
  // A position in this table is the case number in the switch below. The first six belong to the
  // text comparison options and the rest to the display options, which is why the test after the
  // search compares with 6. Reordering or inserting an entry means changing all three places.
  static const char16_t* const kCommands[] = {
      u"ID_OPTIONS_IGNORE_WS_START",  u"ID_OPTIONS_IGNORE_WS_MIDDLE",  u"ID_OPTIONS_IGNORE_WS_END",
      u"ID_OPTIONS_BLANK_LINES_EMPTY", u"ID_OPTIONS_IGNORE_CASE",      u"ID_OPTIONS_IGNORE_EOL",
      u"ID_OPTIONS_SHOW_SPACES",      u"ID_OPTIONS_SHOW_EOL",          u"ID_OPTIONS_SHOW_LINE_NUMBERS",
      u"ID_OPTIONS_WRAP_LINES"};
  int32_t which = -1;
  for (int32_t i = 0; i < int32_t(std::size(kCommands)) && which < 0; ++i)
    if (command == qx_resolve_xrc_id(QelDescStr(kCommands[i]))) which = i;
  // Missing text options stop only the comparison commands; the display commands, from 6 on, do
  // not need them.
  if (which < 0 || (which < 6 && !text)) return ok();
  bool* member = nullptr;
  switch (which) {
    // The commands say ignore and the members say match, so they are opposites: flipping match
    // from true to false is what turns the ignoring on. The same holds for the case and
    // line-ending commands, but not for blank lines.
    case 0:
      member = &text->comparison.match_whitespaces_at_start;
      break;
    case 1:
      member = &text->comparison.match_whitespaces_in_middle;
      break;
    case 2:
      member = &text->comparison.match_whitespaces_at_end;
      break;
    case 3:
      member = &text->comparison.blank_lines_as_empty_lines;
      break;
    case 4:
      member = &text->comparison.match_case;
      break;
    case 5:
      member = &text->comparison.match_line_endings;
      break;
    case 6:
      member = &display.display_white_spaces;
      break;
    case 7:
      member = &display.display_line_endings;
      break;
    case 8:
      member = &display.show_line_numbers;
      break;
    // Only 9 gets here, the last entry of the table.
    default:
      member = &display.wrap_lines;
      break;
  }
  *member = !*member;
  (void)set_options_set(copy.get(), ui);
  return ok();
}

// --- statistics ----------------------------------------------------------------------------------

void QxBivaneTextDocument::add_couple_statistics(QelDataSet& statistics, int32_t pair,
                                                 const QelLCSDiff::ChangeList& changes,
                                                 const QelLCSDiff::ConflictList* conflicts, int64_t line_count) {
  STextCoupleCounts blocks, lines;
  // The first two numbers bound the lines and the next two the entries of the change list, so this
  // call covers the whole text and every change.
  count_couple_statistics(blocks, lines, 0, line_count, 0, changes.count(), changes);
  // Only the two pairs with the ancestor have conflict counters of their own.
  if (conflicts && pair < 2) {
    STextCoupleCounts conflict_blocks, conflict_lines;
    for (uint32_t i = 0; i < conflicts->count(); ++i) {
      const QelLCSDiff::SConflict& conflict = *conflicts->item(i);
      // A conflict holds two index ranges, one into the change list of each pair with the
      // ancestor. Pair 0 takes the a range and pair 1 the b range.
      const int32_t first = pair == 0 ? conflict.first_a : conflict.first_b;
      const int32_t end = pair == 0 ? conflict.end_a : conflict.end_b;
      // Skips a range that is negative or reversed. Without this, the casts below would turn an
      // index of -1 into 4294967295, far past the end of the change list.
      if (first < 0 || end < first) continue;
      count_couple_statistics(conflict_blocks, conflict_lines, conflict.start0, conflict.end0, uint32_t(first),
                              uint32_t(end), changes);
    }
    // Written once after the loop, because the counts build up over all the conflicts.
    put_counts(statistics, kConflictShare[pair] + kBlocks, conflict_blocks);
    put_counts(statistics, kConflictShare[pair] + kLines, conflict_lines);
  }
  // For pair 1 the base is 10000, so its blocks go to 11030 to 11034 and its lines to 11036 to
  // 11040.
  const int32_t base = kPairBlock * pair;
  put_counts(statistics, base + kBlocks, blocks);
  put_counts(statistics, base + kLines, lines);
  int32_t a = 0, b = 0;
  slots_of_pair(pair, a, b);
  // With a source absent or unreadable, neither the changed nor the unchanged flag is set, so the
  // data set makes no claim about equality. The block and line counters are written all the same.
  if (has_source(a) && has_source(b) && !qel_is_error(m_errors[a].code()) && !qel_is_error(m_errors[b].code())) {
    // Counts blocks, not lines: 2 changed, 1 inserted and 0 deleted give 3 differences, changed 1
    // and unchanged 0.
    const int64_t differences = changes_of(blocks);
    const int64_t changed = differences > 0 ? 1 : 0;
    put_value(statistics, base + kChanged, changed);
    put_value(statistics, base + kTextChanged, changed);
    put_value(statistics, base + kUnchanged, 1 - changed);
    put_value(statistics, base + kDifferences, differences);
  }
}

// Computes the comparison first if needed, then fills the pairs with the ancestor for a three-way
// kind, and last the left and right pair. The skip flag has an effect only for three-way kinds,
// since a two-way kind has no other pair.
QelSavedError QxBivaneTextDocument::fill_statistics(QelDataSet& statistics, VqUserInterface* ui,
                                                    bool skip_left_right) {
  return qx_document_status([&]() -> QelSavedError {
    if (!m_state.differences_computed) {
      const QelSavedError computed = compute_differences(ui, false);
      if (qel_is_error(computed.code())) return computed;
    }
    // Cleared only after the comparison is there, so a failed computation leaves the caller's data
    // set as it was.
    statistics.clear();
    QelTextDiffMerge::SLCSMergeContext* context = m_state.engine.get_context();
    if (!context) return QelSavedError(QelError(QEL_ERR_NO_MERGE_CONTEXT));
    // Must come before the first put_value, which looks up each counter in this profile and drops
    // those it does not find.
    statistics.set_profile(qx_text_document_type().get_statistics_profile());
    put_value(statistics, kGlobal + 6, no_load_errors() ? 0 : 1);
    const bool three_way = is_three_way_kind(kind());
    if (three_way) {
      // One conflict list serves both pairs; each picks out its own index range from it.
      const QelLCSDiff::ConflictList& conflicts = context->conflicts_a;
      add_couple_statistics(statistics, 0, context->changes[0], &conflicts, context->line_counts[0]);
      add_couple_statistics(statistics, 1, context->changes[1], &conflicts, context->line_counts[0]);
      const int64_t count = conflicts.count();
      put_value(statistics, kConflictCount, count);
      put_value(statistics, kGlobal + 2, count > 0 ? 1 : 0);
      // Read back from what the two calls above wrote: ids 1030 to 1032 and 11030 to 11032. The
      // flag is 1 only when all six are zero, so ignored blocks do not prevent it.
      const bool none = read_value(statistics, kBlocks) + read_value(statistics, kBlocks + 1) +
                            read_value(statistics, kBlocks + 2) + read_value(statistics, kPairBlock + kBlocks) +
                            read_value(statistics, kPairBlock + kBlocks + 1) +
                            read_value(statistics, kPairBlock + kBlocks + 2) ==
                        0;
      put_value(statistics, kGlobal + 3, none ? 1 : 0);
    }
    if (three_way && skip_left_right) return ok();
    // The left and right pair may still have to be computed, which is done only with a user
    // interface at hand. Without one the result is a not-ready error, although for a three-way
    // kind the ancestor pairs have already been written.
    if (!context->computed) {
      if (!ui) return QelSavedError(QelError(QEL_ERR_NOT_READY));
      const int32_t code = m_state.engine.compute_couple(2, ui);
      if (qel_is_error(code)) return QelSavedError(QelError(code));
    }
    add_couple_statistics(statistics, 2, context->changes[2], nullptr, context->line_counts[1]);
    return ok();
  });
}

QelSavedError QxBivaneTextDocument::compute_statistics(QelDataSet& statistics, VqUserInterface* ui) {
  return fill_statistics(statistics, ui, false);
}

// Builds marked-up text from the block counters of one pair. The conflict count comes from the
// caller instead of the data set, so that the text can show the conflicts still open.
QelDescStr QxBivaneTextDocument::format_statistics_text(const QelDataSet& statistics, int32_t pair,
                                                        bool show_conflicts, const STextDisplayOptions& display,
                                                        int64_t conflicts) {
  const int32_t base = kPairBlock * pair + kBlocks;
  const int changed = int(read_value(statistics, base));
  const int inserted = int(read_value(statistics, base + 1));
  const int deleted = int(read_value(statistics, base + 2));
  const auto colour = [&](const QelColour& state) {
    return display.strong_colour(state).to_string().to_wx_string();
  };
  const auto word = [](const char16_t* singular, const char16_t* plural, int count) {
    return qel_translate_plural(singular, plural, uint32_t(count)).to_wx_string();
  };
  // Each group takes two strings, a number and a word, in that order. A translation of this format
  // has to keep the same placeholders in the same sequence, or the arguments no longer match them.
  wxString text = wxString::Format(
      qel_translate(u"<S B='%s' P='%s'/> %d %s - <S B='%s' P='%s'/> %d %s - <S B='%s' P='%s'/> %d %s").to_wx_string(),
      colour(display.deleted_text_background), wxString("#000"), deleted, word(u"deletion", u"deletions", deleted),
      colour(display.inserted_text_background), wxString("#000"), inserted,
      word(u"insertion", u"insertions", inserted), colour(display.changed_text_background), wxString("#000"),
      changed, word(u"change", u"changes", changed));
  // A merge with no conflict left shows no conflict part at all, not a zero.
  if (show_conflicts && conflicts != 0)
    text += wxString::Format(qel_translate(u" - <b><s f='%s'>%d %s</s></b>").to_wx_string(),
                             display.conflict_marker.background.to_string().to_wx_string(), int(conflicts),
                             word(u"conflict", u"conflicts", int(conflicts)));
  return from_wx(text);
}

// --- status bar ------------------------------------------------------------------------------------

QelDescStr QxBivaneTextDocument::get_line_status_text(const SQxFocusedViewer* viewer) {
  if (!viewer) return QelDescStr();
  return from_wx(wxString::Format(qel_translate(u"Line %d/%d").to_wx_string(), int(viewer->line + 1),
                                  int(viewer->line_count)));
}

QelDescStr QxBivaneTextDocument::get_column_status_text(const SQxFocusedViewer* viewer) {
  if (!viewer) return QelDescStr();
  return from_wx(wxString::Format(qel_translate(u"Col %d").to_wx_string(), int(viewer->column + 1)));
}

QelDescStr QxBivaneTextDocument::get_encoding_status_text(int32_t slot) const {
  if (!in_range(slot)) return QelDescStr();
  QelSerializableSmartPtr<SEncodingProperties> encoding;
  // Starting value of the origin, which compute_saving_encoding can replace; only a detected
  // encoding gets the extra words at the end.
  int32_t origin = QxEncodingOrigin::kLoading;
  compute_saving_encoding(encoding, m_full.options.source(slot), &origin);
  uint32_t code_page = encoding ? encoding->encoding : QelEncoding::unspecified;
  // With no encoding record, or one that leaves the encoding open, the text names the system's
  // ANSI code page.
  if (code_page == QelEncoding::unspecified) code_page = platform::ansi_code_page();
  // A missing record counts as having a signature, so the label never says "without signature" on
  // a guess.
  QelDescStr text = encoding_display_text(code_page, !encoding || encoding->use_signature);
  if (origin == QxEncodingOrigin::kDetected) text = text + qel_translate(u" (autodetected)");
  return text;
}

// A comparison gives four fields in the order encoding, statistics, line and column; any other
// kind gives three, without the statistics. The markup flags cover only the first two fields of a
// comparison and are empty otherwise, so they can be shorter than the list of fields.
std::vector<QelDescStr> QxBivaneTextDocument::status_fields(IQxTextCoordinator* coordinator, VqUserInterface* ui,
                                                            std::vector<bool>* markup) {
  if (markup) markup->clear();
  SQxFocusedViewer focused;
  const bool has_viewer = coordinator && coordinator->get_focused_viewer(focused);
  const SQxFocusedViewer* viewer = has_viewer ? &focused : nullptr;
  std::vector<QelDescStr> fields;
  int32_t encoding_pane = 0;
  if (is_comparison_kind(kind())) {
    // Without a focused viewer the result's encoding is the one a save
    // would write.
    encoding_pane = viewer ? viewer->pane : 3;
    // Only panes 0 and 1 are remembered. When the focus moves to the result, the last source pane
    // stays in force and the statistics keep showing the same pair.
    if (viewer && (viewer->pane == 0 || viewer->pane == 1) && coordinator)
      coordinator->set_last_focused_source_pane(viewer->pane);
    QelDataSet statistics;
    QelDescStr text;
    // This can run the comparison, because fill_statistics computes what is not there yet. Any
    // error, including one for the left and right pair alone, leads to the "not computed" text.
    const bool computed = !qel_is_error(fill_statistics(statistics, ui, false).code());
    if (computed) {
      int32_t pair = 2;
      // A three-way kind shows the ancestor against one side: pane 1 gives pair 1, while pane 0 or
      // no coordinator gives pair 0. A two-way kind keeps pair 2.
      if (is_three_way_kind(kind())) pair = coordinator && coordinator->get_last_focused_source_pane() == 1 ? 1 : 0;
      SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
      const STextDisplayOptions display = all ? all->display : STextDisplayOptions();
      // The conflicts still to resolve: the count falls as the user resolves
      // them and rises again on undo or unresolve.
      IQxTextCoordinator* first = get_text_coordinator();
      text = format_statistics_text(statistics, pair, QxDocumentKind::is_merge(kind()), display,
                                    first ? first->get_unresolved_conflict_count() : 0);
    } else {
      text = qel_translate(u"Comparison not computed");
    }
    fields.push_back(get_encoding_status_text(encoding_pane));
    fields.push_back(text);
    // The encoding is plain text. The statistics field carries tags only when it was computed; the
    // message shown in its place has none.
    if (markup) *markup = {false, computed};
  } else {
    fields.push_back(get_encoding_status_text(encoding_pane));
  }
  fields.push_back(get_line_status_text(viewer));
  fields.push_back(get_column_status_text(viewer));
  return fields;
}

QelSavedError QxBivaneTextDocument::update_status_bar(VqUserInterface* ui) {
  SQxDocumentWindowRequest request;
  request.document = this;
  request.ui = ui;
  // The call fills the request's markup flags as well as its texts, so the two belong to the same
  // state of the document.
  request.texts = status_fields(get_text_coordinator(), ui, &request.markup);
  request.value = int32_t(request.texts.size());
  const QelSavedError shown(qx_open_document_window(qx_text_document_type().key(), QelDescStr(u"status_bar"), request));
  // A batch run has no status bar.
  if (shown.code() == QEL_ERR_NOT_SUPPORTED) return ok();
  return shown;
}
