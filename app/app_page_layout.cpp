/*
 * Computes a page's layout decisions from document kinds, slots and flags, keeping no state. The
 * ancestor flag links the steps: ancestor_shown decides it from the kind, and display_kind and the
 * split proportions take it as input. Graph and viewer records are plain values for the caller to
 * apply.
 */
#include "app/app_page_layout.h"

#include "documents/doc_bivane_document.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"

namespace QxPageLayout {

// The range check must precede the table access. Slot 2, the ancestor, gives 0, so
// "fnMergeFile%dPane" becomes "fnMergeFile0Pane".
int32_t xrc_number(int32_t slot) {
  static constexpr int32_t kNumbers[4] = {1, 2, 0, 3};
  if (slot < 0 || slot > 3)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"invalid source slot $0"), QelDescStr(wxString::Format("%d", slot)));
  return kNumbers[slot];
}

wxString pane_name(const char* pattern, int32_t slot) { return wxString::Format(pattern, int(xrc_number(slot))); }

int32_t layout_code(int32_t kind) noexcept {
  if (QxDocumentKind::is_single_source(kind)) return kSingleLayout;
  if (QxDocumentKind::is_diff(kind)) return kComparisonLayout;
  if (QxDocumentKind::is_merge(kind)) return kMergeLayout;
  return 0;
}

bool same_family(int32_t old_kind, int32_t new_kind) noexcept {
  return (QxDocumentKind::is_single_source(old_kind) && QxDocumentKind::is_single_source(new_kind)) ||
         (QxDocumentKind::is_comparison(old_kind) && QxDocumentKind::is_comparison(new_kind));
}

// keep outranks the option. With the option off, even a change to a three-way kind leaves the flag
// as it was.
bool ancestor_shown(int32_t kind, bool keep, bool current, bool display_ancestor_option) noexcept {
  if (keep) return current;
  if (display_ancestor_option) return QxDocumentKind::is_three_way(kind);
  return current;
}

// The flag overrules the kind's own source count: a three-way diff with its ancestor hidden is
// displayed as a two-way one.
int32_t display_kind(int32_t kind, bool ancestor_shown) {
  const int32_t sources = ancestor_shown ? 3 : 2;
  if (QxDocumentKind::is_diff(kind)) return QxBivaneDocument::compute_document_kind(true, sources);
  if (QxDocumentKind::is_merge(kind)) return QxBivaneDocument::compute_document_kind(false, sources);
  return kind;
}

// A comparison ignores read_only, and a single-file document ignores slot and always records 0.
SQxViewerCreation viewer_creation(bool comparison, bool read_only, int32_t slot, IQxCoordinator* coordinator) noexcept {
  SQxViewerCreation creation;
  creation.coordinator = coordinator;
  if (comparison) {
    creation.first_flag = slot != QxSlot::kResult;
    creation.second_flag = slot == QxSlot::kLeft || slot == QxSlot::kRight;
    creation.slot = slot;
    creation.kind = 3;
  } else {
    creation.first_flag = read_only;
    creation.second_flag = false;
    creation.slot = 0;
    creation.kind = 5;
  }
  return creation;
}

SGraphLink graph_link(int32_t graph, bool three_panes) noexcept {
  const int32_t ancestor = QxSlot::kAncestor;
  switch (graph) {
    case 0:  // the left overview: the left pane against its neighbour
      return {kOverviewKind, QxSlot::kLeft, three_panes ? ancestor : QxSlot::kRight, true};
    case 1:  // the right overview
      return {kOverviewKind, QxSlot::kRight, three_panes ? ancestor : QxSlot::kLeft, true};
    case 2:  // link graph 01: after the left pane
      return {kLinkKind, QxSlot::kLeft, three_panes ? ancestor : QxSlot::kRight, true};
    case 3:  // link graph 02: after the ancestor pane
      // With two panes this still returns a left-to-right link, but unregistered.
      return {kLinkKind, three_panes ? ancestor : QxSlot::kLeft, QxSlot::kRight, three_panes};
    default:
      // Pane 5 lies outside the slots 0 to 3, so an unknown graph joins no real pane.
      return {0, 5, 5, false};
  }
}

// Stacked panes get about equal heights either way: 0.75 over three panes is 0.25 each, 0.66 over
// two is 0.33.
float output_split_proportion(bool stacked, bool ancestor_shown) noexcept {
  if (!stacked) return 0.5f;
  return ancestor_shown ? 0.75f : 0.66f;
}

float panes_split_proportion(bool ancestor_shown) noexcept { return ancestor_shown ? 0.33f : 0.5f; }

}  // namespace QxPageLayout
