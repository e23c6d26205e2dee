#pragma once
// DFA generation, DFA tables and their matcher.
//
// TableGenerator turns a tree whose token ends are accept nodes into a
// deterministic automaton over character classes: the tree is mapped to
// classes (Node::CharSetMap) and made canonical, the positions' properties
// are computed, states are built by subset construction over position sets,
// equivalent classes and then equivalent states are merged, and the class
// table and transition table are written (SAfdTables). AFD::Parser runs the
// tables one character at a time (feed) or over an input cursor (run).
//
// Accept values: bits 0-21 the value, bit 22 (0x400000) a context mark
// (accept_context), bit 23 (0x800000) the token decided (every accept the
// state can still reach has that value); -1 none; v < -1 stands for the
// value -(v + 2).
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "compiler/qel_binary_archive.h"
#include "compiler/qel_charset_map.h"

namespace Qel::Compiler::RegExpr {

inline constexpr int32_t kAcceptContext = 0x400000;
inline constexpr int32_t kAcceptDecided = 0x800000;
inline constexpr int32_t kAcceptValueMask = 0x3FFFFF;

// A set of positions, known by their node numbers (the post-order numbers
// of the tree being generated), held sorted; shared and copied on change.
class NodeSet {
 public:
  using Ref = std::shared_ptr<const std::vector<int32_t>>;
  struct Hash {
    size_t operator()(const Ref& set) const;
  };
  struct Equal {
    bool operator()(const Ref& a, const Ref& b) const;
  };
  // The union of a and b: either one shared when the other is empty or
  // holds nothing new.
  static Ref unite(const Ref& a, const Ref& b);
  static Ref single(int32_t member);
};

// The identity hash of one member.
uint32_t node_pointer_hash(uint32_t p);

namespace AFD {

// The position properties of every node of a numbered canonical tree.
class PropertiesComputer {
 public:
  // What generation reads of a node, copied from it, so that the tree can
  // go once the properties are computed.
  struct NodeInfo {
    // Null when empty.
    NodeSet::Ref followpos, accepts;
    int32_t code = -1;   // kind character
    int32_t value = -1;  // accepts
    int32_t flag = 0;    // accepts: priority
    int8_t kind = static_cast<int8_t>(NodeKind::unset);
    bool nullable = false;
    bool is_accept() const {
      return kind == NodeKind::accept || kind == NodeKind::accept_context || kind == NodeKind::accept_final;
    }
  };
  // QelError QEL_ERR_NOT_A_POSITION for a repeat, set, category or capture;
  // QEL_ERR_NO_MEMORY when the followpos sets made would hold more than
  // kMaxFollowMembers members.
  explicit PropertiesComputer(const NodeRef& tree);
  static constexpr uint64_t kMaxFollowMembers = 32000000;
  std::vector<NodeInfo> infos;
  // The root's firstpos: the automaton's start. The nodes' firstpos and
  // lastpos sets serve their parents alone and are not kept.
  NodeSet::Ref start;
};

struct SAcceptChoice {
  int32_t value = -1;
  bool final = false;
  bool context = false;
};
// The accept a set of positions ends with: the higher priority, then the
// lower value (unsigned); conflicts of equal priority go to the observer
// (topic 3).
SAcceptChoice select_accept(int32_t state, int32_t klass, const std::vector<int32_t>& positions,
                            const std::vector<PropertiesComputer::NodeInfo>& infos, IGenerationObserver* observer);

class TableGenerator {
 public:
  // The class of every code in two array reads (paged) or one (flat).
  struct SCharSetsTable {
    struct SMappingRange {
      uint32_t start = 0;
      uint32_t length = 0;
      uint16_t klass = 0;
      friend bool operator==(const SMappingRange&, const SMappingRange&) = default;
    };

    // 256 per page, the pages one after another.
    std::vector<uint16_t> entries;
    // Per page of codes from the base: the index of its page's first entry
    // among the entries; empty when the entries are one flat array.
    std::vector<uint32_t> page_index;
    uint16_t default_class = 0;
    uint32_t lowest = 0xFFFFFFFFu;  // lowest code with a class
    uint32_t highest = 0;           // highest code with a class
    uint32_t base = 0;              // lowest rounded down to 256
    uint32_t paged_limit = 0;       // (highest / 256 + 1) * 256
    // Consulted above the paged limit; the builder leaves it empty.
    std::vector<SMappingRange> ranges;

    // Collects pages, sharing those of equal content.
    class Builder {
     public:
      using SPage = std::vector<uint16_t>;  // 256 entries
      // The position of the page among the entries (a new page is appended).
      uint32_t add_page(const SPage& page);
      std::vector<uint16_t> entries;
      std::vector<uint32_t> page_index;
      std::vector<SMappingRange> ranges;

     private:
      std::unordered_multimap<uint64_t, uint32_t> m_pages;  // content hash -> position
    };
  };

  // Builds a class table from a map after compute_classes. class_mapping
  // (one entry per map class, may be null) gives the final class of each
  // map class; representative (one flag per map class, may be null) marks
  // the classes that stand for their group, and their count is then the
  // default class. The observer (may be null) gets, for topic 0, every
  // final class with its codes.
  static void build_class_table(const Node::CharSetMap& map, const uint32_t* class_mapping, uint32_t mapping_count,
                                const uint8_t* representative, uint32_t representative_count, SCharSetsTable& table,
                                IGenerationObserver* observer);
  static uint32_t class_of(const SCharSetsTable& table, uint32_t c);
  static bool equals(const SCharSetsTable& table, const SCharSetsTable& other);

  // One transition: target >= 0 a state, < -1 ends the token with the
  // value -(target + 2).
  struct STransition {
    int32_t state = 0;
    int32_t klass = 0;
    int32_t target = -1;
  };

  // The transitions and the per-state accept values while generating, with
  // the merging of equivalent rows (classes, then states).
  class TransitionsDynTable {
   public:
    // How merging treats targets: classes keep them, states map them to
    // the group of the target state.
    class MappingEffect {
     public:
      virtual ~MappingEffect() = default;
      virtual bool applies() const { return false; }
      virtual int32_t mapped_target(const STransition& t, const std::vector<uint32_t>& mapping) const;
    };
    class StateMappingEffect : public MappingEffect {
     public:
      bool applies() const override { return true; }
      int32_t mapped_target(const STransition& t, const std::vector<uint32_t>& mapping) const override;
    };
    struct Group {
      bool done = false;
      std::vector<uint32_t> rows;
    };
    // One row: [first, end) of the sorted transitions, with its accept
    // value (0 for class rows).
    struct TransitionsSet {
      uint32_t first = 0;
      uint32_t end = 0;
      uint32_t count = 0;
      int32_t accept = 0;
    };

    std::vector<STransition> transitions;
    std::vector<int32_t> accepts;  // per state

    // Merges equal class rows (by_state false) or state rows; mapping gets
    // the group of every row, representative the flag of each group's
    // first row. Both stay empty without transitions.
    void merge(bool by_state, std::vector<uint32_t>& mapping, std::vector<uint8_t>& representative);
  };

  // Builds the tables of a tree whose token ends are accept nodes. At most
  // state_limit states are built: QelError QEL_ERR_NO_MEMORY with the
  // description "too many DFA states" beyond it; the same code for a tree
  // whose repetitions would expand to more than kMaxExpandedNodes nodes
  // and for followpos sets past PropertiesComputer::kMaxFollowMembers.
  // Accept values must lie in 0..kAcceptValueMask (QEL_ERR_INVALID_PARAMETER
  // otherwise): the bits above are the states' flags.
  static void generate(const NodeRef& tree, uint32_t universe, struct SAfdTables& tables, IGenerationObserver* observer,
                       uint32_t state_limit = kDefaultStateLimit);
  static constexpr uint32_t kDefaultStateLimit = 200000;
  static constexpr uint64_t kMaxExpandedNodes = 1000000;
};

// What generation gives: the class table, then the transitions, row-major,
// one row per state of column_count + 1 entries (the classes, then the
// state's accept value).
struct SAfdTables {
  TableGenerator::SCharSetsTable class_table;
  uint32_t column_count = 0;
  std::vector<int32_t> transitions;

  // Writes or reads the tables (format version 1). A table read is checked
  // before use: a newer version, pages or page index out of the entries,
  // classes at or above the column count, a transition count that is not
  // rows x (columns + 1) or targets at or above the row count give
  // QelError QEL_ERR_BAD_FORMAT.
  void transfer(QelBinaryArchive& archive);
  void check() const;
  bool equals(const SAfdTables& other) const;
};

// A copyable view of the tables' arrays (not owned).
struct TableView {
  const uint16_t* entries = nullptr;
  uint32_t entry_count = 0;
  const uint32_t* pages = nullptr;  // page index: entry positions
  uint32_t page_count = 0;
  uint32_t lowest = 0xFFFFFFFFu;
  uint32_t highest = 0;
  uint32_t base = 0;
  uint32_t paged_limit = 0;
  uint16_t default_class = 0;
  const TableGenerator::SCharSetsTable::SMappingRange* ranges = nullptr;
  uint32_t range_count = 0;
  uint32_t column_count = 0;
  const int32_t* transitions = nullptr;
  uint32_t transition_count = 0;

  TableView() = default;
  explicit TableView(const SAfdTables& tables);
  void set_class_table(const TableGenerator::SCharSetsTable& table);
  bool is_empty() const { return transition_count == 0; }
  uint32_t class_of(uint32_t c) const;
  uint32_t row_count() const { return transition_count / (column_count + 1); }
  // -1 for a state outside the table.
  int32_t transition(int32_t state, uint32_t c) const;
  int32_t accept_of(int32_t state) const;
};

// A source of characters for run: the code point at a byte position with
// its length in bytes, and the size of the encoding's code units.
class InputCursor {
 public:
  virtual ~InputCursor() = default;
  // False at the end of the data.
  virtual bool read(uint64_t position, uint32_t& code_point, uint32_t& bytes) const = 0;
  virtual uint32_t unit_size() const = 0;
  uint64_t position = 0;
};

// Bytes read as ISO-8859-1: each byte is its code point.
class Latin1Cursor : public InputCursor {
 public:
  Latin1Cursor(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  bool read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const override;
  uint32_t unit_size() const override { return 1; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
};

// UTF-8; a byte that starts no valid sequence reads as U+FFFD, one byte long.
class Utf8Cursor : public InputCursor {
 public:
  Utf8Cursor(const uint8_t* data, uint64_t size) : m_data(data), m_size(size) {}
  bool read(uint64_t at, uint32_t& code_point, uint32_t& bytes) const override;
  uint32_t unit_size() const override { return 1; }

 private:
  const uint8_t* m_data;
  uint64_t m_size;
};

class Parser {
 public:
  struct Match {
    int32_t state = 0;
    int32_t result = -1;   // accept information of the last step
    int32_t context = -1;  // the accept value that last carried bit 22
    uint64_t counted = 0;  // code units since that mark
  };
  struct ContextMark {
    int32_t value;
    uint64_t counted;
  };

  explicit Parser(const TableView& tables) : view(tables) {}

  static void reset(Match& m) { m = Match(); }
  static bool has_result(const Match& m) { return m.result >= 0; }
  static bool has_context(const Match& m) { return m.context >= 0; }
  static int32_t decoded_result(const Match& m) { return decode_accept(m.result); }
  static int32_t decode_accept(int32_t a);
  static bool is_decided(const Match& m);
  static ContextMark context_mark(const Match& m) { return {m.context & ~kAcceptContext, m.counted}; }

  bool has_transition(int32_t state, uint32_t c) const { return view.transition(state, c) != -1; }
  // One character: true when the token is over.
  bool feed(uint32_t c, uint64_t width, Match& m) const;
  // Feeds the input from its position up to end (a byte position) or until
  // budget characters were read (a budget of 0 or below: no limit); true
  // when it stopped on a missing transition or one that ends the token.
  bool run(InputCursor& input, uint64_t end, int64_t& budget, Match& m) const;

  // The same for the parser's own record.
  void reset() { reset(match); }
  bool has_result() const { return has_result(match); }
  bool has_context() const { return has_context(match); }
  int32_t decoded_result() const { return decoded_result(match); }
  bool is_decided() const { return is_decided(match); }
  ContextMark context_mark() const { return context_mark(match); }
  bool feed(uint32_t c, uint64_t width) { return feed(c, width, match); }
  bool run(InputCursor& input, uint64_t end, int64_t& budget) { return run(input, end, budget, match); }

  TableView view;
  Match match;
};

}  // namespace AFD

}  // namespace Qel::Compiler::RegExpr
