// The image document over ImageMagick fixtures: identity, statistics and
// pair texts against compare, the three-way pairs, sources that are no
// image, what offsets and scales recompute, the recogniser and the status
// bar texts.
#include <cstdlib>
#include <string>
#include <vector>

#include "documents/doc_comparison_statistics.h"
#include "documents/doc_windows.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/io/qel_byte_stream.h"
#include "tests/documents_images/images_document_fixture.h"

namespace {

using images_test::ImageDocumentFixture;
using images_test::utf8;
using Document = QxBivaneImageDocument;
using Type = QxBivaneImageDocumentType;

// The document kinds passed to open: two sources, or three with the ancestor. Sources are numbered
// left 0, right 1, ancestor 2. Pair 0 is left with ancestor, pair 1 right with ancestor, and pair
// 2 left with right, which is the pair a two-way document uses.
constexpr int32_t kDiff2 = 3;
constexpr int32_t kDiff3 = 4;

int64_t value_of(const QelDataSet& statistics, int32_t id) {
  // The lookup's own result is dropped. A value left untouched comes back as -1, which equals none
  // of the expected counts.
  int64_t value = -1;
  (void)QxComparisonStatistics::get_value(statistics, id, value);
  return value;
}

// The buffer of a pair's difference image: a new one means a new comparison.
const uint8_t* difference_of(const Document& document, int32_t pair) {
  const QxImagesDiff::QxImage& image = document.comparison_data().pairs[pair].result.difference;
  // Null stands for a pair without a difference image. Callers that compare buffers must rule it
  // out first, as two nulls would look like an unchanged comparison.
  return image.is_ok() ? image.data() : nullptr;
}

class ImageDocument : public ImageDocumentFixture {
 protected:
  void SetUp() override {
    // The base goes first: it makes the folder that path and "$D" refer to and ties the option set
    // to the application.
    ImageDocumentFixture::SetUp();
    magick("convert -size 64x48 xc:'#336699' $D/a.png");
    // The same flat colour in a second file, so that "identical" is about pixels and not about one
    // file opened twice.
    magick("convert -size 64x48 xc:'#336699' $D/a2.png");
    // One pixel set to red on a copy of a.png: every comparison with b.png at full size and no
    // offset has exactly 1 differing pixel out of 3072.
    magick("convert $D/a.png -fill red -draw 'point 10,10' $D/b.png");
    // The name promises a PNG while the content is text, so the failure has to come from reading
    // the image, not from finding the file.
    FILE* text = std::fopen(path("x.png").c_str(), "w");
    ASSERT_NE(text, nullptr);
    std::fputs("not an image at all\n", text);
    std::fclose(text);
  }
};

TEST_F(ImageDocument, IdenticalImagesAreOneAndCountEveryPixelExact) {
  auto document = open(kDiff2, "a.png", "a2.png");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->pair_identity(2), Document::kIdentical);
  EXPECT_TRUE(document->is_merge_complete(nullptr, &ui));
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  // Statistics are one flat set of ids: each pair owns a block of kPairBlock ids, and an item's id
  // is the pair number times that size plus the item.
  const int32_t block = 2 * QxComparisonStatistics::kPairBlock;
  EXPECT_EQ(value_of(statistics, block + Type::kFilesImageUnchanged), 1);
  EXPECT_EQ(value_of(statistics, block + Type::kFilesImageChanged), 0);
  // The pair is recorded twice, in the image type's own file item and in the item shared by all
  // document types.
  EXPECT_EQ(value_of(statistics, block + QxComparisonStatistics::kFilesUnchanged), 1);
  EXPECT_EQ(value_of(statistics, block + Type::kPixelsUnchanged), 64 * 48);
  EXPECT_EQ(value_of(statistics, block + Type::kPixelsChanged), 0);
  EXPECT_EQ(value_of(statistics, block + Type::kDimensionsChanged), 0);
  EXPECT_EQ(utf8(document->get_source_size_text(0)), "(64 x 48)");
}

TEST_F(ImageDocument, OneChangedPixelAgreesWithCompare) {
  // Set before open, because a new document copies the option set when it is initialised; a later
  // change does not reach it.
  image_options().compute_psnr = true;
  auto document = open(kDiff2, "a.png", "b.png");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->pair_identity(2), Document::kDifferent);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  const int32_t block = 2 * QxComparisonStatistics::kPairBlock;
  EXPECT_EQ(std::to_string(value_of(statistics, block + Type::kPixelsChanged)), compare_metric("AE", "a.png", "b.png"));
  EXPECT_EQ(value_of(statistics, block + Type::kPixelsChanged), 1);
  EXPECT_EQ(value_of(statistics, block + Type::kFilesImageChanged), 1);
  EXPECT_EQ(value_of(statistics, block + QxComparisonStatistics::kFilesChanged), 1);
  const std::string text = utf8(document->get_pair_statistics_text(2));
  // The counters read exact, similar, different, and add up to the canvas: 3071 + 0 + 1 = 64 * 48.
  // What follows " / " is cut off here.
  EXPECT_EQ(text.substr(0, text.find(" / ")), "3071< - 0~ - 1>") << text;
  // compare prints the PSNR with six significant digits, as %g does.
  const std::string psnr = compare_metric("PSNR", "a.png", "b.png");
  // The figure runs from after the five characters of "PSNR=" to the next space. The red pixel is
  // off by (204, 102, 153), so the mean squared error is 75429 / 3 / 3072, about 8.18, and the
  // PSNR about 39.
  const size_t at = text.find("PSNR=");
  ASSERT_NE(at, std::string::npos) << text;
  EXPECT_EQ(text.substr(at + 5, text.find(' ', at) - at - 5), psnr.substr(0, psnr.find(' '))) << text;
  // kSourcePair stands for the source itself rather than a comparison, so there are no counters to
  // show.
  EXPECT_EQ(utf8(document->get_pair_statistics_text(IQxImageCoordinator::kSourcePair)), "Original");
  // Without either option the text is empty.
  image_options().compute_psnr = false;
  image_options().simple_diff_counters = false;
  // The first document still has its own copy of the old options, so the change shows only in a
  // newly opened one.
  auto plain = open(kDiff2, "a.png", "b.png");
  EXPECT_EQ(utf8(plain->get_pair_statistics_text(2)), "");
  // Pixels never counted: the differing pair is not taken for identical.
  EXPECT_EQ(plain->pair_identity(2), Document::kNotKnown);
  EXPECT_FALSE(plain->is_merge_complete(nullptr, &ui));
}

TEST_F(ImageDocument, ThreeWayWithOnlyTheRightChanged) {
  // The ancestor is the last argument. Left and ancestor are the same flat image, so pair 0 alone
  // is identical and both pairs with the right differ.
  auto document = open(kDiff3, "a.png", "b.png", "a2.png");
  ASSERT_TRUE(document);
  EXPECT_EQ(document->pair_identity(0), Document::kIdentical);
  EXPECT_EQ(document->pair_identity(1), Document::kDifferent);
  EXPECT_EQ(document->pair_identity(2), Document::kDifferent);
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  const int32_t expected_unchanged[] = {1, 0, 0};
  for (int32_t pair = 0; pair < 3; ++pair) {
    const int32_t block = pair * QxComparisonStatistics::kPairBlock;
    EXPECT_EQ(value_of(statistics, block + Type::kFilesImageUnchanged), expected_unchanged[pair]) << pair;
    // b.png differs in a single pixel, so the changed pixels are the complement of the unchanged
    // files: 0 for pair 0 and 1 for pairs 1 and 2.
    EXPECT_EQ(value_of(statistics, block + Type::kPixelsChanged), 1 - expected_unchanged[pair]) << pair;
  }
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
}

// A file that is no image keeps its error; its pairs are never compared
// nor counted, the others are, and the document equals nothing.
TEST_F(ImageDocument, ASourceThatIsNoImage) {
  auto document = open(kDiff3, "x.png", "a2.png", "a.png");
  ASSERT_TRUE(document);
  // A reference into the document's own state, so the document has to outlive it.
  const QelSavedError& error = document->source_state(0).error;
  EXPECT_EQ(error.code(), QEL_ERR_FAILED);
  const std::string message = utf8(error.get_message());
  // rfind from position 0 can only match at the very start, so this checks the prefix; the size
  // check after it requires a reason to follow.
  EXPECT_EQ(message.rfind("could not load image. Because of following error: ", 0), 0u) << message;
  EXPECT_GT(message.size(), std::string("could not load image. Because of following error: ").size());
  QelSavedError reported;
  EXPECT_TRUE(document->get_source_error(0, reported));
  EXPECT_EQ(reported.code(), QEL_ERR_FAILED);
  // Pairs 0 and 2 hold the broken left: not compared; pair 1 is.
  EXPECT_EQ(document->pair_identity(0), Document::kNotKnown);
  EXPECT_EQ(document->pair_identity(2), Document::kNotKnown);
  EXPECT_EQ(document->pair_identity(1), Document::kIdentical);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
  QelDataSet statistics;
  ASSERT_EQ(document->compute_statistics(statistics, &ui).code(), QEL_OK);
  // Only pair 1, right with ancestor, has two readable images.
  EXPECT_EQ(value_of(statistics, 1 * QxComparisonStatistics::kPairBlock + Type::kFilesImageUnchanged), 1);
  // A pair recorded holds 1 in one of its two file items; the skipped ones
  // in neither.
  for (const int32_t block : {0, 2 * QxComparisonStatistics::kPairBlock}) {
    // value_of starts from -1, so a 0 here was really read from the statistics.
    EXPECT_EQ(value_of(statistics, block + Type::kFilesImageUnchanged), 0) << block;
    EXPECT_EQ(value_of(statistics, block + Type::kFilesImageChanged), 0) << block;
  }
}

TEST_F(ImageDocument, OffsetsAndScalesRecomputeOnlyTheirPairs) {
  auto document = open(kDiff3, "a.png", "b.png", "a2.png");
  ASSERT_TRUE(document);
  // The buffers serve as marks: a pair that is compared again gets a new one, while an untouched
  // pair keeps its old one.
  const uint8_t* before[3] = {difference_of(*document, 0), difference_of(*document, 1), difference_of(*document, 2)};
  for (const uint8_t* each : before) ASSERT_NE(each, nullptr);
  // The offset as seen from either image of the pair.
  ASSERT_EQ(document->set_pair_offset(2, 1, wxSize(3, 2)).code(), QEL_OK);
  // Source 2 is the ancestor and source 1 the right. Asked from the other image of the pair, the
  // same shift has the opposite sign.
  EXPECT_EQ(document->get_pair_offset(2, 1), wxSize(3, 2));
  EXPECT_EQ(document->get_pair_offset(1, 1), wxSize(-3, -2));
  EXPECT_EQ(difference_of(*document, 0), before[0]);
  EXPECT_NE(difference_of(*document, 1), before[1]);
  EXPECT_EQ(difference_of(*document, 2), before[2]);
  // The canvas grows by the offset: 64 + 3 = 67 wide and 48 + 2 = 50 high.
  EXPECT_EQ(document->comparison_data().pairs[1].result.difference.width(), 67);
  EXPECT_EQ(document->comparison_data().pairs[1].result.difference.height(), 50);

  // The offset has replaced the buffer of pair 1, so the next step needs this new mark instead of
  // before[1].
  const uint8_t* pair1 = difference_of(*document, 1);
  QxImagesDiff::SImageScale half;
  half.horizontal_factor = 0.5;
  half.vertical_factor = 0.5;
  // The left belongs to pairs 0 and 2, so those two are compared again and pair 1 stays.
  ASSERT_EQ(document->set_source_scale(0, half).code(), QEL_OK);
  EXPECT_NE(difference_of(*document, 0), before[0]);
  EXPECT_EQ(difference_of(*document, 1), pair1);
  EXPECT_NE(difference_of(*document, 2), before[2]);
  // At half size the left covers 32 x 24 of the ancestor's 64 x 48. The rest is compared with the
  // blanking colour, so the formerly identical pair now differs.
  EXPECT_EQ(document->pair_identity(0), Document::kDifferent);
}

TEST(ImageRecognizer, ByNameAndByContent) {
  QxImageRecognizer recognizer;
  QelMime::SRecognitionContext context;
  int32_t certainty = -1;
  QelDescStr mime;
  // The extension is matched whatever its case.
  EXPECT_EQ(recognizer.recognize_name(CQELFileName(QEL_STR(u"photo.PNG")), context, certainty, mime), QEL_OK);
  EXPECT_EQ(utf8(mime), "image/png");
  EXPECT_EQ(certainty, QelMime::kProbable);
  EXPECT_EQ(recognizer.recognize_name(CQELFileName(QEL_STR(u"scan.tif")), context, certainty, mime), QEL_OK);
  EXPECT_EQ(utf8(mime), "image/tiff");
  EXPECT_EQ(recognizer.recognize_name(CQELFileName(QEL_STR(u"notes.txt")), context, certainty, mime),
            QEL_ERR_MIME_TYPE);

  // A PNG header under a name of no image format.
  static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
  QelByteStream stream;
  stream.attach_memory(png, sizeof png);
  context.name = CQELFileName(QEL_STR(u"picture.data"));
  mime = QelDescStr();
  // The content is an image but the name gives no format. The call returns an error and still
  // fills in the general type and the certainty, so a caller has to look at those as well as at
  // the code.
  EXPECT_EQ(recognizer.recognize_content(stream.begin(), context, certainty, mime), QEL_ERR_MIME_TYPE);
  EXPECT_EQ(utf8(mime), "image/*");
  EXPECT_EQ(certainty, QelMime::kProbable);
  context.name = CQELFileName(QEL_STR(u"picture.png"));
  // The same bytes under a name with a known extension give the exact type and success.
  EXPECT_EQ(recognizer.recognize_content(stream.begin(), context, certainty, mime), QEL_OK);
  EXPECT_EQ(utf8(mime), "image/png");
  // Text is no image, whatever its name.
  static const char text[] = "hello, world";
  QelByteStream words;
  // The size leaves out the terminating zero of the literal. The context still carries the name
  // picture.png, which does not help here.
  words.attach_memory(text, sizeof text - 1);
  EXPECT_EQ(recognizer.recognize_content(words.begin(), context, certainty, mime), QEL_ERR_MIME_TYPE);
  EXPECT_EQ(certainty, QelMime::kNotRecognized);
}

// A coordinator that shows one source and one pair.
class ShownImages final : public IQxCoordinator, public IQxImageCoordinator {
 public:
  // The two numbers are fixed for the coordinator's life; they choose the source and the pair
  // whose texts the status bar shows. The other calls do nothing.
  ShownImages(int32_t source, int32_t pair) : m_source(source), m_pair(pair) {}
  void notify(int32_t, int32_t) override {}
  int32_t on_document_loaded(QxBivaneDocument*) override { return 0; }
  void on_document_unloaded(QxBivaneDocument*) override {}
  void apply_options(SQxBivaneAllDocumentsOptions*) override {}
  QelRefPtr<QxDiffVisualState> get_view_state() override { return {}; }
  int32_t get_focused_source() const override { return m_source; }
  int32_t get_focused_pair() const override { return m_pair; }

 private:
  int32_t m_source;
  int32_t m_pair;
};

TEST_F(ImageDocument, StatusBarTextsGoToTheStatusBarWindow) {
  std::vector<SQxDocumentWindowRequest> shown;
  SQxDocumentWindows windows;
  // Stands in for the real window and keeps each request for the checks. It refers to the local
  // vector shown, so it must be unregistered before the test returns.
  windows.open_window = [&](const QelDescStr& name, const SQxDocumentWindowRequest& request) {
    // Requests for other windows are refused, so they never reach the count of one below.
    if (utf8(name) != "status_bar") return QelError(QEL_ERR_NOT_SUPPORTED);
    shown.push_back(request);
    return QelError(QEL_OK);
  };
  const QelDescStr key = qx_image_document_type().key();
  // Windows are registered under the document type's key, so this serves every image document
  // until it is unregistered.
  qx_register_document_windows(key, windows);
  const std::string identical = "<P B=#00F ><s f=#FFF >Images are identical</s></P>";
  struct Case {
    const char* right;
    int32_t pair;
    std::vector<std::string> fields;
    std::string field0;
  } cases[] = {
      {"a2.png", 2, {"(64 x 48)", "3072< - 0~ - 0>"}, identical},
      {"b.png", 2, {"(64 x 48)", "3071< - 0~ - 1>"}, ""},
      {"a2.png", IQxImageCoordinator::kSourcePair, {"(64 x 48)", "Original"}, ""},
      // A pair with a source that is no image is not identical, though
      // nothing of it differs.
      {"x.png", 2, {"(64 x 48)", "0< - 0~ - 0>"}, ""},
  };
  for (const Case& c : cases) {
    // The left is a.png in each case, so the size field stays (64 x 48), even where the right
    // cannot be read.
    auto document = open(kDiff2, "a.png", c.right);
    ShownImages coordinator(0, c.pair);
    // The document learns the source and pair to show from its coordinator, so it is attached
    // before the update.
    document->attach_coordinator(&coordinator);
    shown.clear();
    ASSERT_EQ(document->update_status_bar(&ui).code(), QEL_OK);
    // One update sends one request, with both fields and the banner text together.
    ASSERT_EQ(shown.size(), 1u);
    std::vector<std::string> fields;
    for (const QelDescStr& field : shown[0].texts) fields.push_back(utf8(field));
    EXPECT_EQ(fields, c.fields) << c.right << " " << c.pair;
    EXPECT_EQ(shown[0].value, 2);
    EXPECT_EQ(utf8(shown[0].text), c.field0) << c.right << " " << c.pair;
    // The coordinator is destroyed before the document, as it was declared later, so it is
    // detached while both still exist.
    document->detach_coordinator(&coordinator);
  }
  // Ends the use of the callback and sets up the last check, which needs the type to have no
  // window.
  qx_unregister_document_windows(key);
  // Without the window (a batch run) nothing is shown and nothing fails.
  auto document = open(kDiff2, "a.png", "a2.png");
  // The missing window counts as success, not as an error.
  EXPECT_EQ(document->update_status_bar(&ui).code(), QEL_OK);
}

TEST_F(ImageDocument, RefusedOperations) {
  auto document = open(kDiff2, "a.png", "b.png");
  // Saving is refused with a message although the document is loaded and its images differ.
  const QelSavedError write = document->save_outputs(nullptr, &ui);
  EXPECT_EQ(write.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(write.get_message()), "no write support for binary documents");
  // Encodings mean nothing for images, so even default properties bring an error rather than a
  // silent success.
  const QelSavedError conversion = document->check_result_encoding(SEncodingProperties());
  EXPECT_EQ(conversion.code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(conversion.get_message()), "called conversion function on image document");
  // Not loaded and no user interface: no statistics.
  auto fresh = dynamic_cast<QxBivaneImageDocument*>(qx_image_document_type().create_document());
  // Takes over the new document, so that it is released at the end of the test; fresh is only a
  // plain pointer to it.
  QelSmartPtr<QxBivaneImageDocument> held_fresh(fresh);
  QelDataSet statistics;
  EXPECT_EQ(fresh->compute_statistics(statistics, nullptr).code(), QEL_ERR_NOT_READY);
}

}  // namespace
