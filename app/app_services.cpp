/*
 * Builds file-type entries from a configuration store, orders them and turns them into choice
 * items, and switches a user interface's flags for a scope. The visitor writes into a deque owned
 * by its creator, and the choice items point into that deque, so it must outlive them and not be
 * reordered meanwhile. A scoped switch reads the old flag before it writes the new one and, unless
 * released, puts the old one back on destruction.
 */
#include "app/app_services.h"

#include <cstring>

#include "documents/doc_document_type.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_file_types.h"

QelGuid qx_no_guid() {
  QelGuid guid;
  // Bytes of 0xFF make each word -1 whatever the byte order.
  std::memset(guid.bytes, 0xFF, sizeof guid.bytes);
  return guid;
}

bool qx_is_no_guid(const QelGuid& guid) { return guid == qx_no_guid(); }

bool FileTypeNamer::visit(QxConfig& store, const QelDescStr& key, QxConfig::ObjectRef& object) {
  if (auto* file_type = dynamic_cast<SQxBivaneFileTypesOptions*>(object.get())) {
    if (m_type_filter && file_type->document_type_id != m_type_filter->key()) return true;
    const QxBivaneDocumentType* type = QxBivaneDocumentType::find_by_key(file_type->document_type_id);
    // A file type may name a document type that is not registered; the raw key then stands in for
    // the label.
    const QelDescStr type_label = type ? type->get_label(true) : file_type->document_type_id;
    QelDescStr label;
    QEL_STR(u"$0 ($1)").parameterize_args(label, 2, file_type->label, type_label);
    m_entries->push_front({file_type->document_type_id, store.get_member_guid(key), m_set_identifier, label});
    return true;
  }
  const QxBivaneDocumentType* type = QxBivaneDocumentType::find_by_key(key);
  if (!type) return true;
  if (m_type_filter && m_type_filter != type) return true;
  if (!type->has_viewer() && !m_include_unlisted_types) return true;
  if (!type->description().file_type_options_class) return true;
  const QelDescStr set_name = m_set_name ? *m_set_name : QelDescStr();
  QelDescStr label;
  QEL_STR(u"$0 - defaults ($1)").parameterize_args(label, 2, set_name, type->get_label(true));
  m_entries->push_front({type->key(), qx_no_guid(), m_set_identifier, label});
  return true;
}

int32_t compare_file_type_entries(const SQxFileTypeEntry& a, const SQxFileTypeEntry& b) {
  const bool a_in_set = !qx_is_no_guid(a.options_set);
  const bool b_in_set = !qx_is_no_guid(b.options_set);
  if (a_in_set != b_in_set) return a_in_set ? -1 : 1;
  const int32_t order = a.label.compare(b.label, 1);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

void make_options_set_choices(const QxFileTypeEntries& entries, std::vector<SQxChoiceItem>& items) {
  // Appends to the items and does not clear those already there.
  for (const SQxFileTypeEntry& entry : entries) items.push_back({entry.label.to_wx_string(), &entry});
}

int32_t show_desc_message(VqUserInterface& ui, const QelDescStr& message, const QelDescStr& caption, int32_t style,
                          int32_t flags) {
  return ui.show_message(message.to_wx_string(), caption.to_wx_string(), style, flags);
}

namespace {
bool flag_of(const VqUserInterface& ui, QxScopedUiFlag::Flag flag) {
  return flag == QxScopedUiFlag::Flag::messages ? ui.messages_enabled() : ui.questions_enabled();
}
void set_flag(VqUserInterface& ui, QxScopedUiFlag::Flag flag, bool value) {
  if (flag == QxScopedUiFlag::Flag::messages)
    ui.set_messages_enabled(value);
  else
    ui.set_questions_enabled(value);
}
}  // namespace

QxScopedUiFlag::QxScopedUiFlag(VqUserInterface& ui, Flag flag, bool value)
    : m_ui(ui), m_flag(flag), m_saved(flag_of(ui, flag)) {
  set_flag(ui, flag, value);
}

QxScopedUiFlag::~QxScopedUiFlag() {
  if (m_restore) set_flag(m_ui, m_flag, m_saved);
}

void QxScopedUiFlagHolder::replace(VqUserInterface& ui, QxScopedUiFlag::Flag flag, bool value) {
  // The held switch must go first. With messages on and a held switch turning them off,
  // constructing the replacement first would save "off" as its old value, and the held switch's
  // destructor would then turn messages back on over the new setting.
  m_switch.reset();
  m_switch = std::make_unique<QxScopedUiFlag>(ui, flag, value);
}

void QxScopedUiFlagHolder::release() {
  // Without this call the reset would run the destructor with restoring still wanted, and the old
  // value would come back.
  if (m_switch) m_switch->release();
  m_switch.reset();
}
