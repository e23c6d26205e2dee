#pragma once
// The line wrapper: breaks a text into lines, lazily and incrementally, and
// gives the result as a positional mapping from text positions to line
// numbers.
//
// It works in stages: stage 0 breaks the text; each further stage breaks
// again every line of the stage before it (a stage's lines refine the
// previous stage's, and all break positions are text positions). The last
// stage's mapping is the wrapping mapping of a side. Stages below the
// immediate count are re-broken at once when a change reaches them; the
// others record the change as pending until `process_pending` (or
// `process_pending_in`) works it off.
//
// A run of the algorithm restarts at the line start before the changed
// range (through the restart-states provider when it has one, else at the
// start of the input) and ends at the input's end, or earlier, once a line
// end it reports at or past the range's end plus the algorithm's look-ahead
// limit is a line end already recorded: the text after it is unchanged, so
// are its lines. An algorithm without a look-ahead limit always runs to the
// input's end.
//
// A folded block (an empty piece in a folded text) is a line of its own.
#include <cstdint>
#include <memory>

#include "diff/presentation/txt_providers.h"
#include "diff/seq/seq_mapping.h"
#include "diff/seq/seq_partitioning.h"
#include "diff/seq/seq_position_store.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/text/qel_text_break.h"
#include "foundation/text/qel_text_enumerator.h"

namespace Qel::Text {

class TextWrapper final : public IWrappingEvolutions {
 public:
  // Queries of the algorithm (`algorithm_query`): the look-ahead limit (out
  // uint64_t; all ones or an unanswered query: no limit), and the ranges to
  // respect (in: a const IObjArrayConst<SRange1<uint64_t>>*).
  static constexpr uint32_t kLookAheadQuery = 0x57524C41u;
  static constexpr uint32_t kRangesQuery = 0x57525247u;
  static constexpr uint64_t kNoLimit = ~uint64_t(0);

  // One stage.
  struct SWrapping {
    // The mapping is held by its stage: subsets that reference it never
    // delete it.
    SWrapping() : mapping(breaks) { mapping.add_reference(); }
    QelSmartPtr<QelTextBreaking::Algorithm> algorithm;
    Qel::IOnDemandStreamRestartStates* restart_states = nullptr;  // counted (kind 0)
    PositionArray::Store<uint64_t> breaks;
    AssociationListConstOverPositionArray mapping;
    // Pending stretches (state true) and done ones, over the stage's input.
    Partitioning<uint64_t> pending;
    uint64_t runs = 0;       // runs of the algorithm since the reset
    uint64_t line_ends = 0;  // line ends collected since the reset
  };

  TextWrapper() = default;
  ~TextWrapper();
  TextWrapper(const TextWrapper&) = delete;
  TextWrapper& operator=(const TextWrapper&) = delete;

  void set_immediate_stage_count(uint32_t count) { m_immediate = count; }
  uint32_t immediate_stage_count() const { return m_immediate; }
  // The ranges handed to every run's algorithm (not owned; null: none).
  void set_folded_ranges(const IObjArrayConst<SRange1<uint64_t>>* ranges) { m_folded_ranges = ranges; }
  // n stages (fresh ones when there were fewer); false, with no stages left,
  // when they cannot be allocated.
  bool set_stage_count(uint32_t count);
  uint32_t stage_count() const { return m_count; }
  // Sets a stage's algorithm and restart-states provider (may be null) and
  // re-breaks the stage over the whole text.
  void set_algorithm(uint32_t stage, QelTextBreaking::Algorithm* algorithm,
                     Qel::IOnDemandStreamRestartStates* restart_states);
  // Stores the text (may be null) and re-breaks every stage.
  void set_text(QelTextEnumerator* text);
  // Follows a change of the text: [start, start + old_length) became
  // new_length units. Answers change.new_length.
  uint64_t wrapping_changed(uint32_t file_key, const SWrappingChange& change) override;
  // Works off the pending stretches of the lazy stages until none is left or
  // the breaker says stop (null: never); true when none is left.
  bool process_pending(QelRunnableBreaker* breaker);
  // Works off the pending stretches of the lazy stages that meet the range.
  void process_pending_in(const SRange1<uint64_t>& range);
  uint32_t pending_stage_count() const { return m_pending_stages; }

  const SWrapping& stage(uint32_t index) const { return m_stages[index]; }
  // A stage's mapping; the owner takes the last stage's as the side's
  // wrapping mapping (null without stages).
  const PositionalMapping<uint64_t>* mapping(uint32_t index) const { return &m_stages[index].mapping; }
  const PositionalMapping<uint64_t>* wrapping_mapping() const {
    return m_count ? &m_stages[m_count - 1].mapping : nullptr;
  }

 private:
  uint64_t text_length() const { return m_text ? m_text->get_length() : 0; }
  void reset_stage(SWrapping& stage, uint64_t length);
  // Breaks [start, end) of a stage; false when the breaker stopped it.
  bool break_range(uint32_t stage, uint64_t start, uint64_t end, QelRunnableBreaker* breaker);
  // One run over the input [input_start, input_end) for [start, end); the
  // stretch it re-broke.
  SRange1<uint64_t> run(SWrapping& stage, uint64_t input_start, uint64_t input_end, uint64_t start, uint64_t end);
  void shift_stage(SWrapping& stage, const SWrappingChange& change, uint64_t new_text_length);
  void mark(uint32_t stage, uint64_t start, uint64_t end, bool pending);
  void count_pending();
  static bool has_pending(const SWrapping& stage);
  // The first pending stretch of a stage meeting [from, to).
  static bool first_pending(const SWrapping& stage, uint64_t from, uint64_t to, SRange1<uint64_t>& out);

  uint32_t m_immediate = 0;
  QelTextEnumerator::Ptr m_text;
  const IObjArrayConst<SRange1<uint64_t>>* m_folded_ranges = nullptr;
  uint32_t m_pending_stages = 0;
  std::unique_ptr<SWrapping[]> m_stages;
  uint32_t m_capacity = 0;
  uint32_t m_count = 0;
};

// Lines ended by LF, CR LF or a lone CR, without a final empty line, with a
// look-ahead limit of 1 (whether an LF follows a CR): the wrapper's line
// breaking.
class NewlineWrapAlgorithm final : public QelTextBreaking::Algorithm {
 public:
  NewlineWrapAlgorithm() : m_lines(false) {}
  NewlineWrapAlgorithm(const NewlineWrapAlgorithm& other) : Algorithm(other), m_lines(other.m_lines) {}
  QelSmartPtr<Algorithm> clone() const override { return QelSmartPtr<Algorithm>(new NewlineWrapAlgorithm(*this)); }
  void feed(const QelDescStr& piece) override { m_lines.feed(piece); }
  void reset(uint64_t position) override { m_lines.reset(position); }
  void end_of_text() override { m_lines.end_of_text(); }
  [[nodiscard]] int32_t get_next_item(uint64_t& start, uint64_t& end, uint8_t& type) override {
    return m_lines.get_next_item(start, end, type);
  }
  bool is_typed() const override { return false; }
  bool is_contiguous() const override { return true; }
  int64_t get_granularity() const override { return 2; }
  [[nodiscard]] bool algorithm_query(uint32_t query, void* data) override {
    if (query != TextWrapper::kLookAheadQuery || !data) return false;
    *static_cast<uint64_t*>(data) = 1;
    return true;
  }

 private:
  QelTextBreaking::LineAlgorithm m_lines;
};

}  // namespace Qel::Text
