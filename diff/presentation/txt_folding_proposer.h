#pragma once
// The folding proposer: which stretches of each compared file lie far enough
// from every difference, user object and link to be folded.
//
// Per file it keeps a partition of the file into kept (state 0) and foldable
// (state 1) stretches and a second partition of the stretches whose answer
// must be computed again (state 1: pending). Edits, merge changes and
// wrapping changes make stretches pending; `advance` (idle time) walks the
// annotation limits of each pending stretch and keeps a context of visual
// items around every limit; everything else becomes foldable. A foldable
// stretch is proposed when it holds at least the minimal foldable length of
// lines of the line layout. As the placer's contraction coordinator it also
// finds, through the merge's zones, the stretches of the other files that
// correspond to one folded or unfolded in a file.
//
// Everything here runs in the GUI thread.
#include <cstdint>
#include <vector>

#include "diff/dyn/dyn_merge_controller.h"
#include "diff/presentation/txt_texts_placer.h"
#include "diff/seq/seq_partitioning.h"
#include "foundation/text/qel_text_editor.h"

class QelRunnableBreaker;

namespace Qel::Text {

// The lines of the binary views: the origin and the items of one line.
struct SLineLayout {
  uint64_t origin = 0;
  uint64_t items_per_line = 1;
};

// What a view's fold margin asks of the proposer.
class ContractionsProposer {
 public:
  // The proposed stretches that meet [start, end) of the file, each whole.
  virtual void propose(uint32_t file_key, const Qel::SRange1<uint64_t>& range,
                       std::vector<Qel::SRange1<uint64_t>>& out) = 0;
  // Computes pending stretches until none is left or the breaker (may be
  // null: no limit) says stop; `more` tells that some are left. The command
  // value is not read.
  virtual void advance(int32_t command, bool& more, QelRunnableBreaker* breaker) = 0;

 protected:
  ~ContractionsProposer() = default;
};

}  // namespace Qel::Text

namespace Qel::Differentiation::DynamicText {

class DynDiffFoldingProposer final : public Text::ContractionsProposer,
                                     public MergeController::MergeEvents,
                                     public TextsPlacer::ContractionCoordinator,
                                     public Text::IWrappingEvolutions {
 public:
  using Range1 = Qel::SRange1<uint64_t>;

  // Which annotation limits are interesting (flags 0 to 3) and the visual
  // items kept on each side of a limit. The system keeps these values.
  struct SFoldingOptions {
    uint8_t flags[4] = {0, 0, 1, 1};
    uint32_t context = 3;
  };

  struct SFile {
    // Kept (0) and foldable (1) stretches over [0, length).
    Qel::Partitioning<uint64_t> proposals;
    // Stretches to compute again (1).
    Qel::Partitioning<uint64_t> pending;
    // The file's folded-and-wrapped mapping (null: the identity).
    const Text::LinesProperties* lines = nullptr;
    uint32_t word = 0;
  };

  // The limits walked between two questions to the breaker.
  static constexpr uint32_t kLimitsPerStep = 512;

  DynDiffFoldingProposer() = default;
  ~DynDiffFoldingProposer();
  DynDiffFoldingProposer(const DynDiffFoldingProposer&) = delete;
  DynDiffFoldingProposer& operator=(const DynDiffFoldingProposer&) = delete;

  // Registers as merge listener (leaving a previous controller) and
  // rebuilds the files from the schema's file list: every file kept and
  // wholly pending. Without a diff controller: QelError 1007.
  void set_merge_controller(MergeController* merge);
  // Every file wholly pending; file i gets entry i (missing entries: null).
  void set_lines_properties(const std::vector<const Text::LinesProperties*>& lines);
  // Shared with its owner, read at each use (null: one item per line).
  void set_line_layout(const Text::SLineLayout* layout) { layout_ = layout; }
  void set_minimal_foldable_length(uint32_t lines) { minimal_foldable_length_ = lines; }
  // Told which file's limits changed over which data range after each
  // computed stretch, with `flag`.
  void set_limits_listener(Text::IAnnotationsLimitsEvolutions* listener, uint8_t flag) {
    limits_listener_ = listener;
    listener_flag_ = flag;
  }

  // ContractionsProposer. A file key outside the schema proposes nothing.
  void propose(uint32_t file_key, const Range1& range, std::vector<Range1>& out) override;
  void advance(int32_t command, bool& more, QelRunnableBreaker* breaker) override;

  // An edit of a file: the removed stretch becomes kept and pending, every
  // boundary after it moves by inserted - removed (a pure insertion only
  // lengthens the part that holds its position). Unknown keys: nothing.
  void note_splice(uint32_t file_key, const Qel::TextRange& splice, uint64_t inserted);

  // MergeEvents: each file's changed range pending, with context.
  void merge_changed(const MergeController::SMergeEvolution& evolution) override;
  // ContractionCoordinator: through the merge's zones, the one proposal of
  // every other file that corresponds; nothing when the lookup fails.
  void corresponding_stretches(uint32_t file_key, const Range1& range, std::vector<SStretch>& out) override;
  void corresponding_positions(uint32_t file_key, uint64_t position, std::vector<SPosition>& out) override;
  // IWrappingEvolutions: the changed visual range pending, with context.
  // While deferred, a change only notes its file.
  uint64_t wrapping_changed(uint32_t file_key, const Text::SWrappingChange& change) override;
  // Many folds at once (folding or unfolding everything): each change
  // would mark its own stretch; instead, when the deferral ends, every file
  // that changed is pending whole, which gives the same proposals.
  void defer_wrapping_changes();
  void end_wrapping_deferral();

  const SFoldingOptions& options() const { return options_; }
  uint32_t file_count() const { return uint32_t(files_.size()); }
  const SFile& file(uint32_t index) const { return files_[index]; }
  uint32_t pending_files() const { return pending_files_; }
  uint32_t minimal_foldable_length() const { return minimal_foldable_length_; }
  MergeController* merge_controller() const { return merge_; }
  // The index of a file key in the schema's file list; -1 for none.
  int32_t file_index(uint32_t file_key) const;
  // All foldable stretches of a file, proposed or not.
  std::vector<Range1> foldable_parts(uint32_t file_key) const;

 private:
  static bool has_pending(const SFile& file);
  uint64_t items_per_line() const;
  void recount_pending();
  // Computes the first pending stretch of file i; false when the breaker
  // stopped it (the rest stays pending).
  bool process(uint32_t index, uint64_t start, uint64_t end, QelRunnableBreaker* breaker);
  void mark_pending_with_context(uint32_t index, uint64_t start, uint64_t end);
  // Each file's corresponding [start, end) through the merge, in schema
  // order; false when there is none.
  bool corresponding(uint32_t file_key, const Range1& range, std::vector<Range1>& out) const;
  const DiffController& controller() const;

  SFoldingOptions options_;
  std::vector<SFile> files_;
  std::vector<uint32_t> keys_;
  uint32_t pending_files_ = 0;
  uint32_t minimal_foldable_length_ = 0;
  const Text::SLineLayout* layout_ = nullptr;
  MergeController* merge_ = nullptr;
  Text::IAnnotationsLimitsEvolutions* limits_listener_ = nullptr;
  uint8_t listener_flag_ = 0;
  bool deferred_ = false;
  std::vector<bool> changed_while_deferred_;
};

}  // namespace Qel::Differentiation::DynamicText
