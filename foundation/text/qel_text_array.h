#pragma once
// Token arrays: a text held as a list of pieces (usually the lines of a
// file) with the tokens a text-breaking algorithm cut it into (lines, words,
// code points, XML items), each a half-open range of positions with an
// optional type byte.
//
// Positions are unsigned 32-bit code-unit positions in the concatenation of
// the pieces. Small texts keep the token starts (and ends, and types) in
// plain storages (direct mode); texts of more than twice 15728640 units keep
// each token as variable-length deltas with one index entry per step tokens
// (compact mode). A text of 2^32 units or more is refused.
//
// Lookups take a usage context, a small cursor that each user keeps: they
// start from it and leave it on the token found, so that lookups at
// advancing positions cost no search.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_break.h"

class QelTextArray {
 public:
  // Units per step of the token and piece indexes.
  static constexpr uint32_t kStepUnits = 15728640;

  struct SPositionIndexEntry {
    uint32_t position;    // start of the token
    uint32_t raw_offset;  // where its record begins in the raw positions
  };
  // A user's cursor: zero when fresh.
  struct UsageCtxt {
    uint32_t token_index = 0;
    uint32_t token_start = 0;
    uint32_t raw_offset = 0;
  };
  using Pieces = CombStorage<QelDescStr>;
  // load_pieces: borrow the caller's storage, copy it (the strings share
  // their buffers), or take its strings over (leaving it empty).
  enum Ownership : uint32_t { borrow = 0, copy = 1, take = 2 };

  class TextIterator;

  QelTextArray() = default;
  ~QelTextArray() { clear(); }
  QelTextArray(const QelTextArray&) = delete;
  QelTextArray& operator=(const QelTextArray&) = delete;

  // Clears the array and takes the algorithm and its two flags.
  void set_algorithm(const QelSmartPtr<QelTextBreaking::Algorithm>& algorithm);
  const QelSmartPtr<QelTextBreaking::Algorithm>& get_algorithm() const { return m_algorithm; }
  // Steps used by the next loads instead of the ones the length gives (0:
  // from the length). Compact mode for any text, for tests and benchmarks.
  void set_forced_step(uint32_t step) { m_forced_step = step; }

  // The string as the only piece, tokenized (lines with their terminators
  // and the final empty line when no algorithm is set). 0, the algorithm's
  // error code, or QEL_ERR_NO_MEMORY for a text of 2^32 units or more.
  [[nodiscard]] int32_t load(const QelDescStr& text);
  // The pieces, tokenized; with each_piece_is_token each piece becomes one
  // token of type 0 and no algorithm runs. Codes as load.
  [[nodiscard]] int32_t load_pieces(Pieces& pieces, bool each_piece_is_token, Ownership ownership);
  // Appends a string to an owned text; an array showing a borrowed text is
  // cleared first (its algorithm too). tokenize then cuts the whole text
  // again.
  void append_piece(const QelDescStr& piece);
  [[nodiscard]] int32_t tokenize();
  // Releases the algorithm, the text (freed when owned) and every token.
  void clear();
  // Moves every field of the other array here, leaving it empty.
  void take_over(QelTextArray& other);

  // --- lookups ----------------------------------------------------------------
  // The token that holds the position and the position's offset in it; the
  // end position of the text gives (token count, 0).
  uint32_t find_token(UsageCtxt& context, uint32_t position, uint32_t* offset = nullptr) const;
  // Start, end and type (0 when untyped) of a token; the index equal to the
  // token count gives the end position as start and end.
  void get_token(UsageCtxt& context, uint32_t index, uint32_t* start, uint32_t* end, uint8_t* type = nullptr) const;
  void get_token_starts(UsageCtxt& context, uint32_t i, uint32_t j, uint32_t* start_i, uint32_t* start_j) const;
  uint32_t get_token_count() const { return m_token_count; }
  // The total length of the pieces.
  uint32_t get_end_position() const { return m_total; }

  // --- text ---------------------------------------------------------------------
  // A range inside one piece shares that piece's buffer; longer ranges are
  // joined from the piece parts.
  QelDescStr get_text(uint32_t start, uint32_t end) const;
  // From the start of the first token to the end of the last; empty for 0.
  QelDescStr get_tokens_text(UsageCtxt& context, uint32_t first, uint32_t count) const;
  // From token start + offset up to token start + n (-1: the token's end).
  void get_token_text(UsageCtxt& context, uint32_t token, uint32_t offset, QelDescStr& out, int64_t n = -1) const;
  QelDescStr get_whole_text() const;

  uint32_t get_piece_count() const { return m_text ? m_text->count() : 0; }
  const QelDescStr& get_piece(uint32_t k) const { return *m_text->get(k); }
  // Start position of piece k.
  uint32_t get_piece_start(uint32_t k) const;

  uint32_t get_token_index_step() const { return m_token_step; }
  uint32_t get_piece_index_step() const { return m_piece_step; }
  bool is_compact() const { return m_token_step > 1; }
  bool is_contiguous() const { return m_contiguous; }
  bool is_typed() const { return m_typed; }
  bool owns_text() const { return m_owned_text != nullptr; }

 private:
  friend class TextIterator;
  struct CompactWriter;

  void drop_text();
  void clear_tokens();
  // Total length, steps and piece index of the current text; QEL_ERR_NO_MEMORY when the
  // text is too long for 32-bit positions.
  [[nodiscard]] int32_t prepare();
  [[nodiscard]] int32_t run_algorithm();
  void add_token(uint32_t start, uint32_t end, uint8_t type);
  void add_tokens(const QelTextBreaking::Algorithm::SItem* items, uint32_t n);
  void append_raw(const uint8_t* bytes, uint32_t n);
  int64_t read_raw(uint32_t& offset) const;
  // Moves the context to the index entry at or before the position.
  void seek_index(UsageCtxt& context, uint32_t position) const;
  void seek_entry(UsageCtxt& context, uint32_t entry) const;
  // From the context's token to the next one; false at the last token.
  [[nodiscard]] bool step_context(UsageCtxt& context) const;
  // The length of the context's token.
  uint32_t context_length(const UsageCtxt& context) const;
  // Moves a compact-mode context onto token i.
  void move_context(UsageCtxt& context, uint32_t i) const;
  // Piece and offset of a position; with for_end a position at the end of a
  // piece belongs to that piece.
  void locate(uint32_t position, bool for_end, uint32_t& piece, uint32_t& offset) const;
  uint32_t piece_length(uint32_t k) const { return static_cast<uint32_t>(m_text->get(k)->length()); }

  uint32_t m_token_step = 4;
  uint32_t m_piece_step = 4;
  CombStorageS<uint8_t> m_raw{14};                    // compact mode: token records
  CombStorageS<SPositionIndexEntry> m_token_index{11};  // compact mode: one entry per step tokens
  uint32_t m_last_end = 0;
  uint32_t m_token_count = 0;
  CombStorageS<uint32_t> m_starts{11};  // direct mode
  CombStorageS<uint32_t> m_ends{11};    // direct mode, tokens not contiguous
  CombStorageS<uint8_t> m_types{14};    // typed algorithms
  QelSmartPtr<QelTextBreaking::Algorithm> m_algorithm;
  bool m_contiguous = true;
  bool m_typed = false;
  Pieces* m_text = nullptr;
  Pieces* m_owned_text = nullptr;  // &m_own_pieces when the array owns its text
  Pieces m_own_pieces{4};
  CombStorageS<uint32_t> m_piece_index{11};
  uint32_t m_total = 0;
  uint32_t m_forced_step = 0;
  uint32_t m_block_fill = 0;  // tokens added since the last index entry
};

// A code-point iterator over [start, end) of an array's text that crosses
// piece boundaries. Dereferencing at the end gives 0.
class QelTextArray::TextIterator {
 public:
  TextIterator(const QelTextArray& array, uint32_t start, uint32_t end);

  uint32_t operator*() const;
  TextIterator& operator++();
  TextIterator operator++(int) {
    TextIterator old = *this;
    ++*this;
    return old;
  }
  TextIterator& operator--();
  TextIterator operator--(int) {
    TextIterator old = *this;
    --*this;
    return old;
  }
  uint32_t position() const { return m_piece_start + static_cast<uint32_t>(m_offset / m_unit_size); }
  bool at_end() const { return position() >= m_end; }
  bool at_start() const { return position() <= m_start; }

 private:
  void enter(uint32_t piece, uint32_t piece_start, bool at_piece_end);

  const QelTextArray* m_array;
  uint32_t m_piece = 0;
  uint32_t m_piece_start = 0;
  uint32_t m_start;
  uint32_t m_end;
  QelDescStr m_string;
  const QelMbcsTable* m_table = nullptr;
  const uint8_t* m_data = nullptr;
  uint64_t m_offset = 0;
  uint64_t m_bytes = 0;
  uint32_t m_unit_size = 1;
};
