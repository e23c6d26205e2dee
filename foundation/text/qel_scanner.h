#pragma once
// Three small pieces of machinery that read text fast:
// - QelScanAutomaton and QelTableScanner: a longest-match scanner that runs a
//   finite automaton given as tables over a text read piece by piece from a
//   text enumerator. Its user supplies the automata and token descriptors
//   and gives the recognised tokens their meaning.
// - QelStringArena: packs many short strings into large shared blocks.
// - qel_lookup_code_pair: binary search in sorted tables of (16-bit code,
//   8-bit value) pairs.
#include <cstdint>

#include "foundation/text/qel_code_pair.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_enumerator.h"

// --- automaton tables ------------------------------------------------------------------

// The automaton of one mode. Row s of the transition table holds, in columns
// 0 to row_width - 2, the move for each column: v >= 0 is the next state,
// -1 no move, v <= -2 accepts descriptor -2 - v including the current
// character; column row_width - 1 holds the descriptor the state accepts when
// the input stops there (-1: none). The class map turns a class byte into a
// column.
struct QelScanMode {
  const int8_t* transitions;
  const uint8_t* class_map;  // 256 entries
  uint32_t row_width;
};

// A token descriptor. The scanner reads only the flag byte and the mode
// byte; the rest is its user's.
struct QelScanTokenDescriptor {
  static constexpr uint8_t switch_mode = 0x20;  // flag: switch to `mode` after this token
  uint8_t flags;
  uint8_t mode;
  uint16_t kind;      // the user's
  uint32_t reserved;  // the user's
};

struct QelScanTables {
  const QelScanMode* modes;
  uint32_t mode_count;
  uint32_t start_mode;
  const QelScanTokenDescriptor* descriptors;
  uint32_t descriptor_count;
};

// The class byte of a code point above the highest one the class map takes
// directly.
using QelScanClassify = uint8_t (*)(uint32_t code_point, void* user_data);

// The running state of the automaton.
class QelScanAutomaton {
 public:
  // Class of code points above the highest direct one without a callback.
  static constexpr uint8_t default_class = 128;

  // Takes the tables, selects the start mode and stores the callback.
  void bind_tables(const QelScanTables* tables, QelScanClassify classify, void* user_data,
                   uint32_t highest_direct = 254);
  // Switches to the tables of a mode (nothing when it is current already).
  void select_mode(uint32_t mode);
  // State 0, no result, nothing to skip.
  void reset();
  // The encoding of the text the automaton reads.
  void set_encoding(const QelMbcsTable* descriptor) { m_descriptor = descriptor; }

  // Runs over the units [position, available) of buffer (positions in units
  // from the buffer's start), at most `limit` transitions (-1: no limit; the
  // limit is decreased by each one). 0 when the units ran out while the
  // automaton could still move (more text is needed; the result holds what
  // the current state accepts); 1 when the scan stopped (the result holds
  // the accepted descriptor, -1 for none). A multi-unit code point makes one
  // transition, with its class, at its last unit; a code point at which the
  // automaton cannot move is left whole to the next token.
  [[nodiscard]] int32_t run(const uint8_t* buffer, uint64_t& position, uint64_t available, int64_t& limit);

  int32_t result() const { return m_result; }
  int32_t state() const { return m_state; }
  uint32_t mode() const { return m_mode; }
  uint32_t start_mode() const { return m_start_mode; }
  const QelScanTables* tables() const { return m_tables; }
  // True with the mode when the descriptor asks for a mode switch.
  [[nodiscard]] bool mode_switch_of(int32_t descriptor, uint32_t& mode) const;

 private:
  const QelMbcsTable* m_descriptor = nullptr;
  const int8_t* m_transitions = nullptr;
  const uint8_t* m_class_map = nullptr;
  uint32_t m_row_width = 0;
  uint32_t m_mode = 0xFFFFFFFFu;
  uint32_t m_start_mode = 0;
  int32_t m_state = 0;
  int32_t m_result = -1;
  uint32_t m_skip = 0;        // units still to skip inside a multi-unit code point
  uint8_t m_skip_class = 0;   // the class remembered for it
  uint64_t m_code_point_start = 0;
  const QelScanTables* m_tables = nullptr;
  uint32_t m_highest_direct = 254;
  QelScanClassify m_classify = nullptr;
  void* m_user_data = nullptr;
  const QelScanTokenDescriptor* m_descriptors = nullptr;
};

// Longest-match tokens over a text enumerator. A token may span pieces: its
// text is kept as the shared parts of the pieces, never copied.
class QelTableScanner {
 public:
  static constexpr int32_t token = 0;         // a token was recognised
  static constexpr int32_t no_token = 1;      // none at the reader position
  static constexpr int32_t end_of_text = 2;
  static constexpr int32_t no_storage = 3;    // the token text could not grow

  QelTableScanner();
  ~QelTableScanner();
  QelTableScanner(const QelTableScanner&) = delete;
  QelTableScanner& operator=(const QelTableScanner&) = delete;

  // Reads the text through an aligned view of the enumerator, so that no
  // piece ends inside a code point; the encoding is unknown until the first
  // piece is read.
  void set_source(QelTextEnumerator* enumerator);
  // Drops the current piece; the next piece is read at the position.
  void set_position(uint64_t position);
  // The absolute position of the reader.
  uint64_t get_position() const;
  // Resets the automaton and empties the token text.
  void reset_token();
  // One token from the reader position: token (descriptor out, its text in
  // the token text), no_token, end_of_text or no_storage. With a limit
  // (-1: none) at most that many code points are taken; in a Unicode text a
  // limited token also stops before a wide code point.
  [[nodiscard]] int32_t next_token(int32_t& descriptor, int64_t limit = -1);

  QelScanAutomaton& automaton() { return m_automaton; }
  const CombStorage<QelDescStr>& token_parts() const { return m_token; }
  // The token text as one string (shared when it has one part).
  QelDescStr get_token_text() const;
  uint64_t get_token_length() const;
  // The encoding of the first part, 0xFFFF when there is none.
  uint32_t get_token_encoding() const;
  // The number of line breaks in the token text and, when asked, the length
  // of the text after the last one.
  uint64_t count_token_lines(uint64_t* last_line_length = nullptr) const;
  void drop_last_token_parts(uint32_t n);
  uint32_t get_encoding() const { return m_encoding; }

 private:
  [[nodiscard]] bool read_next_piece();
  [[nodiscard]] bool append_part(uint64_t from, uint64_t to);
  void clear_token();

  QelSmartPtr<QelTextEnumerator> m_source;
  uint64_t m_next_position = QelTextEnumerator::npos;
  uint64_t m_offset = 0;  // units into the current piece
  QelDescStr m_piece;
  uint64_t m_piece_units = 0;
  CombStorage<QelDescStr> m_token;
  QelScanAutomaton m_automaton;
  uint32_t m_encoding = QelEncoding::unspecified;
};

// --- the string arena -------------------------------------------------------------------

// Packs strings into blocks shared by reference counting, so that a packed
// string stays valid as long as it lives, also after the arena is gone.
class QelStringArena {
 public:
  explicit QelStringArena(uint32_t block_size = 512, bool zero_fill = false)
      : m_block_size(block_size), m_zero_fill(zero_fill) {}

  // Drops the current block; later blocks have that size.
  void set_block_size(uint32_t bytes);
  uint32_t get_block_size() const { return m_block_size; }
  bool get_zero_fill() const { return m_zero_fill; }

  // Places the string's bytes at the next position of the current block
  // aligned to `alignment` (values above 8 are taken as 8), followed by one
  // unit of `alignment` zero bytes when zero_fill is set, and makes the string
  // refer to them there. Unless force is set, a string that owns an unshared
  // buffer of more than 16 bytes is left as it is. A string that does not fit
  // in a block is given an unshared buffer of its own instead. When neither
  // can be had, QelError QEL_ERR_NO_MEMORY is raised if force is set; otherwise the string
  // stays as it was. Returns the string.
  QelDescStr& pack(QelDescStr& text, uint32_t alignment, bool force, bool zero_fill);
  // pack with the string's unit size and the arena's zero-fill flag.
  QelDescStr& pack_string(QelDescStr& text, bool force);

  // The current block (diagnostics and tests) and the bytes used of it.
  const QelDescStr& current_block() const { return m_block; }
  uint32_t used() const { return m_used; }

 private:
  // Gives the text a buffer of its own; when none can be had, QelError
  // QEL_ERR_NO_MEMORY with force, else the text stays shared.
  void own_buffer(QelDescStr& text, uint32_t zero_bytes, bool force);

  QelDescStr m_block;
  uint32_t m_used = 0;
  uint8_t* m_block_data = nullptr;
  uint32_t m_block_size;
  bool m_zero_fill;
};

// Code pairs (QelCodePair, qel_lookup_code_pair) are in qel_code_pair.h.
