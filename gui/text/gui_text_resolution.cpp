// How a resolution rewrites a group's lines in the result pane (one side,
// two sides in order, an in-line merge computed by the document, or none),
// and the two menus the panes offer resolutions through: the context menu
// and the fly-by tools of one side.
#include <wx/menu.h>
#include <wx/xrc/xmlres.h>

#include "documents/doc_document_type.h"
#include "documents/doc_kind.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_translate.h"
#include "gui/text/gui_text_viewer.h"
#include "gui/text/qx_text_diff_coordinator.h"

namespace {

// The lines of a text as the line breaker counts them: each ends with LF,
// CR LF or a lone CR, and an unterminated last line counts too.
int64_t count_lines(const QelDescStr& utf8) {
  const auto* bytes = utf8.get_data();
  const int64_t size = utf8.byte_length();
  int64_t lines = 0;
  for (int64_t k = 0; k < size; ++k) {
    // A CR directly before LF is left for the LF to count. In "a\r\nb" the CR adds nothing, the LF
    // makes one line and the check after the loop adds the unterminated "b", giving 2. An empty
    // text has 0 lines.
    if (bytes[k] == '\n' || (bytes[k] == '\r' && (k + 1 >= size || bytes[k + 1] != '\n'))) ++lines;
  }
  if (size > 0 && bytes[size - 1] != '\n' && bytes[size - 1] != '\r') ++lines;
  return lines;
}

}  // namespace

// A single-source document is written in its left pane whatever the group says. Otherwise the
// group's own output pane wins, and a null group or one without such a pane falls back to the
// result pane.
int32_t QxTextDiffCoordinator::output_pane_of(const QxDiffSpanGroup* group) const {
  QxBivaneDocument* owner = document();
  if (owner && owner->is_single_source()) return QxSlot::kLeft;
  return group && group->output_pane != QX_NO_PANE ? group->output_pane : int32_t(QxSlot::kResult);
}

bool QxTextDiffCoordinator::apply_resolution(QxDiffSpanGroup* group, const SChunkResolution& resolution,
                                             SChunkResolution* previous, QxAffectedGroups& affected,
                                             LineKindList& decorations) {
  if (!group) return false;
  // 1. One step of the output editor's undo history.
  IQxResultEditor* editor = get_pane_editor(output_pane_of(group));
  if (editor) editor->begin_undo_action();
  // The destructor closes the undo action on every way out, after the return value is settled, so
  // the removal and all insertions below undo as one step.
  struct EndAction {
    IQxResultEditor* editor;
    ~EndAction() {
      if (editor) editor->end_undo_action();
    }
  } end_action{editor};
  // 2.
  if (previous) *previous = group->resolution();
  // 3.
  bool applied = false;
  // A resolved level picks one of three writers, and an unresolved one empties the group's output.
  // With any other level applied stays false and no text changes.
  if (resolution.conflict_level == QX_CHUNK_RESOLVED) {
    if (resolution.merged_inline)
      applied = write_in_line_result(group, resolution.resolved_by, resolution.resolved_by_second,
                                     resolution.merged_inclusively, affected, decorations);
    else if (resolution.resolved_by_second == QX_NO_PANE)
      applied = write_single_side_result(group, resolution.resolved_by, affected, decorations);
    else
      applied = write_pair_result(group, resolution.resolved_by, resolution.resolved_by_second, affected, decorations);
  } else if (resolution.conflict_level == QX_CHUNK_UNRESOLVED) {
    applied = clear_group_result(group, affected, decorations);
  }
  // 4.
  if (applied) {
    // The writers return false only before they touch the output, so on failure the text and the
    // recorded resolution still agree. Recording comes after the write because
    // can_resolve_with_pair compares the request with the resolution in force.
    group->set_resolution(resolution);
    settle_conflict_marks(group);
  }
  request_refresh();
  return applied;
}

// Takes the group's lines out of the model and then out of the pane, and hands back their first
// line in start, where the writers insert. False means the group has no range in the output and
// nothing was changed; an empty range succeeds with start set.
bool QxTextDiffCoordinator::remove_group_result(QxDiffSpanGroup* group, QxAffectedGroups& affected,
                                                LineKindList& decorations, int64_t& start) {
  const int32_t output = output_pane_of(group);
  int64_t count = 0;
  start = 0;
  if (!group->get_range(output, start, count)) return false;
  if (count <= 0) return true;
  TextEvents* events = pane_events(output);
  // Lines that end the text without a final line end leave the empty line
  // after the line end before them.
  const bool unterminated_end = events && start + count == events->get_line_count();
  m_model.on_lines_changed_in_model(output, start, -count, false, &affected, QX_NO_PANE, 0, false,
                                    QxTextLineKind::kNone);
  if (events) {
    SLineReplacement removal;
    removal.first = start;
    removal.old_count = count;
    removal.keep_undo = true;
    removal.old_kinds = &decorations;
    events->replace_lines(removal);
  }
  if (unterminated_end) {
    m_model.on_lines_changed_in_model(output, start, 1, false, &affected, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kNone);
    // Counts the end line added to the model; write_output_text takes one off again when new text
    // fills that empty line.
    ++m_end_lines_during_command;
  }
  return true;
}

// Tells whether nothing but a possible empty last line follows the group in the output. Callers
// must ask before remove_group_result, which changes both the range and the line count.
bool QxTextDiffCoordinator::group_ends_output(QxDiffSpanGroup* group) const {
  const int32_t output = output_pane_of(group);
  TextEvents* events = pane_events(output);
  int64_t start = 0, count = 0;
  if (!events || !group->get_range(output, start, count)) return false;
  const int64_t lines = events->get_line_count();
  if (start + count == lines) return true;
  if (start + count != lines - 1) return false;
  SLinesRequest last;
  last.first = lines - 1;
  last.count = 1;
  return events->get_lines_text(last).byte_length() == 0;
}

// Inserts the text before line at, in the pane first and then in the model, and returns the number
// of lines written. Without a pane or any text it returns 0 and changes nothing.
int64_t QxTextDiffCoordinator::write_output_text(int32_t output, int64_t at, const QelDescStr& text, uint8_t kind,
                                                 QxAffectedGroups& affected) {
  TextEvents* target = pane_events(output);
  const int64_t lines = count_lines(text);
  // Having at least one line also guarantees a last byte for the lookup below.
  if (!target || lines == 0) return 0;
  const auto* bytes = text.get_data();
  const uint8_t last = bytes[text.byte_length() - 1];
  const bool unterminated = last != '\n' && last != '\r';
  SLineReplacement insertion;
  insertion.first = at;
  insertion.text = text;
  insertion.marker_shift = lines;
  insertion.keep_undo = true;
  target->replace_lines(insertion);
  m_model.on_lines_changed_in_model(output, at, lines, false, &affected, QX_NO_PANE, 0, false, kind);
  if (unterminated && at + lines == target->get_line_count()) {
    // The text's last line now ends the output: the empty line that
    // followed the former final line end is gone.
    m_model.on_lines_changed_in_model(output, at + lines, -1, false, &affected, QX_NO_PANE, 0, false,
                                      QxTextLineKind::kNone);
    --m_end_lines_during_command;
  }
  // Lines of kind kNone, as the in-line merge writes them, stay unmarked.
  if (kind != QxTextLineKind::kNone) target->mark_lines(int32_t(at), int32_t(lines), kind, 0, kind);
  return lines;
}

// Works in two passes: the first reads all the texts, the second writes them one below the other.
// Returns the total of lines written, which the callers attach to the group.
int64_t QxTextDiffCoordinator::write_pieces(int32_t output, int64_t at,
                                            const std::vector<std::pair<SOutputPiece, uint8_t>>& pieces,
                                            bool ends_output, QxAffectedGroups& affected) {
  // The pieces' texts as their panes hold them; the empty line after a
  // source's final line end has none.
  struct Text {
    QelDescStr text;
    uint8_t kind;
    SLinesRequest request;
    TextEvents* source;
  };
  std::vector<Text> texts;
  for (const auto& [piece, kind] : pieces) {
    TextEvents* source = pane_events(piece.pane);
    if (piece.count <= 0 || !source) continue;
    SLinesRequest request;
    request.first = piece.line;
    request.count = piece.count;
    QelDescStr text = source->get_lines_text(request);
    // Empty texts are dropped here so that, in the second pass, a further entry in texts means
    // that real text follows.
    if (text.byte_length() > 0) texts.push_back({std::move(text), kind, request, source});
  }
  int64_t written = 0;
  for (size_t k = 0; k < texts.size(); ++k) {
    Text& each = texts[k];
    const uint8_t last = each.text.get_data()[each.text.byte_length() - 1];
    // Without a line end, a source's last line "a" followed by "b\n" would join into "ab". The
    // same would happen with the output's next line after the last text, so only a last text that
    // also ends the output may stay unterminated.
    if (last != '\n' && last != '\r' && (k + 1 < texts.size() || !ends_output)) {
      // A source's unterminated last line with more lines after it: the
      // line end its pane would give it.
      each.request.ensure_final_line_end = true;
      each.text = each.source->get_lines_text(each.request);
    }
    written += write_output_text(output, at + written, each.text, each.kind, affected);
  }
  return written;
}

// Replaces the group's output with one role's lines, each keeping its span's line kind. A role
// that has no lines in the group still removes the old output and succeeds, leaving the group with
// an empty range.
bool QxTextDiffCoordinator::write_single_side_result(QxDiffSpanGroup* group, int32_t role, QxAffectedGroups& affected,
                                                     LineKindList& decorations) {
  const int32_t output = output_pane_of(group);
  // 1. A role the group is not in writes nothing.
  int64_t first = 0, count = 0;
  const bool in_role = role >= 0 && role < QX_TEXT_PANES && group->get_range(role, first, count);
  // The role's spans, read before the output changes.
  std::vector<std::pair<SOutputPiece, uint8_t>> pieces;
  if (in_role && count > 0) {
    int64_t line = first;
    SQxDiffSpan* span = m_model.span_at(role, line);
    while (span && line < first + count) {
      const int64_t length = std::min<int64_t>(span->nodes[role]->value.length, first + count - line);
      if (span->kinds[role] != QxTextLineKind::kDeleted) pieces.push_back({{role, line, length}, span->kinds[role]});
      // Advances by the span's full length, also for deleted spans that gave no piece, so that
      // line stays in step with the next span.
      line += span->nodes[role]->value.length;
      SQxDiffSpan::Node* next = span->nodes[role]->successor();
      span = next ? next->value.span : nullptr;
    }
  }
  // 2.
  const bool ends_output = group_ends_output(group);
  int64_t start = 0;
  // The pieces and ends_output have to be known by now, since the removal shifts the model's lines
  // and the pane's line count.
  if (!remove_group_result(group, affected, decorations, start)) return false;
  // 3.
  const int64_t written = write_pieces(output, start, pieces, ends_output, affected);
  // 4.
  m_model.attach_group(group, output, start, written, &affected);
  return true;
}

// Checks whether the two roles can be written one after the other and, if pieces is given, appends
// their line ranges in that order. Nothing is modified, so with null pieces it is a plain test.
bool QxTextDiffCoordinator::can_resolve_with_pair(QxDiffSpanGroup* group, int32_t first, int32_t second,
                                                  std::vector<SOutputPiece>* pieces) const {
  if (!group || first < 0 || first >= QX_TEXT_PANES || second < 0 || second >= QX_TEXT_PANES) return false;
  if (!group->is_present(first) || !group->is_present(second)) return false;
  // The pair already in force is refused, so applying it twice writes nothing the second time.
  // Order counts: with left then right in force, right then left is still allowed, and so is
  // replacing an in-line merge of the same two roles.
  if (group->conflict_level == QX_CHUNK_RESOLVED && !group->merged_in_line && group->resolved_by == first &&
      group->resolved_by_second == second)
    return false;
  if (!pieces) return true;
  for (const int32_t role : {first, second}) {
    int64_t start = 0, count = 0;
    // A role that is present but has no lines adds no piece and does not make the pair fail.
    if (!group->get_range(role, start, count) || count <= 0) continue;
    int64_t line = start;
    SQxDiffSpan* span = m_model.span_at(role, line);
    while (span && line < start + count) {
      const int64_t length = std::min<int64_t>(span->nodes[role]->value.length, start + count - line);
      // Deleted lines are left out, by the same walk and the same cut at the group's end as in
      // write_single_side_result.
      if (span->kinds[role] != QxTextLineKind::kDeleted) pieces->push_back({role, line, length});
      line += span->nodes[role]->value.length;
      SQxDiffSpan::Node* next = span->nodes[role]->successor();
      span = next ? next->value.span : nullptr;
    }
  }
  return true;
}

bool QxTextDiffCoordinator::write_pair_result(QxDiffSpanGroup* group, int32_t first, int32_t second,
                                              QxAffectedGroups& affected, LineKindList& decorations) {
  std::vector<SOutputPiece> pieces;
  // Refusal comes before the output is touched, so the caller finds the old lines in place.
  if (!can_resolve_with_pair(group, first, second, &pieces)) return false;
  const int32_t output = output_pane_of(group);
  const bool ends_output = group_ends_output(group);
  int64_t start = 0;
  if (!remove_group_result(group, affected, decorations, start)) return false;
  std::vector<std::pair<SOutputPiece, uint8_t>> inserted;
  // Unlike the single-side result, every line is marked as inserted, whatever kind its span has in
  // the source pane.
  for (const SOutputPiece& piece : pieces) inserted.emplace_back(piece, QxTextLineKind::kInserted);
  const int64_t written = write_pieces(output, start, inserted, ends_output, affected);
  // The lines really written are attached, not the sum of the pieces' counts, because write_pieces
  // skips pieces without text.
  m_model.attach_group(group, output, start, written, &affected);
  return true;
}

// Has the document compute the merge before any output line is removed, so a failed merge leaves
// the group's text as it was. It needs a text document and a group with a conflict index.
bool QxTextDiffCoordinator::write_in_line_result(QxDiffSpanGroup* group, int32_t first, int32_t second,
                                                 bool inclusive, QxAffectedGroups& affected,
                                                 LineKindList& decorations) {
  QxBivaneTextDocument* owner = text_document();
  if (!owner || group->conflict_index < 0) return false;
  // 1. The roles to favour, in order; none when inclusive (all sides).
  int32_t roles[2] = {};
  uint32_t count = 0;
  // The roles are packed from the front: left and no second role gives one entry, left and right
  // gives two in that order. An inclusive merge leaves count at 0, and the document is then passed
  // a null list.
  if (!inclusive) {
    if (first != QX_NO_PANE) roles[count++] = first;
    if (second != QX_NO_PANE) roles[count++] = second;
  }
  // 2. The document merges the conflict in line, with a final line end
  // unless the merge ends the text.
  const bool ends_output = group_ends_output(group);
  bool ends_with_delimiter = false;
  QelDescStr merged;
  const int32_t status = owner->merge_text_of_range_ordered(nullptr, group->conflict_index, count ? roles : nullptr,
                                                            count, QelLCSDiff::SConflict(), ends_with_delimiter,
                                                            !ends_output, merged);
  // 3.
  if (status >= QEL_ERR_FIRST) {
    // The failure is reported by the return value alone, so the description left on the thread is
    // cleared.
    QelError::clear_thread_description();
    return false;
  }
  // 4.
  const int32_t output = output_pane_of(group);
  int64_t start = 0;
  if (!remove_group_result(group, affected, decorations, start)) return false;
  // write_output_text looks for line ends byte by byte and so needs UTF-8.
  const QelDescStr text = merged.get_converted(QelEncoding::utf8, 0);
  const int64_t lines =
      text.byte_length() > 0 ? write_output_text(output, start, text, QxTextLineKind::kNone, affected) : 0;
  m_model.attach_group(group, output, start, lines, &affected);
  return true;
}

// Empties the group's output but keeps the group attached at the same line with 0 lines, so that a
// later resolution still finds where to insert.
bool QxTextDiffCoordinator::clear_group_result(QxDiffSpanGroup* group, QxAffectedGroups& affected,
                                               LineKindList& decorations) {
  int64_t start = 0;
  if (!remove_group_result(group, affected, decorations, start)) return false;
  m_model.attach_group(group, output_pane_of(group), start, 0, &affected);
  return true;
}

// --- menus -------------------------------------------------------------------------------------------

namespace {

// A menu item: a separator without name nor identifier; the label and
// bitmap of the commands the coordinators share are theirs
// (describe_resolution_command), the others' label is given here, without
// a bitmap.
struct MenuItem {
  const char16_t* xrc_name;  // null: the standard identifier
  // Used only when xrc_name is null; 0 then makes the item a separator.
  int32_t id;
  // If set, replaces the label that describe_resolution_command supplies.
  const char16_t* label = nullptr;
};

void append_items(wxMenu* menu, const MenuItem* items, size_t count) {
  for (size_t k = 0; k < count; ++k) {
    const MenuItem& item = items[k];
    if (!item.xrc_name && !item.id) {
      menu->AppendSeparator();
      continue;
    }
    const int32_t id = item.xrc_name ? qx_resolve_xrc_id(QelDescStr(item.xrc_name)) : item.id;
    QelDescStr label, bitmap;
    QxDiffCoordinator::describe_resolution_command(id, label, bitmap);
    if (item.label) label = qel_translate(item.label);
    auto* entry = new wxMenuItem(menu, id, label.to_wx_string());
    if (!bitmap.is_empty()) {
      const wxBitmap image = wxXmlResource::Get()->LoadBitmap(bitmap.to_wx_string());
      // An image that cannot be loaded leaves the item with its label only.
      if (image.IsOk()) entry->SetBitmap(image);
    }
    // The menu owns the item from here on and deletes it.
    menu->Append(entry);
  }
}

const MenuItem kEditingItems[] = {
    {nullptr, wxID_UNDO}, {nullptr, wxID_REDO},  {nullptr, 0},           {nullptr, wxID_CUT},
    {nullptr, wxID_COPY}, {nullptr, wxID_PASTE}, {nullptr, 0},           {nullptr, wxID_SELECTALL},
};

const MenuItem kResolutionItems[] = {
    {u"ID_MERGE_RESOLVE_CONFLICT_L", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_O", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_R", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_LR", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_RL", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE", 0},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_L", 0, u"Resolve in-line (favour left)"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_R", 0, u"Resolve in-line (favour right)"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_LR", 0, u"Resolve in-line (left then right)"},
    {u"ID_MERGE_RESOLVE_CONFLICT_INLINE_RL", 0, u"Resolve in-line (right then left)"},
    {u"ID_MERGE_RESOLVE_CONFLICT_NONE", 0},
};

const MenuItem kXmlItems[] = {
    {u"ID_EDIT_XMLPRETTYPRINT", 0, u"&Pretty-print XML..."},
    {u"ID_EDIT_XMLCOMPACT", 0, u"&Compact XML..."},
};

}  // namespace

// Appends to the given menu or, for null, to a new one that passes to the caller. Without a
// document the menu holds at most the editing items.
wxMenu* QxTextDiffCoordinator::build_context_menu(wxMenu* menu, bool without_editing_items) {
  // 1.
  if (!menu) menu = new wxMenu;
  // 2.
  if (!without_editing_items) append_items(menu, kEditingItems, std::size(kEditingItems));
  QxBivaneDocument* owner = document();
  if (!owner) return menu;
  const int32_t kind = owner->kind();
  // 3. Comparisons and merges that can be changed.
  if (kind >= QxDocumentKind::kDiff2 && kind <= QxDocumentKind::kMerge3) {
    // A read-only comparison or merge gets no resolution items, and it returns below without the
    // XML items too.
    if (!owner->is_read_only_kind()) {
      if (!without_editing_items) menu->AppendSeparator();
      append_items(menu, kResolutionItems, std::size(kResolutionItems));
    }
    return menu;
  }
  // 4. Single texts.
  if (!without_editing_items) menu->AppendSeparator();
  append_items(menu, kXmlItems, std::size(kXmlItems));
  return menu;
}

// Fills tools with the resolutions that suit one side, replacing what the list held. The order of
// the add calls is the order of the tools.
void QxTextDiffCoordinator::build_side_resolution_menu(int32_t side,
                                                       std::vector<VqFlyByMenu::SToolDescription>& tools) {
  tools.clear();
  // The slots are made ahead because add writes by index without growing the list. Left and right
  // need at most four: the side alone, the side first in a pair, in-line and none. A change that
  // could add more than five has to raise this number.
  tools.resize(5);
  size_t filled = 0;
  auto add = [&](const char16_t* name) {
    const int32_t id = qx_resolve_xrc_id(QelDescStr(name));
    QelDescStr label, icon;
    describe_resolution_command(id, label, icon);
    VqFlyByMenu::SToolDescription& tool = tools[filled++];
    tool.id = id;
    tool.tooltip = label.to_wx_string();
    tool.bitmap_resource = icon.to_wx_string();
  };
  if (side == QxSlot::kLeft) {
    add(u"ID_MERGE_RESOLVE_CONFLICT_L");
    add(u"ID_MERGE_RESOLVE_CONFLICT_LR");
  } else if (side == QxSlot::kRight) {
    add(u"ID_MERGE_RESOLVE_CONFLICT_R");
    add(u"ID_MERGE_RESOLVE_CONFLICT_RL");
  } else if (side == QxSlot::kAncestor) {
    add(u"ID_MERGE_RESOLVE_CONFLICT_O");
  }
  QxBivaneTextDocument* owner = text_document();
  // The in-line tool needs a text document that wants in-line differences, and the ancestor side
  // does not get it.
  if ((side == QxSlot::kLeft || side == QxSlot::kRight) && owner && owner->wants_inline_differences())
    add(u"ID_MERGE_RESOLVE_CONFLICT_INLINE");
  add(u"ID_MERGE_RESOLVE_CONFLICT_NONE");
  // Cuts the unused slots: the ancestor side keeps 2 of the 5, and an unknown side only the last
  // tool added.
  tools.resize(filled);
}
