#include "script/qel_variant.h"

#include <functional>
#include <utility>

#include "foundation/core/qel_error.h"

#include "foundation/text/qel_string_pool.h"

// --- member keys ---------------------------------------------------------------

namespace {

const QelDescStr& empty_name() {
  static const QelDescStr empty;
  return empty;
}

// The canonical index of the text, or false.
bool canonical_index(const QelDescStr& text, uint32_t& index) {
  int64_t length = text.length();
  if (length == 0 || length > 10) return false;
  uint64_t value = 0;
  for (int64_t i = 0; i < length; ++i) {
    uint32_t cp = text.get_code_point(i, nullptr);
    if (cp < '0' || cp > '9') return false;
    if (i == 0 && cp == '0' && length > 1) return false;
    value = value * 10 + (cp - '0');
  }
  if (value >= 4294967295ull) return false;
  index = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

void SQelMemberName::from_text(SQelMemberName& key, const QelDescStr& text) {
  uint32_t index = 0;
  if (canonical_index(text, index)) {
    key.set_index(static_cast<int32_t>(index));
    return;
  }
  key = from_name(text);
}

SQelMemberName SQelMemberName::from_name(const QelDescStr& name) {
  SQelMemberName key;
  if (!name.is_empty()) key.m_name = QelStringPool::process_pool().intern(name, true);
  return key;
}

void SQelMemberName::to_text(const SQelMemberName& key, QelDescStr& text) {
  if (key.m_index != -1) {
    text = QelDescStr(u"", 0);
    if (!text.append_uint64(static_cast<uint32_t>(key.m_index), 10)) QelError::raise(QEL_ERR_NO_MEMORY);
    return;
  }
  text = key.m_name ? *key.m_name : QelDescStr(u"", 0);
}

int32_t SQelMemberName::compare(const SQelMemberName& a, const SQelMemberName& b) noexcept {
  uint32_t ia = static_cast<uint32_t>(a.m_index), ib = static_cast<uint32_t>(b.m_index);
  if (ia != ib) return ia < ib ? -1 : 1;
  const void* da = a.m_name ? static_cast<const void*>(a.m_name->get_data()) : nullptr;
  const void* db = b.m_name ? static_cast<const void*>(b.m_name->get_data()) : nullptr;
  if (da == db) return 0;
  return std::less<const void*>()(da, db) ? -1 : 1;
}

const QelDescStr& SQelMemberName::name() const noexcept { return m_name ? *m_name : empty_name(); }

// --- values ----------------------------------------------------------------------

QelVariant::QelVariant(QelVariant&& other) noexcept : m_number(0) {
  m_tag = other.m_tag;
  if (m_tag == tag_string) {
    new (&m_string) QelDescStr(std::move(other.m_string));
  } else if (m_tag == tag_reference) {
    new (&m_reference) QelReferencePayload(other.m_reference);
  } else {
    m_number = other.m_number;  // the widest plain member carries every bit
    if (m_tag == tag_object) m_object = other.m_object;
  }
  other.destroy_payload();
  other.m_tag = tag_empty;
}

void QelVariant::copy_construct(const QelVariant& other) {
  m_tag = tag_empty;
  m_number = 0;
  set_tag(other.m_tag);
  copy_payload(other);
}

QelVariant& QelVariant::operator=(const QelVariant& other) {
  if (this == &other) return *this;
  if (m_tag != other.m_tag) set_tag(other.m_tag);
  copy_payload(other);
  return *this;
}

QelVariant& QelVariant::operator=(QelVariant&& other) noexcept {
  if (this != &other) take(other);
  return *this;
}

void QelVariant::take(QelVariant& source) {
  if (this == &source) return;
  if (m_tag != source.m_tag) set_tag(source.m_tag);
  if (m_tag == tag_string)
    m_string = std::move(source.m_string);
  else
    copy_payload(source);
  source.set_tag(tag_empty);
}

void QelVariant::swap_values(QelVariant& a, QelVariant& b) noexcept {
  QelVariant temporary(std::move(a));
  a = std::move(b);
  b = std::move(temporary);
}

void QelVariant::init_payload() noexcept {
  if (m_tag == tag_string)
    new (&m_string) QelDescStr();
  else if (m_tag == tag_reference)
    new (&m_reference) QelReferencePayload();
}

void QelVariant::copy_payload(const QelVariant& other) {
  switch (m_tag) {
    case tag_string:
      m_string = other.m_string;
      break;
    case tag_reference:
      m_reference = other.m_reference;
      break;
    case tag_object:
      m_object = other.m_object;
      break;
    default:
      if (m_tag <= 8) m_number = other.m_number;
      break;
  }
}

void QelVariant::destroy_payload() noexcept {
  if (m_tag == tag_string)
    m_string.~QelDescStr();
  else if (m_tag == tag_reference)
    m_reference.~QelReferencePayload();
}

void QelVariant::set_tag(int32_t tag) noexcept {
  if (tag == m_tag) return;
  bool owned_before = m_tag > 8, owned_after = tag > 8;
  if (owned_before) {
    destroy_payload();
    m_number = 0;
  }
  m_tag = tag;
  if (owned_after) init_payload();
}

void QelVariant::assign_string(const QelDescStr& text) {
  if (m_tag == tag_string) {
    if (&text != &m_string) m_string = text;
    return;
  }
  QelDescStr copy(text);  // the text may live in this variant's payload
  set_tag(tag_string);
  m_string = std::move(copy);
}

void QelVariant::set_reference(QelScriptableObject* base, const SQelMemberName& key) {
  SQelMemberName copy = key;
  set_tag(tag_reference);
  m_reference.base = base;
  m_reference.key = copy;
}

void QelVariant::set_reference(QelScriptableObject* base, const QelDescStr& name, int32_t index) {
  SQelMemberName key;
  if (index != -1)
    key.set_index(index);
  else
    key = SQelMemberName::from_name(name);
  set_reference(base, key);
}
