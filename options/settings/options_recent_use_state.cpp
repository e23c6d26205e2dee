// The recent-use state kept across a replacement of the settings.
#include "options/settings/options_recent_use_state.h"

#include <utility>

namespace {

// The members kept, moved out of the running configuration and back.
struct SRecentUseState {
  QxMRUDictionary mrus;
  QxRecentUrlList patch_import_mru;
  QxRecentUrlList zph_mru;
  QelDescStr file_types_last_dir;
  QelDescStr converters_last_dir;
  CQELList<QelDescStr> ignore_line_changes_matching_mru;
  CQELList<QelDescStr> ignore_line_changes_covered_mru;
  CQELList<QelDescStr> filter_lines_mru;
  CQELList<QelDescStr> ignore_columns_mru;
  SQxBivaneFrameLayout layout;
};

// A move leaves the source empty: a text of unspecified encoding, an empty
// list, an empty dictionary (with the target's former default record), a
// layout with its constructor's values.
void move_text(QelDescStr& from, QelDescStr& to) {
  to = std::move(from);
  from = QelDescStr();
}

template <class List>
void move_list(List& from, List& to) {
  to.clear();
  to = std::move(from);
  from.clear();
}

void move_dictionary(QxMRUDictionary& from, QxMRUDictionary& to) {
  to.remove_all();
  to.swap(from);
}

void move_layout(SQxBivaneFrameLayout& from, SQxBivaneFrameLayout& to) {
  to = SQxBivaneFrameLayout();
  to.swap(from);
}

// Both directions move the same members.
template <class From, class To>
void move_state(From& from, To& to) {
  move_dictionary(from.mrus, to.mrus);
  move_list(from.patch_import_mru, to.patch_import_mru);
  move_list(from.zph_mru, to.zph_mru);
  move_text(from.file_types_last_dir, to.file_types_last_dir);
  move_text(from.converters_last_dir, to.converters_last_dir);
  move_list(from.ignore_line_changes_matching_mru, to.ignore_line_changes_matching_mru);
  move_list(from.ignore_line_changes_covered_mru, to.ignore_line_changes_covered_mru);
  move_list(from.filter_lines_mru, to.filter_lines_mru);
  move_list(from.ignore_columns_mru, to.ignore_columns_mru);
  move_layout(from.layout, to.layout);
}

}  // namespace

void keep_recent_use_state(QxClientConfiguration& running, const QxClientConfiguration& replacement) {
  SRecentUseState kept;
  // The configuration's members under the record's names.
  struct View {
    QxMRUDictionary& mrus;
    QxRecentUrlList& patch_import_mru;
    QxRecentUrlList& zph_mru;
    QelDescStr& file_types_last_dir;
    QelDescStr& converters_last_dir;
    CQELList<QelDescStr>& ignore_line_changes_matching_mru;
    CQELList<QelDescStr>& ignore_line_changes_covered_mru;
    CQELList<QelDescStr>& filter_lines_mru;
    CQELList<QelDescStr>& ignore_columns_mru;
    SQxBivaneFrameLayout& layout;
  } members{running.m_mrus,
            running.m_patch_import_mru,
            running.m_zph_mru,
            running.m_file_types_last_dir,
            running.m_converters_last_dir,
            running.m_ignore_line_changes_matching_mru,
            running.m_ignore_line_changes_covered_mru,
            running.m_filter_lines_mru,
            running.m_ignore_columns_mru,
            running.m_layout};
  move_state(members, kept);
  try {
    running.assign(replacement);
  } catch (...) {
    // A failed allocation: the running state goes back before it goes on.
    move_state(kept, members);
    throw;
  }
  move_state(kept, members);
}
