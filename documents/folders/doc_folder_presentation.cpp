// What the folder tree shows of each item: column values and texts, the
// side colours and styles, images, the resolution and remaining-actions
// texts, the change counts, the order and visibility of items, and the
// presenter that answers the views from them.
#include "documents/folders/doc_folder_presentation.h"

#include <cmath>

#include <wx/datetime.h>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_kind.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_document.h"
#include "documents/folders/doc_fsp_feeder.h"
#include "foundation/core/qel_date_time.h"
#include "options/sets/options_all_documents.h"

namespace {

using Rules = SQxBivaneRulesSet;
using Stats = QxComparisonStatistics;
namespace fp = folder_presentation;

// The result's side number; 0, 1 and 2 are left, right and ancestor, as the texts further down
// name them. It selects the output column set and the output-side answers of column_value.
constexpr int32_t kOutput = 3;

// Indexed by image number, so the order has to follow the image constants. The marker's number
// lies just past the table and has no entry here.
const char16_t* const kImageNames[fp::kMarkerImage] = {
    u"folder16",      u"folder-failed-16", u"file16",    u"missing16",
    u"arrows-up-16",  u"arrows-down-16",   u"written-16", u"written-partially-16",
};

// Indexed by the colour number get_side_state answers, the same number get_text_colour turns into
// a colour. A reordering here has to be matched in both.
const char16_t* const kColourNames[8] = {
    u"normal", u"difference", u"missing", u"added", u"conflict", u"resolved_conflict", u"ignored", u"unknown",
};

// An empty title skips the translation and leaves header and name empty; a caller that still wants
// a name sets it afterwards, as build_columns does for the marker.
QxGuiObjectManagement::SColumn column(int32_t id, const char16_t* title, int32_t width, bool image, bool tree,
                                      bool editable, int32_t format) {
  QxGuiObjectManagement::SColumn made;
  made.id = id;
  if (title[0]) {
    made.header = qel_translate(title);
    made.name = made.header;
  }
  made.width = width;
  made.shows_image = image;
  made.tree_column = tree;
  made.editable = editable;
  made.format = format;
  return made;
}

// A set without a profile counts as holding nothing. Callers start value at 0 and use it after a
// true answer.
bool has_value(const QelDataSet& set, int32_t id, int64_t& value) {
  return set.get_profile() && Stats::get_value(set, id, value);
}

QelDescStr decimal(int64_t value) {
  QelDescStr text;
  (void)text.append_int64(value, 10);
  return text;
}

// The pair of the comparison statistics a side's change count reports.
int32_t pair_of_side(int32_t side, bool three_way) {
  // In a two-way comparison left and right both read pair 2 and so show the same count. In a
  // three-way one left reads pair 0, right pair 2 and the ancestor pair 1.
  if (side == 0) return three_way ? 0 : 2;
  if (side == 1) return 2;
  return 1;
}

}  // namespace

namespace folder_presentation {

const char16_t* image_resource_name(int32_t image) {
  // The bound is kMarkerImage, not the number of images, because the table ends there; the marker
  // and numbers out of range give an empty name.
  return image >= 0 && image < kMarkerImage ? kImageNames[image] : u"";
}

QelDescStr colour_index_name(int32_t index) {
  return index >= 0 && index < 8 ? QelDescStr(kColourNames[index]) : QelDescStr();
}

void build_columns(bool show_date_text, QxGuiObjectManagement::Columns& source_columns,
                   QxGuiObjectManagement::Columns& output_columns) {
  source_columns = QxGuiObjectManagement::Columns();
  output_columns = QxGuiObjectManagement::Columns();
  QxGuiObjectManagement::SColumn marker = column(kMarker, u"", 4, true, false, false, 0);
  marker.name = QelDescStr(u"Marker");
  source_columns.push_back(marker);
  source_columns.push_back(column(kFileName, u"File name", 32, true, true, true, 0));
  source_columns.push_back(column(kSize, u"File size", 12, false, false, false, 512));
  // Without the text the column shrinks to 5, since only the oldest and newest arrows from
  // get_image remain to be shown in it.
  source_columns.push_back(column(kDate, u"File date", show_date_text ? 15 : 5, true, false, false, 0));
  source_columns.push_back(column(kMimeType, u"MIME type", 20, false, false, false, 0));
  // The copy has to run at this point: the output takes the five columns made so far, and the
  // change count appended next stays with the sources.
  for (uint32_t index = 0; index < source_columns.count(); ++index) output_columns.push_back(*source_columns.item(index));
  source_columns.push_back(column(kChangeCount, u"Change count", 8, false, false, false, 512));
  output_columns.push_back(column(kResult, u"Result", 60, true, false, false, 0));
  output_columns.push_back(column(kRemainingActions, u"Remaining actions", 100, false, false, false, 0));
}

QxFolderTreePresenter::QxFolderTreePresenter(QxBivaneFoldersDocument* document) : m_document(document) {
  // -1 means no image. It stands until fill_image_list assigns positions, so get_image answers -1
  // for views that ask earlier.
  for (int32_t& index : m_images) index = -1;
  rebuild_columns();
}

void QxFolderTreePresenter::rebuild_columns() {
  // Without a document or options the date column gets its wide form. The columns are a snapshot
  // of the option, so a change of show_date_text shows in them after another call.
  const QxBvFoldersDiffOptions* options = m_document ? m_document->folder_options() : nullptr;
  build_columns(!options || options->display.show_date_text, m_source_columns, m_output_columns);
}

int32_t QxFolderTreePresenter::side_of(const SPresentationContext* context) {
  // A context without a view is answered as the left side, and so gets the source columns.
  return context && context->view ? context->view->owner : 0;
}

const QxGuiObjectManagement::Columns& QxFolderTreePresenter::get_columns(SPresentationContext* context) {
  return side_of(context) == kOutput ? m_output_columns : m_source_columns;
}

void QxFolderTreePresenter::fill_image_list(SPresentationContext*, std::vector<QxGuiObjectManagement::SImage>& images) {
  // Until the resources are loaded the list stays as it was and m_images keeps its -1 entries.
  if (!m_resources_loaded) return;
  for (int32_t image = 0; image <= kMarkerImage; ++image) {
    QxGuiObjectManagement::SImage entry;
    entry.name = image == kMarkerImage ? QelDescStr(u"user-marker") : QelDescStr(kImageNames[image]);
    // The index is the position in the caller's list, which may already hold images: with two
    // present, image 0 gets index 2. The presenter keeps one mapping, so the list filled last
    // decides what get_image answers.
    entry.index = static_cast<int32_t>(images.size());
    m_images[image] = entry.index;
    images.push_back(entry);
  }
}

bool QxFolderTreePresenter::accepts_object(SPresentationContext*, QxObjectPtr) { return true; }

namespace {
// Null for an iterator without a node, a removed item or an object of another type. The methods
// below turn null into an empty text, style 0 or image -1 and do not reach the document.
QxFolderDiffTreeObject* node_of(const QxObjectTreeIterator& item) {
  if (!item.node || item.node->item.removed) return nullptr;
  return dynamic_cast<QxFolderDiffTreeObject*>(item.node->item.object.get());
}
}  // namespace

void QxFolderTreePresenter::get_text(QelDescStr& text, SPresentationContext* context, const QxObjectTreeIterator& item,
                                     int32_t column_id) {
  QxFolderDiffTreeObject* node = node_of(item);
  text = node ? m_document->column_text(node, side_of(context), column_id) : QelDescStr();
}

uint32_t QxFolderTreePresenter::get_style(SPresentationContext* context, const QxObjectTreeIterator& item,
                                          int32_t column_id) {
  QxFolderDiffTreeObject* node = node_of(item);
  return node ? m_document->get_style(node, side_of(context), column_id) : 0;
}

int32_t QxFolderTreePresenter::get_image(SPresentationContext* context, const QxObjectTreeIterator& item,
                                         int32_t column_id) {
  QxFolderDiffTreeObject* node = node_of(item);
  const int32_t image = node ? m_document->get_image(node, side_of(context), column_id) : -1;
  // The document answers its own image numbers; m_images turns them into positions in the view's
  // list.
  return image >= 0 && image < kImageCount ? m_images[image] : -1;
}

std::optional<QelColour> QxFolderTreePresenter::get_text_colour(SPresentationContext*, const QxObjectTreeIterator&,
                                                                int32_t argument) {
  return m_document->get_text_colour(argument);
}

std::optional<QelColour> QxFolderTreePresenter::get_background_colour(SPresentationContext*,
                                                                      const QxObjectTreeIterator&, int32_t argument) {
  return m_document->get_background_colour(argument);
}

}  // namespace folder_presentation

// --- the document's side of the presentation -----------------------------------------------------

void QxBivaneFoldersDocument::get_side_state(const SFolderItemDiffStatus& status, int32_t side, int32_t& summary,
                                             int32_t& colour) {
  get_side_state(status, side, item_context(), summary, colour);
}

// The checks run from strongest to weakest: hidden items are ignored (6), missing identities are
// unknown (7), an ignoring resolution is 6 again, and then the side's change picks the colour.
// summary is written only once the resolution is reached, so the caller has to initialise it.
void QxBivaneFoldersDocument::get_side_state(const SFolderItemDiffStatus& status, int32_t side,
                                             const SFolderItemContext& context, int32_t& summary, int32_t& colour) {
  colour = 0;
  const QxObjectPtr held = status.get_tree_object();
  auto* object = dynamic_cast<QxFolderDiffTreeObject*>(held.get());
  if (object && !item_passes_hiding_rules(object)) {
    colour = 6;
    return;
  }
  // A single source has nothing to be compared with, so it keeps colour 0 and the caller's
  // summary.
  if (QxDocumentKind::is_single_source(kind())) return;
  const SFolderItemIdentities& identities = status.identities;
  if (!identities.detailed.complete && !identities.quick.complete) {
    colour = 7;
    return;
  }
  bool is_ignore = false;
  summary = folder_states::get_resolution_summary(status, context, is_ignore);
  if (is_ignore) {
    colour = 6;
    return;
  }
  // The output gets the summary but keeps colour 0, as the change classification below is for the
  // source sides.
  if (side == kOutput) return;
  // A copy, because a folder's matrices worked out from counts may replace the detailed ones
  // below, and the status itself must keep its own.
  SFolderItemIdentities used = identities;
  bool from_summary = false;
  if (status.is_folder()) {
    // A folder's sides from the difference counts of what it holds.
    const QelDataSet& figures = status.summary_dirty || !status.visible ? status.own_summary : status.subtree_summary;
    double counts[3] = {};
    for (int32_t pair = 0; pair < 3; ++pair) {
      for (const int32_t counter : {Stats::kFilesInserted, Stats::kFilesDeleted, Stats::kFilesChanged}) {
        int64_t value = 0;
        // Counters are keyed by pair: pair 2 keeps its changed files under 20000 + kFilesChanged.
        // A counter that is absent adds nothing, so a pair with 3 inserted and 2 changed files
        // counts 5.
        if (has_value(figures, pair * 10000 + counter, value)) counts[pair] += static_cast<double>(value);
      }
    }
    SIdentityMatrices matrices = identities.quick;
    const int32_t roles[folder_status::kSides] = {0, 1, 2, folder_status::kNoSide};
    matrices.set_from_difference_counts(counts, roles, identities.present);
    // Only complete matrices replace the detailed ones, and from_summary then skips the chosen()
    // test. Otherwise the folder is classified by its stored identities, like a file.
    if (matrices.complete) {
      used.detailed = matrices;
      from_summary = true;
    }
  }
  if (!from_summary && !identities.chosen()) return;
  const int32_t change = folder_states::classify_side_change(side, used, is_three_way());
  colour = fnBivaneColorIndexFrom3WayDifference(change);
}

// The text form is for display and the numeric form for sorting. A failed comparison gives its
// text in both, so a caller asking for numbers has to expect a string too.
wxVariant QxBivaneFoldersDocument::change_count(QxFolderDiffTreeObject* node, int32_t side, bool numeric_counts) {
  const SFolderItemDiffStatus& status = node->status->item;
  if (status.is_comparison_failure()) return wxVariant(qel_translate(u"Comparison error").to_wx_string());
  const int32_t pair = pair_of_side(side, is_three_way());
  const QelDataSet& figures = status.current_summary();
  const bool folder = status.is_folder();
  int64_t count = 0;
  bool known = false;
  // A file prefers the number of differences inside it. Without that figure it falls through to
  // the file counters, which a folder uses from the start.
  if (!folder) {
    int64_t value = 0;
    if (has_value(figures, pair * 10000 + Stats::kPairDifferences, value)) {
      count = value;
      known = true;
    }
  }
  if (!known) {
    // The counters are added up: 3 changed, 1 conflicting and 2 inserted files give 6. One counter
    // present is enough to make the count known, even when it is 0.
    for (const int32_t counter :
         {Stats::kFilesChanged, Stats::kFilesConflicting, Stats::kFilesInserted, Stats::kFilesDeleted}) {
      int64_t value = 0;
      if (has_value(figures, pair * 10000 + counter, value)) {
        count += value;
        known = true;
      }
    }
  }
  // Null rather than 0 for an unknown count, so that compare_items can skip the side instead of
  // ranking it as unchanged.
  if (numeric_counts) return known ? wxVariant(static_cast<double>(count)) : wxVariant();
  bool complete = true;
  if (folder) {
    int64_t value = 0;
    // A summary without a profile has no listing figure, so the folder's listed flag decides
    // instead.
    const bool waiting_listing = figures.get_profile() ? has_value(figures, 100012, value) && value > 0 : !status.listed;
    int64_t not_compared = 0;
    const bool waiting_comparison = has_value(figures, 100000 + Stats::kFilesUnknown, not_compared) && not_compared > 0;
    complete = status.pending_descendants == 0 && !waiting_listing && !waiting_comparison;
  }
  if (known) {
    QelDescStr text = decimal(count);
    // The question mark tells that a folder's count may still change: 12 differences found while
    // descendants are pending show as "12 ?".
    if (!complete) (void)text.append(QEL_STR(u" ?"));
    return wxVariant(text.to_wx_string());
  }
  // With no count, a file without a chosen identity shows "?". A file that has one counts as
  // complete and shows blank, while a folder shows "?" until its work is done.
  if (!folder && !status.identities.chosen()) return wxVariant(wxString(wxT("?")));
  return complete ? wxVariant(wxString()) : wxVariant(wxString(wxT("?")));
}

QelDescStr QxBivaneFoldersDocument::resolution_text(QxFolderDiffTreeObject* node) {
  const SFolderItemDiffStatus& status = node->status->item;
  const SFolderItemResolution resolution = folder_states::compute_resolution(status, item_context(), false);
  const char16_t* text = u"";
  // The first condition that holds names the conflict, so a needed two-way merge hides a change on
  // both sides, and that hides a choice to delete or keep.
  if (resolution.is_conflict()) {
    if (resolution.need_two_way_merge) {
      text = u"Need to merge left and right";
    } else if (resolution.changed_on_both_sides) {
      text = u"Need 3-way merge";
    } else if (resolution.delete_or_keep) {
      text = resolution.side == 0   ? u"Delete or keep left"
             : resolution.side == 1 ? u"Delete or keep right"
                                    : u"Delete or keep ancestor";
    } else {
      text = u"Choose which to keep";
    }
  } else {
    switch (resolution.action.action) {
      case Rules::kKeep:
        text = u"Keep and merge sub-items";
        break;
      case Rules::kCopy:
        text = resolution.action.source == 0   ? u"Left version"
               : resolution.action.source == 1 ? u"Right version"
                                               : u"Ancestor version";
        break;
      case Rules::kMerge:
      case Rules::kAutoMerge:
        text = resolution.merge_clean ? u"Auto-merge success" : u"Merged";
        break;
      case Rules::kDelete:
        text = u"Remove this item from result";
        break;
      case Rules::kIgnore:
        text = u"Ignore this item";
        break;
      default:
        break;
    }
  }
  QelDescStr result = text[0] ? qel_translate(text) : QelDescStr();
  // The rule set on the item itself follows in parentheses, so the computed outcome and the rule
  // stay distinguishable. A rule without display text adds nothing.
  const QelDescStr described = Rules::merge_rule_display_text(status.resolution_action);
  if (!described.is_empty()) {
    (void)result.append(QEL_STR(u" ("));
    (void)result.append(described);
    (void)result.append(QEL_STR(u")"));
  }
  return result;
}

QelDescStr QxBivaneFoldersDocument::remaining_actions_text(QxFolderDiffTreeObject* node) {
  SWriteActions actions;
  QelSavedError planned;
  // Planning can report failure by its return value or by throwing QelError; both end up in
  // planned, so the checks below handle them alike.
  try {
    planned = determine_write_actions(node, actions, false);
  } catch (const QelError& error) {
    planned = QelSavedError(error);
  }
  // A conflict comes first because it is an error code too, and would otherwise show the error's
  // message instead of telling that a decision is pending.
  if (planned.code() == QEL_ERR_CONFLICT) return qel_translate(u"Not yet determined");
  if (qel_is_error(planned.code())) return planned.get_message();
  // Asked after planning, so conflicts and errors are reported even while no output place is set.
  if (!has_url(kOutput)) return qel_translate(u"Output places not yet defined");
  QelDescStr joined;
  for (int32_t side = 0; side < kSides; ++side) {
    const char16_t* pattern = nullptr;
    // actions is indexed by the side written to, while rule.source is the side read from: a copy
    // with source 0 in actions[3] reads "Copy left version to" followed by the output's label.
    const SFolderMergeRule& rule = actions[side];
    if (rule.action == Rules::kCopy) {
      pattern = rule.source == 0   ? u"Copy left version to $0"
                : rule.source == 1 ? u"Copy right version to $0"
                                   : u"Copy ancestor version to $0";
    } else if (rule.action == Rules::kMerge || rule.action == Rules::kAutoMerge) {
      pattern = u"Write merge result to $0";
    } else if (rule.action == Rules::kDelete) {
      pattern = u"Delete $0 version";
    }
    // The remaining actions, such as keep or ignore, write nothing to this side and are left out;
    // if that holds for all sides the text is "Nothing to do."
    if (!pattern) continue;
    QelDescStr text;
    qel_translate(pattern).parameterize_args(text, 1, location_label_from_role(side));
    if (!joined.is_empty()) (void)joined.append(QEL_STR(u", "));
    (void)joined.append(text);
  }
  return joined.is_empty() ? qel_translate(u"Nothing to do.") : joined;
}

// for_display puts placeholders such as "N/A", "?" or a space where a value is missing; without it
// most gaps are null, so a sort can skip them. numeric_counts is set by the sort and asks for
// change counts as numbers.
wxVariant QxBivaneFoldersDocument::column_value(QxFolderDiffTreeObject* node, int32_t side, int32_t column,
                                                bool for_display, bool numeric_counts) {
  using namespace folder_presentation;
  QxFolderItemNode* item = get_item_status(node, true, false);
  if (!item) return wxVariant();
  // Asking for a name to show moves the item forward in the scheduler. Sort calls set
  // numeric_counts and are kept out, or ordering the tree would reshuffle the pending work.
  if (!QxDocumentKind::is_single_source(kind()) && column == kFileName && !numeric_counts)
    m_scheduler->prioritize(node, true);
  const SFolderItemDiffStatus& status = item->item;
  // Size, date, MIME type and the name for sorting are read from the output's own object below.
  // The columns handled here can be answered even when no output exists yet.
  if (side == kOutput && column != kSize && column != kDate && column != kMimeType && column != kDateLabel &&
      !(column == kFileName && !for_display)) {
    if (column == kFileName) return wxVariant(node->get_file_name().to_wx_string());
    // Hidden items are reported before unfinished ones, since the result of an ignored item is of
    // no interest even while its comparison is still open.
    if (!item_passes_hiding_rules(node)) return wxVariant(qel_translate(u"Ignored").to_wx_string());
    if (!folder_states::is_comparison_finished(status, item_context()))
      return wxVariant(qel_translate(u"Not yet computed").to_wx_string());
    if (column == kResult) return wxVariant(resolution_text(node).to_wx_string());
    if (column == kRemainingActions) return wxVariant(remaining_actions_text(node).to_wx_string());
  }
  QxFspTreeObject* object = side >= 0 && side < kSides ? node->get_fsp_side(side) : nullptr;
  // An absent side still shows the node's name in the name column, so the row can be recognised on
  // each side. Other columns show a single space, and a sort gets null.
  if (!object || !object->exists()) {
    if (!for_display) return wxVariant();
    if (column == kFileName) return wxVariant(node->get_file_name().to_wx_string());
    return wxVariant(wxString(wxT(" ")));
  }
  const wxString not_available = wxT("N/A");
  const bool folder = object->metadata.is_folder;
  int32_t asked = side;
  switch (column) {
    case kFileName: {
      QelDescStr name;
      if (object->get_text_property(asked, QxFspProperty::kName, name)) return wxVariant(name.to_wx_string());
      break;
    }
    case kSize: {
      if (folder) return wxVariant();
      double size = 0;
      if (object->get_integer_property(asked, QxFspProperty::kSize, size)) return wxVariant(size);
      if (for_display) return wxVariant(not_available);
      break;
    }
    case kDate:
    case kDateLabel: {
      // The option blanks kDate only; kDateLabel still gives the date when the column shows just
      // arrows.
      if (column == kDate) {
        const QxBvFoldersDiffOptions* options = folder_options();
        if (options && !options->display.show_date_text) return wxVariant();
      }
      double date = 0;
      // Folders and dates that are not finite are treated as having no date; this keeps NaN and
      // infinity out of the conversion below.
      if (!folder && object->get_date_property(asked, QxFspProperty::kDate, date) && std::isfinite(date)) {
        const STimeShifts shifts = item_context().shifts;
        // The role's time shift is scaled by kSecond to the unit of date before it is added.
        // get_image passes the same shifts when it looks for the newest side, so arrows and shown
        // dates agree.
        const double shifted = date + shifts.for_role(side) * QelDateTime::kSecond;
        return wxVariant(QelDateTime(shifted).to_wx_date_time());
      }
      return for_display ? wxVariant(not_available) : wxVariant();
    }
    case kMimeType: {
      const QelDescStr type = get_side_mime_type(item, side);
      // An unknown type shows as "?", but a sort gets the empty string rather than null.
      if (type.is_empty() && for_display) return wxVariant(wxString(wxT("?")));
      return wxVariant(type.to_wx_string());
    }
    case kChangeCount:
      return change_count(node, side, numeric_counts);
    case kPath:
      return wxVariant(get_item_display_path(node, side).to_wx_string());
    default:
      break;
  }
  // Reached by a name that could not be read, by a size missing during a sort, and by columns
  // without a case of their own. An error held by the object is answered before the generic
  // fallback.
  QelSavedError error;
  object->get_error(error);
  if (error.code() >= QEL_ERR_FIRST) return wxVariant(error.get_message().to_wx_string());
  return for_display ? wxVariant(not_available) : wxVariant();
}

QelDescStr QxBivaneFoldersDocument::column_text(QxFolderDiffTreeObject* node, int32_t side, int32_t column) {
  const wxVariant value = column_value(node, side, column, true, false);
  if (value.IsNull()) return QelDescStr();
  const wxString type = value.GetType();
  // Sizes arrive as doubles and are cut to whole numbers, so 1536.0 shows as "1536". The value's
  // type, not the column, picks the format, and a type not named here gives an empty text.
  if (type == wxT("double")) return decimal(static_cast<int64_t>(std::trunc(value.GetDouble())));
  if (type == wxT("string")) return QelDescStr(value.GetString());
  if (type == wxT("datetime")) return QelDescStr(value.GetDateTime().Format(wxT("%Y/%m/%d %H:%M:%S")));
  return QelDescStr();
}

uint32_t QxBivaneFoldersDocument::get_style(QxFolderDiffTreeObject* node, int32_t side, int32_t column) {
  // Presence has to be refreshed before the status is read, because the absent test below relies
  // on identities.present.
  refresh_presence(node, true);
  QxFolderItemNode* item = node->status;
  if (!item) return 0;
  int32_t summary = 0;
  // Both start at 0 because get_side_state returns early for hidden, single-source and unknown
  // items without writing the summary.
  int32_t colour = 0;
  get_side_state(item->item, side, summary, colour);
  uint32_t style = 0;
  if (QxDocumentKind::is_merge(kind())) {
    if (summary == 1) style = 0xA1;
    if (summary == 2) style = 0x81;
  }
  const bool absent = side < 0 || side >= kSides || !item->item.identities.present[side];
  // Unknown items, and the name of an absent side, get all three top bits, which cover the
  // summary's bits: 0x81 becomes 0xE1.
  if (colour == 7 || (column == folder_presentation::kFileName && absent)) style |= 0xE0;
  // The colour number goes into bits 2 to 4. In a merge, summary 2 with colour 1 gives 0x81 | 0x04
  // = 0x85 for the file name.
  if (colour != 7) style |= static_cast<uint32_t>(colour & 7) << 2;
  // Bit 0 is kept for the file name column alone, so the same item's other columns get 0x84.
  if (column != folder_presentation::kFileName) style &= ~1u;
  return style;
}

int32_t QxBivaneFoldersDocument::get_image(QxFolderDiffTreeObject* node, int32_t side, int32_t column) {
  using namespace folder_presentation;
  QxFolderItemNode* item = node->status;
  if (!item) return -1;
  const SFolderItemDiffStatus& status = item->item;
  switch (column) {
    case kMarker:
      return status.marked ? kMarkerImage : -1;
    case kFileName: {
      QxFspTreeObject* object = side >= 0 && side < kSides ? node->get_fsp_side(side) : nullptr;
      if (!object || !object->exists()) {
        // A source side without the item shows the missing image. The output shows what the item
        // would be there, by the node's own kind.
        if (side != kOutput) return kMissingImage;
        return node->is_folder() ? kFolderImage : kFileImage;
      }
      // Only a flag known to be 0 gives the file image; other answers go on to the folder images,
      // of which the failed one marks a folder that could not be listed.
      if (get_known_flag_tristate(object) == 0) return kFileImage;
      return status.error_state.code() == QEL_ERR_LIST_FOLDER ? kFailedFolderImage : kFolderImage;
    }
    case kDate: {
      const QxBvFoldersDiffOptions* options = folder_options();
      if (!options || !options->display.show_oldestnewest) return -1;
      int32_t least = folder_status::kNoSide, most = folder_status::kNoSide;
      find_least_and_most_recent_sides(status.metadata, least, most, item_context().shifts);
      // The most recent side is tested first, so a side that is both newest and oldest shows the
      // newest arrow.
      if (side == most) return kMostRecentImage;
      if (side == least) return kLeastRecentImage;
      return -1;
    }
    case kResult: {
      // No image until a result action is recorded. After that, write actions still outstanding
      // make it the partially written image.
      if (!item_passes_hiding_rules(node) || status.result_action.action == Rules::kNone) return -1;
      return has_write_actions(node) ? kPartiallyWrittenImage : kWrittenImage;
    }
    default:
      return -1;
  }
}

// The colours come from the background colours of the text display options, or their defaults when
// there are no options. Numbers 5 and 7 are fixed, black and mid grey; 0 and numbers outside the
// list give the unchanged text's colour.
QelColour QxBivaneFoldersDocument::get_text_colour(int32_t argument) const {
  const STextDisplayOptions defaults;
  const SQxBivaneAllDocumentsOptions* all = get_all_documents_options();
  const STextDisplayOptions& display = all ? all->display : defaults;
  switch (argument) {
    case 1:
      return display.changed_text_background;
    case 2:
      return display.deleted_text_background;
    case 3:
      return display.inserted_text_background;
    case 4:
      return display.conflict_marker.background;
    case 5:
      return QelColour(0, 0, 0);
    case 6:
      return display.ignored_change_text_background;
    case 7:
      return QelColour(0x80, 0x80, 0x80);
    default:
      return display.unchanged_text_background;
  }
}

std::optional<QelColour> QxBivaneFoldersDocument::get_background_colour(int32_t argument) const {
  // Colour 0 answers no background at all, whereas get_text_colour has a colour for it.
  if (argument == 0) return std::nullopt;
  return get_text_colour(argument);
}

namespace {
// A sort value's order; empty values first.
int32_t compare_values(const wxVariant& a, const wxVariant& b) { return compare_metadata_values(a, b); }
}  // namespace

int32_t QxBivaneFoldersDocument::compare_items(QxFolderDiffTreeObject* a, QxFolderDiffTreeObject* b) {
  const QxBvFoldersDiffOptions* options = folder_options();
  const SFolderDisplayOptions defaults;
  const SFolderDisplayOptions& display = options ? options->display : defaults;
  const bool folder_a = a->is_folder(), folder_b = b->is_folder();
  // Grouping is settled before the sort direction is applied, so folders grouped at the top stay
  // there in descending order too.
  if (display.folders_grouping != SFolderDisplayOptions::kGroupNone && folder_a != folder_b) {
    const bool top = display.folders_grouping == SFolderDisplayOptions::kGroupTop;
    return (folder_a == top) ? -1 : 1;
  }
  const int32_t column = display.sort_column;
  const auto sort_value = [&](QxFolderDiffTreeObject* node) -> wxVariant {
    if (column == folder_presentation::kMarker)
      return wxVariant(static_cast<double>(node->status && node->status->item.marked ? 1 : 0));
    // Without a sort over several sides, the value of the one side named by high_order_role
    // decides.
    if (display.multi_role_sort == SFolderDisplayOptions::kSortNone)
      return column_value(node, display.high_order_role, column, false, true);
    // The range is cut to the sides that have the column: result and remaining actions exist for
    // the output (3), the change count for sides 0 to 2.
    int32_t first = 0, last = 3;
    if (column == folder_presentation::kResult || column == folder_presentation::kRemainingActions) first = 3;
    if (column == folder_presentation::kChangeCount) last = 2;
    wxVariant chosen;
    for (int32_t side = first; side <= last; ++side) {
      if (!is_side_shown(side)) continue;
      const wxVariant value = column_value(node, side, column, false, true);
      if (value.IsNull()) continue;
      const int32_t order = chosen.IsNull() ? 0 : compare_values(value, chosen);
      // The smallest or largest value over the shown sides stands for the item: sizes 10 and 30
      // give 10 for kSortMin and 30 otherwise. Null values are skipped and equal ones keep the
      // earlier side's.
      if (chosen.IsNull() || (display.multi_role_sort == SFolderDisplayOptions::kSortMin ? order < 0 : order > 0))
        chosen = value;
    }
    return chosen;
  };
  // By name over several sides (the default order, asked at every
  // insertion of a listed child): the column's texts without its values.
  // Sides that hold one text give one value; a node without a status or a
  // present side gives none, which comes first.
  const auto name_value = [&](QxFolderDiffTreeObject* node, QelDescStr& chosen) -> bool {
    if (!get_item_status(node, true, false)) return false;
    folder_presentation::SortName choice(display.multi_role_sort);
    for (int32_t side = 0; side <= 3; ++side) {
      if (!is_side_shown(side)) continue;
      QxFspTreeObject* object = side < kSides ? node->get_fsp_side(side) : nullptr;
      if (!object || !object->exists()) continue;
      QelDescStr name;
      if (!object->get_text_property(side, QxFspProperty::kName, name)) continue;
      choice.take(name);
    }
    chosen = choice.chosen;
    return choice.found;
  };
  const int32_t sign = display.sort_ascending ? 1 : -1;
  int32_t order = 0;
  if (column == folder_presentation::kFileName && display.multi_role_sort != SFolderDisplayOptions::kSortNone) {
    QelDescStr name_a, name_b;
    const bool has_a = name_value(a, name_a), has_b = name_value(b, name_b);
    // A node without a name sorts before one with a name; sign reverses this along with the rest
    // in descending order.
    if (has_a != has_b) {
      order = has_a ? 1 : -1;
    } else if (has_a) {
      const int32_t names = name_a.compare(name_b, 1);
      order = names < 0 ? -1 : (names > 0 ? 1 : 0);
    }
  } else {
    order = compare_values(sort_value(a), sort_value(b));
  }
  if (order != 0) return order * sign;
  // Equal sort values are ordered by file name, in the same direction as the column.
  const int32_t names = a->get_file_name().compare(b->get_file_name(), 1);
  if (names != 0) return (names < 0 ? -1 : 1) * sign;
  if (a == b) return 0;
  // The last resort is the address, compared with std::less because < on unrelated pointers has no
  // guaranteed order. Two different nodes thus never compare equal, and sign does not affect this
  // step.
  return std::less<const void*>()(a, b) ? -1 : 1;
}

// This query also updates state: it stores the outcome in visible and may queue work, so calling
// it is not free of side effects.
bool QxBivaneFoldersDocument::is_item_visible(QxFolderDiffTreeObject* node) {
  bool any = false;
  for (int32_t side = 0; side < kSides && !any; ++side) any = node->side(side) != nullptr;
  // A node with no object on any side has nothing to show and is hidden before its status is asked
  // for.
  if (!any) return false;
  QxFolderItemNode* item = get_item_status(node, true, false);
  if (!item) return false;
  const bool passes = item_passes_hiding_rules(node);
  item->item.visible = passes;
  // counted differing from visible means the item's visibility has changed against what was
  // counted, so work is queued for it.
  if (item->item.visible != item->item.counted) (void)queue_pending_work(item, true, false);
  const QxBvFoldersDiffOptions* options = folder_options();
  // show_hidden_items shows the row but leaves visible false, so a hidden folder is still coloured
  // as ignored and keeps using its own summary.
  return (options && options->comparison.filters_options.show_hidden_items) || passes;
}

folder_presentation::QxFolderTreePresenter& QxBivaneFoldersDocument::presenter() {
  // Made on first use and owned by the document, whose pointer the presenter keeps without owning
  // it.
  if (!m_presenter) m_presenter = std::make_unique<folder_presentation::QxFolderTreePresenter>(this);
  return *m_presenter;
}

namespace folder_presentation {

void SortName::take(const QelDescStr& name) {
  // A name equal to the one taken just before cannot change the choice, so its conversion and
  // comparison are skipped.
  if (found && name == last) return;
  const QelDescStr value(name.to_wx_string());
  const int32_t order = found ? value.compare(chosen, 1) : 0;
  // The first name is taken as it comes; later ones replace it only when strictly smaller or
  // larger. With "a.txt" and "b.txt", kSortMin keeps the first and the other mode takes the
  // second.
  if (!found || (multi_role_sort == SFolderDisplayOptions::kSortMin ? order < 0 : order > 0)) chosen = value;
  found = true;
  last = name;
}

int compare_shown_items(SPresentationContext*, const QxObjectTreeIterator& a, const QxObjectTreeIterator& b,
                        void* data) {
  QxFolderDiffTreeObject* first = node_of(a);
  QxFolderDiffTreeObject* second = node_of(b);
  // Rows without a folder node go after those with one, and two such rows are equal, as is a node
  // with itself.
  if (!first || !second || first == second) return first == second ? 0 : (first ? -1 : 1);
  return static_cast<QxBivaneFoldersDocument*>(data)->compare_items(first, second);
}

int shown_item_visibility(SPresentationContext*, const QxObjectTreeIterator& item, void* data) {
  // data has to be the folders document, as in compare_shown_items. A row without a folder node is
  // hidden.
  QxFolderDiffTreeObject* node = node_of(item);
  return node && static_cast<QxBivaneFoldersDocument*>(data)->is_item_visible(node) ? 1 : 0;
}

}  // namespace folder_presentation
