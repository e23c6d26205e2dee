#pragma once
// The record the folder comparison keeps per item and resets for each new
// one: flags, 32-bit and 64-bit values of one common length, numbers by
// URL and a count. The comparison document's output operations
// (get_output_list, save_pane, replace_source, the export options of a
// format, prepare_export and show_statistics) are members of
// QxBivaneDocument, documents/doc_outputs.cpp, with the hook of the
// statistics dialog.
#include <cstdint>
#include <vector>

#include "foundation/core/qel_dictionary.h"
#include "vfs/vfs_object_model.h"

class QxApp;
class wxWindow;

// The comparison statistics dialog: shows the statistics page, the HTML
// file at the URL, modally over the parent window, with the application
// context; it keeps a reference to the URL for as long as it lives (the
// file goes with the last one) and answers the code it ended with. The
// GUI registers it; without one QxBivaneDocument::show_statistics answers
// QEL_ERR_NOT_SUPPORTED.
using QxStatisticsDialog = int32_t (*)(wxWindow* parent, QxApp* context, IQxDCVFSUrl* page);
void qx_set_statistics_dialog(QxStatisticsDialog dialog);
QxStatisticsDialog qx_statistics_dialog();

class QxFolderItemRecord {
 public:
  // The length the folder comparison makes it with.
  static constexpr uint32_t kDefaultLength = 20;
  static constexpr uint32_t kNumberBuckets = 7142;

  // Every array of the length, zeroed; no numbers; count 0.
  explicit QxFolderItemRecord(uint32_t length = kDefaultLength);

  // The 32-bit and 64-bit values back to 0 and the numbers emptied; the
  // flags and the count stay.
  void reset_values();
  // The flags back to 0 too, then reset_values.
  void reset();

  struct UrlHash {
    uint32_t operator()(const QxUrlPtr& url) const { return url_hash(url.get()); }
  };
  struct UrlEqual {
    bool operator()(const QxUrlPtr& a, const QxUrlPtr& b) const { return urls_equal(a.get(), b.get()); }
  };

  std::vector<uint8_t> flags;
  std::vector<int32_t> values32;
  std::vector<int64_t> values64;
  CQELDictionary<QxUrlPtr, int32_t, UrlHash, UrlEqual> numbers{kNumberBuckets};
  int32_t count = 0;
};
