/*
 * Cuts zones out of a parent text and records each cut, so that positions in the shortened text
 * lead back to the parent. The input's prepare first prepares its source, then registers the
 * parent text as the store's source 0 and lets the impoverisher build. That sets up one state per
 * impoverishment from the root down, then pulls changes from the root and writes kept segments and
 * changes to the store in turn. Text and impoverishments must be set before the first prepare,
 * because a successful build is not repeated.
 */
#include "diff/seq/seq_impoverished_input.h"

#include <algorithm>
#include <new>
#include <utility>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

// --- level states -------------------------------------------------------------------

void TextImpoverisher::SNextChangeRequest::set_changes(const IChangeListConst* list, bool owned) {
  // The old list goes first, so an owned list must not be passed in again. The destructor relies
  // on this by setting null.
  if (owns_changes) delete changes;
  changes = list;
  owns_changes = list && owned;
}

void TextImpoverisher::SNextChangeRequest::push(SChangeWithReplacementSource&& request) {
  // Inline slots and overflow form one stack: overflow is used once the four slots are full and is
  // popped first. Of five pushes the fifth lands in overflow, and pops return the fifth, then the
  // fourth.
  if (held_ < kInline && overflow_.count() == 0) {
    inline_[held_++] = std::move(request);
    return;
  }
  if (overflow_.push_back(std::move(request)) == CombStorage<SChangeWithReplacementSource>::npos)
    throw std::bad_alloc();
}

bool TextImpoverisher::SNextChangeRequest::pop_newest(SChangeWithReplacementSource& out) {
  if (const uint32_t n = overflow_.count()) {
    out = std::move(*overflow_.item(n - 1));
    overflow_.remove(n - 1, 1);
    return true;
  }
  if (held_ == 0) return false;
  out = std::move(inline_[--held_]);
  return true;
}

// --- the impoverisher ----------------------------------------------------------------

void TextImpoverisher::set_up(const CombStorageC<STextImpoverishment>* impoverishments,
                              const CombStorageC<SReplacementSource>* sources,
                              CombinedChangesListAndTextStore* store, QelTextEnumerator* parent_text,
                              ICoordinateSpace* parent_space) {
  // The two lists are borrowed and must outlive the building, while store, text and space are held
  // by counted handles.
  impoverishments_ = impoverishments;
  sources_ = sources;
  store_ = store;
  parent_text_ = parent_text;
  parent_space_ = parent_space;
}

const STextImpoverishment& TextImpoverisher::impoverishment(int32_t index) const {
  if (!impoverishments_ || index < 0 || static_cast<uint32_t>(index) >= impoverishments_->count())
    throw QelError(QEL_ERR_INCONSISTENT, u"in TextImpoverisher, impoverishment index out of the list");
  return *impoverishments_->item(static_cast<uint32_t>(index));
}

TextImpoverisher::SNextChangeRequest& TextImpoverisher::level_state(int32_t index) {
  // Called for its range check alone: levels_ has one entry per impoverishment, so an index valid
  // for the list is valid here.
  static_cast<void>(impoverishment(index));
  return levels_[index];
}

int32_t TextImpoverisher::impoverish(const SRange1& range, QelRunnableBreaker* breaker) {
  if (prepared_) {
    // After building for 100..500, a request for 200..300 succeeds and one for 200..600 is
    // refused.
    if (range.start >= prepared_range_.start && range.end <= prepared_range_.end) return QEL_OK;
    return QelError(QEL_ERR_INCONSISTENT, u"trying to reuse more from impoverished text than what was prepared")
        .code();
  }
  if (!store_ || !parent_text_)
    return QelError(QEL_ERR_INCONSISTENT, u"in TextImpoverisher, impoverishing without a parent text").code();
  prepared_range_ = range;
  prepared_ = 1;
  const uint32_t n = impoverishments_ ? impoverishments_->count() : 0;
  levels_.reset(n ? new SNextChangeRequest[n] : nullptr);
  level_count_ = n;
  // A failure leaves nothing prepared: a later preparation builds again.
  auto undo = [this] {
    prepared_ = 0;
    levels_.reset();
    level_count_ = 0;
    store_->clear_content();
  };
  try {
    // An empty list gives root -1: the loop below is skipped and the whole parent text becomes one
    // segment.
    const int32_t root = static_cast<int32_t>(n) - 1;
    if (root >= 0) {
      TextSubset whole;
      whole.assign_ranges(&range, 1);
      const int32_t code = set_up_level(root, whole, breaker);
      // Codes below QEL_ERR_FIRST count as success. Returned codes and exceptions both have to
      // pass through undo, or the half-built store would be taken as prepared.
      if (code >= QEL_ERR_FIRST) {
        undo();
        return code;
      }
    }
    // The store covers the whole parent text. The requested range only narrows the subsets of the
    // levels.
    const uint64_t length = parent_text_->get_length();
    // Parent positions before p are already written, either kept or consumed by a change. With
    // cuts 10..20 and 40..60 in a text of 100, the segments are 0..10, 20..40 and 60..100.
    uint64_t p = 0;
    SChangeWithReplacementSource request;
    while (root >= 0 && yield(root)) {
      SNextChangeRequest& level = levels_[root];
      while (level.pop_newest(request)) {
        const SChange& c = request.change;
        // Changes must arrive in ascending order without overlap, because a segment running from p
        // to an earlier start would be reversed.
        if (c.start[0] < p || c.end[0] < c.start[0] || c.end[0] > length)
          throw QelError(QEL_ERR_INCONSISTENT, u"in TextImpoverisher, change out of order or past the parent text");
        store_->append_segment(0, {p, c.start[0]});
        store_->append_change(request.source, static_cast<uint32_t>(request.index), c, request.replacement);
        p = c.end[0];
      }
    }
    store_->append_segment(0, {p, length});
  } catch (...) {
    undo();
    throw;
  }
  return QEL_OK;
}

int32_t TextImpoverisher::set_up_level(int32_t index, const TextSubset& subset, QelRunnableBreaker* breaker) {
  const STextImpoverishment& imp = impoverishment(index);
  SNextChangeRequest& level = level_state(index);
  if (level.set_up) throw QelError(QEL_ERR_INCONSISTENT, u"in TextImpoverisher, impoverishment reached twice");
  // Marked before the recursion, so a child or next link leading back here throws instead of
  // recursing forever.
  level.set_up = true;
  if (!imp.restricted || subset.is_empty()) {
    level.subset = subset;
  } else {
    if (subset.count() > 1) throw QelError(QEL_ERR_NOT_SUPPORTED, u"multi subset filtering not yet supported");
    level.subset.restrict(imp.subset, subset.at(0));
  }
  // The child works inside this zone and gets the narrowed subset, while next lies beside it and
  // gets the subset this level was given.
  if (imp.child >= 0) {
    const int32_t code = set_up_level(imp.child, level.subset, breaker);
    if (code >= QEL_ERR_FIRST) return code;
  }
  if (imp.next >= 0) {
    const int32_t code = set_up_level(imp.next, subset, breaker);
    if (code >= QEL_ERR_FIRST) return code;
  }
  if (imp.filter) {
    const SReplacementSource* source = nullptr;
    // The first source with the right key and a non-null input wins.
    for (uint32_t i = 0; sources_ && i < sources_->count() && !source; ++i)
      if (sources_->item(i)->key == imp.key && sources_->item(i)->input) source = sources_->item(i);
    if (source) {
      int32_t code = QEL_OK;
      // Preparation comes before the change list is fetched, since an input such as
      // TextImpoverishmentSeqInput fills its list only while preparing.
      source->input->prepare(code, level.subset.bounds(), breaker);
      if (code >= QEL_ERR_FIRST) return code;
      const CoordinateSpacePtr space = source->input->get_coordinate_space();
      if (space) level.set_changes(space->shared_changes(), space->changes_owned());
    } else {
      level.filter = imp.filter;
    }
  } else if (imp.key == -1 && parent_space_) {
    level.set_changes(parent_space_->shared_changes(), parent_space_->changes_owned());
  }
  return QEL_OK;
}

bool TextImpoverisher::yield(int32_t index) {
  const STextImpoverishment& imp = impoverishment(index);
  SNextChangeRequest& level = level_state(index);
  // A level without a child hands out its change list one entry per call, with taken as the resume
  // point. No list means no changes.
  if (imp.child < 0) {
    if (!level.changes || level.taken >= level.changes->count()) return false;
    SChangeWithReplacementSource request;
    request.change = level.changes->item(level.taken);
    request.source = 0;  // the parent's change list, the store's source 0
    request.index = static_cast<int32_t>(level.taken);
    ++level.taken;
    level.push(std::move(request));
    return true;
  }
  if (imp.filter) return false;
  if (!imp.restricted) return false;
  // The child is asked before any gap is taken, so a change from inside stops the build before
  // this level queues a cut.
  if (yield(imp.child)) throw QelError(QEL_ERR_NOT_IMPLEMENTED, u"subset of filtered, not yet implemented");
  // The gaps of the zone outside the impoverishment's own subset, in order.
  const uint32_t n = imp.subset.count();
  const uint64_t length = parent_text_->get_length();
  const uint64_t zone_begin = imp.zone_begin;
  const uint64_t zone_end = std::min(imp.zone_end, length);
  // A subset of n ranges leaves n + 1 gaps: before the first, between neighbours and after the
  // last. Zone 10..60 with subset 20..40 gives 10..20 and 40..60, and an empty subset gives the
  // whole zone. The counter lives in the level, so the next call continues with the next gap.
  while (level.gaps_taken <= n) {
    const uint32_t k = level.gaps_taken++;
    uint64_t begin = k == 0 ? zone_begin : imp.subset.at(k - 1).end;
    uint64_t end = k == n ? zone_end : imp.subset.at(k).start;
    begin = std::max(begin, zone_begin);
    end = std::min(end, zone_end);
    // Clamping can turn a gap empty or reversed when a range reaches past the zone: subset 5..20
    // in zone 10..60 makes the first gap 10..5, which is skipped without moving the positions.
    if (begin >= end) continue;
    // Adds the text kept since the last gap. For gaps 10..20 and 40..60 the position goes to 10,
    // then to 10 + (40 - 20) = 30.
    level.impoverished_position += begin - level.previous_gap_end;
    level.previous_gap_end = end;
    SChangeWithReplacementSource request;
    // Start and end share one impoverished position, so the change removes begin..end and inserts
    // nothing.
    request.change.start = {{begin, level.impoverished_position}};
    request.change.end = {{end, level.impoverished_position}};
    request.change.flags = 0;
    request.change.set_sub_associations(true);
    request.source = -1;
    request.index = -1;
    level.push(std::move(request));
    return true;
  }
  return false;
}

// --- the input -------------------------------------------------------------------------

TextImpoverishmentSeqInput::TextImpoverishmentSeqInput() : store_(new CombinedChangesListAndTextStore) {}

void TextImpoverishmentSeqInput::set_source(Input* source) {
  source_ = source;
  // These handles keep text and space alive until set_text has taken its own references.
  QelTextEnumerator::Ptr text = source ? source->get_text() : QelTextEnumerator::Ptr();
  CoordinateSpacePtr space = source ? source->get_coordinate_space() : CoordinateSpacePtr();
  set_text(text.get(), space.get());
}

void TextImpoverishmentSeqInput::set_text(QelTextEnumerator* text, ICoordinateSpace* parent) {
  encoding_ = text ? text->get_encoding() : QelEncoding::raw_bytes;
  item_width_ = QelMbcsTool::get_unit_size(encoding_);
  parent_text_ = text;
  set_parent(parent);
}

void TextImpoverishmentSeqInput::set_impoverishments(const IArrayConst<STextImpoverishment>& impoverishments,
                                                     const IArrayConst<SReplacementSource>& sources) {
  // Both copies are completed in locals, so running out of memory leaves the input's present lists
  // untouched.
  CombStorageC<STextImpoverishment> own;
  CombStorageC<SReplacementSource> own_sources;
  for (uint32_t i = 0; i < impoverishments.count(); ++i)
    if (own.push_back(*impoverishments.item(i)) == CombStorageC<STextImpoverishment>::npos) throw std::bad_alloc();
  for (uint32_t i = 0; i < sources.count(); ++i)
    if (own_sources.push_back(*sources.item(i)) == CombStorageC<SReplacementSource>::npos) throw std::bad_alloc();
  impoverishments_ = std::move(own);
  replacement_sources_ = std::move(own_sources);
}

void TextImpoverishmentSeqInput::set_impoverishments(const STextImpoverishment* impoverishments, uint32_t n,
                                                     const SReplacementSource* sources, uint32_t sources_count) {
  set_impoverishments(QelConstIArrayDesc<STextImpoverishment>(impoverishments, n),
                      QelConstIArrayDesc<SReplacementSource>(sources, sources_count));
}

void TextImpoverishmentSeqInput::prepare(int32_t& result, const SRange1& range, QelRunnableBreaker* breaker) {
  result = QEL_OK;
  if (auto* source = dynamic_cast<TextSeqInput*>(source_.get())) {
    source->prepare(result, range, breaker);
    // A failed source ends the call before its text length or change list is read.
    if (result >= QEL_ERR_FIRST) return;
  }
  // A failed build leaves prepared() false, so the next call goes through this set-up again.
  if (!impoverisher_.prepared()) {
    if (!parent_text_) {
      result = QelError(QEL_ERR_INCONSISTENT, u"in TextImpoverishmentSeqInput::prepare, no parent text").code();
      return;
    }
    const uint64_t length = parent_text_->get_length();
    for (uint32_t i = 0; i < impoverishments_.count(); ++i) {
      STextImpoverishment& imp = *impoverishments_.item(i);
      // The length is written into the input's own list, so an open end is resolved once and stays
      // fixed for later attempts.
      if (imp.zone_end == kNoPosition) imp.zone_end = length;
    }
    impoverisher_.set_up(&impoverishments_, &replacement_sources_, store_.get(), parent_text_.get(), parent_.get());
    CombinedChangesListAndTextStore::SSource source;
    source.text = parent_text_.get();
    source.changes = parent_ ? parent_->shared_changes() : nullptr;
    source.owned = parent_ && parent_->changes_owned();
    source.lender = parent_.get();
    // Must precede impoverish, whose requests refer to the parent's changes by their index in
    // source 0.
    store_->set_sources(&source, 1);
  }
  // Runs on every call. Once the text is built, this only checks that the range lies within the
  // prepared one.
  result = impoverisher_.impoverish(range, breaker);
}

}  // namespace Qel::Differentiation::Seq
