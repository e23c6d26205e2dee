// Edits of compared files: random edit scripts through the editors and
// splice_edit while the comparison runs end where a fresh comparison of the
// final texts does; in-place overwrites; the limits of a splice; the edit
// log's combined edit; the check of a file's coordinates and its dump.
#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <wx/log.h>

#include "diff/dyn/dyn_algorithms.h"
#include "diff/dyn/dyn_tasks.h"
#include "diff/seq/seq_algorithm_choice.h"
#include "foundation/text/qel_text_editor.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/diff/dyn/dyn_test_util.h"
#include "tests/diff/seq/seq_test_util.h"

namespace {

using namespace Qel;
using namespace Qel::Differentiation;
using namespace Qel::Differentiation::DynamicText;
using Association = DiffController::SAnnotatedTextAssociation;
using SEdit = DiffController::SEdit;
using SAction = DiffController::SAction;

using Owner = dyntest::BinaryOwner;

// Counts the debug records of decreasing positions the check logs.
class CheckLog final : public wxLog {
 public:
  CheckLog() : previous_(wxLog::SetActiveTarget(this)), level_(wxLog::GetLogLevel()) {
    wxLog::SetLogLevel(wxLOG_Debug);
  }
  ~CheckLog() override {
    wxLog::SetActiveTarget(previous_);
    wxLog::SetLogLevel(level_);
  }
  int decreasing = 0;

 protected:
  void DoLogRecord(wxLogLevel, const wxString& message, const wxLogRecordInfo& info) override {
    if (message.Contains("segmentation not in increasing order") && wxString(info.component) == "qeldyntextdiff")
      ++decreasing;
  }

 private:
  wxLog* previous_;
  wxLogLevel level_;
};

QelDescStr bytes_text(const std::string& bytes) {
  return QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()), QelEncoding::raw_bytes);
}

std::string random_bytes(std::mt19937& rng, size_t n) {
  std::string out(n, '\0');
  // Few distinct values: edits meet equal neighbours.
  for (char& c : out) c = char('a' + rng() % 4);
  return out;
}

// Two edited files (gap buffers, or patching editors over the original
// bytes) in a controller with one couple.
struct Edited {
  // `second_base`, when given, holds the second file's bytes and is read
  // through a patching editor.
  Edited(const std::string& first, const std::string& second, Seq::SBinaryAlgorithmOptions options,
         bool patching = false, QelTextEnumerator::Ptr second_base = {}) {
    owner.options = options;
    controller.set_algorithms_controller(&owner);
    for (uint32_t f = 0; f < 2; ++f) {
      bytes[f] = f == 0 ? first : second;
      if (patching || (f == 1 && second_base)) {
        bases[f] = f == 1 && second_base ? second_base
                                         : QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(bytes_text(bytes[f])));
        auto* editor = new PatchingTextEditor(bases[f].get(), QelEncoding::raw_bytes);
        editors[f] = editor;
        texts[f] = QelTextEnumerator::Ptr(editor);
      } else {
        auto* editor = new GapBufferTextEditor(QelEncoding::raw_bytes);
        editors[f] = editor;
        texts[f] = QelTextEnumerator::Ptr(editor);
        if (!bytes[f].empty()) editor->insert(0, bytes_text(bytes[f]));
      }
      controller.set_file_source(f, texts[f]);
    }
    couple = controller.add_couple(SCouple{0, 1}, false);
  }
  ~Edited() { controller.disable_comparison(); }

  // The editor and its model take the edit, then the controller.
  void edit(uint32_t f, uint64_t position, uint64_t removed, const std::string& inserted) {
    editors[f]->splice({position, removed}, bytes_text(inserted));
    bytes[f].replace(position, removed, inserted);
    controller.splice_edit(int32_t(f), SEdit{int64_t(position), int64_t(removed), int64_t(inserted.size())});
  }
  void run_until_idle() { dyntest::run_until_idle(controller); }
  std::vector<Seq::SChange> built_in() const { return dyntest::built_in_changes(controller, couple); }
  std::vector<Seq::SChange> built_in_after_run() {
    run_until_idle();
    return built_in();
  }
  std::string editor_bytes(uint32_t f) const {
    std::string out(texts[f]->get_length(), '\0');
    uint64_t read = 0;
    texts[f]->read(0, out.data(), out.size(), read);
    out.resize(read);
    return out;
  }

  Owner owner;
  DiffController controller;
  QelTextEnumerator::Ptr bases[2];
  TextEditor* editors[2] = {nullptr, nullptr};
  QelTextEnumerator::Ptr texts[2];
  std::string bytes[2];
  uint32_t couple = 0;
};

// Adjacent changes joined: splits differ between runs, the differences not.
std::vector<Seq::SChange> joined(const std::vector<Seq::SChange>& changes) {
  std::vector<Seq::SChange> out;
  for (const Seq::SChange& c : changes) {
    if (!out.empty() && out.back().end == c.start) {
      out.back().end = c.end;
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string rebuilt(const std::vector<Seq::SChange>& changes, const std::string& first, const std::string& second) {
  std::string out;
  uint64_t at = 0;
  for (const Seq::SChange& c : changes) {
    out += first.substr(at, c.start[0] - at) + second.substr(c.start[1], c.end[1] - c.start[1]);
    at = c.end[0];
  }
  return out + first.substr(at);
}

struct SScript {
  uint32_t seed;
  int edits;
  Seq::SBinaryAlgorithmOptions options;
  bool patching;
  // Intermediate results taken at every step (else never).
  bool intermediate = false;
};

// A random script of inserts, deletes and replaces of 0-64 bytes on either
// file, with single steps of the run loop between edits.
void play(Edited& e, std::mt19937& rng, int edits, std::string scripts[2]) {
  static const char* hex = "0123456789abcdef";
  for (int i = 0; i < edits; ++i) {
    const uint32_t f = rng() % 2;
    const uint64_t length = e.bytes[f].size();
    const uint64_t position = length ? rng() % (length + 1) : 0;
    const uint64_t removed = std::min<uint64_t>(rng() % 65, length - position);
    std::string inserted = random_bytes(rng, rng() % 65);
    if (rng() % 3 == 0) inserted.clear();
    e.edit(f, position, removed, inserted);
    scripts[f] += std::to_string(position) + " " + std::to_string(removed) + " ";
    for (const unsigned char c : inserted) scripts[f] += std::string{hex[c >> 4], hex[c & 15]};
    scripts[f] += "\n";
    if (rng() % 2) {
      bool pending = false;
      e.controller.run(true, pending, nullptr);
    }
  }
}

TEST(DynEdits, RandomScriptsWhileComparingEndAsAFreshComparison) {
  const SScript scripts[] = {
      {11, 50, {false, 16384, 1}, false}, {12, 120, {false, 16384, 1}, false}, {13, 200, {false, 16384, 1}, true},
      {21, 80, {true, 16384, 4}, false},  {22, 200, {true, 16384, 4}, true},
      {14, 150, {false, 16384, 1}, false, true}, {23, 150, {true, 16384, 4}, true, true},
  };
  for (const SScript& script : scripts) {
    SCOPED_TRACE(script.seed);
    CheckLog log;
    std::mt19937 rng(script.seed);
    const std::string base = random_bytes(rng, 3000 + rng() % 3000);
    std::string second = base;
    for (int k = 0; k < 10; ++k) second[rng() % second.size()] = 'z';
    Edited e(base, second, script.options, script.patching);
    if (script.intermediate) e.controller.set_intermediate_results_delay(0);
    seqtest::TempDir temp("dyn_edits");
    std::string edit_lists[2];
    play(e, rng, script.edits, edit_lists);
    e.run_until_idle();
    EXPECT_EQ(log.decreasing, 0);
    // The editors hold what the script makes of the originals.
    const std::string originals[2] = {base, second};
    for (uint32_t f = 0; f < 2; ++f) {
      EXPECT_EQ(e.editor_bytes(f), e.bytes[f]);
      const std::string source = temp.file("source" + std::to_string(f));
      const std::string edits = temp.file("edits" + std::to_string(f));
      const std::string out = temp.file("final" + std::to_string(f));
      seqtest::write_file(source, originals[f]);
      seqtest::write_file(edits, edit_lists[f]);
      EXPECT_EQ(seqtest::status_of(seqtest::run("python3 '" + std::string(BIVANE_TOOLS_DIR) + "/apply_edits.py' '" +
                                                source + "' '" + edits + "' '" + out + "'")),
                0);
      EXPECT_EQ(seqtest::read_file(out), e.bytes[f]);
    }
    const std::vector<Seq::SChange> changes = e.built_in();
    if (!script.options.resync_after_change) {
      Edited fresh(e.bytes[0], e.bytes[1], script.options);
      fresh.run_until_idle();
      EXPECT_EQ(joined(changes), joined(fresh.built_in()));
      const std::string paths[2] = {temp.file("final0"), temp.file("final1")};
      EXPECT_EQ(dyntest::cmp_lines(changes, e.bytes[0], e.bytes[1]), dyntest::cmp_l(paths[0], paths[1]));
    } else {
      // The first final text with the changes applied is the second (cmp).
      seqtest::write_file(temp.file("rebuilt"), rebuilt(changes, e.bytes[0], e.bytes[1]));
      EXPECT_EQ(seqtest::status_of(seqtest::run("cmp -s '" + temp.file("rebuilt") + "' '" + temp.file("final1") + "'")),
                0);
    }
  }
}

// Bytes read in blocks whose reads from `gate` on wait until the gate is
// opened (or half a minute has passed, once, so that a comparison that
// never hands anything on fails its test instead of hanging it).
class GatedBytes final : public QelTextEnumeratorCounted<QelTextEnumerator> {
 public:
  GatedBytes(std::string bytes, uint64_t gate) : bytes_(std::move(bytes)), gate_(gate) {}
  bool is_aligned() const override { return true; }
  uint32_t get_block_size() const override { return 16384; }
  uint64_t get_length() const override { return bytes_.size(); }
  uint32_t get_encoding() const override { return QelEncoding::raw_bytes; }
  void read(uint64_t position, void* buffer, uint64_t count, uint64_t& units_read) override {
    units_read = 0;
    if (position >= bytes_.size()) return;
    count = std::min<uint64_t>(count, bytes_.size() - position);
    if (position + count > gate_) {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!opened_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; })) timed_out_ = open_ = true;
    }
    std::memcpy(buffer, bytes_.data() + position, count);
    units_read = count;
  }
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  bool timed_out() {
    std::lock_guard<std::mutex> lock(mutex_);
    return timed_out_;
  }

 private:
  const std::string bytes_;
  const uint64_t gate_;
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false, timed_out_ = false;
};

// Counts the couple's new differences that come while the comparison that
// found them still runs; the first of them opens the gate, when there is
// one.
class WhileRunning final : public DiffController::DiffEvents {
 public:
  WhileRunning(const DiffController& c, GatedBytes* g) : controller(c), gate(g) {}
  void on_new_differences(const DiffController::SNewDifferencesEvent&) override {
    if (controller.running_providers().empty()) {
      ++at_end;
      return;
    }
    ++while_running;
    if (gate) gate->open();
  }
  const DiffController& controller;
  GatedBytes* gate;
  int while_running = 0, at_end = 0;
};

// With a short delay, a comparison's settled stretches are applied while it
// still details the others; its end gives the same differences as a
// comparison taken only at its end, which rebuild the second text (cmp).
// The run loop looks for results when its wait for an end times out (every
// 100 ms) or once the delay has passed, so a comparison shorter than that
// may give everything at its end: here the second half of the second file
// is held back until a result has come, which it must while the first
// half's stretches are settled.
TEST(DynEdits, IntermediateResultsComeWhileTheComparisonRunsAndEndTheSame) {
  std::mt19937 rng(31);
  const std::string first = random_bytes(rng, 2000000);
  std::string second = first;
  for (int k = 0; k < 2000; ++k) second[rng() % second.size()] ^= 0x5A;
  std::vector<Seq::SChange> ends[2];
  int while_running = 0;
  bool timed_out = false;
  for (const bool intermediate : {false, true}) {
    QelSmartPtr<GatedBytes> gated(intermediate ? new GatedBytes(second, second.size() / 2) : nullptr);
    Edited e(first, second, {true, 16384, 4}, false, QelTextEnumerator::Ptr(gated.get()));
    WhileRunning listener(e.controller, gated.get());
    e.controller.add_difference_listener(SCouple{0, 1}, &listener);
    if (intermediate) e.controller.set_intermediate_results_delay(10);
    e.run_until_idle();
    ends[intermediate] = e.built_in();
    if (intermediate) {
      while_running = listener.while_running;
      timed_out = gated->timed_out();
    } else {
      EXPECT_EQ(listener.while_running, 0) << "the default delay is never";
    }
    e.controller.remove_difference_listener_everywhere(&listener);
  }
  EXPECT_GT(while_running, 0);
  EXPECT_FALSE(timed_out) << "no result came while the second half was held back";
  EXPECT_EQ(joined(ends[0]), joined(ends[1]));
  seqtest::TempDir temp("dyn_intermediate");
  seqtest::write_file(temp.file("rebuilt"), rebuilt(ends[1], first, second));
  seqtest::write_file(temp.file("second"), second);
  EXPECT_EQ(seqtest::status_of(seqtest::run("cmp -s '" + temp.file("rebuilt") + "' '" + temp.file("second") + "'")),
            0);
}

TEST(DynEdits, InPlaceOverwritesGiveCmpsOffsets) {
  std::mt19937 rng(7);
  const std::string base = random_bytes(rng, 4000);
  Edited e(base, base, {false, 16384, 1});
  e.controller.set_in_place_mode(1, true);
  e.run_until_idle();
  // Separated overwrites of one to eight bytes, with runs between some.
  for (uint64_t at = 17; at + 8 < base.size(); at += 97 + rng() % 50) {
    const uint64_t n = 1 + rng() % 8;
    std::string bytes(n, 'X');
    e.edit(1, at, n, bytes);
    if (rng() % 2) {
      bool pending = false;
      e.controller.run(true, pending, nullptr);
    }
  }
  e.run_until_idle();
  seqtest::TempDir temp("dyn_edits");
  auto judge = [&]() {
    seqtest::write_file(temp.file("a"), e.bytes[0]);
    seqtest::write_file(temp.file("b"), e.bytes[1]);
    EXPECT_EQ(dyntest::cmp_lines(e.built_in(), e.bytes[0], e.bytes[1]),
              dyntest::cmp_l(temp.file("a"), temp.file("b")));
  };
  judge();
  // Overwrites across, beside and over the changes, some giving the
  // original bytes back, leave cmp's offsets.
  for (uint64_t at = 12; at + 16 < base.size(); at += 61 + rng() % 40) {
    const uint64_t n = 1 + rng() % 16;
    const std::string bytes = rng() % 2 ? base.substr(at, n) : std::string(n, char('A' + rng() % 3));
    e.edit(1, at, n, bytes);
    if (rng() % 2) {
      bool pending = false;
      e.controller.run(true, pending, nullptr);
    }
  }
  e.run_until_idle();
  judge();
}

// Overwrites that move nothing detail only the stretch they touch: edits on
// both files, overlapping and while earlier ones are still compared (a run
// step or none between them), end as a fresh comparison and cmp -l; a
// resynchronising algorithm's changes still rebuild the second text.
TEST(DynEdits, OverwritesComparedLocallyEndAsAFreshComparison) {
  struct SCase {
    uint32_t seed;
    Seq::SBinaryAlgorithmOptions options;
    bool in_place;
    bool patching;
  };
  const SCase cases[] = {
      {41, {false, 16384, 1}, true, false},
      {42, {false, 16384, 1}, false, true},
      {43, {false, 16384, 1}, true, true},
      {44, {true, 16384, 4}, false, false},
  };
  for (const SCase& c : cases) {
    SCOPED_TRACE(c.seed);
    std::mt19937 rng(c.seed);
    const std::string base = random_bytes(rng, 5000 + rng() % 3000);
    std::string second = base;
    for (int k = 0; k < 20; ++k) second[rng() % second.size()] = 'z';
    Edited e(base, second, c.options, c.patching);
    if (c.in_place)
      for (int32_t f = 0; f < 2; ++f) e.controller.set_in_place_mode(f, true);
    e.run_until_idle();
    for (int i = 0; i < 300; ++i) {
      const uint32_t f = rng() % 2;
      const uint64_t n = 1 + rng() % 8;
      const uint64_t at = rng() % (e.bytes[f].size() - n);
      // Some give the other file's bytes there, which ends a difference.
      const std::string bytes = rng() % 3 == 0 ? e.bytes[1 - f].substr(at, n) : random_bytes(rng, n);
      e.edit(f, at, n, bytes);
      for (uint32_t steps = rng() % 3; steps > 0; --steps) {
        bool pending = false;
        e.controller.run(true, pending, nullptr);
      }
    }
    e.run_until_idle();
    const std::vector<Seq::SChange> changes = e.built_in();
    for (const Seq::SChange& change : changes) EXPECT_FALSE(change.needs_details());
    seqtest::TempDir temp("dyn_local");
    seqtest::write_file(temp.file("a"), e.bytes[0]);
    seqtest::write_file(temp.file("b"), e.bytes[1]);
    if (!c.options.resync_after_change) {
      Edited fresh(e.bytes[0], e.bytes[1], c.options);
      EXPECT_EQ(joined(changes), joined(fresh.built_in_after_run()));
      EXPECT_EQ(dyntest::cmp_lines(changes, e.bytes[0], e.bytes[1]), dyntest::cmp_l(temp.file("a"), temp.file("b")));
    } else {
      seqtest::write_file(temp.file("rebuilt"), rebuilt(changes, e.bytes[0], e.bytes[1]));
      EXPECT_EQ(seqtest::status_of(seqtest::run("cmp -s '" + temp.file("rebuilt") + "' '" + temp.file("b") + "'")), 0);
    }
  }
}

// Side-changed calls: (file, key, placement, new range).
class SideChanges final : public DiffController::ObjectsEvents {
 public:
  void side_set(int32_t, const Association&) override {}
  void object_added_or_removed(const SPositionedTextItem&, int32_t) override {}
  void side_changed(int32_t file, const Association& a, const SEdit&, int32_t placement,
                    const SPositionRange& range) override {
    seen.push_back({file, int64_t(a.key), placement, int64_t(range.start), int64_t(range.end)});
  }
  std::vector<std::vector<int64_t>> seen;
};

TEST(DynEdits, SpliceLimitsInPlaceSplitAndBalance) {
  Edited e("0123456789", "0123456789", {false, 16384, 1});
  auto message = [&](const SEdit& edit) {
    try {
      e.controller.splice_edit(0, edit);
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
      // Plain ASCII, as the splice messages are.
      const QelDescStr text = QelError::get_thread_description().text;
      EXPECT_EQ(text.get_encoding(), QelEncoding::us_ascii);
      return std::string(reinterpret_cast<const char*>(text.get_data()), text.byte_length());
    }
    return std::string("none");
  };
  // At the very end with nothing removed: accepted; one unit past it not,
  // and a refused edit changes nothing.
  EXPECT_EQ(message(SEdit{10, 1, 0}), "trying to splice after end of file");
  EXPECT_EQ(message(SEdit{-1, 0, 1}), "trying to splice before begin of file");
  EXPECT_EQ(e.controller.file(0)->edit_balance, 0);
  e.editors[0]->insert(10, bytes_text("ab"));
  EXPECT_EQ(message(SEdit{10, 0, 2}), "none");
  EXPECT_EQ(e.controller.file(0)->edit_balance, -2);
  auto* whole = static_cast<Association*>(e.controller.find_object(0, 0));
  EXPECT_EQ(whole->side(0)->end.absolute_position(), 12);
  // Units inserted at the file's start are inside the whole-file side.
  e.editors[0]->insert(0, bytes_text("cd"));
  e.controller.splice_edit(0, SEdit{0, 0, 2});
  EXPECT_EQ(whole->side(0)->begin.absolute_position(), 0);
  EXPECT_EQ(whole->side(0)->end.absolute_position(), 14);

  // In place, 3 units by 5: an overwrite of 3 that moves nothing, then an
  // insertion of 2 at position + 3.
  SideChanges listener;
  e.controller.add_object_listener(&listener);
  e.controller.set_in_place_mode(1, true);
  e.editors[1]->splice({2, 3}, bytes_text("ABCDE"));
  e.controller.splice_edit(1, SEdit{2, 3, 5});
  EXPECT_EQ(whole->side(1)->end.absolute_position(), 12);
  EXPECT_EQ(e.controller.file(1)->edit_balance, -2);
  ASSERT_EQ(listener.seen.size(), 1u) << "the overwrite moves no side";
  EXPECT_EQ(listener.seen[0], (std::vector<int64_t>{1, 0, 0, 0, 12}));
  e.controller.remove_object_listener(&listener);
  std::string dump;
  e.controller.check_file(1, &dump);
  EXPECT_EQ(dump.find("BEWARE"), std::string::npos) << dump;
}

TEST(DynEdits, SideChangedPlacementFollowsTheInsertionPoint) {
  // Sides [2, 4), [4, 6) and [6, 8) in the built-in one. Removing [3, 5)
  // meets the first (its end stays before the insertion point) and the
  // second (it spans it); the third lies after the edit.
  Edited e("0123456789", "0123456789", {false, 16384, 1});
  uint64_t keys[3];
  for (int k = 0; k < 3; ++k) {
    STextAssociationSide side;
    side.begin.set_absolute_position(2 + 2 * k);
    side.end.set_absolute_position(4 + 2 * k);
    keys[k] = e.controller.set_association_side(0, side);
    side.key = keys[k];
    static_cast<void>(e.controller.set_association_side(1, side));
  }
  SideChanges listener;
  e.controller.add_object_listener(&listener);
  e.edit(0, 3, 2, "");
  std::vector<std::vector<int64_t>> expected{{0, int64_t(keys[0]), 1, 2, 3}, {0, int64_t(keys[1]), 0, 3, 4}};
  EXPECT_EQ(listener.seen, expected);
  // An insertion inside the third side meets it alone.
  listener.seen.clear();
  e.edit(0, 5, 0, "zz");
  expected = {{0, int64_t(keys[2]), 0, 4, 8}};
  EXPECT_EQ(listener.seen, expected);
  e.controller.remove_object_listener(&listener);
  auto* third = static_cast<Association*>(e.controller.find_object(keys[2], 0));
  EXPECT_EQ(third->side(0)->begin.absolute_position(), 4);
  EXPECT_EQ(third->side(0)->end.absolute_position(), 8);
  e.run_until_idle();
  std::string dump;
  e.controller.check_file(0, &dump);
  EXPECT_EQ(dump.find("BEWARE"), std::string::npos) << dump;
  EXPECT_EQ(dump.find("unexpected"), std::string::npos) << dump;
}

// An association's differences on the couple, in position order.
std::vector<Seq::SChange> changes_of(const DiffController& controller, uint64_t key, uint32_t couple) {
  auto* a = static_cast<Association*>(controller.find_object(key, 0));
  EXPECT_NE(a, nullptr);
  if (a)
    for (const auto& e : a->built_in_excerpts)
      if (e.couple == couple) return seqtest::read_all(*e.changes);
  return {};
}

// Sides [0, 10) and [20, 30) on both files of an edited couple.
std::array<uint64_t, 2> two_associations(DiffController& controller, uint64_t second_start_on_first) {
  std::array<uint64_t, 2> keys{};
  const uint64_t starts[2][2] = {{0, 0}, {second_start_on_first, 20}};
  for (int k = 0; k < 2; ++k)
    for (int32_t f = 0; f < 2; ++f) {
      STextAssociationSide side;
      side.key = f == 0 ? ~uint64_t(0) : keys[size_t(k)];
      side.begin.set_absolute_position(int64_t(starts[k][f]));
      side.end.set_absolute_position(int64_t(starts[k][f] + 10));
      keys[size_t(k)] = controller.set_association_side(f, side);
    }
  return keys;
}

// Right after an edit, before anything is compared again, the differences
// of every association with sides on both files are those of the edited
// texts wherever the edit did not reach: one wholly after the edit has its
// changes moved, one wholly before keeps them, and the built-in one holding
// the edit has the edited stretch as a change of its own.
TEST(DynEdits, EveryAssociationsDifferencesAreUpToDateRightAfterAnEdit) {
  std::string first = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", second = first;
  second[3] = '#';
  second[25] = '#';
  second[35] = '#';
  for (const bool in_comparison : {false, true}) {
    SCOPED_TRACE(in_comparison);
    Edited e(first, second, {false, 16384, 1});
    const std::array<uint64_t, 2> keys = two_associations(e.controller, 20);
    e.run_until_idle();
    if (in_comparison) {
      // A comparison runs on the couple when the edit comes: it is logged.
      e.controller.invalidate_association(*static_cast<Association*>(e.controller.find_object(0, 0)));
      bool pending = false;
      e.controller.run(true, pending, nullptr);
    }
    e.edit(0, 15, 0, "XYZ");
    Edited fresh(e.bytes[0], e.bytes[1], {false, 16384, 1});
    const std::array<uint64_t, 2> fresh_keys = two_associations(fresh.controller, 23);
    fresh.run_until_idle();
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(changes_of(e.controller, keys[size_t(k)], e.couple),
                changes_of(fresh.controller, fresh_keys[size_t(k)], fresh.couple))
          << k;
    // The built-in one: its nested associations and its change after the
    // edit moved, the inserted stretch a change to compare again.
    std::vector<std::array<uint64_t, 4>> spans;
    for (const Seq::SChange& c : e.built_in()) spans.push_back({c.start[0], c.start[1], c.end[0], c.end[1]});
    const std::vector<std::array<uint64_t, 4>> expected{{0, 0, 10, 10}, {15, 15, 18, 15}, {23, 20, 33, 30},
                                                        {38, 35, 39, 36}};
    EXPECT_EQ(spans, expected);
    e.run_until_idle();
    EXPECT_EQ(joined(e.built_in()), joined(fresh.built_in()));
  }
}

// Units inserted where a side ends and the next begins go before the first
// coordinate there: into the earlier side. A comparison of the later one
// that runs meanwhile has the edit replayed on its result with that
// coordinate as its anchor, which keeps the units out of it (by position
// alone they would join the result's start, outside the side).
TEST(DynEdits, AnInsertionAnchoredBeforeAComparedSideStaysOutOfItsResult) {
  const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";
  Edited e(text, text, {false, 16384, 1});
  e.owner.gate = new dyntest::GatedAlgorithm;
  e.owner.gate->opened = true;
  uint64_t keys[2] = {~uint64_t(0), ~uint64_t(0)};
  for (int k = 0; k < 2; ++k)
    for (int32_t f = 0; f < 2; ++f) {
      STextAssociationSide side;
      side.key = keys[k];
      side.begin.set_absolute_position(10 * k);
      side.end.set_absolute_position(10 * k + 10);
      keys[k] = e.controller.set_association_side(f, side);
    }
  e.run_until_idle();
  auto* later = static_cast<Association*>(e.controller.find_object(keys[1], 0));
  // The later side's comparison is held until the edit is made.
  e.owner.gate->opened = false;
  e.controller.invalidate_association(*later);
  bool pending = false;
  e.controller.run(true, pending, nullptr);
  ASSERT_EQ(e.controller.running_providers().size(), 1u);
  ASSERT_EQ(e.controller.running_providers()[0]->range().association, later);
  e.edit(0, 10, 0, "XYZ");
  const auto& log = e.controller.file(0)->pending_edits.actions;
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].anchor.key, keys[0]);
  EXPECT_TRUE(log[0].anchor.is_end);
  // The comparison ends; its result, brought up to date, has no change:
  // the later side's texts are equal, and it is not compared again.
  e.owner.gate->open();
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!e.controller.running_providers()[0]->is_finished() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  e.controller.integrate_results();
  EXPECT_TRUE(changes_of(e.controller, keys[1], e.couple).empty());
  EXPECT_EQ(later->built_in_excerpts[0].statuses.at(0).status & DiffController::SDiffRangeStatus::kWholeComparison, 0u);
  e.run_until_idle();
  EXPECT_TRUE(changes_of(e.controller, keys[1], e.couple).empty());
  const std::vector<Seq::SChange> earlier = changes_of(e.controller, keys[0], e.couple);
  ASSERT_EQ(earlier.size(), 1u);
  EXPECT_EQ((std::array<uint64_t, 4>{earlier[0].start[0], earlier[0].start[1], earlier[0].end[0], earlier[0].end[1]}),
            (std::array<uint64_t, 4>{10, 10, 13, 10}));
}

TEST(DynEdits, CombinedEditCoversEveryRecordedOne) {
  struct Case {
    SAction a, b, combined;
  };
  const Case cases[] = {
      {{0, 0, 0, {}}, {5, 2, 3, {}}, {5, 2, 3, {}}},     // A empty: B
      {{10, 2, 0, {}}, {4, 1, 1, {}}, {4, 8, 6, {}}},    // B before A
      {{4, 0, 3, {}}, {5, 1, 0, {}}, {4, 0, 2, {}}},     // B inside A's insertion
      {{4, 2, 2, {}}, {20, 0, 5, {}}, {4, 16, 21, {}}},  // B after A
  };
  for (const Case& c : cases) {
    const SAction got = DiffController::SEditLog::compose(c.a, c.b);
    EXPECT_EQ(got.position, c.combined.position);
    EXPECT_EQ(got.removed, c.combined.removed);
    EXPECT_EQ(got.inserted, c.combined.inserted);
  }
}

TEST(DynEdits, EditsWhileAComparisonRunsAreLoggedUntilItsResultIsIn) {
  Edited e("0123456789abcdef", "0123456789abcdeg", {false, 16384, 1});
  // The comparison is held until the edits are made.
  e.owner.gate = new dyntest::GatedAlgorithm;
  bool pending = false;
  e.controller.run(true, pending, nullptr);
  ASSERT_TRUE(pending);
  ASSERT_EQ(e.controller.running_providers().size(), 1u);
  const DiffController::SEditLog& log = e.controller.file(1)->pending_edits;
  ASSERT_TRUE(log.in_use);
  e.edit(1, 4, 2, "xyz");
  e.edit(1, 10, 0, "w");
  ASSERT_EQ(log.actions.size(), 2u);
  EXPECT_EQ(log.actions[1].position, 10u);
  EXPECT_EQ(log.combined.position, 4u);
  EXPECT_EQ(log.combined.removed, 5u);
  EXPECT_EQ(log.combined.inserted, 7u);
  EXPECT_EQ(e.controller.file(1)->generation, 2u);
  EXPECT_TRUE(e.controller.file(0)->pending_edits.actions.empty()) << "the other file was not edited";
  e.owner.gate->open();
  e.run_until_idle();
  EXPECT_FALSE(log.in_use);
  EXPECT_TRUE(log.actions.empty());
  EXPECT_EQ(joined(e.built_in()), joined(Edited(e.bytes[0], e.bytes[1], {false, 16384, 1}).built_in_after_run()));
}

TEST(DynEdits, TheCheckDumpsNestingKindsAndDisorder) {
  dyntest::World w(1);
  std::string dump;
  w.controller.file(0)->check(0, w.controller, &dump);
  // Only the file's end marker, which no object owns.
  EXPECT_EQ(dump, "0:0 4611686018427387903  <no object>  \n");

  auto* outer = w.place(0, 10);
  auto* inner = w.place(2, 5, outer);
  auto* off = w.place(6, 7, outer, 0, true);
  dump.clear();
  w.controller.file(0)->check(0, w.controller, &dump);
  const std::string k1 = "[" + std::to_string(outer->key) + "]", k2 = "[" + std::to_string(inner->key) + "]",
                    k3 = "[" + std::to_string(off->key) + "]";
  const std::string expected = "0:0                   0 +\\ Association side" + k1 + "  \n"
                               "0:1                   2 ++\\ Association side" + k2 + "  \n"
                               "0:2                   5 +/ Association side" + k2 + "  \n"
                               "0:3                   6 + Association side" + k3 + "   not applicable\n"
                               "0:4                   7 + Association side" + k3 + "   not applicable\n"
                               "0:5                  10 / Association side" + k1 + "  \n"
                               "0:6 4611686018427387903  <no object>  \n";
  EXPECT_EQ(dump, expected);

  // Positions that decrease: the dump says so; without a dump one debug
  // record, and the call returns.
  inner->end.value.offset = 1;
  dump.clear();
  w.controller.file(0)->check(0, w.controller, &dump);
  EXPECT_NE(dump.find("--- BEWARE, POSITIONS ARE DECREASING, THE SEGMENTATION IS A MESS ---\n"), std::string::npos);
  {
    CheckLog log;
    w.controller.file(0)->check(0, w.controller, nullptr);
    EXPECT_EQ(log.decreasing, 1);
  }
  inner->end.value.offset = 5;

  // A side whose record names a container it is not in is marked; a file
  // without coordinates dumps nothing.
  w.place(12, 14, outer);
  dump.clear();
  w.controller.file(0)->check(0, w.controller, &dump);
  EXPECT_NE(dump.find("  12 +\\ Association side"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  unexpected container!!!\n"), std::string::npos) << dump;
  DiffController::SFileInformation none;
  dump.clear();
  none.check(0, w.controller, &dump);
  EXPECT_EQ(dump, "");
}

}  // namespace

namespace {

// A side moved on one file keeps the couple's changes that lie inside both
// ranges; the stretches its limits moved over are detailed again, and the
// result rebuilds the second range from the first.
TEST(DynSides, AMovedSideKeepsTheChangesInsideAndDetailsItsEnds) {
  std::mt19937 rng(5);
  const std::string first = random_bytes(rng, 2000);
  std::string second = first;
  for (const uint64_t at : {300, 500, 700}) second[at] = 'z';
  second.insert(1000, "zzzzzzzzzz");
  Edited e(first, second, {true, 16384, 4});
  STextAssociationSide side;
  side.begin.set_absolute_position(100);
  side.end.set_absolute_position(1500);
  side.key = e.controller.set_association_side(0, side);
  static_cast<void>(e.controller.set_association_side(1, side));
  e.run_until_idle();
  auto* a = static_cast<Association*>(e.controller.find_object(side.key, 0));
  ASSERT_NE(a, nullptr);
  auto changes = [&] { return seqtest::read_all(*a->built_in_excerpts.at(0).changes); };
  const std::vector<Seq::SChange> before = changes();

  side.begin.set_absolute_position(50);
  side.end.set_absolute_position(1600);
  static_cast<void>(e.controller.set_association_side(0, side));
  const std::vector<Seq::SChange> moved = changes();
  // The changes clear of both old limits stay (one at the old end goes).
  std::vector<Seq::SChange> inside;
  for (const Seq::SChange& c : before)
    if (c.start[0] > 100 && c.end[0] < 1500) inside.push_back(c);
  ASSERT_GE(inside.size(), 4u);
  ASSERT_EQ(moved.size(), inside.size() + 2);
  EXPECT_TRUE(moved.front().needs_details());
  EXPECT_TRUE(moved.back().needs_details());
  EXPECT_EQ(moved.front().start, (Seq::SPoint{{50, 100}}));
  EXPECT_EQ(moved.back().end, (Seq::SPoint{{1600, 1500}}));
  for (size_t i = 0; i < inside.size(); ++i) EXPECT_EQ(moved[i + 1], inside[i]) << i;
  EXPECT_EQ(a->built_in_excerpts.at(0).statuses.at(0).status & DiffController::SDiffRangeStatus::kWholeComparison, 0u);

  e.run_until_idle();
  std::string out;
  uint64_t at = 50;
  for (const Seq::SChange& c : changes()) {
    out += first.substr(at, c.start[0] - at) + second.substr(c.start[1], c.end[1] - c.start[1]);
    at = c.end[0];
  }
  out += first.substr(at, 1600 - at);
  EXPECT_EQ(out, second.substr(100, 1400));
}

}  // namespace
