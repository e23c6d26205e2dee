#pragma once
// The script value (QelVariant) and the member key of script objects
// (SQelMemberName).
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>

#include "foundation/core/qel_desc_str.h"

class QelScriptableObject;

// A member key: an interned name, or a 32-bit array index with no name.
// Interned names compare by the identity of their characters, so equal
// names are equal without a text comparison. A fresh key has no name and
// index -1.
class SQelMemberName {
 public:
  SQelMemberName() noexcept = default;

  // A canonical decimal index text (digits only, no leading zero except
  // "0", below 4294967295) becomes that index; any other text becomes a
  // name interned in the process pool (the empty text: the fresh key).
  static void from_text(SQelMemberName& key, const QelDescStr& text);
  static SQelMemberName from_text(const QelDescStr& text) {
    SQelMemberName key;
    from_text(key, text);
    return key;
  }
  // The text interned as a name, whatever it holds.
  static SQelMemberName from_name(const QelDescStr& name);
  static SQelMemberName from_index(int32_t index) noexcept {
    SQelMemberName key;
    key.set_index(index);
    return key;
  }
  // The index in decimal, or the name (UTF-16).
  static void to_text(const SQelMemberName& key, QelDescStr& text);
  QelDescStr to_text() const {
    QelDescStr text;
    to_text(*this, text);
    return text;
  }
  // Index order compared unsigned (names, index -1, after every index),
  // then the identity of the interned characters; 0 when equal.
  static int32_t compare(const SQelMemberName& a, const SQelMemberName& b) noexcept {
    const uint32_t ia = static_cast<uint32_t>(a.m_index), ib = static_cast<uint32_t>(b.m_index);
    if (ia != ib) return ia < ib ? -1 : 1;
    if (a.m_name == b.m_name) return 0;
    const void* da = a.m_name ? static_cast<const void*>(a.m_name->get_data()) : nullptr;
    const void* db = b.m_name ? static_cast<const void*>(b.m_name->get_data()) : nullptr;
    if (da == db) return 0;
    return std::less<const void*>()(da, db) ? -1 : 1;
  }

  int32_t index() const noexcept { return m_index; }
  bool is_index() const noexcept { return m_index != -1; }
  // The interned name; an empty string for index keys and the fresh key.
  const QelDescStr& name() const noexcept;
  const QelDescStr* interned() const noexcept { return m_name; }
  // Setting an index clears the name.
  void set_index(int32_t index) noexcept {
    m_index = index;
    m_name = nullptr;
  }
  void clear() noexcept {
    m_index = -1;
    m_name = nullptr;
  }
  bool is_empty() const noexcept { return m_index == -1 && m_name == nullptr; }

  bool operator==(const SQelMemberName& other) const noexcept {
    return m_index == other.m_index && m_name == other.m_name;
  }
  bool operator!=(const SQelMemberName& other) const noexcept { return !(*this == other); }
  bool operator<(const SQelMemberName& other) const noexcept { return compare(*this, other) < 0; }

 private:
  const QelDescStr* m_name = nullptr;  // pooled string, lives for the process
  int32_t m_index = -1;
};

// The payload of a reference: a base object (may be null) and a member key.
struct QelReferencePayload {
  QelScriptableObject* base = nullptr;
  SQelMemberName key;
};

// A tagged script value. Tags above 8 own their payload (a string, a
// reference's key); objects are never owned: the collector owns them.
class QelVariant {
 public:
  enum Tag : int32_t {
    tag_empty = 0,
    tag_null = 1,
    tag_undefined = 2,
    tag_number = 3,
    tag_integer = 5,
    tag_object = 6,
    tag_boolean = 7,
    tag_string = 9,
    tag_reference = 10,
  };

  QelVariant() noexcept : m_number(0) {}
  QelVariant(const QelVariant& other) : m_tag(other.m_tag) {
    if (m_tag == tag_string)
      new (&m_string) QelDescStr(other.m_string);
    else if (m_tag == tag_reference)
      new (&m_reference) QelReferencePayload(other.m_reference);
    else
      m_number = other.m_number;  // the widest plain member carries every bit
  }
  QelVariant(QelVariant&& other) noexcept;
  QelVariant& operator=(const QelVariant& other) {
    // Neither side owns a payload: the tag and the payload's bits, inline
    // (the most frequent copy by far: numbers, objects, booleans).
    if (m_tag <= 8 && other.m_tag <= 8) {
      m_tag = other.m_tag;
      std::memcpy(static_cast<void*>(&m_number), static_cast<const void*>(&other.m_number), sizeof m_number);
      return *this;
    }
    return assign_owned(other);
  }
  QelVariant& operator=(QelVariant&& other) noexcept;
  ~QelVariant() { destroy_payload(); }

  void copy_construct(const QelVariant& other) {
    m_tag = tag_empty;
    m_number = 0;
    set_tag(other.m_tag);
    copy_payload(other);
  }
  // The copy where either side owns a payload (a string or a reference).
  QelVariant& assign_owned(const QelVariant& other);
  // Assigns from the source, then leaves the source empty (tag 0).
  void take(QelVariant& source);
  static void swap_values(QelVariant& a, QelVariant& b) noexcept;

  // Payload primitives: construct an empty payload for tag 9 or 10, copy
  // the owned payload of the same tag, destroy it; nothing for other tags.
  void init_payload() noexcept {
    if (m_tag == tag_string)
      new (&m_string) QelDescStr();
    else if (m_tag == tag_reference)
      new (&m_reference) QelReferencePayload();
  }
  void copy_payload(const QelVariant& other) {
    switch (m_tag) {
      case tag_string: m_string = other.m_string; break;
      case tag_reference: m_reference = other.m_reference; break;
      case tag_object: m_object = other.m_object; break;
      default:
        if (m_tag <= 8) m_number = other.m_number;
        break;
    }
  }
  void destroy_payload() noexcept {
    if (m_tag == tag_string)
      m_string.~QelDescStr();
    else if (m_tag == tag_reference)
      m_reference.~QelReferencePayload();
  }

  // --- setters ---
  void clear() noexcept { set_tag(tag_empty); }
  void set_null() noexcept {
    if (m_tag != tag_null) set_tag(tag_null);
  }
  void reset() noexcept { set_tag(tag_undefined); }
  void assign_double(double value) noexcept {
    set_tag(tag_number);
    m_number = value;
  }
  void set_int32(int32_t value) noexcept {
    set_tag(tag_integer);
    m_integer = value;
  }
  void set_object(QelScriptableObject* object) noexcept {
    set_tag(tag_object);
    m_object = object;
  }
  void set_boolean(bool value) noexcept {
    set_tag(tag_boolean);
    m_boolean = value ? 1 : 0;
  }
  // 2 gives undefined, otherwise a boolean true exactly for 1.
  void set_tristate(int32_t value) noexcept {
    if (value == 2)
      reset();
    else
      set_boolean(value == 1);
  }
  void assign_string(const QelDescStr& text);
  void construct_string(const QelDescStr& text) { assign_string(text); }
  void assign_literal_string(const QelStrLiteral& literal) { assign_string(QelDescStr(literal)); }
  // (The key is copied first: it may be this value's own.)
  void set_reference(QelScriptableObject* base, const SQelMemberName& key) noexcept {
    const SQelMemberName copy = key;
    set_tag(tag_reference);
    m_reference.base = base;
    m_reference.key = copy;
  }
  void set_reference(QelScriptableObject* base, const QelDescStr& name, int32_t index);
  // Changes the tag, destroying and constructing owned payloads as needed;
  // plain payload bits stay.
  void set_tag(int32_t tag) noexcept {
    if (tag == m_tag) return;
    if (m_tag > 8) {
      destroy_payload();
      m_number = 0;
    }
    m_tag = tag;
    if (tag > 8) init_payload();
  }

  // --- reading ---
  int32_t tag() const noexcept { return m_tag; }
  bool is_empty() const noexcept { return m_tag == tag_empty; }
  bool is_null() const noexcept { return m_tag == tag_null; }
  bool is_undefined() const noexcept { return m_tag == tag_undefined; }
  bool is_object() const noexcept { return m_tag == tag_object; }
  bool is_string() const noexcept { return m_tag == tag_string; }
  bool is_reference() const noexcept { return m_tag == tag_reference; }
  double number() const noexcept { return m_number; }
  int32_t integer() const noexcept { return m_integer; }
  QelScriptableObject* object() const noexcept { return m_tag == tag_object ? m_object : nullptr; }
  bool boolean() const noexcept { return m_boolean != 0; }
  const QelDescStr& string() const noexcept { return m_string; }
  QelDescStr& string() noexcept { return m_string; }
  const QelReferencePayload& reference() const noexcept { return m_reference; }
  QelReferencePayload& reference() noexcept { return m_reference; }
  // The object of an object value or the base of a reference (or null).
  QelScriptableObject* referenced_object() const noexcept {
    return m_tag == tag_object ? m_object : m_tag == tag_reference ? m_reference.base : nullptr;
  }

  // The object when the tag is 6, the pointer is not null and the object's
  // run-time class derives from T; otherwise null (and false).
  template <class T>
  bool get_object_of_class(T*& out) const;

  // Result setters of native routines: store the value and give code 0.
  int32_t boolean_result(bool value) noexcept {
    set_boolean(value);
    return 0;
  }
  int32_t number_result(double value) noexcept {
    assign_double(value);
    return 0;
  }
  int32_t string_result(const QelDescStr& text) {
    assign_string(text);
    return 0;
  }

 private:
  union {
    double m_number;
    int32_t m_integer;
    QelScriptableObject* m_object;
    uint8_t m_boolean;
    QelDescStr m_string;
    QelReferencePayload m_reference;
  };
  // After the payload: the value's last four bytes are padding that a
  // holder declaring it [[no_unique_address]] can use (a member's
  // attributes, which makes a member 32 bytes instead of 40).
  int32_t m_tag = tag_empty;
};
