// Editable texts: the block tree, the gap-buffer editor and the patching
// editor.
#include "foundation/text/qel_text_editor.h"

#include <algorithm>
#include <new>
#include <vector>

#include "foundation/text/qel_codecs.h"
#include "foundation/core/qel_error.h"

namespace {

// The range clamped to a text of the given length.
Qel::TextRange clamp(Qel::TextRange range, uint64_t length) {
  // The start is clamped first and the length is then limited to what is left after it, so the
  // subtraction cannot wrap. In a text of 10 units, {8, 5} becomes {8, 2} and {50, 5} becomes {10,
  // 0}.
  const uint64_t start = std::min(range.start, length);
  return {start, std::min(range.length, length - start)};
}

[[noreturn]] void refuse_length(int64_t length) { throw QelPosTreeException<int64_t>{0, length}; }

}  // namespace

// ---------------------------------------------------------------------------
// QelPosTree

uint64_t QelPosTree::total_length() const { return sum(m_tree.root()); }

// The delta is unsigned and wraps, so callers subtract x by passing 0 - x. A null node, as for the
// first block of an empty tree, changes nothing.
void QelPosTree::add_on_path(Node* n, uint64_t delta) {
  for (; n; n = n->parent) n->value.subtree_length += delta;
}

// Each step to the right takes the left subtree and the node's own block off the position and adds
// them to skipped, so the position stays below the sum of the subtree it enters and the loop needs
// no null check. With a root of 5 units, 3 on its left and 4 on its right, position 9 goes right
// with 1 remaining and yields the block start 8.
QelPosTree::Node* QelPosTree::find(uint64_t position, uint64_t* block_start) const {
  Node* n = m_tree.root();
  if (!n || position >= sum(n)) return nullptr;
  uint64_t skipped = 0;
  for (;;) {
    const uint64_t left = sum(n->left);
    if (position < left) {
      n = n->left;
    } else if (position - left < n->value.length) {
      if (block_start) *block_start = skipped + left;
      return n;
    } else {
      const uint64_t before = left + n->value.length;
      position -= before;
      skipped += before;
      n = n->right;
    }
  }
}

// Climbing from a right child passes the parent's left subtree and the parent's own block;
// climbing from a left child passes nothing that comes earlier in the text.
uint64_t QelPosTree::start_of(const Node* node) const {
  uint64_t start = sum(node->left);
  for (const Node* n = node; n->parent; n = n->parent)
    if (n == n->parent->right) start += sum(n->parent->left) + n->parent->value.length;
  return start;
}

void QelPosTree::link_before(Node* before, const Block& block) {
  Node* parent = nullptr;
  bool as_left = false;
  // The new node is linked as a leaf: after the last node, as the left child of `before`, or as
  // the right child of its predecessor, which has that link free because it is the rightmost node
  // of a left subtree.
  if (!before) {
    parent = m_tree.root() ? m_tree.root()->rightmost() : nullptr;
  } else if (!before->left) {
    parent = before;
    as_left = true;
  } else {
    parent = before->left->rightmost();
  }
  Block value = block;
  value.subtree_length = value.length;
  // The lengths above the new node count it before the colours are fixed,
  // so that every rotation sees consistent subtrees.
  add_on_path(parent, value.length);
  try {
    m_tree.insert_at(value, parent, as_left);
  } catch (...) {
    // When the insertion throws, the lengths above are taken back, or the tree would count units
    // that no block holds.
    add_on_path(parent, 0 - value.length);
    throw;
  }
}

QelPosTree::Node* QelPosTree::split_at(uint64_t position) {
  uint64_t start = 0;
  Node* n = find(position, &start);
  if (!n || start == position) return n;
  // The node keeps the left part and a new block takes the right one. A base block of 10 units
  // from base start 100, cut at 4, becomes 4 units from 100 and 6 units from 104.
  const uint64_t cut = position - start;
  Block rest;
  rest.length = n->value.length - cut;
  if (n->value.is_text()) {
    rest.text.assign_right(n->value.text, static_cast<int64_t>(cut));
  } else {
    rest.base_start = n->value.base_start + cut;
  }
  Node* after = next(n);
  link_before(after, rest);  // may throw: n is still whole then
  if (n->value.is_text()) n->value.text.assign_left(n->value.text, static_cast<int64_t>(cut));
  n->value.length = cut;
  // link_before has already counted the rest on the new node's path, so the same units now leave
  // this node's path; ancestors common to both end with the total they had before.
  add_on_path(n, 0 - rest.length);
  return next(n);
}

void QelPosTree::erase(Node* node) {
  // A node with two children takes its successor's block and the successor
  // goes instead, so that the tree's own exchange of nodes never moves a
  // subtree length.
  Node* victim = node;
  if (node->left && node->right) {
    victim = next(node);
    // With a node of 5 units and a successor of 3, the node's path changes by -2 here and the
    // victim's path, which runs through the node, by -3 below: 5 units in all.
    add_on_path(node, victim->value.length - node->value.length);
    node->value.length = victim->value.length;
    node->value.base_start = victim->value.base_start;
    node->value.text = victim->value.text;
  }
  add_on_path(victim, 0 - victim->value.length);
  // At length zero the victim adds nothing when a rotation recomputes the subtree lengths.
  victim->value.length = 0;
  m_tree.erase(m_tree.iterator_of(victim));
}

void QelPosTree::insert_block(uint64_t position, const Block& block) {
  position = std::min(position, total_length());
  link_before(split_at(position), block);
}

void QelPosTree::insert_base(uint64_t position, uint64_t base_start, int64_t length) {
  if (length <= 0) refuse_length(length);
  Block block;
  block.length = static_cast<uint64_t>(length);
  block.base_start = base_start;
  insert_block(position, block);
}

void QelPosTree::insert_text(uint64_t position, const QelDescStr& text) {
  const int64_t length = text.length();
  if (length <= 0) refuse_length(length);
  Block block;
  block.length = static_cast<uint64_t>(length);
  block.text = text;
  insert_block(position, block);
}

void QelPosTree::remove(uint64_t position, int64_t length) {
  if (length <= 0) refuse_length(length);
  const uint64_t total = total_length();
  position = std::min(position, total);
  // The length is limited before it is added, so a huge one cannot overflow the end.
  const uint64_t end = position + std::min(static_cast<uint64_t>(length), total - position);
  if (end == position) return;
  // The two cuts move no text, so both positions stay valid, and whole blocks then cover the
  // range. Removing 10 units at 5 from two blocks of 10 first gives four blocks of 5, of which the
  // middle two go.
  split_at(end);
  split_at(position);
  for (uint64_t left = end - position; left;) {
    // The block that starts at the position; an erased node may have taken
    // its successor's block, so it is looked up again each time.
    Node* n = find(position, nullptr);
    // The size is read before the erase, which frees the node or overwrites its block.
    const uint64_t size = n->value.length;
    erase(n);
    left -= size;
  }
}

namespace Qel {

// ---------------------------------------------------------------------------
// Watchers

void ITextEditorWatcher::on_event(QelWatcherBase* record, const QelWatcherEvent& event) {
  if (event.kind() == TextEditorSplicedEvent::spliced_kind) {
    const auto& spliced = static_cast<const TextEditorSplicedEvent&>(event);
    on_spliced(static_cast<TextEditor*>(record->watched()), {spliced.start, spliced.removed_length},
               spliced.inserted_length);
  } else if (event.kind() == QelWatcherEvent::destroyed_kind) {
    on_destroyed(record);
  }
}

// ---------------------------------------------------------------------------
// GapBufferTextEditor

GapBufferTextEditor::GapBufferTextEditor(uint32_t encoding) : m_descriptor(QelMbcsTable::get(encoding)) {
  m_buffer.reset(initial_block_shift);
}

// The watchers are released in the destructor's body, before the members that hold the text are
// destroyed.
GapBufferTextEditor::~GapBufferTextEditor() { QelWatched::release_watchers(); }

QelTextEnumerator::Ptr GapBufferTextEditor::snapshot() {
  const uint64_t bytes = m_buffer.count();
  std::vector<uint8_t> copy(bytes);
  uint64_t units = 0;
  if (bytes) read(0, copy.data(), bytes / m_descriptor->unit_size, units);
  return Ptr(new QelDescStrTextEnumerator(
      QelDescStr(copy.data(), static_cast<int64_t>(units * m_descriptor->unit_size), m_descriptor->encoding)));
}

void GapBufferTextEditor::read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) {
  units_read = 0;
  const uint64_t unit = m_descriptor->unit_size;
  const uint64_t bytes = m_buffer.count();
  // A position equal to the length is allowed and reads nothing; one beyond it raises.
  if (position > bytes / unit) QelError::raise(QEL_ERR_MALFORMED);
  const uint64_t from = position * unit;
  // A count larger than the whole buffer is replaced before it is multiplied by the unit size, so
  // the product cannot overflow.
  uint64_t n = std::min(count > bytes ? bytes : count * unit, bytes - from);
  n -= n % unit;
  auto* out = static_cast<uint8_t*>(buffer);
  const auto& comb = m_buffer.storage();
  const uint64_t gap_start = m_buffer.gap_start();
  const uint64_t gap_length = m_buffer.gap_length();
  for (uint64_t i = from, done = 0; done < n;) {
    // Runs end at the gap and at the comb's block ends.
    const uint64_t physical = i < gap_start ? i : i + gap_length;
    uint32_t run = 0;
    const unsigned char* p = comb.get_run(static_cast<uint32_t>(physical), &run);
    uint64_t take = std::min<uint64_t>(run, n - done);
    // The comb knows nothing of the gap, so a run that starts before it is cut there. With a gap
    // of 50 bytes at 100, byte 99 lies at physical offset 99 and byte 100 at 150.
    if (i < gap_start) take = std::min(take, gap_start - i);
    std::copy(p, p + take, out + done);
    done += take;
    i += take;
  }
  units_read = n / unit;
}

uint64_t GapBufferTextEditor::splice(TextRange range, const QelDescStr& text) {
  if (!text.is_empty() && text.get_encoding() != m_descriptor->encoding)
    return splice(range, text.get_converted(m_descriptor->encoding, 0));
  const uint64_t unit = m_descriptor->unit_size;
  range = clamp(range, get_length());
  const uint64_t bytes = text.byte_length();
  // Offsets in the buffer are 32 bits wide, so the size after the replacement must fit. The check
  // comes before the removal and after the clamp, which keeps the subtracted length within the
  // count.
  if (m_buffer.count() + bytes - range.length * unit > UINT32_MAX) throw std::bad_alloc();
  // Big first loads use few, large blocks.
  if (m_buffer.is_empty() && get_block_size() < bytes / 100)
    m_buffer.reset(static_cast<uint8_t>(qel_bit_length64(bytes / 100)));
  const auto at = static_cast<uint32_t>(range.start * unit);
  m_buffer.remove(at, static_cast<uint32_t>(range.length * unit));
  if (!m_buffer.insert(at, text.get_data(), static_cast<uint32_t>(bytes))) throw std::bad_alloc();
  const uint64_t inserted = static_cast<uint64_t>(text.length());
  // Watchers are told after the buffer has changed, so they read the new text; the removed length
  // is the clamped one.
  notify(TextEditorSplicedEvent(range.start, range.length, inserted));
  return inserted;
}

// ---------------------------------------------------------------------------
// PatchingTextEditor

PatchingTextEditor::PatchingTextEditor(QelTextEnumerator* base, uint32_t encoding) : m_encoding(encoding) {
  set_base(base);
}

PatchingTextEditor::~PatchingTextEditor() { QelWatched::release_watchers(); }

void PatchingTextEditor::set_base(QelTextEnumerator* base) {
  const uint64_t length = base ? base->get_length() : 0;
  // The refusal comes before any member changes, so the editor keeps its old base and edits.
  if (length == npos) QelError::raise(QEL_ERR_NOT_SUPPORTED);
  m_base = base;
  m_tree.clear();
  if (base) m_encoding = base->get_encoding();
  if (length) m_tree.insert_base(0, 0, static_cast<int64_t>(length));
}

QelTextEnumerator::Ptr PatchingTextEditor::snapshot() {
  auto* frozen = new PatchingTextEditor(nullptr, m_encoding);
  Ptr held(frozen);
  // The base is set directly because set_base would also insert a block for the whole base. `held`
  // already owns the new object, so a throwing insertion does not leak it.
  frozen->m_base = m_base;
  uint64_t at = 0;
  for (QelPosTree::Node* node = m_tree.first(); node; node = QelPosTree::next(node)) {
    const QelPosTree::Block& block = node->value;
    if (block.is_text())
      frozen->m_tree.insert_text(at, block.text);
    else
      frozen->m_tree.insert_base(at, block.base_start, static_cast<int64_t>(block.length));
    // `at` equals the length of the blocks copied so far, so each insertion appends and splits
    // nothing.
    at += block.length;
  }
  return held;
}

uint64_t PatchingTextEditor::splice(TextRange range, const QelDescStr& text) {
  if (m_encoding == QelEncoding::unspecified && !text.is_empty()) m_encoding = text.get_encoding();
  if (!text.is_empty() && text.get_encoding() != m_encoding) return splice(range, text.get_converted(m_encoding, 0));
  range = clamp(range, get_length());
  // The tree refuses lengths that are not positive, so an empty range or text must not reach it.
  if (range.length) m_tree.remove(range.start, static_cast<int64_t>(range.length));
  if (!text.is_empty()) m_tree.insert_text(range.start, text);
  const uint64_t inserted = static_cast<uint64_t>(text.length());
  notify(TextEditorSplicedEvent(range.start, range.length, inserted));
  return inserted;
}

void PatchingTextEditor::read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) {
  uint64_t start = 0;
  const QelPosTree::Node* node = m_tree.find(position, &start);
  if (!node) {
    piece.release();
    piece.set_encoding(m_encoding);
    offset = 0;
    return;
  }
  const QelPosTree::Block& block = node->value;
  if (block.is_text()) {
    piece = block.text;
    offset = position - start;
    return;
  }
  // q is the position in the base. For a block of 50 units from base start 100 that begins at
  // edited position 10, position 15 gives q = 105. If the base returns a piece covering 0 to 256,
  // the first 100 units are dropped, the offset falls from 105 to 5, and the piece is cut to 50
  // units.
  const uint64_t b = block.base_start;
  const uint64_t q = b + (position - start);
  m_base->read_block(q, piece, offset);
  uint64_t piece_start = q - offset;
  if (piece_start < b) {
    piece.assign_right(piece, static_cast<int64_t>(b - piece_start));
    offset -= b - piece_start;
    piece_start = b;
  }
  const uint64_t keep = b + block.length - piece_start;
  if (static_cast<uint64_t>(piece.length()) > keep) piece.assign_left(piece, static_cast<int64_t>(keep));
  // The position must still lie in the trimmed piece; a base that returned too little is reported
  // here instead of giving the caller an offset outside the piece.
  if (static_cast<uint64_t>(piece.length()) <= offset)
    throw QelError(QEL_ERR_INCONSISTENT, u"wrong block mapping in PatchingTextEditor");
}

uint64_t PatchingTextEditor::previous_block_position(uint64_t position) {
  uint64_t start = 0;
  const QelPosTree::Node* node = m_tree.find(std::min(position, get_length()), &start);
  if (!node) return npos;
  if (position == start) {
    // The previous block, asked from its end.
    node = QelPosTree::previous(const_cast<QelPosTree::Node*>(node));
    if (!node) return npos;
    // The position now equals the end of the earlier block, so for a base block q below is one
    // past its last base unit.
    start -= node->value.length;
  }
  const QelPosTree::Block& block = node->value;
  if (block.is_text()) return start;
  const uint64_t b = block.base_start;
  const uint64_t q = b + (position - start);
  const uint64_t previous = m_base->previous_block_position(q);
  if (previous == npos) return start;
  const uint64_t base_start = m_base->block_start(previous);
  // A base block boundary counts only inside the part of the base that this block shows; otherwise
  // the edited block's own start is the boundary.
  if (base_start != npos && base_start >= b && base_start < b + block.length) return start + (base_start - b);
  return start;
}

uint64_t PatchingTextEditor::next_block_position(uint64_t position) {
  uint64_t start = 0;
  const QelPosTree::Node* node = m_tree.find(std::min(position, get_length()), &start);
  if (!node) return npos;
  const QelPosTree::Block& block = node->value;
  const uint64_t end = start + block.length;
  if (block.is_text()) return end;
  const uint64_t b = block.base_start;
  const uint64_t next = m_base->next_block_position(b + (position - start));
  if (next == npos || next >= m_base->get_length()) return end;
  const uint64_t base_start = m_base->block_start(next);
  // The boundary must lie after the position, so that a caller stepping forward advances. With
  // base start 100, 50 units and edited start 10, a base boundary at 128 becomes position 38.
  if (base_start != npos && base_start > b + (position - start) && base_start < b + block.length)
    return start + (base_start - b);
  return end;
}

}  // namespace Qel
