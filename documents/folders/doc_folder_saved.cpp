// The folder document's part of a status file (format 1) and of a
// template (format 2): the option set as "session-options", then
// "items-tree" with one "item" per item that adds something to its
// parent's state, in pre-order. Loading also takes the older form, whose
// "folder-differentiation-options" held an option set or only the folder
// comparison options.
#include <wx/defs.h>

#include "documents/doc_app.h"
#include "documents/doc_status.h"
#include "documents/folders/doc_folder_options.h"
#include "documents/folders/doc_folders_document.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/sets/options_all_documents.h"
#include "xml/xml_records.h"
#include "xml/xml_serializer.h"

namespace {

using Rules = SQxBivaneRulesSet;
constexpr bool kForce = true;

QelSavedError ok() { return QelSavedError(QelError(QEL_OK)); }
QelSavedError failed(int32_t code) { return QelSavedError(QelError(code)); }

// Shared by save_document_part and load_from_xml_inner, so the name written and the name looked
// for cannot drift apart.
const QelDescStr& session_options_name() {
  static const QelDescStr name(u"session-options");
  return name;
}
// Used for reading only; saving always writes the newer element.
const QelDescStr& older_options_name() {
  static const QelDescStr name(u"folder-differentiation-options");
  return name;
}
const QelDescStr& items_tree_name() {
  static const QelDescStr name(u"items-tree");
  return name;
}
const QelDescStr& item_name() {
  static const QelDescStr name(u"item");
  return name;
}

// Indexed by side number when writing and when reading, so the order must match that of
// SFolderItemDiffStatus::metadata. Swapping two names would load one side's metadata into the
// other in files already saved.
const char16_t* const kRoleKeys[4] = {u"left", u"right", u"ancestor", u"result"};

// A missing set counts as an empty one: two missing sets are the same, and a missing set equals a
// present one only if that one is empty.
bool same_rules(const SFolderItemDiffStatus& a, const SFolderItemDiffStatus& b) {
  if (!a.rules || !b.rules) return !a.rules == !b.rules || (a.rules ? a.rules->is_empty() : b.rules->is_empty());
  return a.rules->equals(*b.rules);
}

// The action an item gets from its own rules for its class. write_item uses it to tell whether the
// resolution action says anything new, and read_item to restore an action that was not written;
// both must go on using the same derivation.
SFolderMergeRule class_rule(const SFolderItemDiffStatus& status) {
  return status.rules ? status.rules->rule_for_state(status.item_class) : SFolderMergeRule();
}

// A rule element as the reader takes it back: copy and mimic need a side.
int32_t read_rule(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& name, SFolderMergeRule& rule) {
  return Rules::read_merge_action_rule(serializer, element, name, rule);
}

}  // namespace

// --- writing -----------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::write_item(const SFolderItemDiffStatus& status, bool with_details,
                                                  const SFolderItemDiffStatus& parent, XmlSerializer& serializer,
                                                  const QelDescStr& element_name,
                                                  XmlSerializer::Node* parent_element) {
  // 1. An item that adds nothing to its parent's state is left out.
  const SFolderMergeRule own_class_rule = class_rule(status);
  // One difference is enough to have the item written: a mark, an action other than the class
  // rule, another ignored flag or rules than the parent, or a result action in a status file. An
  // error state or metadata alone does not bring an item in.
  if (!status.marked && status.resolution_action == own_class_rule && status.ignored == parent.ignored &&
      same_rules(status, parent) && (!with_details || status.result_action.action == Rules::kNone))
    return ok();
  // 2.
  XmlSerializer::Node* element = nullptr;
  // From here on each step runs only while code holds no error, so the first failure is the one
  // returned after the last step.
  int32_t code = serializer.create_child_element(parent_element, element_name, &element);
  if (!qel_is_error(code)) code = serializer.write_bool(element, QEL_STR(u"marked"), status.marked, kForce);
  if (!qel_is_error(code)) code = serializer.write_bool(element, QEL_STR(u"ignored"), status.ignored, kForce);
  if (!qel_is_error(code)) code = serializer.write_string(element, QEL_STR(u"path"), status.path.get_path(), kForce);
  if (!qel_is_error(code))
    code = serializer.write_string(element, QEL_STR(u"item-class"), folder_status::class_text(status.item_class), kForce);
  if (!qel_is_error(code)) code = serializer.write_bool(element, QEL_STR(u"folder"), status.is_folder(), kForce);
  // Codes below QEL_ERR_FIRST are written as 0, which read_item takes back as no error.
  const int32_t error_code = status.error_state.code() >= QEL_ERR_FIRST ? status.error_state.code() : 0;
  if (!qel_is_error(code)) code = write_code_record(serializer, element, QEL_STR(u"error-state"), error_code, 1);
  // A template leaves out result actions and metadata, as they belong to one particular run and
  // not to the choices a template carries.
  if (!qel_is_error(code) && with_details && status.result_action.action != Rules::kNone)
    code = Rules::write_merge_action_rule(status.result_action, serializer, element, QEL_STR(u"result-action"), kForce);
  // An action equal to the class rule is left out. For example, an item whose rules say copy from
  // the left for its class, and which has just that action, gets no element here, and read_item
  // derives it again.
  if (!qel_is_error(code) && status.resolution_action != own_class_rule &&
      status.resolution_action.action != Rules::kNone)
    code = Rules::write_merge_action_rule(status.resolution_action, serializer, element, QEL_STR(u"resolution-action"),
                                          kForce);
  // An empty set needs no element, because read_item starts from a cleared one.
  if (!qel_is_error(code) && status.rules && !status.rules->is_empty())
    code = status.rules->save(serializer, QEL_STR(u"rules"), element, false);
  if (!qel_is_error(code) && with_details) {
    XmlSerializer::Node* metadata = nullptr;
    code = serializer.create_child_element(element, QEL_STR(u"metadata"), &metadata);
    for (int32_t side = 0; side < kSides && !qel_is_error(code); ++side) {
      const SQxFileMetaData& record = status.metadata[side];
      // A side marked deleted gets no element; the mask tells whether the deleted field holds a
      // valid value at all.
      if ((record.mask & SQxFileMetaData::kDeleted) && record.deleted) continue;
      code = record.write(serializer, QelDescStr(kRoleKeys[side]), metadata, false, false);
    }
    if (!qel_is_error(code)) serializer.end_element(metadata);
  }
  if (qel_is_error(code)) return failed(code);
  // Reached only without an error; a failed element is not closed, and the error ends the saving.
  serializer.end_element(element);
  return ok();
}

QelSavedError QxBivaneFoldersDocument::save_document_part(int32_t format, XmlSerializer& serializer,
                                                          XmlSerializer::Node* root) {
  // Checked before anything is written, so a refused format leaves root unchanged.
  if (format != QxOutputFormat::status && format != QxOutputFormat::merge_template)
    return QelSavedError(QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported for this type of documents")));
  return qx_document_status([&]() -> QelSavedError {
    // 2.
    SQxBivaneAllDocumentsOptions* options = get_all_documents_options();
    // A document without options cannot be saved, since loading needs an option set before it can
    // initialise a document.
    if (!options) return QelSavedError(QelError(QEL_ERR_BAD_STATE, QEL_STR(u"document has no options")));
    // The whole option set goes ahead of the items, directly below root.
    int32_t code = options->save(serializer, session_options_name(), root, false);
    if (qel_is_error(code)) return failed(code);
    // 3.
    XmlSerializer::Node* tree = nullptr;
    code = serializer.create_child_element(root, items_tree_name(), &tree);
    if (qel_is_error(code)) return failed(code);
    // 4.
    flush_pending_work();
    // Decides for every item whether result actions and metadata are written; the pending work has
    // been flushed before, so the items are saved in their settled state.
    const bool with_details = format == QxOutputFormat::status;
    // Starts behind the root, which gets no element itself. In pre-order a folder comes before its
    // content, so loading meets parents first.
    for (QxFolderItemNode* at = QxFolderItemTree::next_depth_first(m_items.root(), true); at;
         at = QxFolderItemTree::next_depth_first(at, true)) {
      // An item without a parent node is compared with the root's state. The comparison uses the
      // parent as it is in memory, whether or not it was written itself.
      const QxFolderItemNode* parent = at->parent() ? at->parent() : m_items.root();
      const QelSavedError written = write_item(at->item, with_details, parent->item, serializer, item_name(), tree);
      // The first item that fails ends the saving, and the tree element stays open.
      if (qel_is_error(written.code())) return written;
    }
    serializer.end_element(tree);
    return ok();
  });
}

// --- reading -----------------------------------------------------------------------------------

QelSavedError QxBivaneFoldersDocument::read_item(SFolderItemDiffStatus& status, XmlSerializer& serializer,
                                                 XmlSerializer::Node* element, bool& folder) {
  // 1.
  if (!element) return ok();
  // 2. to 6.
  int32_t code = serializer.read_bool(element, QEL_STR(u"marked"), status.marked);
  // The steps of this method fill status directly and stop at the first error, so after a failure
  // it is partly filled and must not be used.
  if (qel_is_error(code)) return failed(code);
  // Absent means not ignored.
  code = serializer.read_bool(element, QEL_STR(u"ignored"), status.ignored, false);
  if (qel_is_error(code)) return failed(code);
  int32_t error_code = 0;
  code = read_code_record(serializer, element, QEL_STR(u"error-state"), error_code);
  if (qel_is_error(code)) return failed(code);
  // Only the code is saved, so a loaded error has no text of its own from the earlier run.
  // Anything below QEL_ERR_FIRST becomes the empty state.
  status.error_state = error_code >= QEL_ERR_FIRST ? QelSavedError(QelError(error_code)) : QelSavedError();
  QelDescStr path;
  code = serializer.read_string(element, QEL_STR(u"path"), path);
  if (qel_is_error(code)) return failed(code);
  status.path = CQELFileName(path);
  QelDescStr class_text;
  code = serializer.read_string(element, QEL_STR(u"item-class"), class_text);
  if (qel_is_error(code)) return failed(code);
  int32_t item_class = 0;
  // The class is required and must be a known one, because the class rule below depends on it;
  // otherwise the whole load fails with a format error.
  if (class_text.is_empty() || !Rules::find_merge_state(class_text, item_class)) return failed(QEL_ERR_BAD_FORMAT);
  status.item_class = item_class;
  // 7.
  SFolderMergeRule rule;
  code = read_rule(serializer, element, QEL_STR(u"result-action"), rule);
  if (qel_is_error(code)) return failed(code);
  status.result_action = rule;
  // 8.
  if (!status.rules) status.rules = QxSubRecord<SQxBivaneRulesSet>(new SQxBivaneRulesSet);
  status.rules->clear();
  XmlSerializer::Node* rules = nullptr;
  code = serializer.open_element(element, QEL_STR(u"rules"), &rules);
  // QEL_ERR_XML_NODE says that the element is not there, which is normal for an optional one. The
  // description it left on the thread is cleared, so that it does not turn up with a later error.
  if (code == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
  } else if (qel_is_error(code)) {
    return failed(code);
  } else {
    code = status.rules->load(serializer, QelDescStr(), rules);
    if (qel_is_error(code)) return failed(code);
  }
  // 9.
  XmlSerializer::Node* resolution = nullptr;
  // Opened only to learn whether the element is present; read_rule then reads it by name from the
  // item.
  code = serializer.open_element(element, QEL_STR(u"resolution-action"), &resolution);
  if (code == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    // Needs the item class and the rules, so both must have been read before this step.
    status.resolution_action = class_rule(status);
  } else if (qel_is_error(code)) {
    return failed(code);
  } else {
    SFolderMergeRule own;
    code = read_rule(serializer, element, QEL_STR(u"resolution-action"), own);
    if (qel_is_error(code)) return failed(code);
    status.resolution_action = own;
  }
  // 10.
  bool metadata_folder = false;
  XmlSerializer::Node* metadata = nullptr;
  code = serializer.open_element(element, QEL_STR(u"metadata"), &metadata);
  // The normal case for a template, whose items carry no metadata.
  if (code == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
  } else if (qel_is_error(code)) {
    return failed(code);
  } else {
    for (int32_t side = 0; side < kSides; ++side) {
      code = status.metadata[side].read(serializer, QelDescStr(kRoleKeys[side]), metadata);
      if (qel_is_error(code)) return failed(code);
      const SQxFileMetaData& record = status.metadata[side];
      // True once one side is marked as a folder. It serves as the default for the "folder"
      // attribute, so an item without that attribute still gets its kind from the metadata.
      metadata_folder = metadata_folder || ((record.mask & SQxFileMetaData::kIsFolder) && record.is_folder);
    }
  }
  // 11.
  code = serializer.read_bool(element, QEL_STR(u"folder"), folder, metadata_folder);
  if (qel_is_error(code)) return failed(code);
  return ok();
}

// Loads in a fixed order: the option set, the document's initialisation with it, then the items.
// The items need the initialised document, because their nodes are looked up or made in its tree.
QelSavedError QxBivaneFoldersDocument::load_from_xml_inner(QxApp* context, int32_t format, XmlSerializer& serializer,
                                                           XmlSerializer::Node* root, SLoadedStartOptions& record,
                                                           VqUserInterface* ui) {
  // 1.
  if (format != QxOutputFormat::status && format != QxOutputFormat::merge_template)
    return QelSavedError(
        QelError(QEL_ERR_NOT_SUPPORTED, QEL_STR(u"format not supported in QxBivaneFoldersDocument::load_from_xml_inner")));
  return qx_document_status([&]() -> QelSavedError {
    // 2.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options(new SQxBivaneAllDocumentsOptions);
    int32_t code = options->read(serializer, session_options_name(), root);
    // Only a missing element leads to the older form; an option set that is present but cannot be
    // read fails the load.
    if (code == QEL_ERR_XML_NODE) {
      // 3. The older form.
      QelError::clear_thread_description();
      // A new object, so that nothing a failed read may have left behind gets into the next
      // attempt.
      options = new SQxBivaneAllDocumentsOptions;
      code = options->read(serializer, older_options_name(), root);
      // A format error here means that the element holds no full option set, and it is then read
      // as folder comparison options alone. Any other error, a missing element included, ends the
      // load: neither form was found.
      if (code == QEL_ERR_BAD_FORMAT) {
        QelError::clear_thread_description();
        options = new SQxBivaneAllDocumentsOptions;
        // The older element gives only the comparison options, so the rest comes from the
        // application's current options, or stays at the defaults when there are none.
        if (SQxBivaneAllDocumentsOptions* current = context ? context->get_all_documents_options() : nullptr)
          *options = *current;
        // Points into the new option set, so what is read into it below goes straight to
        // initialise.
        QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*options);
        if (!folders) return failed(QEL_ERR_INCONSISTENT);
        XmlSerializer::Node* older = nullptr;
        code = serializer.open_element(root, older_options_name(), &older);
        if (!qel_is_error(code)) code = read_folder_comparison_options(serializer, older, QelDescStr(), folders->comparison);
        if (qel_is_error(code)) return failed(code);
      } else if (qel_is_error(code)) {
        return failed(code);
      }
    } else if (qel_is_error(code)) {
      return failed(code);
    }
    // 4. The older name filters.
    if (QxBvFoldersDiffOptions* folders = get_folder_options_from_config(*options)) {
      SFolderFilterOptions& filters = folders->comparison.filters_options;
      // Only the pair that fits the kind of the loaded document is looked at; the other one is not
      // used.
      const SNamesFilters& chosen = is_three_way_kind(record.options.kind) ? filters.three_way : filters.two_way;
      // One filled list is enough to take over the pair, including its empty list. When both are
      // empty, names_filters stays as it was read.
      if (!chosen.include_list.is_empty() || !chosen.exclude_list.is_empty()) filters.names_filters = chosen;
    }
    // 5.
    QelSavedError result = initialise(context, record.options, record.cache, options.get(), record.activity,
                                      record.context_word, 0, ui);
    // No item is read unless the document is fully set up.
    if (qel_is_error(result.code())) return result;
    // 6.
    XmlSerializer::Node* tree = nullptr;
    code = serializer.open_element(root, items_tree_name(), &tree);
    // A file without the items element is accepted: the document then has its options and no saved
    // item states.
    if (code == QEL_ERR_XML_NODE) {
      QelError::clear_thread_description();
      return ok();
    }
    if (qel_is_error(code)) return failed(code);
    // 7.
    XmlSerializer::Position cursor{};
    // Each round looks for the next "item" from cursor on; the code for a missing element is the
    // normal end of the loop.
    for (;;) {
      XmlSerializer::Node* element = nullptr;
      XmlSerializer::Position next{};
      code = serializer.find_child_element(tree, item_name(), cursor, &next, &element);
      if (code == QEL_ERR_XML_NODE) {
        QelError::clear_thread_description();
        break;
      }
      if (qel_is_error(code)) return failed(code);
      cursor = next;
      // Read into a separate status first, so a broken item does not leave its own node half
      // changed. Items applied in earlier rounds stay.
      SFolderItemDiffStatus read;
      bool folder = false;
      const QelSavedError item = read_item(read, serializer, element, folder);
      if (qel_is_error(item.code())) return item;
      // Paths are keyed in the listing's encoding (UTF-16).
      const QelDescStr path = read.path.get_path().to_wide();
      // An item without a path cannot be placed in the tree and is passed over without an error.
      if (path.is_empty()) continue;
      QxFolderItemNode* node = ensure_path_status(path, true, true);
      if (!node) return QelSavedError(QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"in load_from_xml_inner (item path)")));
      SFolderItemDiffStatus& status = node->item;
      // Fields are copied one by one and not the whole status, since the node also holds things
      // the file does not carry, such as its tree object.
      status.marked = read.marked;
      status.ignored = read.ignored;
      status.error_state = read.error_state;
      status.unlisted_sides = 0;  // a saved error names no side
      status.item_class = read.item_class;
      status.result_action = read.result_action;
      status.resolution_action = read.resolution_action;
      if (!status.rules) status.rules = QxSubRecord<SQxBivaneRulesSet>(new SQxBivaneRulesSet);
      // Copies the values into the node's own set; read_item has made sure that read.rules is
      // there.
      status.rules->assign_rules(*read.rules);
      // A side with an empty mask brought no metadata and keeps what the node already has, as with
      // all sides of a template.
      for (int32_t side = 0; side < kSides; ++side)
        if (read.metadata[side].mask) status.metadata[side] = read.metadata[side];
      // Each loaded item gets a new stamp, so reset_item drops a reset whose stamp is lower than
      // this one.
      status.result_action_stamp = m_undo.advance_operation_counter();
    }
    // 8.
    return ok();
  });
}
