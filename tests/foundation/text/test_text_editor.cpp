// Editable texts: the gap-buffer and patching editors, their block tables,
// spliced events, the block tree, and a large file patched without loading
// it, compared with cmp against the same edits made by tools/apply_edits.py.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "foundation/io/qel_stream_enumerators.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/text/qel_text_editor.h"
#include "foundation/io_test_util.h"
#include "foundation/qel_test_thrown.h"
#include "foundation/test_text_enum_util.h"

namespace {

using Qel::GapBufferTextEditor;
using Qel::PatchingTextEditor;
using Qel::TextRange;
using Ptr = QelTextEnumerator::Ptr;

// The length comes from the string and not from a terminator, so a text with zero bytes inside is
// passed whole.
QelDescStr raw(const std::string& bytes, uint32_t encoding = QelEncoding::raw_bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), encoding);
}

// One splice in the editor's own units: {10, 5, 3} means that 5 units at 10 gave way to 3. The
// defaulted comparison lets a test compare a whole list of events in one EXPECT_EQ.
struct Event {
  uint64_t start, removed, inserted;
  friend bool operator==(const Event&, const Event&) = default;
};

// Records the events of one editor.
class Recorder final : public Qel::ITextEditorWatcher {
 public:
  // The registration runs in the body, after every member is built, so an event that arrives from
  // then on finds the vector and the counters ready.
  explicit Recorder(Qel::TextEditor& editor) : record(this) { editor.add_watcher(&record, &editor); }
  void on_spliced(Qel::TextEditor* source, TextRange removed, uint64_t inserted) override {
    events.push_back({removed.start, removed.length, inserted});
    last_source = source;
  }
  // Counts calls instead of setting a flag, so that a second notification for the same editor
  // would show as 2.
  void on_destroyed(QelWatcherBase*) override { ++destroyed; }

  QelWatcherBase record;
  std::vector<Event> events;
  Qel::TextEditor* last_source = nullptr;
  int destroyed = 0;
};

// The blocks of a patching editor: "b<start>+<length>" or "t<text>".
std::vector<std::string> block_table(const PatchingTextEditor& editor) {
  // The walk goes from the first node through next(), so the strings stand in text order. A base
  // block prints its start in the base and not in the edited text: after 5 units at 10 are
  // replaced by 3, "b15+85" begins at 13 of the edited text.
  std::vector<std::string> out;
  for (auto* n = editor.blocks().first(); n; n = QelPosTree::next(n)) {
    const QelPosTree::Block& b = n->value;
    out.push_back(b.is_text() ? "t" + piece_bytes(b.text)
                              : "b" + std::to_string(b.base_start) + "+" + std::to_string(b.length));
  }
  return out;
}

// Characters from the space up to 'y' (32 + 89), all printable, so block tables stay readable in
// failure messages. The run starts over at index 90, so the last ten characters equal the first
// ten; positions below 90 all differ, and a wrong offset there shows.
std::string hundred() {
  std::string s;
  for (int i = 0; i < 100; ++i) s += char(' ' + i % 90);
  return s;
}

TEST(GapBufferTextEditor, SplicesAndEvents) {
  QelSmartPtr<GapBufferTextEditor> editor(new GapBufferTextEditor(QelEncoding::utf8));
  Recorder recorder(*editor);
  EXPECT_EQ(editor->splice({0, 0}, raw("abc", QelEncoding::utf8)), 3u);
  // The range {1, 1} takes out "b", so "abc" becomes "aXYc". The result is the number of units put
  // in, not the new length.
  EXPECT_EQ(editor->splice({1, 1}, raw("XY", QelEncoding::utf8)), 2u);
  EXPECT_EQ(piece_bytes(editor->read_all()), "aXYc");
  EXPECT_EQ(recorder.events, (std::vector<Event>{{0, 0, 3}, {1, 1, 2}}));
  EXPECT_EQ(recorder.last_source, editor.get());
  // Position 4 is the length of "aXYc", so this insert appends. Erasing {0, 2} afterwards leaves
  // "Yc!".
  editor->insert(4, raw("!", QelEncoding::utf8));
  editor->erase({0, 2});
  EXPECT_EQ(piece_bytes(editor->read_all()), "Yc!");
  editor->splice({2, 99}, raw("??", QelEncoding::utf8));  // a range beyond the end is clamped
  EXPECT_EQ(piece_bytes(editor->read_all()), "Yc??");
  // The event carries the clamped count: of the 99 units asked for, one ("!") was there from
  // position 2 on, so 1 is reported. A watcher can therefore keep its own length by subtracting
  // removed and adding inserted.
  EXPECT_EQ(recorder.events.back(), (Event{2, 1, 2}));
  editor->clear();
  EXPECT_EQ(editor->get_length(), 0u);
  EXPECT_EQ(recorder.events.back(), (Event{0, 4, 0}));
  EXPECT_FALSE(editor->is_aligned());
  EXPECT_EQ(editor->get_enumerator(), editor.get());

  char buffer[8];
  uint64_t got = 9;
  editor->replace_all(raw("12345", QelEncoding::utf8));
  // Reading at the length, here 5, is allowed and gives nothing, while 6 is malformed. The count
  // starts at 9 so that the 0 must have been written by the call.
  editor->read(5, buffer, 3, got);
  EXPECT_EQ(got, 0u) << "at the length";
  EXPECT_EQ(qel_thrown_code([&] { editor->read(6, buffer, 1, got); }), QEL_ERR_MALFORMED);
  // The editor goes first while the recorder still lives. The record must be told once and end up
  // detached, or its own destructor would later deal with an editor that is gone.
  editor.reset();
  EXPECT_EQ(recorder.destroyed, 1);
  EXPECT_FALSE(recorder.record.is_attached());
}

TEST(GapBufferTextEditor, LargeFirstLoadChoosesLargeBlocks) {
  QelSmartPtr<GapBufferTextEditor> editor(new GapBufferTextEditor(QelEncoding::raw_bytes));
  EXPECT_EQ(editor->get_block_size(), 2048u);
  const std::string bytes = io_test::pattern_bytes(1000000);
  editor->replace_all(raw(bytes));
  // 1 000 000 / 100 is 10 000, which lies between 8192 and 16384 and so needs 14 bits; the block
  // size is 1 << 14. The default of 2048 holds until this first load.
  EXPECT_EQ(editor->get_block_size(), 16384u) << "1 000 000 / 100 has 14 bits";
  EXPECT_EQ(piece_bytes(editor->read_all()), bytes);
  // Reading block by block across the gap.
  editor->splice({500000, 10}, raw("middle"));
  std::string model = bytes;
  model.replace(500000, 10, "middle");
  // The gap stands right behind the inserted text: 500000 plus the 6 units of "middle". The range
  // read below, 499990 to 500020, therefore has units from both sides of it.
  EXPECT_EQ(editor->gap_start(), 500006u);
  EXPECT_EQ(piece_bytes(editor->read_all()), model);
  EXPECT_EQ(piece_bytes(editor->read_range(499990, 30)), model.substr(499990, 30));
}

TEST(GapBufferTextEditor, ConvertsTextsOfOtherEncodings) {
  QelSmartPtr<GapBufferTextEditor> editor(new GapBufferTextEditor(QelEncoding::utf16));
  Recorder recorder(*editor);
  // "é😀" in UTF-8: 6 bytes, 3 UTF-16 units.
  EXPECT_EQ(editor->splice({0, 0}, raw("\xC3\xA9\xF0\x9F\x98\x80", QelEncoding::utf8)), 3u);
  // The first character is one UTF-16 unit and the second a surrogate pair, which makes 3. Length,
  // result and event all count units of the editor's encoding, not the 6 bytes handed in.
  EXPECT_EQ(editor->get_length(), 3u);
  EXPECT_EQ(recorder.events, (std::vector<Event>{{0, 0, 3}}));
  std::string expected;
  append_utf16le(expected, 0xE9);
  append_utf16le(expected, 0x1F600);
  EXPECT_EQ(piece_bytes(editor->read_all()), expected);
}

TEST(PatchingTextEditor, BlockTablesAndEvents) {
  const std::string base_text = hundred();
  // The three scopes below share this base. Each new editor has to start again from one block over
  // all 100 units, which holds only while splices leave the base as it was.
  Ptr base(new QelDescStrTextEnumerator(raw(base_text)));
  {
    QelSmartPtr<PatchingTextEditor> editor(new PatchingTextEditor(base.get()));
    EXPECT_EQ(block_table(*editor), (std::vector<std::string>{"b0+100"}));
    Recorder recorder(*editor);
    EXPECT_EQ(editor->splice({10, 5}, raw("XYZ")), 3u);
    EXPECT_EQ(editor->get_length(), 98u);
    EXPECT_EQ(block_table(*editor), (std::vector<std::string>{"b0+10", "tXYZ", "b15+85"}));
    // Position 13 is the first unit behind "XYZ": 10 units of the first block and 3 of the text
    // come before it, so it maps to the start of the last block, unit 15 of the base.
    EXPECT_EQ(piece_bytes(editor->read_range(13, 1)), base_text.substr(15, 1));
    EXPECT_EQ(recorder.events, (std::vector<Event>{{10, 5, 3}}));
  }
  {
    QelSmartPtr<PatchingTextEditor> editor(new PatchingTextEditor(base.get()));
    Recorder recorder(*editor);
    editor->insert(10, raw("XYZ"));
    EXPECT_EQ(block_table(*editor), (std::vector<std::string>{"b0+10", "tXYZ", "b10+90"}));
    EXPECT_EQ(recorder.events, (std::vector<Event>{{10, 0, 3}}));
  }
  {
    QelSmartPtr<PatchingTextEditor> editor(new PatchingTextEditor(base.get()));
    Recorder recorder(*editor);
    editor->erase({10, 5});
    EXPECT_EQ(block_table(*editor), (std::vector<std::string>{"b0+10", "b15+85"}));
    EXPECT_EQ(recorder.events, (std::vector<Event>{{10, 5, 0}}));
    // Cutting a text block, and a range over several blocks.
    editor->insert(50, raw("abcdef"));
    // The erase left 95 units, and position 50 lies 40 units into "b15+85", which the insert split
    // into "b15+40" and "b55+45". This splice takes "cd" out of the middle of the text block, so
    // its two ends stay as blocks of their own.
    editor->splice({52, 2}, raw("--"));
    EXPECT_EQ(block_table(*editor),
              (std::vector<std::string>{"b0+10", "b15+40", "tab", "t--", "tef", "b55+45"}));
    // The range ends at 65. The last base block starts at 56 of the edited text, so 9 of its units
    // go and it continues at base unit 64 with 36 left. The four blocks between disappear whole,
    // and the first is cut to 5.
    editor->erase({5, 60});
    EXPECT_EQ(block_table(*editor), (std::vector<std::string>{"b0+5", "b64+36"}));
    // Replacing everything with an empty text must leave no block at all, because the tree refuses
    // blocks of length 0.
    editor->replace_all(QelDescStr());
    EXPECT_EQ(editor->blocks().count(), 0u);
    EXPECT_EQ(editor->get_length(), 0u);
    EXPECT_EQ(editor->get_block_size(), QelTextEnumerator::no_block_size) << "the base's";
  }
  // No base: the encoding of the first text; 4096-unit blocks.
  QelSmartPtr<PatchingTextEditor> empty(new PatchingTextEditor(nullptr));
  EXPECT_EQ(empty->get_block_size(), 4096u);
  // With no base, this first text settles the encoding as UTF-8. The second one comes as UTF-16
  // and has to be converted on the way in.
  empty->insert(0, raw("hello", QelEncoding::utf8));
  empty->insert(5, QEL_STR(u" world"));
  EXPECT_EQ(empty->get_encoding(), QelEncoding::utf8);
  EXPECT_EQ(piece_bytes(empty->read_all()), "hello world");
}

TEST(PatchingTextEditor, TreeRefusesLengthsThatAreNotPositive) {
  QelPosTree tree;
  for (int64_t length : {int64_t(0), int64_t(-3)}) {
    try {
      // Caught by hand and not with EXPECT_THROW, because the exception has to carry the refused
      // length as its value.
      tree.insert_base(0, 0, length);
      ADD_FAILURE() << "no exception";
    } catch (const QelPosTreeException<int64_t>& e) {
      EXPECT_EQ(e.code, 0);
      EXPECT_EQ(e.value, length);
    }
    EXPECT_THROW(tree.remove(0, length), QelPosTreeException<int64_t>);
  }
  EXPECT_THROW(tree.insert_text(0, QelDescStr()), QelPosTreeException<int64_t>);
}

// Random splices on both editors against a string model; the tree's
// subtree lengths are checked after every change.
uint64_t check_subtree(const QelPosTree::Node* n) {
  if (!n) return 0;
  const uint64_t total = check_subtree(n->left) + n->value.length + check_subtree(n->right);
  EXPECT_EQ(n->value.subtree_length, total);
  EXPECT_GT(n->value.length, 0u);
  return total;
}

TEST(PatchingTextEditor, RandomSplicesAgreeWithAModel) {
  std::mt19937 rng(3);
  const std::string base_text = io_test::pattern_bytes(20000, 5);
  // An aligned base in blocks of 64 bytes, so that base blocks cross them.
  Ptr base(new ChunkedText(base_text, QelEncoding::raw_bytes, 64, true));
  QelSmartPtr<PatchingTextEditor> patch(new PatchingTextEditor(base.get()));
  QelSmartPtr<GapBufferTextEditor> gap(new GapBufferTextEditor(QelEncoding::raw_bytes));
  gap->replace_all(raw(base_text));
  std::string model = base_text;
  for (int i = 0; i < 1500; ++i) {
    // The start runs up to two units past the end, so positions beyond the text are tried as well
    // as the length itself.
    const uint64_t start = rng() % (model.size() + 3);
    const uint64_t length = std::vector<uint64_t>{0, 1, 7, 100, 2000}[rng() % 5];
    const std::string text = io_test::pattern_bytes(std::vector<size_t>{0, 1, 5, 300}[rng() % 4], i + 1);
    patch->splice({start, length}, raw(text));
    gap->splice({start, length}, raw(text));
    // std::string::replace throws for a start beyond the size, so the model is clamped by hand to
    // what the editors are expected to do themselves.
    const size_t s = std::min<size_t>(start, model.size());
    model.replace(s, std::min<size_t>(length, model.size() - s), text);
    ASSERT_EQ(patch->get_length(), model.size());
    ASSERT_EQ(check_subtree(patch->blocks().root()), model.size());
    if (i % 100 == 0) {
      ASSERT_EQ(piece_bytes(patch->read_all()), model);
      ASSERT_EQ(piece_bytes(gap->read_all()), model);
    }
  }
  EXPECT_EQ(piece_bytes(patch->read_all()), model);
  EXPECT_EQ(piece_bytes(gap->read_all()), model);
  // Blocks read at random positions hold them; the neighbouring block
  // positions lie in the neighbouring blocks.
  for (int i = 0; i < 500 && !model.empty(); ++i) {
    const uint64_t p = rng() % model.size();
    QelDescStr piece;
    uint64_t offset = 0;
    patch->read_block(p, piece, offset);
    ASSERT_LT(offset, uint64_t(piece.length()));
    const uint64_t start = p - offset;
    ASSERT_EQ(piece_bytes(piece), model.substr(start, piece.length()));
    const uint64_t next = patch->next_block_position(p);
    ASSERT_GE(next, start + piece.length());
    const uint64_t previous = patch->previous_block_position(p);
    // A position before the block, or the block's own start when the
    // block is a text block or begins its base block; from the start, one
    // before it.
    constexpr uint64_t none = QelTextEnumerator::npos;
    if (previous == none) {
      ASSERT_EQ(start, 0u);
    } else {
      ASSERT_LE(previous, start);
    }
    if (start == 0) {
      ASSERT_EQ(patch->previous_block_position(0), none);
    } else {
      // Stepping back from a block's own start must move strictly to the left; otherwise a
      // backward walk would stay where it is.
      ASSERT_LT(patch->previous_block_position(start), start);
    }
  }
  // Through the cursor, as searches read it.
  TextPieceCursor cursor(patch.get(), 4);
  std::string walked;
  // Both ends are made before the loop. In raw bytes a code point is one byte, so the cast loses
  // nothing, and for an empty text the two iterators are equal at once.
  for (auto it = cursor.at(0), end = cursor.at(cursor.length()); !(it == end); ++it)
    walked += char(it.code_point());
  EXPECT_EQ(walked, model);
}

// A base whose blocks come back too short for the position asked.
class ShortBlocks final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  bool is_aligned() const override { return true; }
  void read_block(uint64_t position, QelDescStr& piece, uint64_t& offset) override {
    piece = QelDescStr(reinterpret_cast<const uint8_t*>("ab"), 2, QelEncoding::raw_bytes);
    // Claims that the block begins at 0 whatever was asked. Only positions 0 and 1 lie inside the
    // two units returned, although the length says 10.
    offset = position;
  }
  uint64_t get_length() const override { return 10; }
  uint32_t get_encoding() const override { return QelEncoding::raw_bytes; }
};

TEST(PatchingTextEditor, WrongBlockMapping) {
  Ptr base(new ShortBlocks);
  QelSmartPtr<PatchingTextEditor> editor(new PatchingTextEditor(base.get()));
  QelDescStr piece;
  uint64_t offset = 0;
  editor->read_block(1, piece, offset);
  EXPECT_EQ(offset, 1u);
  // The offset 5 is not inside a piece of 2 units. The editor has to notice this before it cuts
  // the piece to its own block, since the cut would reach outside it.
  EXPECT_EQ(qel_thrown_code([&] { editor->read_block(5, piece, offset); }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(io_test::last_text(), "wrong block mapping in PatchingTextEditor");
}

// ---------------------------------------------------------------------------
// A large file patched and read back without loading it whole


std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  // The bytes are taken as unsigned, because a negative char would shift to a negative index into
  // the digits. An empty text gives an empty string, so its line in the edit list ends after the
  // length.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

TEST(PatchingTextEditor, LargeFilePatchedEqualsTheScriptsEdits) {
  constexpr uint64_t kSize = 128ull << 20;
  io_test::TempDir dir;
  const std::string base_path = dir.file("base.bin");
  {
    // One chunk of 1 MiB is written 128 times, so making the file does not need its whole size in
    // memory either.
    const std::string chunk = io_test::pattern_bytes(1 << 20, 9);
    FILE* out = fopen(base_path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    for (uint64_t done = 0; done < kSize; done += chunk.size()) fwrite(chunk.data(), 1, chunk.size(), out);
    fclose(out);
  }
  // Starts after the file is written, so that the chunk above does not count as growth.
  MemoryWatch memory;
  CQELFile file(io_test::str(base_path));
  ASSERT_EQ(file.open(545).code(), 0);
  Ptr base(new QelIODescTextEnumerator(&file, 16384));
  QelSmartPtr<PatchingTextEditor> editor(new PatchingTextEditor(base.get()));
  // Edits everywhere: small changes, deletions of several megabytes, and
  // inserts at the very start and end.
  std::mt19937_64 rng(17);
  std::ofstream edits(dir.file("edits.txt"));
  for (int i = 0; i < 2000; ++i) {
    // The length is read again for each edit, since every start counts in the text as the edits
    // before it left it. The script must therefore apply the lines in order.
    const uint64_t length_now = editor->get_length();
    uint64_t start = rng() % (length_now + 1);
    // Edits 0 and 1000 go to the very start, 500 and 1500 to the very end.
    if (i % 500 == 0) start = i % 1000 ? length_now : 0;
    const uint64_t length = i % 97 == 0 ? (rng() % (8u << 20)) : rng() % 300;
    const std::string text = io_test::pattern_bytes(rng() % 64, i + 1);
    editor->splice({start, length}, raw(text));
    // Writes the length as asked, not as clamped. A deletion reaching past the end must be cut
    // alike by the editor and the script for the files to agree.
    edits << start << ' ' << length << ' ' << hex(text) << '\n';
  }
  // Closing flushes the last buffered lines; the script would otherwise read a list that is cut
  // short.
  edits.close();
  const std::string ours = dir.file("ours.bin");
  {
    FILE* out = fopen(ours.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    QelDescStr piece;
    for (uint64_t p = 0; p < editor->get_length();) {
      editor->read_piece(p, piece);
      // An empty piece would leave p where it is and the loop would not end.
      ASSERT_FALSE(piece.is_empty());
      fwrite(piece.get_data(), 1, piece.byte_length(), out);
      p += piece.length();
      memory.sample();
    }
    fclose(out);
  }
  EXPECT_LT(memory.heap_growth_mb(), 16u) << "the base is never loaded";
  if (MemoryWatch::rss_is_meaningful()) {
    EXPECT_LT(memory.rss_growth_mb(), 32u);
  }
  const std::string theirs = dir.file("theirs.bin");
  // Starts as a failure, so that a run which sets no status cannot pass for a success.
  int status = -1;
  io_test::run("python3 '" + std::string(BIVANE_TOOLS_DIR) + "/apply_edits.py' '" + base_path + "' '" +
                   dir.file("edits.txt") + "' '" + theirs + "' 2>&1",
               &status);
  ASSERT_EQ(status, 0);
  io_test::run("cmp '" + ours + "' '" + theirs + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << "cmp found a difference";
}

}  // namespace

namespace {

// Reads one byte per unit, so it suits only encodings with one-byte units. The string is cut to
// the count really read, which makes a short read show as a difference.
std::string all_units(QelTextEnumerator& text) {
  std::string out(text.get_length(), '\0');
  uint64_t read = 0;
  text.read(0, out.data(), out.size(), read);
  out.resize(read);
  return out;
}

// A snapshot keeps the text it was taken from while the editor goes on,
// and a view over an editor snapshots the editor under it.
TEST(TextSnapshots, KeepTheirTextWhileTheEditorChanges) {
  Ptr gap(new GapBufferTextEditor(QelEncoding::raw_bytes));
  auto& gap_editor = static_cast<GapBufferTextEditor&>(*gap);
  gap_editor.insert(0, raw(hundred()));
  Ptr base(new QelDescStrTextEnumerator(raw(hundred())));
  Ptr patching(new PatchingTextEditor(base.get()));
  auto& patching_editor = static_cast<PatchingTextEditor&>(*patching);
  patching_editor.splice({10, 5}, raw("abc"));
  const std::string patched = all_units(*patching);
  EXPECT_EQ(base->snapshot().get(), base.get()) << "a text that never changes is shared";

  // Units 5 to 25 of the patched text, which take in the "abc" at 10, so the excerpt depends on
  // the editor's text block as well as on its base.
  Ptr excerpt(new QelTextEnumeratorExcerpt(patching.get(), {5, 20}, true));
  const std::string excerpt_before = all_units(*excerpt);
  const Ptr frozen[3] = {gap->snapshot(), patching->snapshot(), excerpt->snapshot()};
  for (const Ptr& f : frozen) EXPECT_NE(f.get(), nullptr);
  EXPECT_NE(frozen[2].get(), excerpt.get());
  gap_editor.splice({0, 50}, raw("XY"));
  // Replaces units 0 to 30, all that the excerpt covers. An excerpt snapshot that still read the
  // live editor would now give other text.
  patching_editor.splice({0, 30}, raw("Z"));
  EXPECT_EQ(all_units(*frozen[0]), hundred());
  EXPECT_EQ(all_units(*frozen[1]), patched);
  EXPECT_EQ(all_units(*frozen[2]), excerpt_before);
  EXPECT_EQ(all_units(*gap), "XY" + hundred().substr(50));
}

}  // namespace
