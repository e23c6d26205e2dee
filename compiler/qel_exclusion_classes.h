#pragma once
// Exclusion classes: named attributes of tokens that tell which tokens may
// share a group. A class is a name with a set of named values; a token has
// at most one value per class; two tokens are compatible unless some class
// gives both a value and the values differ.
//
// After assign_bits every class owns a bit field of one 32-bit word and a
// token's values pack into that word (value index << class shift, OR-ed),
// so that compatibility is a few mask operations. Value indexes start at 1
// in order of first use within their class; 0 means no value.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_list.h"

namespace Qel {

class ExclusionClasses {
 public:
  using Name = QelDescStrE<QelEncoding::utf8>;

  struct SValue {
    int32_t index = 0;
  };
  struct SClass {
    uint32_t mask = 0;
    uint32_t shift = 0;
    CQELCPDictionary<Name, SValue> values;
  };
  struct SValueRef {
    SClass* cls = nullptr;
    SValue* value = nullptr;
  };

  // Tokens gathered under one value: the classes, the group's packed value
  // (the OR of its tokens') and the tokens in order of addition.
  struct TokenGroup {
    explicit TokenGroup(const ExclusionClasses& c) : classes(&c) {}
    // Adds the token when its packed value is compatible with the group's
    // (which becomes the merged value). Otherwise false, and conflicting is
    // the first token of the group that the new one is not compatible with
    // (left alone when there is none).
    [[nodiscard]] bool add_token(int32_t token, int32_t& conflicting);

    const ExclusionClasses* classes;
    uint32_t packed = 0;
    CQELList<int32_t> tokens;
  };

  ExclusionClasses();

  // Gives the token the value of the class, creating either when new. False,
  // with nothing else changed, when the token has another value of the class
  // already; the same value again is listed again.
  [[nodiscard]] bool add(uint32_t token, const QelDescStr& class_name, const QelDescStr& value_name);
  // Gives every class, in the dictionary's order, the next bits: as many as
  // the bit width of its value count. QEL_ERR_MALFORMED naming the first
  // class that no longer fits in 32 bits.
  QelSavedError assign_bits();
  // The token's packed value; 0 for a token without values.
  uint32_t packed(uint32_t token) const;
  // False when some class's field holds different non-zero values in a and
  // b; else merged = a | b.
  [[nodiscard]] bool compatible(uint32_t a, uint32_t b, uint32_t& merged) const;
  // For the first class (dictionary order) on which a and b conflict: the
  // value names of a and b and the class name; false when they do not.
  [[nodiscard]] bool describe_conflict(uint32_t a, uint32_t b, QelDescStr& value_of_a, QelDescStr& value_of_b,
                                       QelDescStr& class_name) const;

  const CQELDictionary<Name, SClass>& classes() const { return m_classes; }

 private:
  // The conflicting class's field of a and b, null when none conflicts.
  const CQELDictionary<Name, SClass>::Cell* first_conflict(uint32_t a, uint32_t b) const;
  static QelDescStr value_name(const SClass& cls, uint32_t field);

  CQELDictionary<Name, SClass> m_classes;
  CQELDictionary<uint32_t, CQELList<SValueRef>> m_tokens;
};

}  // namespace Qel
