/*
 * Turns the equal runs that a provider finds between couples of files into one alignment, and
 * converts positions between the files and a common axis. Setters write through writable(), which
 * splits a shared state, and then drop the alignment; a query first calls ensure_computed(), which
 * runs compute() when the alignment is empty. compute() takes couples from the orderer,
 * association lists from the provider, converts them to presentation lines where a mapping asks
 * for it, and merges them into common items from which the alignment is built. The per-role axis
 * lists, the lead-in and the best file order are made later on demand and kept in the same state.
 * Files and a provider must be set before anything is computed.
 */
#include "diff/seq/seq_associator.h"

#include <algorithm>

#include "diff/seq/seq_line_associations.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

namespace {

[[noreturn]] void raise_no_memory() { QelError::raise(QEL_ERR_NO_MEMORY); }

// Sizes the destination to the source's count before copying, so old contents do not matter. An
// empty source leaves an empty destination and copies nothing.
template <class T>
void copy_fixed(FixedStorageS<T>& to, const FixedStorageS<T>& from) {
  const uint32_t n = from.count();
  if (!to.reallocate(n)) raise_no_memory();
  if (n) std::copy_n(from.data(), n, to.data());
}

template <class T>
void copy_comb(CombStorageS<T>& to, const CombStorageS<T>& from) {
  if (!to.copy_from(from)) raise_no_memory();
}

QelDescStr decimal_text(uint64_t value) {
  QelDescStr digits;
  digits.set_encoding(QelEncoding::us_ascii);
  if (!digits.append_uint64(value, 10)) raise_no_memory();
  return digits;
}

constexpr char16_t kUnexpectedFile[] = u"get_file_role: unexpected file nuber $0, not used by Associator";

}  // namespace

// Used by writable() to split a shared state. The reference count is not copied: the base is built
// afresh, since the new state has its own holders.
Associator::State::State(const State& other)
    : Qel::RefCounted<State, Qel::RefForm::plain>(),
      provider(other.provider),
      couples_orderer(other.couples_orderer),
      limit_ends(other.limit_ends),
      limited_range(other.limited_range),
      provider_parameter(other.provider_parameter),
      lines_set(other.lines_set),
      reference_file(other.reference_file),
      start_point(other.start_point),
      covered_begin(other.covered_begin),
      covered_end(other.covered_end),
      published_begin(other.published_begin),
      published_end(other.published_end),
      lead_in(other.lead_in),
      best_order_file(other.best_order_file),
      alignment_on(other.alignment_on),
      role_lists(other.role_lists) {
  copy_fixed(files, other.files);
  copy_fixed(lines, other.lines);
  // The pointers are rebuilt, not copied: the other state's pointers lead into its own line
  // properties, and would dangle here once that state is gone.
  if (!line_pointers.reallocate(lines.count())) raise_no_memory();
  for (uint32_t i = 0; i < lines.count(); ++i) *line_pointers.item(i) = lines.item(i);
  alignment.assign(other.alignment);
  copy_comb(files_best_order, other.files_best_order);
  copy_comb(couples, other.couples);
  copy_comb(listeners, other.listeners);
}

Associator::Associator() : state_(new State()) {}

// Every change of the state must go through here. With a count of 1 the state is changed in place;
// otherwise this associator moves to its own copy and the other holders keep the old one. A State
// reference taken before the call may still name the old state, so take it again afterwards.
Associator::State& Associator::writable() {
  if (state_->reference_count() != 1) state_ = new State(*state_);
  return *state_;
}

// A linear search over at most four files. An unknown number throws rather than returning a
// marker, so callers use the result as an index without a check.
uint32_t Associator::get_file_role(uint32_t file) const {
  const State& st = *state_;
  for (uint32_t r = 0; r < st.files.count(); ++r)
    if (*st.files.item(r) == file) return r;
  throw QelError(QEL_ERR_INCONSISTENT, QelDescStr(kUnexpectedFile), decimal_text(file));
}

// The list lives in the state, so a copy of the associator carries the listeners along; the
// argument of associations_changed tells them which associator has changed.
void Associator::add_listener(AssociatorEvents* listener) {
  if (writable().listeners.push_back(listener) == CombStorageS<AssociatorEvents*>::npos) raise_no_memory();
}

void Associator::set_files(const uint32_t* files, uint32_t count, CouplesOrderer* orderer) {
  if (count < 1 || count > kMaxAlignedFiles)
    throw QelError(QEL_ERR_INCONSISTENT, u"in Associator::set_files, the file count is not between 1 and 4");
  // Files, line properties, their pointers and the points all have one entry per role, so they are
  // resized together here.
  State& st = writable();
  if (!st.files.reallocate(count)) raise_no_memory();
  std::copy_n(files, count, st.files.data());
  st.couples_orderer = orderer;
  st.reference_file = files[0];
  // The line properties follow the new count; the first ones stay.
  FixedStorageS<Qel::Text::LinesProperties> lines;
  if (!lines.reallocate(count)) raise_no_memory();
  // Properties are kept by role, not by file number: going from two files to three keeps those of
  // roles 0 and 1 and gives role 2 the default, which means identity.
  for (uint32_t i = 0; i < count; ++i)
    *lines.item(i) = i < st.lines.count() ? *st.lines.item(i) : Qel::Text::LinesProperties();
  st.lines = std::move(lines);
  if (!st.line_pointers.reallocate(count)) raise_no_memory();
  // The values have just moved into new storage, so each pointer has to be set again even when the
  // count is unchanged.
  for (uint32_t i = 0; i < count; ++i) *st.line_pointers.item(i) = st.lines.item(i);
  st.start_point = Qel::SPointDyn(count, 0);
  st.published_begin = Qel::SPointDyn(count);
  st.published_end = Qel::SPointDyn(count);
  // Empty covered points make differences_changed() return early until the next computation fills
  // them.
  st.covered_begin = Qel::SPointDyn();
  st.covered_end = Qel::SPointDyn();
  // An order made with the previous files or orderer no longer holds.
  st.best_order_file = ~uint32_t(0);
  invalidate();
}

void Associator::set_lines_properties(const Qel::Text::LinesProperties* lines, uint32_t count) {
  State& st = writable();
  const uint32_t n = st.files.count();
  // Call this after set_files(), which sets the number of roles. Roles past the given count fall
  // back to the identity, and surplus values are ignored.
  for (uint32_t i = 0; i < n; ++i) *st.lines.item(i) = i < count ? lines[i] : Qel::Text::LinesProperties();
  for (uint32_t i = 0; i < n; ++i) *st.line_pointers.item(i) = st.lines.item(i);
  st.lines_set = true;
  invalidate();
}

// The provider is kept as a plain pointer and used at each later computation, so it must outlive
// this associator and the copies that share its state.
void Associator::set_provider(AssociationsProvider* provider) {
  writable().provider = provider;
  invalidate();
}

void Associator::set_limit_ends(uint8_t limit_ends) {
  writable().limit_ends = limit_ends;
  invalidate();
}

void Associator::set_limited_range(const SRange1& range) {
  writable().limited_range = range;
  invalidate();
}

void Associator::set_provider_parameter(int32_t parameter) {
  writable().provider_parameter = parameter;
  invalidate();
}

void Associator::invalidate() {
  // With nothing computed there is nothing to drop, so several changes in a row between two
  // queries tell the listeners once.
  if (state_->alignment.is_empty()) return;
  State& st = writable();
  // The alignment and all that is derived from it go before the listeners are called. A listener
  // that queries at once therefore gets a fresh computation from the new inputs, not the old
  // result.
  st.alignment.clear();
  st.role_lists.clear();
  st.lead_in = ~uint64_t(0);
  // The listeners may change the associator: call a copy of the list.
  CombStorageS<AssociatorEvents*> listeners;
  copy_comb(listeners, st.listeners);
  for (uint32_t i = 0; i < listeners.count(); ++i) (*listeners.get(i))->associations_changed(*this);
}

// Compares the change with the covered stretch of each of the two files, and one hit on either is
// enough to drop the alignment. Files that have no role here are passed over.
void Associator::differences_changed(uint32_t first_file, uint32_t second_file, const SRange2& changed) {
  const State& st = *state_;
  if (st.covered_begin.is_empty() || !st.covered_begin.any_known()) return;
  for (int i = 0; i < 2; ++i) {
    const uint32_t file = i ? second_file : first_file;
    uint32_t role = kNoIndex;
    for (uint32_t r = 0; r < st.files.count(); ++r)
      if (*st.files.item(r) == file) role = r;
    if (role == kNoIndex || role >= st.covered_begin.count() || role >= st.covered_end.count()) continue;
    const uint64_t cb = st.covered_begin[role], ce = st.covered_end[role];
    const uint64_t s = changed.start[i], e = changed.end[i];
    // Stretches are half-open. For a covered stretch [10, 20), a change [15, 25) overlaps, while
    // [20, 25) only touches the end and leaves the alignment in place.
    const bool overlaps = s < ce && cb < e;
    // Needed for an empty covered stretch, which the overlap test misses: for [10, 10) and a
    // change [10, 12), 10 < 10 fails, but the change contains the stretch.
    const bool contains = s <= cb && ce <= e;
    // An insertion point inside the covered stretch changes it too.
    const bool splits = s == e && cb < s && s < ce;
    if (overlaps || contains || splits) {
      invalidate();
      return;
    }
  }
}

// Null stands for the identity as well as for properties not set or a role out of range; callers
// then treat file positions as line positions.
const Qel::PositionalMapping<uint64_t>* Associator::mapping_of_role(uint32_t role) const {
  const State& st = *state_;
  if (!st.lines_set || role >= st.line_pointers.count()) return nullptr;
  const Qel::Text::LinesProperties* lines = *st.line_pointers.item(role);
  return lines ? lines->mapping : nullptr;
}

// Builds the alignment for the current inputs. The aligned path writes it only after the couples,
// lists and items are ready, so a throw on the way leaves it empty and the next query starts over.
void Associator::compute() {
  State& st = writable();
  const uint32_t n = st.files.count();
  if (n == 0) throw QelError(QEL_ERR_INCONSISTENT, u"in Associator, no files to align");
  if (!st.provider) throw QelError(QEL_ERR_INCONSISTENT, u"in Associator, no associations provider");
  if (!st.alignment_on) {
    // Each file alone: the reference file's lines make the single
    // alignment; the role lists give every other file its own.
    st.alignment.make_single(file_length_of_role(0));
    st.covered_begin = Qel::SPointDyn(n);
    st.covered_end = Qel::SPointDyn(n);
    st.published_begin = st.covered_begin;
    st.published_end = st.covered_end;
    st.lead_in = ~uint64_t(0);
    return;
  }
  // 1. The range limiter.
  FixedAssociationsRangeLimiter limiter(st.lines_set ? *st.line_pointers.item(0) : nullptr, st.limited_range,
                                        st.limit_ends);
  // 2. The couples.
  st.couples.reset_empty(st.couples.shift());
  if (st.couples_orderer) st.couples_orderer->order_couples(st.reference_file, st.files, st.couples);
  const uint32_t m = st.couples.count();
  // The provider takes the couples as one plain array, so they are read out of the comb storage
  // first. The index k then names the same couple in couples, lists and excerpts.
  FixedStorageS<SCouple> couples;
  if (!couples.reallocate(m)) raise_no_memory();
  if (m) st.couples.read(0, couples.data(), m);
  // 3. Their association lists and the stretch they cover.
  FixedStorage<AssociationList> lists, excerpts;
  if (!lists.set_count(m) || !excerpts.set_count(m)) raise_no_memory();
  st.covered_begin = Qel::SPointDyn(n);
  st.covered_end = Qel::SPointDyn(n);
  // The start point is passed by reference and stays in the state, so what the provider writes
  // there is its input at the next computation. The covered points were reset just before and are
  // filled by this call.
  st.provider->provide_associations(st.reference_file, st.files.data(), n, couples.data(), m, st.start_point,
                                    limiter, st.provider_parameter, lists.data(), excerpts.data(),
                                    st.covered_begin, st.covered_end);
  // 4, 5. The common items, couple by couple.
  CommonItemsArray items;
  items.init(n);
  TAssociationListT<uint64_t> empty;
  // This list stands in for couples whose list is null. It lives on the stack, so the extra
  // reference keeps a later release from bringing the count to zero and deleting it.
  empty.add_reference();
  for (uint32_t k = 0; k < m; ++k) {
    const uint32_t role[2] = {get_file_role(couples.item(k)->first), get_file_role(couples.item(k)->second)};
    const IAssociationListConst& list = lists.item(k)->get() ? **lists.item(k) : empty;
    SRange2 bounds;
    list.bounds(bounds);
    SRange2 zone;
    for (int s = 0; s < 2; ++s) {
      // Each side is decided on its own: the covered stretch is used only when both its ends are
      // known, otherwise the bounds of the list itself. One side may take the first and the other
      // the second.
      const bool known = role[s] < st.covered_begin.count() && st.covered_begin.is_known(role[s]) &&
                         st.covered_end.is_known(role[s]);
      zone.start[s] = known ? st.covered_begin[role[s]] : bounds.start[s];
      zone.end[s] = known ? st.covered_end[role[s]] : bounds.end[s];
    }
    const Qel::PositionalMapping<uint64_t>* mappings[2] = {mapping_of_role(role[0]), mapping_of_role(role[1])};
    // When neither side changes positions, the list is applied as it is, which spares a converted
    // copy.
    const bool identity = (!mappings[0] || mappings[0]->is_identity()) && (!mappings[1] || mappings[1]->is_identity());
    if (identity) {
      items.apply_associations(role[0], role[1], list, zone);
      continue;
    }
    auto* converted = new TAssociationListT<uint64_t>();
    // Owns the converted list for this turn of the loop, so it is released also when the
    // conversion fails and the raise below leaves the function.
    AssociationList hold(converted);
    SRange2 converted_zone;
    int32_t code = QEL_OK;
    // The list and its zone are converted together, because apply_associations must get both in
    // the same unit, presentation lines. Failure comes back in the code and is turned into an
    // exception here.
    convert_to_lines(&code, list, *converted, zone, &converted_zone, mappings, true, nullptr);
    if (code != QEL_OK) QelError::raise(code);
    items.apply_associations(role[0], role[1], *converted, converted_zone);
  }
  // 6. The alignment.
  if (m > 0) {
    st.alignment.build(items);
  } else {
    // Without couples, as when a single file is shown, the alignment is the reference file alone.
    // Side 1 of its mapping holds line positions, so the end on that side is the length in lines.
    const Qel::PositionalMapping<uint64_t>* reference = mapping_of_role(0);
    uint64_t length;
    if (reference) {
      SRange2 b;
      reference->bounds(b);
      length = b.end[1];
    } else {
      length = st.provider->file_length(st.reference_file);
    }
    st.alignment.make_single(length);
  }
  // 7.
  st.published_begin = st.covered_begin;
  st.published_end = st.covered_end;
  // All bits set marks the lead-in as not yet worked out; lead_in() fills it from the new
  // alignment.
  st.lead_in = ~uint64_t(0);
}

// Call this before taking a reference to the state: the computation may replace the state by a
// private copy.
void Associator::ensure_computed() {
  if (state_->alignment.is_empty()) compute();
}

// The returned pointer is a snapshot. While it is held the count is above 1, so a later change
// goes to a new copy and the holder keeps seeing this alignment.
Associator::StatePtr Associator::get_role_mapping() {
  ensure_computed();
  return state_;
}

// Lists the asked file first, then the files of its couples in order of application, each once and
// only if it is in the file list. For files 7, 8, 9, asked file 8 and couples (7, 8), (7, 9), the
// order is 8, 7, 9. The result is kept for one file at a time.
void Associator::make_best_order(uint32_t file) {
  if (state_->best_order_file == file && !state_->files_best_order.is_empty()) return;
  State& st = writable();
  CombStorageS<SCouple> couples;
  if (st.couples_orderer) st.couples_orderer->order_couples(file, st.files, couples);
  CombStorageS<uint32_t> order;
  auto add = [&](uint32_t f) {
    bool shown = false;
    for (uint32_t r = 0; r < st.files.count(); ++r) shown = shown || *st.files.item(r) == f;
    if (!shown) return;
    for (uint32_t i = 0; i < order.count(); ++i)
      if (*order.get(i) == f) return;
    if (order.push_back(f) == order.npos) raise_no_memory();
  };
  add(file);
  for (uint32_t k = 0; k < couples.count(); ++k) {
    add(couples.get(k)->first);
    add(couples.get(k)->second);
  }
  if (order.is_empty()) throw QelError(QEL_ERR_INCONSISTENT, u"files best order is empty");
  st.files_best_order.take_over(order);
  st.best_order_file = file;
}

const CombStorageS<uint32_t>& Associator::files_best_order(uint32_t file) {
  make_best_order(file);
  return state_->files_best_order;
}

// The largest start point over the alignment's files: room for the longest stretch that lies
// before the aligned part.
uint64_t Associator::lead_in() {
  ensure_computed();
  if (state_->lead_in == ~uint64_t(0)) {
    State& st = writable();
    uint64_t largest = 0;
    for (uint32_t f = 0; f < st.alignment.file_count(); ++f) largest = std::max(largest, st.alignment.start_point(f));
    st.lead_in = largest;
  }
  return state_->lead_in;
}

uint64_t Associator::aligned_end() {
  // This call comes first because it brings the alignment up to date and may replace the state;
  // the reference below must name the state left after it.
  const uint64_t l = lead_in();
  const CompensatedItemsArray& a = state_->alignment;
  return a.file_count() >= 1 && l == 0 ? a.aligned_end() : 0;
}

// The length comes from the mapping when the role has one. Only without a mapping is the provider
// asked, and then file positions and line positions are the same.
uint64_t Associator::file_length_of_role(uint32_t role) {
  if (const Qel::PositionalMapping<uint64_t>* m = mapping_of_role(role)) {
    SRange2 b;
    m->bounds(b);
    return b.end[1];
  }
  if (!state_->provider) throw QelError(QEL_ERR_INCONSISTENT, u"in Associator, no associations provider");
  return state_->provider->file_length(file_of_role(role));
}

// The longest stretch that a file holds past its end in the alignment. With lengths 100 and 130
// and end points 100 and 110, the tails are 0 and 20, and the result is 20.
uint64_t Associator::tail() {
  ensure_computed();
  uint64_t largest = 0;
  const CompensatedItemsArray& a = state_->alignment;
  if (a.file_count() == 0) return 0;
  // Over every file, not only the alignment's: a single-file alignment holds
  // the reference file alone, and a longer other file runs on past it (as
  // point_of_aligned lets it).
  const uint32_t n = state_->files.count();
  for (uint32_t r = 0; r < n; ++r) {
    // The comparison guards the subtraction, which is unsigned and would wrap for a file that ends
    // before its end point.
    const uint64_t length = file_length_of_role(r), end = a.end_point(alignment_file(r));
    if (length > end) largest = std::max(largest, length - end);
  }
  return largest;
}

uint64_t Associator::total_length() {
  const uint64_t end = aligned_end();
  return tail() + end;
}

// Expects one position per role in point, in role order. The best order for the file decides which
// position narrow_point() looks at first.
uint64_t Associator::aligned_of_point(uint32_t file, const uint64_t* point, int mode) {
  ensure_computed();
  make_best_order(file);
  const State& st = *state_;
  const CompensatedItemsArray& a = st.alignment;
  // The point's positions over the alignment's files, in the best order.
  uint64_t positions[kMaxAlignedFiles];
  uint32_t order[kMaxAlignedFiles];
  uint32_t count = 0;
  std::fill(std::begin(positions), std::end(positions), Qel::SPointDyn::kUnknown);
  for (uint32_t i = 0; i < st.files_best_order.count(); ++i) {
    const uint32_t role = get_file_role(*st.files_best_order.get(i));
    const uint32_t af = alignment_file(role);
    // In a single-file alignment every role maps to entry 0. The first file in the best order, the
    // asked one, then fills it and the others are skipped.
    if (positions[af] != Qel::SPointDyn::kUnknown || count == kMaxAlignedFiles) continue;
    positions[af] = point[role];
    order[count++] = af;
  }
  uint64_t out = 0;
  const bool single = a.narrow_point(positions, count, order, out, mode);
  const uint64_t l = lead_in();
  if (single || mode == 0 || mode == 1) return l + out;
  // Mode 2 between gaps: a position past the file's aligned end lands that
  // far into the tail; inside the aligned part, the middle of what is left.
  const uint32_t af = alignment_file(get_file_role(file));
  const uint64_t s = a.start_point(af), e = a.end_point(af), x = positions[af];
  // With an end point of 50, an aligned end of 60 and a position of 53, the result is 63.
  if (x > e) return aligned_end() + (x - e);
  if (x < s) return l + (s - x);
  return l + out;
}

// Spreads a position of the alignment over the roles. A boundary with no files stands for the end
// and gives the end points; in a single-file alignment every role receives the same value.
Qel::SPointDyn Associator::point_from(const CompensatedItemsArray::SBoundary& boundary, uint64_t offset) const {
  const CompensatedItemsArray& a = state_->alignment;
  const uint32_t n = state_->files.count();
  uint64_t positions[kMaxAlignedFiles];
  if (boundary.file_count == 0)
    a.end_points(positions);
  else
    a.point_at(boundary, offset, positions);
  Qel::SPointDyn p(n);
  uint64_t* out = p.mutable_data();
  for (uint32_t r = 0; r < n; ++r) out[r] = positions[alignment_file(r)];
  return p;
}

// Goes through the axis: the file's position is narrowed to an aligned position, the boundary
// there is looked up, and the distance from it is applied to every file.
Qel::SPointDyn Associator::point_of_file_position(uint32_t file, uint64_t position, int mode) {
  ensure_computed();
  const uint32_t role = get_file_role(file);
  const CompensatedItemsArray& a = state_->alignment;
  const uint32_t af = alignment_file(role);
  uint64_t positions[kMaxAlignedFiles];
  std::fill(std::begin(positions), std::end(positions), Qel::SPointDyn::kUnknown);
  positions[af] = position;
  const uint32_t order[1] = {af};
  uint64_t out = 0;
  const bool single = a.narrow_point(positions, 1, order, out, mode);
  if (single || mode == 0 || mode == 1) {
    const CompensatedItemsArray::SBoundary b = a.boundary_at(out - a.aligned_begin());
    if (b.file_count == 0) return point_from(b, 0);
    uint64_t at[kMaxAlignedFiles];
    a.point_at(b, 0, at);
    // The flag that marks a position inside a gap is removed before the comparison, as it would
    // make the value far too large. With an own position of 40 and a position of 43 the offset is
    // 3; a position before the boundary gives 0.
    const uint64_t own = at[af] & ~CompensatedItemsArray::kAbsentFlag;
    return point_from(b, position >= own ? position - own : 0);
  }
  // Mode 2 inside an inserted gap.
  Qel::SPointDyn p(state_->files.count(), 0);
  // Only the asked role has a position here; the other roles stay at 0.
  p.set(role, position);
  return p;
}

Qel::SPointDyn Associator::point_of_aligned(uint64_t position) {
  ensure_computed();
  const uint64_t l = lead_in();
  const uint64_t end = aligned_end();
  const CompensatedItemsArray& a = state_->alignment;
  const uint64_t length = end;  // the aligned part starts at the lead-in, 0
  if (position < l + length) {
    // Positions in the lead-in are clamped to the start of the aligned part, which also keeps the
    // subtraction from wrapping.
    const uint64_t rel = position < l ? 0 : position - l;
    const CompensatedItemsArray::SBoundary b = a.boundary_at(rel);
    return point_from(b, b.file_count ? rel - b.aligned : 0);
  }
  // In the tail: every file at its length, but the one with the largest tail
  // runs on.
  const uint32_t n = state_->files.count();
  Qel::SPointDyn p(n);
  uint64_t* out = p.mutable_data();
  uint32_t longest = 0;
  uint64_t longest_tail = 0;
  for (uint32_t r = 0; r < n; ++r) {
    const uint64_t len = file_length_of_role(r), e = a.end_point(alignment_file(r));
    out[r] = len;
    const uint64_t t = len > e ? len - e : 0;
    if (t > longest_tail) {
      longest_tail = t;
      longest = r;
    }
  }
  // Not clamped to the file's length, so a position past the total length gives a point past the
  // end of this file. When no file has a tail, role 0 is the one that runs on.
  out[longest] = a.end_point(alignment_file(longest)) + (position - length);
  return p;
}

// --- aligned association lists ---------------------------------------------

void AlignedAssociationList::append(const SAlignedAssociation& item) {
  // Empty stretches are dropped here, so aligned_list() can append lead-ins, gaps and tails
  // without testing whether they have a length.
  if (item.end <= item.start) return;
  if (!items_.empty()) {
    SAlignedAssociation& last = items_.back();
    // Two gaps merge when the role stands at the same position; two content stretches merge when
    // the second goes on where the first stops. Content [0, 10) from 0 and [10, 15) from 10 become
    // [0, 15) from 0.
    const bool continues = last.gap == item.gap && last.end == item.start &&
                           (item.gap ? last.role_start == item.role_start
                                     : last.role_start + (last.end - last.start) == item.role_start);
    if (continues) {
      last.end = item.end;
      return;
    }
  }
  // Taken before the push, the size is the index the new stretch will have. Merging only lengthens
  // the last stretch, so recorded indexes stay right.
  if (!item.gap) content_.push_back(uint32_t(items_.size()));
  items_.push_back(item);
}

uint32_t AlignedAssociationList::find_axis(uint64_t position, uint32_t hint) const {
  const uint32_t n = count();
  if (n == 0) return kNoIndex;
  if (position >= items_.back().end) return n - 1;
  // The default hint has all bits set and fails h < n at once, which leads straight to the binary
  // search.
  for (uint32_t h = hint; h < n && h <= hint + 1; ++h)
    if (items_[h].start <= position && position < items_[h].end) return h;
  const auto it = std::upper_bound(items_.begin(), items_.end(), position,
                                   [](uint64_t x, const SAlignedAssociation& a) { return x < a.start; });
  // The search finds the first stretch that starts after the position; the one before it holds the
  // position.
  return it == items_.begin() ? 0 : uint32_t(it - items_.begin() - 1);
}

uint32_t AlignedAssociationList::find_visual(uint64_t visual) const {
  if (content_.empty()) return kNoIndex;
  // The last content stretch whose role start is not after the position.
  const auto it = std::upper_bound(content_.begin(), content_.end(), visual,
                                   [this](uint64_t x, uint32_t i) { return x < items_[i].role_start; });
  return it == content_.begin() ? content_.front() : *(it - 1);
}

// Take content [0, 10) from 0, a gap [10, 13) at 10 and content [13, 20) from 10. Visual 4 gives
// [4, 4]. Visual 10 finds the second content at 13 and is widened back over the gap to [10, 13].
// Visual 17, the role's end, gives 20 up to the end of the axis.
void AlignedAssociationList::axis_items_of(uint64_t visual, uint64_t& lo, uint64_t& hi) const {
  lo = hi = 0;
  const uint32_t c = find_visual(visual);
  if (c == kNoIndex) {
    hi = axis_end();
    return;
  }
  const SAlignedAssociation& a = items_[c];
  const uint64_t length = a.end - a.start;
  if (visual < a.role_start) {
    lo = hi = a.start;
  } else if (visual - a.role_start < length) {
    lo = hi = a.start + (visual - a.role_start);
  } else {
    // At (or past) the end of the last content: the rest of the axis.
    lo = a.end;
    hi = axis_end();
    return;
  }
  // Past the first position of a content stretch no gap can sit at the same visual position, so
  // there is nothing to widen.
  if (visual > a.role_start) return;
  // The gaps that sit at the content's start come before it.
  for (uint32_t i = c; i > 0 && items_[i - 1].gap && items_[i - 1].role_start == visual; --i) lo = items_[i - 1].start;
}

// Unlike axis_items_of(), this ignores gaps: where a gap sits before the content, the content's
// own start is returned. Positions past the end of the last content are held at its end.
uint64_t AlignedAssociationList::item_of_visual(uint64_t visual) const {
  const uint32_t c = find_visual(visual);
  if (c == kNoIndex) return 0;
  const SAlignedAssociation& a = items_[c];
  if (visual < a.role_start) return a.start;
  return a.start + std::min(visual - a.role_start, a.end - a.start);
}

// All axis positions in a gap give the same visual position, so this is not the exact inverse of
// item_of_visual(). At or past the axis end, a last content stretch gives its end position.
uint64_t AlignedAssociationList::visual_at(uint64_t position, uint32_t hint) const {
  const uint32_t i = find_axis(position, hint);
  if (i == kNoIndex) return 0;
  const SAlignedAssociation& a = items_[i];
  if (a.gap) return a.role_start;
  if (position >= a.end) return a.role_start + (a.end - a.start);
  return a.role_start + (position - a.start);
}

void Associator::set_alignment(bool on) {
  // Setting the same value again neither splits a shared state nor drops the alignment.
  if (state_->alignment_on == on) return;
  writable().alignment_on = on;
  invalidate();
}

void Associator::lines_changed(uint32_t role, const SRange1& /*range*/) {
  if (role >= state_->files.count()) throw QelError(QEL_ERR_INCONSISTENT, u"lines_changed: role out of range");
  // The alignment is made over the lines of every role: a change anywhere
  // moves the stretches after it on every role.
  invalidate();
}

// Builds the lists of all roles in one go, as they share one axis length. The returned reference
// leads into the state and holds only until the next change drops the lists.
const AlignedAssociationList& Associator::aligned_list(uint32_t role) {
  ensure_computed();
  const uint32_t n = state_->files.count();
  if (role >= n) throw QelError(QEL_ERR_INCONSISTENT, u"aligned_list: role out of range");
  // invalidate() clears the lists together with the alignment, so a full set always belongs to the
  // current one.
  if (state_->role_lists.size() == n) return state_->role_lists[role];
  std::vector<AlignedAssociationList> lists(n);
  uint64_t lengths[kMaxAlignedFiles] = {0, 0, 0, 0};
  for (uint32_t r = 0; r < n; ++r) lengths[r] = file_length_of_role(r);
  const CompensatedItemsArray& a = state_->alignment;
  const bool single = !state_->alignment_on || a.file_count() == 1;
  uint64_t total = 0;
  if (single) {
    // With lengths 100 and 70 the axis is 100 long: role 0 gets content [0, 100), role 1 content
    // [0, 70) and a gap [70, 100) at 70.
    for (uint32_t r = 0; r < n; ++r) total = std::max(total, lengths[r]);
    for (uint32_t r = 0; r < n; ++r) {
      lists[r].append({0, lengths[r], 0, false});
      lists[r].append({lengths[r], total, lengths[r], true});
      lists[r].set_role_end(lengths[r]);
    }
  } else {
    const uint64_t l = lead_in();
    const uint64_t end = a.aligned_end();
    for (uint32_t r = 0; r < n; ++r) {
      const uint64_t e = a.end_point(alignment_file(r));
      // The axis is the lead-in, the aligned part and the longest tail. Taking the larger of
      // length and end point first keeps the subtraction from wrapping.
      total = std::max(total, l + end + (std::max(lengths[r], e) - e));
    }
    for (uint32_t r = 0; r < n; ++r) {
      AlignedAssociationList& list = lists[r];
      const uint32_t f = alignment_file(r);
      const uint64_t start = a.start_point(f);
      // The lead-in: what lies before the alignment's start.
      list.append({0, l - start, 0, true});
      // With a lead-in of 5 and a start of 2, the gap before this is [0, 3) and the content [3, 5)
      // shows the role's positions 0 and 1.
      list.append({l - start, l, 0, false});
      for (uint32_t s = 0; s < a.segment_count(f); ++s) {
        const SRange1 seg = a.segment(f, s);
        // Segments come in pairs per entry: even ones are the gap, odd ones the mapped stretch. A
        // segment that runs past the aligned end is cut there, as the rest belongs to the tail.
        const uint32_t k = s / 2;
        const CompensatedItemsArray::SMapping& e = a.entry(f, k);
        // A gap sits at the position it was inserted before; the mapped
        // stretch after it starts there.
        list.append({l + seg.start, l + std::min(seg.end, end), e.position, !(s & 1)});
      }
      // The tail: what the file holds past the alignment's end.
      const uint64_t e = a.end_point(f), length = std::max(lengths[r], e);
      // With an aligned part ending at 110, an end point of 90, a length of 95 and an axis of 120,
      // the content is [110, 115) from 90 and the gap [115, 120) at 95.
      list.append({l + end, l + end + (length - e), e, false});
      list.append({l + end + (length - e), total, length, true});
      list.set_role_end(length);
    }
  }
  writable().role_lists = std::move(lists);
  // Read through the state again, because the call above may have replaced it.
  return state_->role_lists[role];
}

uint64_t Associator::axis_length() {
  // Any role would do, since the lists of all roles are filled up to the same total.
  return aligned_list(0).axis_end();
}

std::vector<uint64_t> Associator::visual_positions_at_item(uint64_t item) {
  const uint32_t n = state_->files.count();
  std::vector<uint64_t> out(n);
  for (uint32_t r = 0; r < n; ++r) out[r] = aligned_list(r).visual_at(item);
  return out;
}

std::vector<uint64_t> Associator::corresponding_visual_positions(uint32_t role, uint64_t visual, bool select_start) {
  uint64_t lo = 0, hi = 0;
  aligned_list(role).axis_items_of(visual, lo, hi);
  std::vector<uint64_t> out = visual_positions_at_item(select_start ? lo : hi);
  // The given position is put back as it came: a position past the role's end would otherwise
  // return clamped to the end of its content.
  out[role] = visual;
  return out;
}

// Each known position gives a range of axis items, and the ranges are intersected one role after
// the other. [10, 13] and [12, 20] meet first at 12; [10, 10] and [15, 20] do not meet, so the
// first role's 10 is returned. With no known position the result is 0.
uint64_t Associator::item_where(const uint64_t* visual_positions, uint32_t count) {
  const uint32_t n = std::min(count, state_->files.count());
  uint64_t lo = 0, hi = ~uint64_t(0);
  bool first = true;
  uint64_t fallback = 0;
  for (uint32_t r = 0; r < n; ++r) {
    if (visual_positions[r] == Qel::SPointDyn::kUnknown) continue;
    uint64_t a = 0, b = 0;
    aligned_list(r).axis_items_of(visual_positions[r], a, b);
    if (first) fallback = a;
    first = false;
    const uint64_t nlo = std::max(lo, a), nhi = std::min(hi, b);
    if (nlo > nhi) return fallback;
    lo = nlo;
    hi = nhi;
  }
  return first ? 0 : lo;
}

}  // namespace Qel::Differentiation::Seq
