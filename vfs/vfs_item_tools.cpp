// The item operations every plug-in shares: removing a folder with
// everything under it, the question before a write-protected item is
// changed, and new items under a free numbered name.
#include <cmath>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/text/qel_escape.h"
#include "vfs/vfs_folder_listing.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_user_settings.h"

namespace {

// Without a user interface there is nobody to cancel, so the operation runs to its end.
bool must_stop(VqUserInterface* ui) { return ui && !ui->keep_going(); }

// The case rule of the prefix that numbered names share: without regard
// to case.
constexpr int32_t kNumberedCaseMode = 1;

struct NameParts {
  QelDescStr base;
  QelDescStr suffix;  // the extension with its dot, or empty
};

// "report.txt" gives "report" and ".txt"; a number put between the two pieces makes "report3.txt".
NameParts split_name(const QelDescStr& name) {
  const CQELFileName file_name(name);
  NameParts parts;
  parts.base = QelDescStr(file_name.get_name(false));
  parts.suffix = QelDescStr(file_name.get_extension(true));
  return parts;
}

}  // namespace

// The outcome comes in three parts, to be read in this order: the returned error, then the answer,
// then changed. A positive answer with changed set means that the item is still protected: the
// caller has to make it writable itself, as remove_recursively does.
QelError IQxDCFileSystemItem::confirm_write_protected(SVqUserSettings* remembered, int32_t question_id,
                                                     VqUserInterface* ui, int32_t& answer, bool& changed) {
  SFileMetaData record;
  // Whether the rights could be read is judged by the mask alone. An item whose rights stay
  // unknown counts as writable and raises no question.
  get_metadata(record, SFileMetaData::kAccessRights, true, ui);
  if ((record.mask & SFileMetaData::kAccessRights) == 0 ||
      (record.access_rights & QxFileAttr::kFileAttrReadWrite) != 0) {
    changed = false;
    answer = VQ_ANSWER_POSITIVE;
    return QelError(QEL_OK);
  }
  // Set before anything is asked, so it tells that the item is protected even when the answer is a
  // refusal.
  changed = true;
  // Without a question to ask, the change counts as agreed to.
  if (question_id == VQ_QUESTION_NONE) {
    answer = VQ_ANSWER_POSITIVE;
    return QelError(QEL_OK);
  }
  // Stands in when the caller keeps no answers; whatever it remembers ends with this call.
  SVqUserSettings temporary;
  if (!remembered) remembered = &temporary;
  QxUrlPtr url;
  get_url(url);
  QelDescStr display;
  if (url) url->get_display_string(display);
  return remembered->validate_yesno_question(ui, question_id, answer, &display, 1,
                                             SVqUserSettings::kRememberAsQuestion);
}

// Works depth first: everything in a folder goes before the folder itself, each child through its
// own call of this method. The first failure or cancellation is returned through all levels at
// once, and what was removed until then stays removed. skip_check spares only this item the write
// protection question; its children are still checked.
QelError IQxDCFileSystemItem::remove_recursively(SVqUserSettings* remembered, int32_t question_id,
                                                VqUserInterface* ui, bool skip_check) {
  if (must_stop(ui)) return QelError(QEL_ERR_CANCELED);
  // The children get this same object, so an answer remembered for one item can serve the rest of
  // the tree even when the caller passed none.
  SVqUserSettings temporary;
  if (!remembered) remembered = &temporary;
  if (IQxDCFolder* folder = get_folder()) {
    SFileMetaData record;
    get_metadata(record, SFileMetaData::kAccessRights, false, ui);
    // A link to a folder is removed as an item of its own; walking into it would delete the
    // contents of the folder it points to.
    const bool linked = (record.mask & SFileMetaData::kAccessRights) != 0 &&
                        (record.access_rights & QxFileAttr::kFileAttrSymLink) != 0;
    if (!linked) {
      QelSmartPtr<IQxDCFolderContents> contents;
      const QelError listed = qx_list_folder(*folder, QelDateTime::now(), ui, contents);
      if (qel_is_error(listed.code())) return listed;
      const uint32_t count = contents ? contents->count() : 0;
      for (uint32_t i = 0; i < count; ++i) {
        SFileMetaData entry;
        if (!contents->get(entry, i)) break;
        QxUrlPtr child_url;
        const QelError made = get_child_url(entry, child_url);
        if (qel_is_error(made.code())) return made;
        QelSmartPtr<IQxDCFileSystemItem> child;
        // bind reports failure by throwing; it is turned into a returned error here, like the
        // other failures of the walk.
        try {
          child = child_url->bind();
        } catch (const QelError& e) {
          return e;
        }
        if (!child) continue;  // gone meanwhile
        const QelError removed = child->remove_recursively(remembered, question_id, ui, false);
        if (qel_is_error(removed.code())) return removed;
      }
    }
  }
  if (!skip_check) {
    uint32_t settable = 0;
    const QelError asked_settable = get_settable_attributes(settable);
    // The question is worth asking only where the attribute can be changed. Elsewhere, or when
    // that can't be found out, remove is tried directly and its result decides.
    if (!qel_is_error(asked_settable.code()) && (settable & QxFileAttr::kFileAttrReadWrite) != 0) {
      int32_t answer = VQ_ANSWER_NEGATIVE;
      bool changed = false;
      const QelError confirmed = confirm_write_protected(remembered, question_id, ui, answer, changed);
      if (qel_is_error(confirmed.code())) return confirmed;
      // A refusal cancels the whole removal, not just this item: refusing the third of five
      // children leaves the first two removed and the last two and the folder in place.
      if (answer != VQ_ANSWER_POSITIVE) return QelError(QEL_ERR_CANCELED);
      if (changed) {
        const QelError unprotected =
            set_attributes(QxFileAttr::kFileAttrReadWrite, QxFileAttr::kFileAttrReadWrite, ui);
        if (qel_is_error(unprotected.code())) return unprotected;
      }
    }
  }
  return remove(false, remembered, question_id, ui);
}

// Gives the number that qx_make_numbered_url turns into a name; -1 stands for the bare name
// without a number. When the folder can't be bound or listed, number is left as it was.
QelError qx_find_free_number(IQxDCVFSUrl* folder_url, const QelDescStr& name, VqUserInterface* ui, bool highest,
                             int32_t& number) {
  QelSmartPtr<IQxDCFileSystemItem> item = folder_url ? folder_url->bind() : QelSmartPtr<IQxDCFileSystemItem>();
  IQxDCFolder* folder = item ? item->get_folder() : nullptr;
  // A null URL, an item that does not bind and an item that is no folder all end here.
  if (!folder) return QelError(QEL_ERR_WRONG_TYPE);
  QelSmartPtr<IQxDCFolderContents> contents;
  const QelError listed = qx_list_folder(*folder, QelDateTime(), ui, contents);
  if (qel_is_error(listed.code())) return listed;
  // The entries of exactly the name's extension; their bases are compared
  // without regard to case.
  const NameParts parts = split_name(name);
  CQELList<QelDescStr> taken;
  const uint32_t count = contents ? contents->count() : 0;
  for (uint32_t i = 0; i < count; ++i) {
    SQxFileMetaData entry;
    if (!contents->get(entry, i)) continue;
    const QelDescStr entry_name(entry.path.get_name(true));
    // The whole name is kept, not just its base, because the numbering functions get the base and
    // suffix separately.
    if (split_name(entry_name).suffix.compare(parts.suffix) == 0) taken.push_back(entry_name);
  }
  // Needed only for the calls below; the callers get the number and build the name from it.
  QelDescStr result;
  if (!highest) {
    qel_free_name(result, taken, name, parts.base, parts.suffix, kNumberedCaseMode, &number);
    return QelError(QEL_OK);
  }
  qel_numbered_name(result, taken, parts.base, parts.suffix, true, kNumberedCaseMode, &number);
  if (number == 1) {
    // 1 also stands for "nothing taken", which leaves the bare name.
    QelDescStr numbered_zero;
    const QelDescStr pieces[3] = {parts.base, QEL_STR(u"0"), parts.suffix};
    QelDescStr(qel_lit(u"$0$1$2")).parameterize(numbered_zero, pieces, 3);
    // For "a.txt", a folder with neither "a.txt" nor "a0.txt" turns the 1 into -1, so the new item
    // is called "a.txt". If either is there, the 1 stands and gives "a1.txt".
    bool any = false;
    for (const QelDescStr& t : taken)
      if (t.compare(name, kNumberedCaseMode) == 0 || t.compare(numbered_zero, kNumberedCaseMode) == 0) any = true;
    if (!any) number = -1;
  }
  return QelError(QEL_OK);
}

// "a.txt" with 3 gives "a3.txt", with -1 "a.txt" itself. Failures are thrown, not returned, and
// the folder must not be null.
QxUrlPtr qx_make_numbered_url(IQxDCVFSUrl* folder, const QelDescStr& name, int32_t number) {
  const NameParts parts = split_name(name);
  QelDescStr numbered = parts.base;
  if (number != -1) {
    QelDescStr digits;
    digits.set_encoding(QelEncoding::utf8);
    // This is no QelError, so it also passes through the handler in create_with_unique_name.
    if (!digits.append_int64(number, 10)) throw std::bad_alloc();
    const QelDescStr pieces[3] = {parts.base, digits, parts.suffix};
    QelDescStr(qel_lit(u"$0$1$2")).parameterize(numbered, pieces, 3);
  } else {
    numbered = name;
  }
  QelSmartPtr<IQxDCFileSystem> file_system;
  folder->get_file_system(file_system);
  if (!file_system) throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"URL with no file system associated in bind"));
  QxUrlPtr out;
  const QelError made = file_system->get_relative_url(folder, numbered, out);
  if (qel_is_error(made.code())) throw made;
  return out;
}

// Chains the two functions above and turns what they or the creation throw as QelError into the
// result. number holds the chosen number even when the creation then fails. stream is used only
// for files.
QelError create_with_unique_name(IQxDCVFSUrl* folder, const QelDescStr& name, bool is_folder,
                                 QelSmartPtr<IQxDCFileStream>* stream, VqUserInterface* ui, int32_t& number,
                                 bool highest, QelSmartPtr<IQxDCFileSystemItem>& item) {
  try {
    const QelError found = qx_find_free_number(folder, name, ui, highest, number);
    if (qel_is_error(found.code())) return found;
    QxUrlPtr url = qx_make_numbered_url(folder, name, number);
    QelSmartPtr<IQxDCFileSystem> file_system;
    url->get_file_system(file_system);
    // Nothing reserves the name between the listing and this point. kCreateNew makes the creation
    // fail if someone took it meanwhile, instead of replacing their item; no other number is
    // tried.
    if (is_folder)
      item = file_system->create_folder(url.get(), QxOpenMode::kCreateNew, 0, ui);
    else
      item = file_system->create_file(url.get(), QxOpenMode::kCreateNew | QxOpenMode::kWrite, 0, ui, stream,
                                      nullptr);
  } catch (const QelError& e) {
    return e;
  }
  return QelError(QEL_OK);
}
