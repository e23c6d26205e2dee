#pragma once
// Editable texts: text enumerators that can be changed by splicing (a range
// of code units replaced by another text), every change announced to the
// watchers with a spliced event.
//
// Qel::GapBufferTextEditor keeps the whole text in memory in a gap buffer;
// Qel::PatchingTextEditor keeps only the edits, as a tree of blocks over an
// unchanged base text, so that a huge file can be edited without loading it.
// Both are at once a Qel::TextEditor, a QelTextEnumerator and a watched
// object; their lifetime follows the enumerator's reference count.
//
// Ranges handed to splice are clamped to the text: a start beyond the end
// means the end, a length beyond the end means up to the end. The event
// reports the range that was replaced.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_rbtree.h"
#include "foundation/core/qel_storage.h"
#include "foundation/text/qel_text_enumerator.h"
#include "foundation/concurrency/qel_watched.h"

// The block tree's refusal of a length that is not positive: code 0 and the
// offending length.
template <class T>
struct QelPosTreeException {
  int32_t code;
  T value;
};

// The blocks of an edited text in text order, in a red-black tree whose
// nodes also hold the total length of their subtree: finding the block that
// holds a position, the start of a block, and inserting or removing a range
// take a logarithmic number of steps. A block is either a base block (units
// [base start, base start + length) of a base text) or a text block (a
// string; its length is the string's).
class QelPosTree {
 public:
  struct Block {
    uint64_t subtree_length = 0;
    uint64_t length = 0;
    uint64_t base_start = 0;
    QelDescStr text;  // empty for a base block
    bool is_text() const { return !text.is_empty(); }
  };
  using Node = QelBinaryTreeNode<Block>;

  QelPosTree() = default;
  QelPosTree(const QelPosTree&) = delete;
  QelPosTree& operator=(const QelPosTree&) = delete;

  uint64_t total_length() const;
  uint32_t count() const { return m_tree.count(); }
  void clear() { m_tree.clear(); }

  // The block holding the position (start <= position < start + length)
  // and its start; null at or past the end.
  Node* find(uint64_t position, uint64_t* block_start) const;
  // The edited position where the block starts.
  uint64_t start_of(const Node* node) const;
  Node* root() const { return m_tree.root(); }
  Node* first() const { return m_tree.begin().node(); }
  static Node* next(Node* node) { return node->successor(); }
  static Node* previous(Node* node) { return node->predecessor(); }

  // Insert a block at the position (clamped to the text), splitting the
  // block there. A length that is not positive raises
  // QelPosTreeException<int64_t> {0, length}.
  void insert_base(uint64_t position, uint64_t base_start, int64_t length);
  void insert_text(uint64_t position, const QelDescStr& text);
  // Removes [position, position + length) (clamped to the text), cutting the
  // blocks at both ends; the same refusal of non-positive lengths.
  void remove(uint64_t position, int64_t length);

 private:
  struct Unordered {
    static int compare(const Block&, const Block&) { return 0; }
  };
  // Keeps the subtree lengths of the two nodes of a rotation.
  struct SubtreeUpdate {
    template <class N>
    void rotated(N* moved_down, N* moved_up) {
      refresh(moved_down);
      refresh(moved_up);
    }
  };
  static uint64_t sum(const Node* n) { return n ? n->value.subtree_length : 0; }
  static void refresh(Node* n) { n->value.subtree_length = n->value.length + sum(n->left) + sum(n->right); }
  // Adds delta (wrapping) to the subtree lengths from the node up to the root.
  static void add_on_path(Node* n, uint64_t delta);
  // Makes the position a block boundary; the block that starts there, or
  // null at the end.
  Node* split_at(uint64_t position);
  // Splits the block at the position and links the new block there.
  void insert_block(uint64_t position, const Block& block);
  // Links a new block before `before` (at the end when null).
  void link_before(Node* before, const Block& block);
  void erase(Node* node);

  QelRBTree<Block, Unordered, std::allocator<Node>, SubtreeUpdate> m_tree;
};

namespace Qel {

class TextEditor;

// Event 85: a range was replaced.
class TextEditorSplicedEvent : public QelWatcherEvent {
 public:
  static constexpr int32_t spliced_kind = 85;

  TextEditorSplicedEvent(uint64_t first, uint64_t removed, uint64_t inserted)
      : QelWatcherEvent(spliced_kind), start(first), removed_length(removed), inserted_length(inserted) {}
  QelWatcherEvent* clone() const override { return new TextEditorSplicedEvent(*this); }

  uint64_t start;
  uint64_t removed_length;
  uint64_t inserted_length;

 protected:
  TextEditorSplicedEvent(const TextEditorSplicedEvent&) = default;
};

// A range of code units: {start, length}.
struct TextRange {
  uint64_t start;
  uint64_t length;
};

// Watchers of editors: spliced events go to on_spliced, the destruction
// event to on_destroyed.
class ITextEditorWatcher : public IQelWatcher {
 public:
  void on_event(QelWatcherBase* record, const QelWatcherEvent& event) override;
  virtual void on_destroyed(QelWatcherBase* /*record*/) {}
  virtual void on_spliced(TextEditor* /*source*/, TextRange /*removed*/, uint64_t /*inserted_length*/) {}

 protected:
  ~ITextEditorWatcher() = default;
};

// The editing interface. Every change goes through splice.
class TextEditor : public QelWatchable {
 public:
  // The editor's text (the enumerator part of the same object).
  virtual QelTextEnumerator* get_enumerator() = 0;
  virtual const QelTextEnumerator* get_enumerator_const() const = 0;
  // Replaces the range by the text (converted to the editor's encoding when
  // it has another); returns the number of code units inserted.
  virtual uint64_t splice(TextRange range, const QelDescStr& text) = 0;
  virtual void insert(uint64_t position, const QelDescStr& text) { splice({position, 0}, text); }
  virtual void erase(TextRange range) { splice(range, QelDescStr()); }
  virtual void clear() { replace_all(QelDescStr()); }
  virtual void replace_all(const QelDescStr& text) { splice({0, get_enumerator()->get_length()}, text); }

 protected:
  ~TextEditor() = default;
};

// The whole text in memory, in a gap buffer of bytes.
class GapBufferTextEditor final : public QelWatchableForward<TextEditor>,
                                  public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  static constexpr uint8_t initial_block_shift = 11;

  explicit GapBufferTextEditor(uint32_t encoding);
  ~GapBufferTextEditor() override;

  // TextEditor
  QelTextEnumerator* get_enumerator() override { return this; }
  const QelTextEnumerator* get_enumerator_const() const override { return this; }
  uint64_t splice(TextRange range, const QelDescStr& text) override;

  // QelTextEnumerator
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override;
  uint32_t get_block_size() const override { return m_buffer.storage().block_size(); }
  uint64_t get_length() const override { return m_buffer.count() / m_descriptor->unit_size; }
  uint32_t get_encoding() const override { return m_descriptor->encoding; }
  // A copy of the bytes.
  Ptr snapshot() override;

  uint32_t gap_start() const { return m_buffer.gap_start(); }
  uint32_t gap_length() const { return m_buffer.gap_length(); }

 private:
  GapStorage<unsigned char> m_buffer;
  const QelMbcsTable* m_descriptor;
};

// The edits of a base text, as a tree of blocks; the base is never copied
// and must not change while the editor lives.
class PatchingTextEditor final : public QelWatchableForward<TextEditor>,
                                 public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  // base may be null; without a base the encoding is the given one (0xFFFF:
  // that of the first text spliced in).
  explicit PatchingTextEditor(QelTextEnumerator* base, uint32_t encoding = QelEncoding::unspecified);
  ~PatchingTextEditor() override;

  // Takes the base: the text becomes the whole base again. A base whose
  // length is not known cannot be patched (QelError QEL_ERR_NOT_SUPPORTED).
  void set_base(QelTextEnumerator* base);
  QelTextEnumerator* base() const { return m_base.get(); }
  const QelPosTree& blocks() const { return m_tree; }

  // TextEditor
  QelTextEnumerator* get_enumerator() override { return this; }
  const QelTextEnumerator* get_enumerator_const() const override { return this; }
  uint64_t splice(TextRange range, const QelDescStr& text) override;

  // QelTextEnumerator
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override;
  uint32_t get_block_size() const override { return m_base ? m_base->get_block_size() : 4096; }
  bool get_text_flag() const override { return m_base && m_base->get_text_flag(); }
  uint64_t previous_block_position(uint64_t position) override;
  uint64_t next_block_position(uint64_t position) override;
  uint64_t get_length() const override { return m_tree.total_length(); }
  uint32_t get_encoding() const override { return m_encoding; }
  // A patching text over the same base with a copy of the block tree (text
  // blocks share their strings, which never change).
  Ptr snapshot() override;

 private:
  QelTextEnumerator::Ptr m_base;
  QelPosTree m_tree;
  uint32_t m_encoding;
};

}  // namespace Qel
