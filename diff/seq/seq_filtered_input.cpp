/*
 * Passes text reads straight through to a source enumerator and takes the covered range from a
 * parent coordinate space. One object serves as text and as space: set_source on the input asks
 * the source for both, and set_text stores them in the enumerator. Without a source text, reads
 * raise an error, while length, encoding, block size and alignment fall back to neutral values.
 * prepare bypasses the enumerator and goes to the source input.
 */
#include "diff/seq/seq_filtered_input.h"

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"

namespace Qel::Differentiation::Seq {

// --- FilteredTextEnumerator ----------------------------------------------------

FilteredTextEnumerator::~FilteredTextEnumerator() = default;


namespace {

QelTextEnumerator& text_of(const QelTextEnumerator::Ptr& text) {
  if (!text) QelError::raise(QEL_ERR_INCONSISTENT);
  return *text;
}

}  // namespace

bool FilteredTextEnumerator::is_aligned() const { return source_text_ && source_text_->is_aligned(); }
void FilteredTextEnumerator::read_piece(uint64_t position, QelDescStr& piece) {
  text_of(source_text_).read_piece(position, piece);
}
void FilteredTextEnumerator::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  text_of(source_text_).read(position, buffer, count, units_read);
}
void FilteredTextEnumerator::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  text_of(source_text_).read_block(position, piece, offset);
}
uint32_t FilteredTextEnumerator::get_block_size() const {
  return source_text_ ? source_text_->get_block_size() : no_block_size;
}
uint64_t FilteredTextEnumerator::previous_block_position(uint64_t position) {
  return text_of(source_text_).previous_block_position(position);
}
uint64_t FilteredTextEnumerator::next_block_position(uint64_t position) {
  return text_of(source_text_).next_block_position(position);
}
uint64_t FilteredTextEnumerator::block_start(uint64_t position) {
  return text_of(source_text_).block_start(position);
}
uint64_t FilteredTextEnumerator::get_length() const { return source_text_ ? source_text_->get_length() : 0; }
uint32_t FilteredTextEnumerator::get_encoding() const {
  return source_text_ ? source_text_->get_encoding() : QelEncoding::raw_bytes;
}

// Slots 0 and 2 hold begin and end on the parent's side, 1 and 3 on the space's own side. A parent
// answering (100, 0, 140, 40) gives (0, 0, 40, 40) here, since positions in this view equal the
// parent's own.
void FilteredTextEnumerator::covered_range(uint64_t out[4]) const {
  uint64_t parent[4] = {0, 0, kNoPosition, kNoPosition};
  if (parent_) parent_->covered_range(parent);
  // The parent's begin and end in its own space, seen from both sides.
  out[0] = out[1] = parent[1];
  out[2] = out[3] = parent[3];
}

void FilteredTextEnumerator::set_source_text(QelTextEnumerator* text) {
  source_text_ = text;
  QelLocker locker(lock_);
  locker.enter();
  // Entries are keyed by a bare 64-bit number that does not tell which text they came from, so
  // none may outlive a change of source.
  cache_.remove_all();
}

uint32_t FilteredTextEnumerator::cached_pieces() const {
  QelLocker locker(lock_);
  locker.enter();
  return cache_.count();
}

// --- TextFilteredInput -----------------------------------------------------------

TextFilteredInput::TextFilteredInput() : enumerator_(new FilteredTextEnumerator) {}

uint32_t TextFilteredInput::item_width() { return QelMbcsTool::get_unit_size(enumerator_->get_encoding()); }

void TextFilteredInput::set_source(Input* source) {
  source_ = source;
  // The local handles keep text and space referenced until set_text, which takes raw pointers, has
  // stored its own references. A null source clears both.
  QelTextEnumerator::Ptr text = source ? source->get_text() : QelTextEnumerator::Ptr();
  CoordinateSpacePtr space = source ? source->get_coordinate_space() : CoordinateSpacePtr();
  set_text(text.get(), space.get());
}

void TextFilteredInput::set_text(QelTextEnumerator* text, ICoordinateSpace* parent) {
  enumerator_->set_source_text(text);
  enumerator_->set_parent(parent);
}

void TextFilteredInput::prepare(int32_t& result, const SRange1& range, QelRunnableBreaker* breaker) {
  result = QEL_OK;
  // A source that is null or no TextSeqInput has nothing to prepare, and the result stays QEL_OK.
  if (auto* source = dynamic_cast<TextSeqInput*>(source_.get())) source->prepare(result, range, breaker);
}

}  // namespace Qel::Differentiation::Seq
