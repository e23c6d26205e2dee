// The status texts of a binary comparison page: the summary's markup with
// the legend colours a python3 one-liner derives from the default
// colours, the conflict part of merges, the couple a three-way page shows
// by the remembered side, progress, the offset in every base, and the
// fields a stand-in "status_bar" window receives.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/binary/doc_binary_status.h"
#include "documents/doc_kind.h"
#include "documents/doc_windows.h"
#include "tests/documents_binary/binary_comparison_fixture.h"

namespace {

using binary_fixture::BinaryComparison;
using binary_fixture::Document;
using doc_files::utf8;
using Stats = QxComparisonStatistics;

// The legend colours of the default deleted, inserted and changed
// backgrounds over the white unchanged one, computed outside our code: C
// pushed from A with weight 1016, then two blends of weight 64, each
// channel truncated toward zero and clamped.
std::vector<std::string> python_legends() {
  // The function b blends q over p with weight w out of 255; a weight above 255 overshoots, which
  // drives S further from white than C. Traced for the green channel 0xCA (202) of the deleted
  // colour: S is (202*1016 - 255*761)/255, truncated to 43, then X is 201 and L is 161, hex A1.
  // Channels at 255 stay there, so the first legend is #FFA1FF.
  const std::string script =
      "b=lambda p,q,w:max(0,min(255,int((q*w+p*(255-w))/255)))\n"
      "A=(255,255,255)\n"
      "for C in ((0xFF,0xCA,0xFF),(0xB6,0xD5,0xE8),(0xC6,0xFF,0xC6)):\n"
      " S=[b(a,c,1016) for a,c in zip(A,C)]; X=[b(a,s,64) for a,s in zip(A,S)]; L=[b(x,s,64) for x,s in zip(X,S)]\n"
      " print('#%02X%02X%02X' % tuple(L))\n";
  std::vector<std::string> out;
  std::string all = command_output("python3 -c " + shell_quoted(script));
  // Each printed line is seven characters plus a line break, hence the step of 8. When python3
  // gives no output the list stays empty, which is why callers check for three entries before
  // indexing it.
  for (size_t at = 0; at + 7 <= all.size(); at += 8) out.push_back(all.substr(at, 7));
  return out;
}

// The legends are taken in the order deleted, inserted, changed, as python_legends() lists them.
// Just a count of 1 is singular, so 0 reads "0 deletions". Callers append the conflict part
// themselves.
std::string summary(const std::vector<std::string>& legend, int64_t deleted, int64_t inserted, int64_t changed) {
  const auto word = [](int64_t n, const std::string& one) { return std::to_string(n) + " " + one + (n == 1 ? "" : "s"); };
  return "<S B='" + legend[0] + "' P='#000'/> " + word(deleted, "deletion") + " - <S B='" + legend[1] +
         "' P='#000'/> " + word(inserted, "insertion") + " - <S B='" + legend[2] + "' P='#000'/> " +
         word(changed, "change");
}

// A stand-in page: the remembered side and a focused pane.
class Coordinator final : public IQxBinaryCoordinator {
 public:
  void notify(int32_t, int32_t) override {}
  int32_t on_document_loaded(QxBivaneDocument*) override { return 0; }
  void on_document_unloaded(QxBivaneDocument*) override {}
  void apply_options(SQxBivaneAllDocumentsOptions*) override {}
  QelRefPtr<QxDiffVisualState> get_view_state() override { return QelRefPtr<QxDiffVisualState>(); }
  int32_t get_remembered_side() const override { return remembered; }
  // The document calls this while it builds the summary; keeping the value lets a test see which
  // side was chosen.
  void set_remembered_side(int32_t side) override { remembered = side; }
  bool get_focused_viewer(SQxBinaryFocusedViewer& viewer) override {
    if (!focused) return false;
    viewer = pane;
    return true;
  }
  int32_t remembered = 0;
  bool focused = false;
  SQxBinaryFocusedViewer pane;
};

std::vector<std::string> texts(const std::vector<QelDescStr>& fields) {
  std::vector<std::string> out;
  for (const QelDescStr& field : fields) out.push_back(utf8(field));
  return out;
}

TEST(BinaryStatusTexts, TheSummaryOfEveryCountInBothForms) {
  const std::vector<std::string> legend = python_legends();
  ASSERT_EQ(legend.size(), 3u);
  const STextDisplayOptions display;
  // The three counts are always a rotation of 0, 1 and 2: for n = 1 the text must say 1 deletion,
  // 2 insertions and 0 changes. Over the loop each kind thus meets zero, singular and plural.
  for (const int64_t n : {0, 1, 2}) {
    for (int32_t block = 0; block < 3; ++block) {
      QelDataSet data;
      data.set_profile(qx_binary_document_type().get_statistics_profile());
      // Each couple has its own block of counters, and within it 2032 counts deletions, 2031
      // insertions and 2030 changes.
      const int32_t base = block * Stats::kPairBlock;
      // Each kind its own count, so that a swapped counter shows.
      Stats::set_value(data, base + 2032, n);
      Stats::set_value(data, base + 2031, (n + 1) % 3);
      Stats::set_value(data, base + 2030, (n + 2) % 3);
      EXPECT_EQ(utf8(Document::format_difference_summary(data, block, false, false, display)),
                summary(legend, n, (n + 1) % 3, (n + 2) % 3))
          << block << "/" << n;
    }
  }
  // Missing counters count as 0; a two-way merge conflicts wherever the
  // sides differ; a three-way one shows the conflicting byte blocks, none
  // when they were not counted.
  QelDataSet data;
  data.set_profile(qx_binary_document_type().get_statistics_profile());
  EXPECT_EQ(utf8(Document::format_difference_summary(data, 2, false, false, display)), summary(legend, 0, 0, 0));
  EXPECT_EQ(utf8(Document::format_difference_summary(data, 2, true, true, display)), summary(legend, 0, 0, 0));
  // Block 2 starts at 20000, so these are 1 deletion and 2 changes of the third couple; the
  // two-way merge below adds them up to 3 conflicts.
  Stats::set_value(data, 20000 + 2032, 1);
  Stats::set_value(data, 20000 + 2030, 2);
  EXPECT_EQ(utf8(Document::format_difference_summary(data, 2, true, false, display)),
            summary(legend, 1, 0, 2) + " - <b><s f='#E60000'>3 conflicts</s></b>");
  // This counter lies outside the couple blocks. Once it is set, the three-way merge shows its 1
  // instead of the sum of 3.
  Stats::set_value(data, 102035, 1);
  EXPECT_EQ(utf8(Document::format_difference_summary(data, 2, true, true, display)),
            summary(legend, 1, 0, 2) + " - <b><s f='#E60000'>1 conflict</s></b>");
}

TEST(BinaryStatusTexts, ProgressAndOffsets) {
  // The percentage is done over the larger of waiting and total, rounded up: 1 of 3 gives 34, and
  // 50 with 200 waiting and 100 total gives 25. With both at zero the text is empty, even if
  // something was done. In floating point 0.07 * 100 comes out slightly above 7, so a plain
  // ceiling would show 8%.
  struct Progress {
    uint64_t waiting, total, done;
    const char* text;
  };
  const Progress progress[] = {
      {0, 0, 0, ""}, {0, 0, 5, ""}, {0, 100, 43, "Running (43%)"}, {0, 3, 1, "Running (34%)"},
      {200, 100, 50, "Running (25%)"}, {50, 100, 100, "Running (100%)"}, {7, 0, 0, "Running (0%)"},
      // Whole percentages are not rounded up past themselves.
      {0, 100, 7, "Running (7%)"}, {0, 100, 56, "Running (56%)"}, {0, 1000, 550, "Running (55%)"},
  };
  for (const Progress& p : progress)
    EXPECT_EQ(utf8(Document::format_progress(p.waiting, p.total, p.done)), p.text) << p.waiting << "/" << p.total;

  // The suffix names the base: b, o and h, with none for decimal. Caret 26 of 256 is 11010b of
  // 100000000b, 32o of 400o and 1Ah of 100h.
  struct Offset {
    uint32_t base;
    const char* text;
  };
  // A base the options never offer is shown all the same: below 3 in
  // binary, any other in hexadecimal.
  const Offset offsets[] = {
      {2, "Offset 11010b/100000000b"}, {8, "Offset 32o/400o"}, {10, "Offset 26/256"}, {16, "Offset 1Ah/100h"},
      {0, "Offset 11010b/100000000b"}, {1, "Offset 11010b/100000000b"}, {7, "Offset 1Ah/100h"},
      {1000, "Offset 1Ah/100h"},
  };
  for (const Offset& o : offsets) {
    SQxBinaryFocusedViewer viewer;
    viewer.caret_offset = 26;
    viewer.side_length = 256;
    viewer.offset_base = o.base;
    EXPECT_EQ(utf8(Document::format_offset(&viewer)), o.text) << o.base;
  }
  EXPECT_EQ(utf8(Document::format_offset(nullptr)), "");
}

class BinaryStatus : public BinaryComparison {};

TEST_F(BinaryStatus, ATwoWayMergeShowsItsDifferingBlocksAsConflicts) {
  const std::vector<std::string> legend = python_legends();
  ASSERT_EQ(legend.size(), 3u);
  // Without resynchronisation the bytes are compared position by position, so the flipped bytes
  // below count as changes and not as insertions or deletions.
  binary(*options).comparison.resync_after_change = false;
  std::string a = random_bytes(200, 3), b = a;
  // XOR with a non-zero value is sure to change the byte. The neighbours 80 and 81 form one block,
  // so four flipped bytes make 3 changes.
  for (size_t at : {10, 80, 81, 150}) b[at] = char(b[at] ^ 0x5A);
  const std::string left = file("left", a), right = file("right", b);
  for (const int32_t kind : {QxDocumentKind::kDiff2, QxDocumentKind::kMerge2}) {
    const QelSmartPtr<Document> document = open(kind, left, right);
    ASSERT_TRUE(document);
    (void)settled(*document);
    Coordinator page;
    page.focused = true;
    // Side 1, caret at 1Ah, base 16, length 200, which is C8 in hexadecimal.
    page.pane = {1, 0x1A, 16, 200};
    const std::vector<std::string> fields = texts(document->get_status_summary(&page));
    const std::string suffix = kind == QxDocumentKind::kMerge2 ? " - <b><s f='#E60000'>3 conflicts</s></b>" : "";
    EXPECT_EQ(fields, (std::vector<std::string>{summary(legend, 0, 0, 3) + suffix, "Offset 1Ah/C8h"})) << kind;
    EXPECT_EQ(page.remembered, 1);
  }
}

TEST_F(BinaryStatus, AThreeWayPageShowsTheCoupleOfTheRememberedSide) {
  const std::vector<std::string> legend = python_legends();
  ASSERT_EQ(legend.size(), 3u);
  binary(*options).comparison.resync_after_change = false;
  const std::string ancestor = random_bytes(100, 5);
  std::string l = ancestor, r = ancestor;
  // The left file differs from the ancestor in one place and the right one in two, so the number
  // of changes tells which couple is shown.
  l[10] = char(l[10] ^ 1);
  for (size_t at : {30, 60}) r[at] = char(r[at] ^ 2);
  const QelSmartPtr<Document> document = open(QxDocumentKind::kDiff3, file("l", l), file("r", r), file("a", ancestor));
  ASSERT_TRUE(document);
  (void)settled(*document);
  Coordinator page;
  const auto first_field = [&] { return texts(document->get_status_summary(&page)).at(0); };
  EXPECT_EQ(first_field(), summary(legend, 0, 0, 1)) << "a new page remembers the left side";
  page.focused = true;
  page.pane.side = 1;
  EXPECT_EQ(first_field(), summary(legend, 0, 0, 2));
  page.pane.side = 2;
  EXPECT_EQ(first_field(), summary(legend, 0, 0, 2)) << "the ancestor pane keeps the couple";
  EXPECT_EQ(page.remembered, 1);
  page.pane.side = 0;
  EXPECT_EQ(first_field(), summary(legend, 0, 0, 1));

  // A three-way merge counts the byte blocks both sides changed
  // differently: here the one at 80.
  l[80] = char(l[80] ^ 4);
  // The values 4 and 8 flip different bits, so at 80 the sides differ from the ancestor and from
  // each other. The right side now has 3 changes, at 30, 60 and 80; the left side's change at 10
  // is no conflict, as the right side kept that byte.
  r[80] = char(r[80] ^ 8);
  const QelSmartPtr<Document> merge = open(QxDocumentKind::kMerge3, file("ml", l), file("mr", r), file("ma", ancestor));
  ASSERT_TRUE(merge);
  (void)settled(*merge);
  page.pane.side = 1;
  EXPECT_EQ(texts(merge->get_status_summary(&page)).at(0),
            summary(legend, 0, 0, 3) + " - <b><s f='#E60000'>1 conflict</s></b>");
}

TEST_F(BinaryStatus, TheStatusBarWindowReceivesTheReservedFields) {
  const std::string left = file("left", "abcdef"), right = file("right", "abcdef");
  const QelDescStr key = qx_binary_document_type().key();
  // The registration outlives a single test, so this one first makes sure that no windows are
  // registered under the key; the batch-run check below depends on it.
  ASSERT_FALSE(qx_has_document_windows(key));
  const QelSmartPtr<Document> document = open(QxDocumentKind::kDiff2, left, right);
  const QelSmartPtr<Document> single = open(QxDocumentKind::kShow, left, "");
  ASSERT_TRUE(document && single);
  (void)settled(*document);
  EXPECT_EQ(document->update_status_bar(&ui).code(), QEL_OK) << "a batch run has no status bar";
  struct Shown {
    int32_t value;
    std::vector<std::string> texts;
    std::string last;
  };
  std::vector<Shown> shown;
  SQxDocumentWindows windows;
  // The lambda captures shown by reference and has to be unregistered before that list goes out of
  // scope. It copies the texts out, as they are checked after the call.
  windows.open_window = [&](const QelDescStr& window, const SQxDocumentWindowRequest& request) {
    EXPECT_EQ(utf8(window), "status_bar");
    std::vector<std::string> fields;
    for (const QelDescStr& text : request.texts) fields.push_back(utf8(text));
    shown.push_back({request.value, fields, utf8(request.text)});
    return QelError(QEL_OK);
  };
  qx_register_document_windows(key, windows);
  Coordinator page;
  page.focused = true;
  page.pane = {0, 3, 10, 6};
  // Just the single-source document gets the page, so the comparison has no focused pane to report
  // an offset for.
  single->attach_coordinator(&page);
  // The codes are stored here and checked after the detach and unregister calls, so that a fatal
  // assertion cannot return early and leave the window or the page behind.
  const int32_t first = document->update_status_bar(&ui).code();
  const int32_t second = single->update_status_bar(&ui).code();
  single->detach_coordinator(&page);
  qx_unregister_document_windows(key);
  EXPECT_EQ(first, QEL_OK);
  EXPECT_EQ(second, QEL_OK);
  ASSERT_EQ(shown.size(), 2u);
  // Identical files: no differences behind the legends; no focused pane,
  // no offset.
  EXPECT_EQ(shown[0].value, 2);
  ASSERT_EQ(shown[0].texts.size(), 2u);
  EXPECT_NE(shown[0].texts[0].find("/> 0 deletions - <S B='"), std::string::npos) << shown[0].texts[0];
  EXPECT_NE(shown[0].texts[0].find("/> 0 changes"), std::string::npos) << shown[0].texts[0];
  EXPECT_EQ(shown[0].texts[1], "");
  EXPECT_EQ(shown[0].last, "");
  // One source: the offset alone.
  EXPECT_EQ(shown[1].value, 1);
  EXPECT_EQ(shown[1].texts, std::vector<std::string>{"Offset 3/6"});
}

TEST_F(BinaryStatus, WithoutStatisticsTheSummarySaysSo) {
  const std::string left = file("left", random_bytes(5000, 1)), right = file("right", random_bytes(5000, 2));
  QxBivaneDocumentSOptions document_options(QxDocumentKind::kDiff2);
  document_options.source(0).set_url(local(left).get());
  document_options.source(1).set_url(local(right).get());
  QelSmartPtr<Document> document(dynamic_cast<Document*>(qx_binary_document_type().create_document()));
  ASSERT_TRUE(document);
  ASSERT_EQ(document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0,
                                 &ui)
                .code(),
            QEL_OK);
  // Not loaded: the statistics cover no couple yet.
  const std::vector<std::string> fields = texts(document->get_status_summary(nullptr));
  // A null page is accepted: the offset field is then empty but still present.
  EXPECT_EQ(fields, (std::vector<std::string>{"Comparison not computed", ""}));
}

}  // namespace
