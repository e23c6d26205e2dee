/*
 * Keeps the records that say which sources a document shows and where it writes, and turns
 * activity modes and formats into names and back. An options record owns four separate source
 * descriptions, so a copy duplicates their contents, while the parent document is only watched
 * through a link that has to be registered anew for each copy. A sources snapshot feeds its output
 * choices into the options through apply_source_settings and judges whether those outputs can be
 * written. The options also serve as a lookup key, which compares far less than operator== does.
 */
#include "documents/doc_options.h"

#include "documents/doc_bivane_document.h"
#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"

namespace {

// The position of a name is its mode value, so the order has to match kView to kUnknown. The last
// entry is also the fallback for an index out of range.
const char16_t* const kModeNames[] = {u"view", u"merge", u"export", u"import", u"unknown"};
const char16_t* const kFormatNames[] = {u"result", u"status", u"template", u"unixpatch", u"xml", u"html"};
// These counts bound the index checks and the name loops, so they have to change together with the
// tables.
constexpr int32_t kModeCount = 5;
constexpr int32_t kFormatCount = 6;

QelSerializableSmartPtr<SSourceDescription> new_description() {
  return QelSerializableSmartPtr<SSourceDescription>(new SSourceDescription);
}

// The downcast is unchecked: a link read here must have been registered with a QxBivaneDocument,
// which the parameter type of link_to ensures. The cast goes through QxDocument because link_to
// registers the parent as one.
QxBivaneDocument* document_of(const QelWatcherBase& link) {
  QelWatchable* watched = link.watched();
  return watched ? static_cast<QxBivaneDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
}

void link_to(QelWatcherBase& link, QxBivaneDocument* parent) {
  // A link that already points at the parent is left registered as it is. Otherwise the old
  // registration goes first, and a null parent leaves the link empty.
  if (document_of(link) == parent) return;
  link.detach();
  if (parent) parent->add_watcher(&link, static_cast<QxDocument*>(parent));
}

bool can_write(const IQxDCVFSUrl* url) { return url && (url->get_capabilities() & 1u) != 0; }

}  // namespace

// --- Activities ------------------------------------------------------------------------------

QelDescStr QxBivaneDocumentSActivity::mode_name(int32_t mode) {
  return QelDescStr(kModeNames[mode >= 0 && mode < kModeCount ? mode : kUnknown]);
}

QelDescStr QxBivaneDocumentSActivity::format_name(int32_t format) {
  // 9 and 6 both give "unknown", and format_index turns that word into 9, so an index such as 6
  // does not survive the round trip.
  return QelDescStr(format >= 0 && format < kFormatCount ? kFormatNames[format] : u"unknown");
}

int32_t QxBivaneDocumentSActivity::mode_index(const QelDescStr& name) {
  // "unknown" is itself in the table, so a caller cannot tell that word from an unrecognised name:
  // both give 4.
  for (int32_t i = 0; i < kModeCount; ++i)
    if (name.compare(QelDescStr(kModeNames[i])) == 0) return i;
  return kUnknown;
}

int32_t QxBivaneDocumentSActivity::format_index(const QelDescStr& name, bool* found) {
  for (int32_t i = 0; i < kFormatCount; ++i) {
    if (name.compare(QelDescStr(kFormatNames[i])) == 0) {
      if (found) *found = true;
      return i;
    }
  }
  if (found) *found = false;
  return kNoFormat;
}

// --- Document options ----------------------------------------------------------------------------

int32_t qx_kind_source_count(int32_t kind) {
  using namespace QxDocumentKind;
  switch (kind) {
    case kNone:
      return 0;
    case kShow:
    case kEdit:
    case kOpenSaved:
      return 1;
    case kDiff2:
    case kMerge2:
      return 2;
    // A kind without a case counts as three sources, so a new kind with fewer needs its own case
    // or key_hash and key_equal will treat it as three-way.
    default:
      return 3;
  }
}

QxBivaneDocumentSOptions::QxBivaneDocumentSOptions(int32_t kind_value) : kind(kind_value) {
  // All four slots are filled whatever the kind, because the other methods dereference them
  // without a null check.
  for (auto& slot : m_sources) slot = new_description();
}

QxBivaneDocumentSOptions::QxBivaneDocumentSOptions(const QxBivaneDocumentSOptions& other)
    : kind(other.kind), document_type(other.document_type) {
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    m_sources[i] = new_description();
    *m_sources[i] = *other.m_sources[i];
  }
  link_to(m_parent, other.parent_document());
}

QxBivaneDocumentSOptions& QxBivaneDocumentSOptions::operator=(const QxBivaneDocumentSOptions& other) {
  if (this == &other) return *this;
  kind = other.kind;
  document_type = other.document_type;
  // Writes into the descriptions already held, so references obtained from source() stay valid and
  // show the new contents.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) *m_sources[i] = *other.m_sources[i];
  link_to(m_parent, other.parent_document());
  return *this;
}

QxBivaneDocumentSOptions::~QxBivaneDocumentSOptions() { m_parent.detach(); }

SSourceDescription& QxBivaneDocumentSOptions::source(int32_t slot) const {
  // Throws for a bad slot, where the text getters below return an empty string. The reference is
  // writable even when the options are const.
  if (slot < 0 || slot >= QX_SOURCE_SLOTS)
    throw QelError(QEL_ERR_INCONSISTENT, QEL_STR(u"source slot out of range"));
  return *m_sources[slot];
}

QelDescStr QxBivaneDocumentSOptions::get_source_display_text(int32_t slot, bool title) const {
  if (slot < 0 || slot >= QX_SOURCE_SLOTS) return QelDescStr();
  const SSourceDescription& description = *m_sources[slot];
  if (!description.title.is_empty() || title || !description.url) return description.title;
  QelDescStr text;
  description.url->get_display_string(text);
  return text;
}

QelDescStr QxBivaneDocumentSOptions::get_source_short_name(int32_t slot, bool title) const {
  // The wide form is needed because the scan reads 16-bit units and takes half the byte length as
  // their number.
  const QelDescStr text = get_source_display_text(slot, title).to_wide();
  const auto* units = reinterpret_cast<const char16_t*>(text.get_data());
  const int64_t length = text.byte_length() / 2;
  int64_t last_separator = -1;
  for (int64_t i = 0; i < length; ++i)
    if (units[i] == u'/') last_separator = i;
  // "//src/lib/a.txt;7" has its last separator at 9, so the name runs from 10 up to the ";" at 15:
  // "a.txt".
  const int64_t start = last_separator + 1;
  int64_t end = start;
  while (end < length && units[end] != u';') ++end;
  if (end > start) return QelDescStr(units + start, end - start);
  if (last_separator >= 0) {
    // The text ends with a separator: the component before it with it.
    int64_t previous = last_separator - 1;
    while (previous >= 0 && units[previous] != u'/') --previous;
    // For "src/lib/" the last separator is 7 and the previous one 3, so four units from 4 are
    // taken: "lib/".
    const int64_t from = previous + 1;
    if (last_separator + 1 > from) return QelDescStr(units + from, last_separator + 1 - from);
  }
  // Reached when there is no "/" and nothing before the first ";", as with an empty text or ";7".
  return text;
}

bool QxBivaneDocumentSOptions::operator==(const QxBivaneDocumentSOptions& other) const {
  if (kind != other.kind || document_type != other.document_type) return false;
  if (parent_document() != other.parent_document()) return false;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i)
    if (!m_sources[i]->same_source(*other.m_sources[i])) return false;
  return true;
}

void QxBivaneDocumentSOptions::swap_sources(int32_t i, int32_t j) {
  if (i < 0 || j < 0 || i >= QX_SOURCE_SLOTS || j >= QX_SOURCE_SLOTS || i == j) return;
  SSourceDescription temporary;
  // The contents change places, not the pointers: a reference to slot i afterwards shows what slot
  // j held. Slots out of range are ignored without an error.
  temporary.move_from(*m_sources[i]);
  *m_sources[i] = *m_sources[j];
  m_sources[j]->reset();
  m_sources[j]->move_from(temporary);
}

void QxBivaneDocumentSOptions::assign_sources_configuration(const QxBivaneDocumentSOptions& other) {
  kind = other.kind;
  document_type = other.document_type;
  // Unlike assignment, this leaves the parent link as it was.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) m_sources[i]->assign_configuration(*other.m_sources[i]);
}

void QxBivaneDocumentSOptions::set_all_encodings(bool loading, const SEncodingProperties& encoding) {
  for (auto& slot : m_sources) (loading ? slot->loading() : slot->saving()).assign_encoding(encoding);
}

bool QxBivaneDocumentSOptions::set_slot_encoding(bool loading, int32_t slot, const SEncodingProperties& encoding) {
  if (slot == 5) {
    set_all_encodings(loading, encoding);
    return true;
  }
  if (slot < 0 || slot >= QX_SOURCE_SLOTS) return false;
  SSourceDescription& source = *m_sources[slot];
  (loading ? source.loading() : source.saving()).assign_encoding(encoding);
  return true;
}

void QxBivaneDocumentSOptions::apply_source_settings(const SDocumentSourcesInfo& snapshot) {
  // Slots 0 to 2 take only the output flag and keep their URLs and titles; slot 3 takes the
  // snapshot's whole description.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) m_sources[i]->output = snapshot.output_flags[i];
  *m_sources[3] = *snapshot.output_description;
  link_to(m_parent, snapshot.parent_document());
}

QxBivaneDocument* QxBivaneDocumentSOptions::parent_document() const { return document_of(m_parent); }

void QxBivaneDocumentSOptions::set_parent_document(QxBivaneDocument* parent) { link_to(m_parent, parent); }

uint32_t QxBivaneDocumentSOptions::key_hash() const {
  // Kinds with the same number of sources share a key, so kShow and kEdit of one URL match. XOR
  // ignores order, so exchanged left and right URLs hash alike and key_equal has to tell them
  // apart.
  uint32_t hash = static_cast<uint32_t>(qx_kind_source_count(kind));
  for (int32_t i = 0; i < 3; ++i)
    if (m_sources[i]->url) hash ^= url_hash(m_sources[i]->url.get());
  return hash;
}

// Must look at nothing less than key_hash does, or options that compare equal could land in
// different places of the table.
bool QxBivaneDocumentSOptions::key_equal(const QxBivaneDocumentSOptions& other) const {
  if (qx_kind_source_count(kind) != qx_kind_source_count(other.kind)) return false;
  for (int32_t i = 0; i < 3; ++i)
    if (!urls_equal(m_sources[i]->url.get(), other.m_sources[i]->url.get())) return false;
  return true;
}

// --- Sources snapshot --------------------------------------------------------------------------

SDocumentSourcesInfo::SDocumentSourcesInfo() : output_description(new_description()) {}

SDocumentSourcesInfo::SDocumentSourcesInfo(const SDocumentSourcesInfo& other)
    : output_description(new_description()) {
  *this = other;
}

SDocumentSourcesInfo& SDocumentSourcesInfo::operator=(const SDocumentSourcesInfo& other) {
  if (this == &other) return *this;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    output_flags[i] = other.output_flags[i];
    writable[i] = other.writable[i];
    changed[i] = other.changed[i];
  }
  *output_description = *other.output_description;
  link_to(parent, other.parent_document());
  watcher = other.watcher;
  return *this;
}

void SDocumentSourcesInfo::mark_only_changed(int32_t slot) {
  // A slot outside 0 to 3 matches no index and so clears all the flags.
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) changed[i] = i == slot;
}

void SDocumentSourcesInfo::notify_watcher() const {
  if (watcher) watcher->on_sources_info_changed(*this);
}

QxBivaneDocument* SDocumentSourcesInfo::parent_document() const { return document_of(parent); }

void SDocumentSourcesInfo::set_parent_document(QxBivaneDocument* document) { link_to(parent, document); }

bool SDocumentSourcesInfo::equals(const SDocumentSourcesInfo& other) const {
  if (!output_description->same_source(*other.output_description)) return false;
  if (parent_document() != other.parent_document()) return false;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i)
    if (output_flags[i] != other.output_flags[i] || writable[i] != other.writable[i]) return false;
  return true;
}

bool SDocumentSourcesInfo::output_writable(int32_t slot) const {
  // For slot 3 the URL of the output description decides, and writable[3] is not consulted;
  // without a URL it is not writable.
  return slot == 3 ? can_write(output_description->url.get()) : writable[slot];
}

bool SDocumentSourcesInfo::outputs_valid() const {
  // Stays false when no output is flagged, so an empty choice is invalid. With slots 0 and 3
  // flagged and only slot 0 writable, this method returns false while count_valid_outputs gives 1.
  bool any = false;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i) {
    if (!output_flags[i]) continue;
    any = true;
    if (!output_writable(i)) return false;
  }
  return any;
}

int32_t SDocumentSourcesInfo::count_valid_outputs() const {
  int32_t count = 0;
  for (int32_t i = 0; i < QX_SOURCE_SLOTS; ++i)
    if (output_flags[i] && output_writable(i)) ++count;
  return count;
}

// --- Options of a new document -----------------------------------------------------------------

QxBivaneDocumentSOptions qx_build_document_options(QxClientConfiguration* configuration,
                                                   QxBivaneDocumentType* type, bool with_sources, bool editable,
                                                   bool three_way, int32_t stored_sources) {
  QxBivaneDocumentSOptions options(QxDocumentKind::kEdit);
  options.document_type = type;
  if (!with_sources) {
    options.kind =
        type && type->key().compare(QEL_STR(u"texts")) == 0 ? QxDocumentKind::kEdit : QxDocumentKind::kShow;
    return options;
  }
  // The result is dropped on purpose: the lookup is made so that the configuration has an entry
  // for the type.
  if (configuration && type) (void)configuration->find_named_entry(type->key());
  // A stored count wins over three_way: 2 stored sources give a two-source kind even when
  // three_way is set.
  const int32_t count = stored_sources != 0 ? stored_sources : three_way ? 3 : 2;
  options.kind = QxBivaneDocument::compute_document_kind(!editable, count);
  return options;
}

// --- Full options ------------------------------------------------------------------------------

QxBivaneDocumentSFullDocOptions::QxBivaneDocumentSFullDocOptions() : m_all(new SQxBivaneAllDocumentsOptions) {}

// Defined here, where the record class is complete; the header only declares it.
QxBivaneDocumentSFullDocOptions::~QxBivaneDocumentSFullDocOptions() = default;

void QxBivaneDocumentSFullDocOptions::set_all_documents_options(SQxBivaneAllDocumentsOptions* record) {
  if (record) m_all = record;
}
