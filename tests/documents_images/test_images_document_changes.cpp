// The image document's changes: swapping left and right, another kind,
// another source, and new comparison options; the watchers hear 2007 with
// the options before. And which activities the type takes.
#include <algorithm>
#include <string>
#include <vector>

#include "documents/doc_events.h"
#include "documents/doc_merge_events.h"
#include "tests/documents_images/images_document_fixture.h"

namespace {

using images_test::ImageDocumentFixture;
using images_test::utf8;
using Document = QxBivaneImageDocument;

// Judging by how open() is called here, a document of kind kDiff2 has two sources, in slots 0 and
// 1, and one of kind kDiff3 also has the ancestor in slot 2.
constexpr int32_t kDiff2 = 3;
constexpr int32_t kDiff3 = 4;

// The kinds of events heard, and the kind of the options before a reopening.
class EventLog final : public IQelWatcher {
 public:
  // A reopened event adds to both lists, any other event only to kinds, so the two lists need not
  // have the same length and their indices do not match.
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    kinds.push_back(event.kind());
    if (const auto* reopened = dynamic_cast<const QxBivaneDocumentReopenedEvent*>(&event))
      previous_kinds.push_back(reopened->previous_options().kind);
  }
  bool heard(QxDocumentEvent code) const {
    return std::find(kinds.begin(), kinds.end(), static_cast<int32_t>(code)) != kinds.end();
  }
  std::vector<int32_t> kinds;
  std::vector<int32_t> previous_kinds;
};

// a.png and a2.png are separate files with equal pixels, which lets a test change a source's
// address without changing its picture; small.png serves where the sizes must differ.
class ImageDocumentChanges : public ImageDocumentFixture {
 protected:
  void SetUp() override {
    ImageDocumentFixture::SetUp();
    magick("convert -size 64x48 xc:'#336699' $D/a.png");
    magick("convert -size 64x48 xc:'#336699' $D/a2.png");
    // The rectangle includes both of its corners, so it covers 10 x 10 pixels;
    // NewComparisonOptions relies on b.png differing from a.png in exactly these 100.
    magick("convert $D/a.png -fill red -draw 'rectangle 0,0 9,9' $D/b.png");
    magick("convert -size 30x20 xc:'#336699' $D/small.png");
  }
  // Gives a borrowed pointer, good for comparing identity as long as the document keeps that
  // address object.
  static const IQxDCVFSUrl* url_of(const QelSmartPtr<Document>& document, int32_t slot) {
    return document->get_full_options().options.source(slot).url.get();
  }
};

TEST_F(ImageDocumentChanges, SwappingTakesStatesAndImagesAlong) {
  auto document = open(kDiff2, "small.png", "b.png");
  EventLog events;
  QelWatcherBase record(&events);
  // The watcher joins after open(), so the log holds what the change sends and nothing from the
  // first loading.
  document->add_watcher(&record, document.get());
  // The address object itself is remembered, not its text: finding the same pointer in slot 1
  // afterwards shows that the description moved across instead of being built anew.
  const IQxDCVFSUrl* left = url_of(document, 0);
  document->swap_sources();
  EXPECT_EQ(url_of(document, 1), left);
  EXPECT_EQ(utf8(document->get_source_size_text(0)), "(64 x 48)");
  EXPECT_EQ(utf8(document->get_source_size_text(1)), "(30 x 20)");
  // Compared again: the canvas spans both.
  EXPECT_EQ(document->comparison_data().pairs[2].result.difference.width(), 64);
  EXPECT_TRUE(events.heard(QxDocumentEvent::reopened));
}

TEST_F(ImageDocumentChanges, AnotherKindForgetsTheAncestor) {
  auto document = open(kDiff3, "a.png", "b.png", "a2.png");
  // a.png in slot 0 and a2.png in slot 2 are the one equal pair among these sources, so pair 0 is
  // left against ancestor.
  ASSERT_EQ(document->pair_identity(0), Document::kIdentical);
  EventLog events;
  QelWatcherBase record(&events);
  document->add_watcher(&record, document.get());
  ASSERT_EQ(document->change_kind(kDiff2, &ui).code(), QEL_OK);
  EXPECT_EQ(document->kind(), kDiff2);
  EXPECT_FALSE(document->is_source_loaded(2));
  // Forgetting the ancestor covers its decoded picture too, not just its loaded state.
  EXPECT_FALSE(document->comparison_data().sources[2].image.is_ok());
  ASSERT_TRUE(document->is_loaded());
  // Pair 2 is left against right, the pair that remains when there are two sources.
  EXPECT_EQ(document->pair_identity(2), Document::kDifferent);
  // Stops the test here if no reopened event came, because front() on an empty vector is
  // undefined.
  ASSERT_FALSE(events.previous_kinds.empty());
  EXPECT_EQ(events.previous_kinds.front(), kDiff3);
}

TEST_F(ImageDocumentChanges, AnotherSourceIsReadAndCompared) {
  auto document = open(kDiff2, "a.png", "b.png");
  ASSERT_EQ(document->pair_identity(2), Document::kDifferent);
  EventLog events;
  QelWatcherBase record(&events);
  document->add_watcher(&record, document.get());
  SSourceDescription source;
  // Kept in a named string so that the characters behind c_str() outlive the descriptor built from
  // them.
  const std::string full = path("a2.png");
  QxUrlPtr url = make_local_url(QelDescStr(full.c_str(), int64_t(full.size()), QelEncoding::utf8), false);
  source.set_url(url.get());
  ASSERT_EQ(document->set_source(1, source, &ui).code(), QEL_OK);
  // a.png now faces a2.png: another file with the same pixels, so the identity follows from the
  // pictures and not from the file names.
  EXPECT_EQ(document->pair_identity(2), Document::kIdentical);
  EXPECT_TRUE(document->is_merge_complete(nullptr, &ui));
  EXPECT_TRUE(events.heard(QxDocumentEvent::reopened));
}

// New comparison parameters recompare; with the counters off, the counters
// and identities keep their last values.
TEST_F(ImageDocumentChanges, NewComparisonOptions) {
  auto document = open(kDiff2, "a.png", "b.png");
  const int32_t different = document->comparison_data().pairs[2].result.different_count;
  ASSERT_EQ(different, 100);
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
  next->assign(*options);
  // The smart pointer keeps the image options alive while the reference below is in use; edits
  // through that reference reach next, so the same next can be applied twice.
  auto held_next = next->get_document_type_options(qx_image_document_type().key(), true);
  auto& image = dynamic_cast<QxBvImageDiffOptions&>(*held_next.get());
  // Red against #336699 differs by far more than 255 in sum: a threshold
  // above every distance makes every pixel exact.
  image.difference_threshold = 1000;
  // By hand, red (255, 0, 0) against #336699 (51, 102, 153) gives 204 + 102 + 153 = 459, and three
  // channels can reach at most 3 * 255 = 765.
  image.exactness_threshold = 1000;
  // Kept for its address alone: after the options are applied the old buffer may be gone, so the
  // pointer is compared and not read.
  const uint8_t* before = document->comparison_data().pairs[2].result.difference.data();
  (void)document->apply_options(next.get(), true, 0, &ui);
  EXPECT_NE(document->comparison_data().pairs[2].result.difference.data(), before);
  EXPECT_EQ(document->comparison_data().pairs[2].result.different_count, 0);
  EXPECT_EQ(document->pair_identity(2), Document::kIdentical);

  // Counters off: a recomparison leaves them and the identity alone.
  image.difference_threshold = 20;
  image.exactness_threshold = 0;
  image.simple_diff_counters = false;
  (void)document->apply_options(next.get(), true, 0, &ui);
  // With a threshold of 20 the distance of 459 would make the 100 red pixels count as different
  // again; the 0 shows that the earlier count was left standing.
  EXPECT_EQ(document->comparison_data().pairs[2].result.different_count, 0);
  EXPECT_EQ(document->pair_identity(2), Document::kIdentical);
  // What the document's options hold is a copy.
  EXPECT_FALSE(document->image_options().simple_diff_counters);
  // The fixture's own options still have the flag on, since the edits went to the separate record
  // next.
  EXPECT_TRUE(image_options().simple_diff_counters);
}

TEST_F(ImageDocumentChanges, ActivitiesTheTypeTakes) {
  using Activity = QxBivaneDocumentSActivity;
  // The rows show which flag governs what: unattended decides on merging, reports on exporting in
  // formats 4 and 5. Viewing passes with both flags off, and importing is refused with both on.
  const struct {
    int32_t mode;
    int32_t format;
    bool unattended;
    bool reports;
    bool accepted;
  } cases[] = {
      {Activity::kView, Activity::kNoFormat, false, false, true},
      {Activity::kMerge, Activity::kNoFormat, false, true, false},
      {Activity::kMerge, Activity::kNoFormat, true, true, true},
      {Activity::kExport, 4, false, true, true},
      {Activity::kExport, 5, false, true, true},
      {Activity::kExport, 5, false, false, false},
      {Activity::kExport, 3, true, true, false},
      {Activity::kImport, 1, true, true, false},
  };
  for (const auto& c : cases) {
    image_options().use_for_unattended_merge = c.unattended;
    image_options().use_for_reports = c.reports;
    Activity activity;
    activity.mode = c.mode;
    activity.format = c.format;
    // Starts as true so that an accepted merge or export passes only if the call really sets it to
    // false.
    bool exclude = true;
    EXPECT_EQ(qx_image_document_type().accepts_activity(&app, activity, options.get(), exclude), c.accepted)
        << c.mode << " " << c.format;
    if (c.mode == Activity::kMerge || c.mode == Activity::kExport) {
      EXPECT_EQ(exclude, !c.accepted);
    }
  }
}

}  // namespace
