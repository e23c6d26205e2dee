#pragma once
// What the folder tree shows: the columns of the source and output panes,
// the colour-index names that reports write, the image names of the tree's
// image list, and the presenter that answers the tree-list views from the
// folder document (texts, styles, images and colours of each cell).
//
// Column identifiers (not positions) reach the presenter: 0 marker, 1 file
// name, 2 size, 3 date, 4 MIME type, 5 result, 6 remaining actions, 7
// change count; 8 (date label) and 9 (path) have no column and are asked by
// sorting and scripts.
//
// GUI thread only.
#include <cstdint>
#include <optional>
#include <vector>

#include "documents/folders/doc_object_management.h"
#include "documents/folders/doc_templated_management.h"
#include "foundation/core/qel_desc_str.h"

class QxBivaneFoldersDocument;
class QxBvFoldersDiffOptions;

namespace folder_presentation {

// The name an item sorts by over several sides: the least or the greatest
// (multi_role_sort) of its sides' names in the order they are taken, by
// compare mode 1; a name equal to the one taken before it is skipped.
struct SortName {
  explicit SortName(int32_t sort) : multi_role_sort(sort) {}
  void take(const QelDescStr& name);
  int32_t multi_role_sort;
  bool found = false;
  QelDescStr chosen;
  QelDescStr last;
};

enum Column : int32_t {
  kMarker = 0,
  kFileName = 1,
  kSize = 2,
  kDate = 3,
  kMimeType = 4,
  kResult = 5,
  kRemainingActions = 6,
  kChangeCount = 7,
  kDateLabel = 8,
  kPath = 9,
};

// The images of the tree's image list, in the order they are added.
enum Image : int32_t {
  kFolderImage = 0,
  kFailedFolderImage,
  kFileImage,
  kMissingImage,
  kMostRecentImage,
  kLeastRecentImage,
  kWrittenImage,
  kPartiallyWrittenImage,
  kMarkerImage,
  kImageCount
};
// The resource names of the eight icons (kFolderImage to
// kPartiallyWrittenImage); the marker is drawn, not loaded.
const char16_t* image_resource_name(int32_t image);

// The name a report writes for a colour index: 0 "normal", 1 "difference",
// 2 "missing", 3 "added", 4 "conflict", 5 "resolved_conflict", 6 "ignored",
// 7 "unknown"; empty for any other index.
QelDescStr colour_index_name(int32_t index);

// The source-pane array (ids 0, 1, 2, 3, 4, 7) and the output-pane array
// (ids 0 to 6): the five common columns first, then "Change count" for the
// sources, "Result" and "Remaining actions" for the output. The date
// column is 15 wide when show_date_text is set, else 5.
void build_columns(bool show_date_text, QxGuiObjectManagement::Columns& source_columns,
                   QxGuiObjectManagement::Columns& output_columns);

// The presenter of a folder document's tree; each view's context carries
// its side as the view's owner value (0 left, 1 right, 2 ancestor, 3
// output).
class QxFolderTreePresenter final : public QxTreePresenter {
 public:
  explicit QxFolderTreePresenter(QxBivaneFoldersDocument* document);

  // The arrays built again (the date column's width follows the display
  // options).
  void rebuild_columns();
  // The side a view shows (its context's owner value), 0 without a view.
  static int32_t side_of(const SPresentationContext* context);
  // The index of an image in the list (-1 before fill_image_list ran).
  int32_t image_index(int32_t image) const { return m_images[image]; }
  // Whether the application's interface resources are loaded (tests and
  // the GUI set it; headless runs have none).
  void set_resources_loaded(bool loaded) { m_resources_loaded = loaded; }

  const QxGuiObjectManagement::Columns& get_columns(SPresentationContext* context) override;
  // The eight icons by name, then the marker: nothing without resources.
  void fill_image_list(SPresentationContext* context, std::vector<QxGuiObjectManagement::SImage>& images) override;
  bool accepts_object(SPresentationContext* context, QxObjectPtr object) override;
  void get_text(QelDescStr& text, SPresentationContext* context, const QxObjectTreeIterator& item,
                int32_t column_id) override;
  uint32_t get_style(SPresentationContext* context, const QxObjectTreeIterator& item, int32_t column_id) override;
  int32_t get_image(SPresentationContext* context, const QxObjectTreeIterator& item, int32_t column_id) override;
  std::optional<QelColour> get_text_colour(SPresentationContext* context, const QxObjectTreeIterator& item,
                                           int32_t argument) override;
  std::optional<QelColour> get_background_colour(SPresentationContext* context, const QxObjectTreeIterator& item,
                                                 int32_t argument) override;

 private:
  QxBivaneFoldersDocument* m_document;
  QxGuiObjectManagement::Columns m_source_columns;
  QxGuiObjectManagement::Columns m_output_columns;
  int32_t m_images[kImageCount];
  bool m_resources_loaded = false;
};

// The shown tree's rule callbacks (data: the folder document): the order
// of compare_items and the visibility of is_item_visible.
int compare_shown_items(SPresentationContext* context, const QxObjectTreeIterator& a, const QxObjectTreeIterator& b,
                        void* data);
int shown_item_visibility(SPresentationContext* context, const QxObjectTreeIterator& item, void* data);

}  // namespace folder_presentation
