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

namespace {

// The names interned last by this thread, by the address and length of
// their bytes. Only texts that share the pooled bytes are remembered: those
// bytes stay where they are, unchanged, for the life of the process, so a
// text found at the same address with the same length and encoding is
// that name. The names of compiled scripts are such texts.
struct SInternedSlot {
  const uint8_t* data = nullptr;
  uint32_t byte_length = 0;
  const QelDescStr* name = nullptr;
};
constexpr size_t interned_slot_count = 512;
thread_local SInternedSlot t_interned[interned_slot_count];

SInternedSlot& interned_slot(const uint8_t* data, uint32_t byte_length) noexcept {
  const auto address = reinterpret_cast<uintptr_t>(data);
  return t_interned[((address >> 3) ^ (address >> 12) ^ byte_length) % interned_slot_count];
}

}  // namespace

SQelMemberName SQelMemberName::from_name(const QelDescStr& name) {
  SQelMemberName key;
  if (name.is_empty()) return key;
  const bool wide = name.get_encoding() == QelEncoding::utf16;
  const uint8_t* data = name.get_data();
  if (wide) {
    const SInternedSlot& slot = interned_slot(data, name.byte_length());
    if (slot.data == data && slot.byte_length == name.byte_length()) {
      key.m_name = slot.name;
      return key;
    }
  }
  key.m_name = QelStringPool::process_pool().intern(name, true);
  if (wide && key.m_name->get_data() == data && key.m_name->get_encoding() == QelEncoding::utf16) {
    SInternedSlot& slot = interned_slot(data, name.byte_length());
    slot.data = data;
    slot.byte_length = name.byte_length();
    slot.name = key.m_name;
  }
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

QelVariant& QelVariant::assign_owned(const QelVariant& other) {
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

void QelVariant::assign_string(const QelDescStr& text) {
  if (m_tag == tag_string) {
    if (&text != &m_string) m_string = text;
    return;
  }
  QelDescStr copy(text);  // the text may live in this variant's payload
  set_tag(tag_string);
  m_string = std::move(copy);
}

void QelVariant::set_reference(QelScriptableObject* base, const QelDescStr& name, int32_t index) {
  SQelMemberName key;
  if (index != -1)
    key.set_index(index);
  else
    key = SQelMemberName::from_name(name);
  set_reference(base, key);
}
