#pragma once
// Amended strings: a string with a small number attached to each of its
// characters that says how the character is to be read (kept, removed, case
// mapped, reduced to a search key or replaced), without changing the string
// or the positions of its characters. Line filters set the amendments; the
// comparison reads the lines through ConstIterator.
//
// Characters are addressed by their code-unit index in the string; a code
// point made of several units takes the amendment of its first unit. The
// amendments are shared between a string and its substrings and copied on
// the first change (copy on write).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_unicode.h"

class QelAmendedStr {
 public:
  // Amendment values (and the types of extended amendments).
  enum : uint32_t {
    kKeep = 0,
    kRemove = 1,
    kLower = 2,
    kUpper = 3,
    kTitle = 4,
    kSearchKey = 5,
    kReplace = 6,          // type of an extended amendment: the record's value
    kFirstExtended = 6,    // values from here up name extended amendments
  };
  // The two extended amendments the text comparison defines.
  enum : uint32_t { kToSpace = 6, kToLineFeed = 7 };
  static constexpr uint32_t kDefaultWidth = 8;

  struct SAmendment {
    uint32_t type;
    uint32_t value;
  };

  // The values of the characters and the extended amendments, shared by an
  // amended string and its substrings.
  class Amendments : public Qel::RefCounted<Amendments> {
   public:
    explicit Amendments(uint32_t width = kDefaultWidth) noexcept : m_width(width) {}
    Amendments(const Amendments&) = delete;
    Amendments& operator=(const Amendments&) = delete;

    virtual void add_reference() noexcept { ref_add(); }
    // Deletes at zero; true when this release deleted the object.
    virtual bool release() noexcept { return ref_release(); }
    int32_t get_reference_count() const noexcept { return ref_load(); }

    uint32_t width() const noexcept { return m_width; }
    // Bytes per value: ceil(width / 8), 0 for a width of 0 or above 32
    // (every value then reads as 0).
    static uint32_t value_size(uint32_t width) noexcept { return width == 0 || width > 32 ? 0 : (width + 7) / 8; }
    // Number of characters with a stored value.
    uint32_t value_count() const noexcept;
    // 0 for an index without a stored value.
    uint32_t get_value(uint64_t index) const noexcept;
    // Stores the low bytes of the value; an index without room is ignored.
    void set_value(uint64_t index, uint32_t value) noexcept;

    // Sets the width and sizes the values for count characters; the values
    // already stored for those characters are kept (cut to the new width).
    // QelError QEL_ERR_NO_MEMORY when the values cannot be resized.
    void set_amendment_bits(uint32_t width, uint32_t count) { resize_from(0, width, count); }
    // Grows the extended amendments to n - 5 records and stores the record
    // as number n (n >= 6); QelError QEL_ERR_NO_MEMORY when they cannot grow, QEL_ERR_INVALID_PARAMETER for
    // n below 6.
    void set_amendment_type(uint32_t n, const SAmendment& record);
    // Extended amendment n; {0, 0} when none was defined.
    SAmendment get_amendment_type(uint32_t n) const noexcept;
    uint32_t extended_count() const noexcept { return m_extended.count(); }

    // A new, unshared copy (count 0); QelError QEL_ERR_NO_MEMORY when it cannot be made.
    Amendments* clone() const;
    // A new, unshared copy of the values of characters [first, first +
    // count) indexed from 0, in the given width, with the extended records.
    Amendments* clone_range(uint64_t first, uint32_t width, uint32_t count) const;

   protected:
    friend class Qel::RefCounted<Amendments>;
    virtual ~Amendments() = default;

   private:
    void resize_from(uint64_t first, uint32_t width, uint32_t count);

    uint32_t m_width;
    FixedStorageS<uint8_t> m_values;
    CombStorageS<SAmendment> m_extended{4};
  };

  // Reads the amended code points of the kept characters.
  class ConstIterator {
   public:
    ConstIterator() = default;
    // At the byte offset of the string (0: its start).
    explicit ConstIterator(const QelAmendedStr& text, uint64_t byte_offset = 0);

    // The amended code point here; a removed character reads as the next
    // kept one. 0 at the end.
    uint32_t operator*() const;
    // Over one code point, then over every removed character.
    ConstIterator& operator++();
    ConstIterator operator++(int) {
      ConstIterator old = *this;
      ++*this;
      return old;
    }
    // Back over one code point, then back over every removed character
    // (stopping at the start).
    ConstIterator& operator--();
    ConstIterator operator--(int) {
      ConstIterator old = *this;
      --*this;
      return old;
    }
    bool operator==(const ConstIterator& other) const { return m_cursor == other.m_cursor; }

    uint64_t byte_offset() const { return m_cursor.offset; }
    // Code-unit index of the character here.
    uint64_t index() const { return m_cursor.offset / m_unit_size; }
    bool at_end() const { return m_cursor.offset >= m_end; }

   private:
    void step_forward();
    const QelAmendedStr* m_text = nullptr;
    QelMbcsTool::CPIterator m_cursor;
    uint64_t m_end = 0;
    uint32_t m_unit_size = 1;
  };

  QelAmendedStr() = default;
  explicit QelAmendedStr(const QelDescStr& text) { assign(text); }

  // Takes the string, first index 0, drops the amendments.
  void assign(const QelDescStr& text);
  // This becomes the substring [start, start + count) of parent (count -1:
  // to its end), sharing the parent's amendments.
  void mid(const QelAmendedStr& parent, int64_t start, int64_t count = -1);

  const QelDescStr& get_string() const { return m_string; }
  uint32_t get_first_index() const { return m_first_index; }
  uint32_t get_character_count() const { return m_count; }
  uint32_t get_amendment_width() const { return m_width; }
  bool has_amendments() const { return bool(m_amendments); }
  const Amendments* get_amendments() const { return m_amendments.get(); }

  // Sets the width, then makes the amendments private and sized.
  void set_amendment_width(uint32_t bits);
  // 0 when no value is stored for character i.
  uint32_t get_amendment(uint64_t i) const;
  // Nothing happens when the value is 0 and no amendments exist yet.
  void set_amendment(uint64_t i, uint32_t value) { fill_amendment(i, 1, value); }
  void fill_amendment(uint64_t i, uint64_t count, uint32_t value);
  void remove(uint64_t i, uint64_t count) { fill_amendment(i, count, kRemove); }
  // Defines extended amendment n (n >= 6).
  void define_amendment_type(uint32_t n, const SAmendment& record);
  // True when character i reads as nothing.
  bool is_removed(uint64_t i) const;

  // From character i (after one step when asked) the first character that
  // is not removed; -1 at the end.
  int64_t next_kept(int64_t i, bool step_first) const;
  // The largest index j <= i whose character is not removed; -1 when none.
  int64_t previous_kept(int64_t i) const;

  // The string itself without amendments, else a new string in the same
  // encoding holding the amended code points of the kept characters.
  QelDescStr get_amended_text() const;
  // Bytes the amended code points of the kept characters take in the
  // string's encoding.
  uint64_t get_amended_size() const;

  // At the first kept character.
  ConstIterator begin() const;
  ConstIterator end() const { return ConstIterator(*this, m_string.byte_length()); }

  // The amended code point of a character that is not removed, given its
  // code point.
  uint32_t amend(uint64_t i, uint32_t code_point) const;

 private:
  void make_private_and_sized();

  QelDescStr m_string;
  uint32_t m_first_index = 0;
  uint32_t m_count = 0;
  uint32_t m_width = kDefaultWidth;
  QelSmartPtr<Amendments> m_amendments;
};
