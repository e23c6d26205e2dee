#pragma once
// Text escaping and ordering: URL, C-literal and shell escapes, quoting,
// repair of undecodable text, the natural order of names with embedded
// numbers, and free numbered names ("Copy 2") from a list of taken names.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"

// UTF-8 bytes of the text; unreserved characters (RFC 3986), '$', '&', ',',
// ':' and '@' stay, the space, characters from U+0080 and '/' and '\' stay
// unless their flag asks for escapes; every other byte becomes "%xx" (lower
// case), a byte of no valid UTF-8 sequence too. The result is UTF-16 (65563).
QelDescStr qel_url_escape(const QelDescStr& text, bool escape_spaces, bool escape_non_ascii, bool escape_slashes);

// Which escapes qel_c_escape may write.
struct QelCEscapeOptions {
  bool letters = true;  // \b \t \n \v \f \r
  bool quotes = true;   // \" \' and "\\"
  bool unused = false;
  bool octal = true;    // \ooo, at most three digits
  bool hex = true;      // \xHH below U+0100, \uHHHH above (two for U+10000 and up)
};

// Reads the escapes of a C-like literal: \" \' \\, \ooo (at most three octal
// digits), \b \f \n \r \t \v, \xHH and \uHHHH (the latter makes the result
// UTF-16); any other escaped character stands for itself. False for a
// trailing backslash or a failed conversion.
[[nodiscard]] bool qel_c_unescape(const QelDescStr& text, QelDescStr& out);
// Writes what qel_c_unescape reads back. False when a character needs an
// escape that no enabled option gives. QEL_ERR_NO_MEMORY is raised when memory fails.
[[nodiscard]] bool qel_c_escape(const QelDescStr& text, QelDescStr& out, const QelCEscapeOptions& options);

// Each place where no valid code point can be decoded becomes the
// replacement; count gets the number of places.
void qel_replace_invalid_sequences(QelDescStr& out, const QelDescStr& text, const QelDescStr& replacement,
                                   uint32_t* count = nullptr);

// The text between two '"', in the text's encoding.
QelDescStr qel_quote(const QelDescStr& text);
// Every member of the set preceded by the escape text.
QelDescStr qel_escape_set(const QelDescStr& text, const uint32_t* set, uint32_t set_size, const QelDescStr& escape);
// The shell sets with a backslash, for display only: nothing of ours starts a
// process through a command line.
QelDescStr qel_shell_escape_short(const QelDescStr& text);
QelDescStr qel_shell_escape(const QelDescStr& text);

// Natural order: with the numeric option, a run of digits compares by its
// value from the start of the run ("file9" < "file10" < "file19" <
// "file100"); equal values are decided by the code points ("file010" before
// "file10").
struct QelNaturalComparator {
  static constexpr uint8_t kNumeric = 1;
  uint8_t options = kNumeric;
  int32_t case_mode = 0;
  bool prefix = false;

  int operator()(const QelDescStr& a, const QelDescStr& b) const;
  // For sorted containers: a before b.
  [[nodiscard]] bool less(const QelDescStr& a, const QelDescStr& b) const { return (*this)(a, b) < 0; }
};

// −1, 0 or 1; match_length gets the unit index in a of the first difference.
int qel_natural_compare(const QelNaturalComparator& comparator, const QelDescStr& a, const QelDescStr& b,
                        int32_t case_mode, bool prefix, int64_t* match_length = nullptr);

// Texts that read as signed 64-bit decimal numbers sort first, by the
// process-wide number comparison; others compare exactly.
int qel_numeric_or_text_compare(const QelDescStr& a, const QelDescStr& b);
using QelNumberComparison = int (*)(int64_t a, int64_t b);
// Replaces the number comparison (null restores signed order); returns the
// previous one.
QelNumberComparison qel_set_number_comparison(QelNumberComparison comparison);

// prefix + n + suffix, n the smallest number from 1 that no taken name uses
// (with use_maximum: one more than the largest taken number, 1 when none).
void qel_numbered_name(QelDescStr& result, const CQELList<QelDescStr>& taken, const QelDescStr& prefix,
                       const QelDescStr& suffix, bool use_maximum, int32_t case_mode, int32_t* number = nullptr);
// The name itself (number −1) when it is not taken, else a numbered name.
void qel_free_name(QelDescStr& result, const CQELList<QelDescStr>& taken, const QelDescStr& name,
                   const QelDescStr& prefix, const QelDescStr& suffix, int32_t case_mode, int32_t* number = nullptr);
