// The binary comparison document over real files: made by its type's class
// name, its construction, the algorithm it chooses, counts judged by cmp -l
// and stat, the schema per kind, settling and its events, edits, swaps,
// fields whose differences are ignored, source errors, option changes,
// refusals, reports (judged by xmllint) and templates.
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_drh_diff.h"
#include "documents/binary/doc_binary_comparison.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_comparison_statistics.h"
#include "documents/doc_export_options.h"
#include "documents/doc_merge_events.h"
#include "foundation/core/qel_data_set.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_user_interface.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/sets/options_all_documents.h"
#include "tests/diff/dyn/dyn_real_files.h"
#include "tests/documents_binary/binary_comparison_fixture.h"
#include "tests/documents/test_doc_files.h"
#include "tools/headless_app.h"

namespace {

using binary_fixture::BinaryComparison;
using binary_fixture::value_of;
using doc_files::text16;
using doc_files::utf8;
using Document = QxBivaneBinaryDocument;
using Stats = QxComparisonStatistics;

// Every event the document sends, by kind.
class Events final : public IQelWatcher {
 public:
  // The cast to the stabilisation event is valid only because the kind has been compared first.
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    kinds.push_back(event.kind());
    if (event.kind() == qx_event_kind(QxDocumentEvent::diff_stabilization))
      first_times.push_back(static_cast<const QxBivaneDocumentDiffStabilization&>(event).first_time);
  }
  int count(QxDocumentEvent kind) const { return int(std::count(kinds.begin(), kinds.end(), qx_event_kind(kind))); }
  std::vector<int32_t> kinds;
  // Has one entry for each stabilisation event, not for each event, so its indexes do not match
  // those of kinds.
  std::vector<bool> first_times;
};

TEST_F(BinaryComparison, MadeByItsTypeWithTheControllersWired) {
  QelSmartPtr<Document> document(dynamic_cast<Document*>(qx_binary_document_type().create_document()));
  ASSERT_TRUE(document);
  EXPECT_STREQ(document->GetClassInfo()->GetClassName(), wxT("QxBivaneBinaryDocument"));
  EXPECT_EQ(document->get_document_type(), &qx_binary_document_type());
  EXPECT_TRUE(document->has_viewer());
  EXPECT_NE(document->get_command_processor(), nullptr);
  const Document::SBinaryDocState& state = document->state();
  EXPECT_EQ(state.statistics->refresh_delay(), 2500);
  EXPECT_EQ(state.merge_controller->diff_controller(), state.diff_controller.get());
  EXPECT_EQ(state.merge_controller->zone_comparator(), &state.agglomerator);
  EXPECT_EQ(state.agglomerator.threshold, 0u);
  // Comparison is still off on a document that has only been created; the tests that open one find
  // it on after loading.
  EXPECT_FALSE(state.diff_controller->comparison_enabled());
  for (int32_t side = 0; side < Document::kSides; ++side)
    EXPECT_EQ(state.editor_watchers[side].owner_word, uintptr_t(side));

  // Each request a new algorithm and match space; no input of its own, no
  // detailing.
  using namespace Qel::Differentiation::Seq;
  DiffAlgorithmPtr first, second;
  MatchSpacePtr first_space, second_space;
  document->get_differentiation_algorithm(first, 0, first_space);
  document->get_differentiation_algorithm(second, 0, second_space);
  ASSERT_TRUE(first && second && first_space && second_space);
  EXPECT_NE(first.get(), second.get());
  EXPECT_NE(first_space.get(), second_space.get());
  // The cast is applied to what chosen_algorithm returns, not to the algorithm handed out. With
  // the option at its initial value the choice is DRHDiff.
  EXPECT_NE(dynamic_cast<DRHDiff*>(Document::chosen_algorithm(first.get())), nullptr);
  EXPECT_FALSE(document->get_input(0));
  // Filled beforehand, so the empty list afterwards shows that the call cleared it and did not
  // merely leave it alone.
  std::vector<int32_t> codes{1, 2};
  document->get_detailing_algorithms(0, codes);
  EXPECT_TRUE(codes.empty());
  // Changed directly in the document's own options. The next request already follows it, so the
  // algorithm is chosen at each request and not once at creation.
  binary(*document->get_all_documents_options()).comparison.resync_after_change = false;
  document->get_differentiation_algorithm(first, 0, first_space);
  EXPECT_NE(dynamic_cast<PositionalMatchDiffAlgorithm*>(Document::chosen_algorithm(first.get())), nullptr);
}

// Identical files shorter than the minimal match hold no match of that
// length, yet they are identical (cmp -s says so); a few different bytes
// stay different.
TEST_F(BinaryComparison, ShortFilesBelowTheMinimalMatch) {
  for (const bool resync : {true, false}) {
    // Set before open(), because the document gets its options when it is initialised.
    binary(*options).comparison.resync_after_change = resync;
    // The pairs hold no expected verdict; that comes from cmp. They cover equal and different
    // content of one length, a prefix, and four equal bytes.
    for (const auto& [left, right] : std::vector<std::pair<std::string, std::string>>{
             {"x", "x"}, {"abc", "abc"}, {"abc", "abd"}, {"ab", "abc"}, {"abcd", "abcd"}}) {
      const std::string a = file("a", left), b = file("b", right);
      QelSmartPtr<Document> document = open(3, a, b);
      // Starts at -1, which is neither of cmp's usual answers, so a command that did not run
      // cannot be mistaken for equal files.
      int status = -1;
      (void)command_output("cmp -s " + a + " " + b, &status);
      EXPECT_EQ(document->is_merge_complete(nullptr, &ui), status == 0) << left << " / " << right << " " << resync;
    }
  }
}

// Positional matching over a table of pairs: the verdict is cmp -s's, the
// changed bytes cmp -l's and a truncated copy's deleted bytes the size
// difference.
TEST_F(BinaryComparison, PositionalCountsAreThoseOfCmp) {
  // With resynchronising off, bytes are compared offset by offset, which is how cmp compares them,
  // so its counts can serve as the reference.
  binary(*options).comparison.resync_after_change = false;
  const std::string base = random_bytes(20000, 7);
  std::string scattered = base;
  // Complementing a byte always changes it. The offsets run 100, 1097 and so on up to 19043, which
  // makes 20 changed bytes.
  for (size_t at = 100; at < scattered.size(); at += 997) scattered[at] = char(~scattered[at]);
  std::string one = base;
  // Flipping one bit guarantees a different value whatever the random byte was.
  one[12345] = char(one[12345] ^ 0x40);
  const struct {
    const char* name;
    std::string left, right;
  } kPairs[] = {
      {"equal", base, base},
      {"one byte", base, one},
      {"scattered", base, scattered},
      {"truncated", base, base.substr(0, 15000)},
      {"empty right", base, ""},
      {"both empty", "", ""},
  };
  for (const auto& pair : kPairs) {
    SCOPED_TRACE(pair.name);
    const std::string left = file("left", pair.left), right = file("right", pair.right);
    QelSmartPtr<Document> document = open(3, left, right);
    const QelDataSet data = settled(*document);
    int status = -1;
    (void)command_output("cmp -s " + left + " " + right, &status);
    EXPECT_EQ(document->is_merge_complete(nullptr, &ui), status == 0);
    // Of these three values, the first two are 1 for a differing pair and the third is 1 for an
    // identical one.
    EXPECT_EQ(value_of(data, 20001), status == 0 ? 0 : 1);
    EXPECT_EQ(value_of(data, 22000), status == 0 ? 0 : 1);
    EXPECT_EQ(value_of(data, 20003), status == 0 ? 1 : 0);
    // Left minus right. No pair in the table has the longer file on the right, so the difference
    // is not negative and can be compared with the deleted bytes.
    const int64_t size_difference = int64_t(pair.left.size()) - int64_t(pair.right.size());
    if (size_difference == 0) {
      // Files of equal size can only have changed bytes, and cmp_l returns one entry for each: 0
      // for equal, 1 for one byte and 20 for scattered.
      EXPECT_EQ(value_of(data, 22040), int64_t(dyntest::cmp_l(left, right).size()));
      EXPECT_EQ(value_of(data, 22042), 0);
    } else {
      // For truncated this is 20000 - 15000 = 5000, and for the empty right side all 20000. The
      // part both files share is equal, so no byte counts as changed.
      EXPECT_EQ(value_of(data, 22042), size_difference);
      EXPECT_EQ(value_of(data, 22040), 0);
    }
    EXPECT_EQ(value_of(data, 22041), 0);
    EXPECT_EQ(value_of(data, 22046), 0);
    // The total has to agree with the sum of its three parts, whichever pair is being compared.
    EXPECT_EQ(value_of(data, 29900),
              value_of(data, 22030) + value_of(data, 22031) + value_of(data, 22032));
    EXPECT_EQ(value_of(data, 2030), -1) << "no ancestor block in a two-way comparison";
  }
}

TEST_F(BinaryComparison, ResynchronisingFindsAnInsertedRun) {
  const std::string base = random_bytes(1 << 20, 11);
  std::string inserted = base;
  // The run goes in at offset 524288, the middle of 1048576 bytes, so everything after it is
  // shifted by 100. Comparing by position would find nearly all of the second half changed.
  inserted.insert(base.size() / 2, std::string(100, '\0'));
  QelSmartPtr<Document> document = open(3, file("a", base), file("b", inserted));
  const QelDataSet data = settled(*document);
  EXPECT_EQ(value_of(data, 22041), 100);
  EXPECT_EQ(value_of(data, 22040), 0);
  EXPECT_EQ(value_of(data, 22042), 0);
  // The 100 bytes form a single inserted block.
  EXPECT_EQ(value_of(data, 22031), 1);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));

  // Exchanged, the insertion is a deletion.
  document->swap_sources(0, 1);
  // The files stay as they are on disk; only their roles change, and settling again gives counts
  // for the new order.
  const QelDataSet swapped = settled(*document);
  EXPECT_EQ(value_of(swapped, 22042), 100);
  EXPECT_EQ(value_of(swapped, 22041), 0);
}

TEST_F(BinaryComparison, SchemaAndBlocksFollowTheKind) {
  // Left and right each change one byte of the base, far apart: offset 10 on the left and 3000 on
  // the right. Against the base each differs once, against each other twice.
  const std::string base = random_bytes(4000, 3);
  std::string left = base, right = base;
  left[10] = char(~left[10]);
  right[3000] = char(~right[3000]);
  const std::string a = file("base", base), l = file("left", left), r = file("right", right);

  QelSmartPtr<Document> two = open(3, l, r);
  uint32_t count = 0;
  const int32_t* files = two->merge_controller().schema_files(count);
  // Fatal, because the two entries read next exist only if the count is 2.
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(files[0], 0);
  EXPECT_EQ(files[1], 1);
  EXPECT_FALSE(two->state().single_file_schema);

  // The ancestor comes last in open(), and kind 4 makes use of it, so the schema now has three
  // files.
  QelSmartPtr<Document> three = open(4, l, r, a);
  files = three->merge_controller().schema_files(count);
  ASSERT_EQ(count, 3u);
  const QelDataSet data = settled(*three);
  // Each side changed once against the ancestor, twice against the other.
  EXPECT_EQ(value_of(data, 2040), 1);
  // The right side's count against the ancestor; the value before it is the left side's.
  EXPECT_EQ(value_of(data, 12040), 1);
  EXPECT_EQ(value_of(data, 22040), 2);
  EXPECT_EQ(value_of(data, 29900), 2);
  EXPECT_EQ(value_of(data, 102035), 0) << "changes apart merge cleanly";
  EXPECT_EQ(value_of(data, 100002), 0);
  EXPECT_FALSE(three->is_merge_complete(nullptr, &ui));

  // The same change on both sides: left and right agree there. The
  // couple of left and right is the merge's, whose one-byte zone holds no
  // match of the minimal length: it is equal all the same.
  std::string both = base;
  both[10] = left[10];
  QelSmartPtr<Document> alike = open(4, l, file("both", both), a);
  const QelDataSet same = settled(*alike);
  // cmp finds no difference between these two files, so both this check and the next expect 0.
  EXPECT_EQ(value_of(same, 22040), int64_t(dyntest::cmp_l(l, (dir / "both").string()).size()));
  EXPECT_EQ(value_of(same, 22040), 0);
  EXPECT_EQ(value_of(same, 20001), 0);
  EXPECT_EQ(value_of(same, 102035), 0);
  // Both sides still differ from the ancestor by one byte each, although they agree with each
  // other.
  EXPECT_EQ(value_of(same, 2040), 1);
  EXPECT_EQ(value_of(same, 12040), 1);
}

// Declared here because the next test writes a report, while the definition stands further down
// with the report tests.
QelSavedError write_output(Document& document, int32_t format, const std::string& path,
                           QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui);

// One source: the single-file schema, nothing to count or report.
TEST_F(BinaryComparison, OneSourceKindsUseTheSingleFileSchema) {
  // The empty right path leaves that source unset, so kind 1 opens with the left file alone.
  QelSmartPtr<Document> document = open(1, file("a", random_bytes(100, 1)), "");
  EXPECT_TRUE(document->state().single_file_schema);
  EXPECT_FALSE(document->state().four_way_schema);
  uint32_t count = 0;
  document->merge_controller().schema_files(count);
  EXPECT_EQ(count, 1u);
  EXPECT_EQ(document->statistics().couple_count(), 0u);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
  QelDataSet data;
  // Any error will do here; only the report below is held to one particular code and message.
  EXPECT_GE(document->compute_statistics(data, &ui).code(), QEL_ERR_FIRST);
  const QelSavedError report = write_output(*document, QxOutputFormat::xml, (dir / "r.xml").string(), nullptr, &ui);
  EXPECT_EQ(report.code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(report.get_message()), "should not call to generate XML/HTML export for a single binary document.");
  // A document with one source cannot be turned into a two-way comparison afterwards.
  EXPECT_EQ(document->change_kind(3, &ui).code(), QEL_ERR_INVALID_PARAMETER);
}

// Stabilisation is told once per transition; edits make it false again and
// a splice settles to the counts of a fresh comparison of the edited bytes.
TEST_F(BinaryComparison, SplicesSettleAsAFreshComparison) {
  // Comparing by position keeps the overwritten bytes aligned with the originals, so the counts
  // can be checked against cmp.
  binary(*options).comparison.resync_after_change = false;
  const std::string base = random_bytes(50000, 5);
  const std::string left = file("left", base), right = file("right", base);
  QelSmartPtr<Document> document = open(3, left, right);
  Events events;
  QelWatcherBase watch(&events);
  // Added after opening. The count of 1 below shows that the first stabilisation comes during the
  // stepping, not while loading.
  document->add_watcher(&watch, document.get());
  step_until_idle(*document);
  // Further steps on an idle document must not announce the same stabilisation again.
  for (int i = 0; i < 3; ++i) {
    bool pending = false;
    document->compute_step(false, pending, nullptr);
  }
  EXPECT_EQ(events.count(QxDocumentEvent::diff_stabilization), 1);
  ASSERT_EQ(events.first_times.size(), 1u);
  EXPECT_TRUE(events.first_times[0]);

  // Overwrite 8 bytes at 1000 and 3 at 40000 through the side's editor.
  QxGuiCompositeBinaryDocument* side = document->get_side_document(1);
  ASSERT_NE(side, nullptr);
  std::string edited = base;
  // Applies the same change to the side's editor and to a plain string, so that the string can be
  // written to a file and compared afresh. The replaced range is as long as the new bytes, so
  // later offsets do not move.
  const auto overwrite = [&](uint64_t at, const std::string& bytes) {
    // The bytes are passed as raw data with an explicit length, since they may hold NULs or
    // sequences that are not valid text.
    side->editor()->splice({at, bytes.size()},
                           QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), int64_t(bytes.size()),
                                      QelEncoding::raw_bytes));
    edited.replace(at, bytes.size(), bytes);
  };
  std::string eight(8, '\0'), three(3, '\0');
  // Complements of the original bytes, so every overwritten byte really differs: 8 + 3 = 11 in
  // all.
  for (size_t i = 0; i < 8; ++i) eight[i] = char(~base[1000 + i]);
  for (size_t i = 0; i < 3; ++i) three[i] = char(~base[40000 + i]);
  overwrite(1000, eight);
  overwrite(40000, three);
  // The edit alone ends completeness, before any step has run.
  EXPECT_FALSE(document->is_comparison_complete());
  step_until_idle(*document);
  EXPECT_EQ(events.count(QxDocumentEvent::diff_stabilization), 2);
  // The event marks only the first stabilisation as such; settling again after an edit sends it
  // with false.
  EXPECT_FALSE(events.first_times.back());
  // Recounts at once. An edit leaves the last computed counts in place until a refresh, so without
  // this call the next request could return old numbers.
  document->statistics().compute();
  QelDataSet data;
  ASSERT_EQ(document->compute_statistics(data, nullptr).code(), QEL_OK);

  // The same content opened from disk with no edit history; its counts are the reference for the
  // edited document.
  QelSmartPtr<Document> fresh = open(3, left, file("edited", edited));
  const QelDataSet expected = settled(*fresh);
  for (int32_t id : {22030, 22031, 22032, 22040, 22041, 22042, 29900}) EXPECT_EQ(value_of(data, id), value_of(expected, id)) << id;
  // Ties the reference itself to cmp, which should list the 11 overwritten bytes.
  EXPECT_EQ(value_of(expected, 22040), int64_t(dyntest::cmp_l(left, (dir / "edited").string()).size()));
  // Ends the connection while both the document and the event recorder still exist.
  watch.detach();
}

TEST_F(BinaryComparison, StatisticsNeedASettledComparison) {
  const std::string base = random_bytes(300000, 9);
  // The right file is the left one plus a final byte, so once settled exactly one byte counts as
  // inserted.
  QelSmartPtr<Document> document = open(3, file("a", base), file("b", base + "x"));
  // Without a context before settling: not available; a context that gives
  // up at once: cancelled, the data set untouched.
  QelDataSet data;
  EXPECT_EQ(document->compute_statistics(data, nullptr).code(), QEL_ERR_NOT_READY);
  VqNoUserInterface refusing;
  refusing.set_logging_enabled(false);
  // This context asks to stop from the outset, so the computation is cancelled before it writes
  // anything.
  refusing.set_keep_going(false);
  EXPECT_EQ(document->compute_statistics(data, &refusing).code(), QEL_ERR_CANCELED);
  EXPECT_FALSE(data.get_profile());
  (void)settled(*document);
  // Works without a context now, because the comparison has settled.
  EXPECT_EQ(document->compute_statistics(data, nullptr).code(), QEL_OK);
  EXPECT_EQ(value_of(data, 22041), 1);

  // An edit leaves the counts last computed available until the next
  // refresh recounts them.
  QxGuiCompositeBinaryDocument* side = document->get_side_document(0);
  ASSERT_NE(side, nullptr);
  const std::string tail = "x";
  // An empty range at the end of the file makes this an insertion. It adds the byte the left side
  // was lacking, so both sides become equal.
  side->editor()->splice({base.size(), 0}, QelDescStr(reinterpret_cast<const uint8_t*>(tail.data()), 1,
                                                      QelEncoding::raw_bytes));
  QelDataSet after_edit;
  EXPECT_EQ(document->compute_statistics(after_edit, nullptr).code(), QEL_OK);
  // Still the count from before the edit, although the two sides are now equal.
  EXPECT_EQ(value_of(after_edit, 22041), 1);
  // With a context the document settles again and recounts: nothing is inserted any more and the
  // pair is identical.
  const QelDataSet recounted = settled(*document);
  EXPECT_EQ(value_of(recounted, 22041), 0);
  EXPECT_EQ(value_of(recounted, 20003), 1);
}

// A side that cannot be read is compared as empty, but never counts as
// identical to an empty side.
TEST_F(BinaryComparison, AFailedSideIsAnErrorNotAnEmptyFile) {
  const std::string empty = file("empty", "");
  // No file is created under this path, so the right side fails to load while the left is a
  // readable empty file.
  QelSmartPtr<Document> document = open(3, empty, (dir / "missing").string());
  QelSavedError error;
  // The call returns true for each of the three sides here, so success or failure has to be read
  // from the code in error.
  EXPECT_TRUE(document->get_source_error(1, error));
  EXPECT_GE(error.code(), QEL_ERR_FIRST);
  EXPECT_TRUE(document->get_source_error(0, error));
  EXPECT_EQ(error.code(), QEL_OK);
  EXPECT_TRUE(document->get_source_error(2, error)) << "no ancestor in a two-way comparison";
  EXPECT_EQ(error.code(), QEL_OK);
  // Both sides have no bytes to compare, so content alone would make them equal; the failed read
  // has to prevent that.
  EXPECT_FALSE(document->are_sources_identical(&ui));
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
  // The predicate passed below picks the codes that count as errors, so the right side's failure
  // is what gets collected.
  QelSavedError collected;
  (void)document->collect_source_error(collected, [](int32_t code) { return code >= QEL_ERR_FIRST; });
  EXPECT_GE(collected.code(), QEL_ERR_FIRST);

  // The counterpart: two empty files that can both be read are identical.
  QelSmartPtr<Document> both_empty = open(3, empty, file("empty2", ""));
  EXPECT_TRUE(both_empty->are_sources_identical(&ui));
}

// Fields whose role is ignored hide the differences inside them; removing
// the role brings them back with the same associations.
TEST_F(BinaryComparison, IgnoredFieldsHideTheirDifferences) {
  binary(*options).comparison.resync_after_change = false;
  const std::string base = random_bytes(10000, 13);
  std::string stamped = base;
  // Changes the bytes from 64 to 71, which is exactly the range of the field "stamp" below.
  for (size_t i = 0; i < 8; ++i) stamped[64 + i] = char(~stamped[64 + i]);
  QelSmartPtr<Document> document = open(3, file("a", base), file("b", stamped));
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions::FieldList> fields(
      new QxBvBinaryFileTypeOptions::FieldList(true, false, false));
  // Adds a field under its own name. Start, length and role decide what is matched, while dynamic
  // marks a field that belongs to a script's list.
  const auto add = [&](const char* name, uint32_t start, uint32_t length, const char* role, bool dynamic) {
    auto field = fields->get(QelDescStr(name, -1, QelEncoding::utf8), true);
    field->start = start;
    field->length = length;
    field->role = QelDescStr(role, -1, QelEncoding::utf8);
    field->dynamic = dynamic;
  };
  add("stamp", 64, 8, "time", false);
  add("again", 64, 8, "time", false);         // the same key counts once
  add("script's", 0, 4, "magic", true);       // only from a script's list
  add("tail", 9990, 100, "tail", false);      // cut at the end
  add("beyond", 10000, 4, "beyond", false);   // at the end: none
  Document::FieldsMatcher& matcher = document->state().fields_matcher;
  // Both sides get the same list together with the file size of 10000, which is the limit where
  // fields are cut off.
  for (int32_t side = 0; side < 2; ++side) matcher.update_side_fields(side, fields.get(), nullptr, 10000);
  // Of the five fields only two are left, the one at 64 and the tail.
  ASSERT_EQ(matcher.fields(0).count(), 2u);
  // A field is found by its start, end and role. The end is exclusive: the tail would reach 9990 +
  // 100 = 10090 and is cut to 10000, the file's size.
  Document::FieldsMatcher::SField::SKey tail;
  tail.start = 9990;
  tail.end = 10000;
  tail.role = QelDescStr(u"tail");
  EXPECT_NE(matcher.fields(1).find(tail), nullptr);
  // Known fields hide nothing by themselves; their role has to be on the ignored list.
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));

  CQELList<QelDescStr> roles;
  roles.push_back(QelDescStr(u"time"));
  // The roles are handed to the matcher directly, not through apply_options, so the option record
  // is brought in line by hand.
  binary(*document->get_all_documents_options()).comparison.fields_to_ignore = roles;
  matcher.apply_fields_to_ignore(roles);
  std::vector<uint64_t> keys;
  // Remembers the key of each association while the role is ignored, for comparison after the list
  // has been cleared.
  for (auto it = matcher.fields(0).begin(); !it.is_end(); ++it) keys.push_back(it.value().key);
  EXPECT_TRUE(document->is_merge_complete(nullptr, &ui));
  matcher.apply_fields_to_ignore(roles);  // the same list changes nothing
  EXPECT_TRUE(document->is_merge_complete(nullptr, &ui));

  matcher.apply_fields_to_ignore(CQELList<QelDescStr>());
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));
  std::vector<uint64_t> after;
  for (auto it = matcher.fields(0).begin(); !it.is_end(); ++it) after.push_back(it.value().key);
  // The same keys in the same order: ignoring a role and bringing it back must not create new
  // associations.
  EXPECT_EQ(after, keys);
  const QelDataSet data = settled(*document);
  // The 8 bytes of the stamp count as changed again.
  EXPECT_EQ(value_of(data, 22040), 8);

  // Updating with the same fields keeps every association.
  matcher.update_side_fields(0, fields.get(), nullptr, 10000);
  std::vector<uint64_t> again;
  for (auto it = matcher.fields(0).begin(); !it.is_end(); ++it) again.push_back(it.value().key);
  EXPECT_EQ(again, keys);
}

TEST_F(BinaryComparison, DisplayOptionsNeverRestartTheComparison) {
  const std::string base = random_bytes(200, 17);
  std::string other = base;
  other[100] = char(~other[100]);
  QelSmartPtr<Document> document = open(3, file("a", base), file("b", other));
  (void)settled(*document);
  // The recorder is attached after settling, so it holds only what the option changes below send.
  Events events;
  QelWatcherBase watch(&events);
  document->add_watcher(&watch, document.get());
  SQxBivaneAllDocumentsOptions& own = *document->get_all_documents_options();
  // A separate copy of the record, because the document's own one is changed in place by the
  // commands below.
  QxBvBinaryDiffOptions before;
  before.assign(binary(own));
  // Equal options: nothing at all.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> same(new SQxBivaneAllDocumentsOptions);
  // A different object with equal content, so the decision has to rest on the values and not on
  // the address.
  same->assign(own);
  (void)document->apply_options(same.get(), true, 0, &ui);
  EXPECT_TRUE(events.kinds.empty());
  // Offsets toggled twice come back; each application is told.
  EXPECT_EQ(document->execute_view_option(QEL_STR(u"ID_OPTIONS_SHOW_OFFSETS"), &ui).code(), QEL_OK);
  EXPECT_NE(binary(own).display.show_offsets, before.display.show_offsets);
  // The comparison is still complete right after the command, so a display option did not start it
  // again.
  EXPECT_TRUE(document->is_comparison_complete());
  EXPECT_TRUE(document->diff_controller().comparison_enabled());
  EXPECT_EQ(document->execute_view_option(QEL_STR(u"ID_OPTIONS_SHOW_OFFSETS"), &ui).code(), QEL_OK);
  EXPECT_TRUE(binary(own).is_equal(before));
  // One event of each kind for each of the two toggles, even though the second one restores the
  // first state.
  EXPECT_EQ(events.count(QxDocumentEvent::options_applied), 2);
  EXPECT_EQ(events.count(QxDocumentEvent::options_changed), 2);
  EXPECT_EQ(document->execute_view_option(QEL_STR(u"ID_OPTIONS_OFFSETS_AS_DEC"), &ui).code(), QEL_OK);
  EXPECT_EQ(binary(own).display.offsets_base, 10u);
  EXPECT_EQ(document->execute_view_option(QEL_STR(u"ID_OPTIONS_OFFSETS_AS_HEX"), &ui).code(), QEL_OK);
  EXPECT_EQ(binary(own).display.offsets_base, 16u);

  // A comparison option compares again with the new algorithm.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> changed(new SQxBivaneAllDocumentsOptions);
  // Copied from the document's current options, so that the algorithm setting is the only
  // difference.
  changed->assign(own);
  binary(*changed).comparison.resync_after_change = false;
  EXPECT_TRUE(document->options_need_recomputation(own, *changed));
  (void)document->apply_options(changed.get(), true, 0, &ui);
  // The new value has been taken over into the document's own record.
  EXPECT_FALSE(binary(own).comparison.resync_after_change);
  EXPECT_TRUE(document->diff_controller().comparison_enabled());
  const QelDataSet data = settled(*document);
  // The byte changed at offset 100 is found by the other algorithm as well.
  EXPECT_EQ(value_of(data, 22040), 1);
  watch.detach();
}

// A reload of a side overwrites in place; a new kind takes its schema and
// is compared again; one-source and comparison kinds do not change into
// each other.
TEST_F(BinaryComparison, ReloadsOverwriteInPlaceAndKindsChangeTheirSchema) {
  const std::string base = random_bytes(4000, 31);
  std::string other = base;
  other[2000] = char(~other[2000]);
  const std::string b = file("b", other);
  QelSmartPtr<Document> document = open(3, file("a", base), b);
  (void)settled(*document);
  // The two events are delivered by hand so that the state between them can be seen: overwriting
  // in place lasts from the beginning of the reload to its end.
  document->on_side_reload(1, QxBvDocumentReloadEvent(QxDocumentEvent::reload_begins, 0));
  EXPECT_TRUE(document->diff_controller().file(1)->in_place);
  document->on_side_reload(1, QxBvDocumentReloadEvent(QxDocumentEvent::reloaded, 0));
  EXPECT_FALSE(document->diff_controller().file(1)->in_place);

  // The right file changes on disk and is reloaded: compared again.
  other[3000] = char(~other[3000]);
  doc_files::write(b, other);
  ASSERT_EQ(document->reload_sources_mode(false, 1, &ui).code(), QEL_OK);
  // After a real reload the flag has to be off again, so that later edits are not handled as part
  // of it.
  EXPECT_FALSE(document->diff_controller().file(1)->in_place);
  // Two bytes differ now, the original one at 2000 and the new one at 3000.
  EXPECT_EQ(value_of(settled(*document), 22040), 2);

  Events events;
  QelWatcherBase watch(&events);
  document->add_watcher(&watch, document.get());
  ASSERT_EQ(document->change_kind(5, &ui).code(), QEL_OK);
  // Kind 5 is accepted for a document opened as kind 3, and the comparison is reported as
  // reopened.
  EXPECT_EQ(document->kind(), 5);
  EXPECT_EQ(events.count(QxDocumentEvent::reopened), 1);
  EXPECT_EQ(events.count(QxDocumentEvent::options_changed), 1);
  EXPECT_TRUE(document->diff_controller().comparison_enabled());
  EXPECT_EQ(value_of(settled(*document), 22040), 2);
  EXPECT_EQ(document->change_kind(1, &ui).code(), QEL_ERR_INVALID_PARAMETER);
  // The refused change to a one-source kind leaves the current kind in place.
  EXPECT_EQ(document->kind(), 5);
  watch.detach();
}

// New shared options (file types) reload the sides, which keep reading the
// document's own record, never the caller's, which may go at once.
TEST_F(BinaryComparison, SharedOptionsReloadTheSidesOverTheDocumentsOwnRecord) {
  const std::string base = random_bytes(2000, 37);
  std::string other = base;
  other[5] = char(~other[5]);
  QelSmartPtr<Document> document = open(3, file("a.bin", base), file("b.bin", other));
  (void)settled(*document);
  SQxBivaneAllDocumentsOptions* own = document->get_all_documents_options();
  {
    // The caller's set lives only in this block. A side that still referred to it afterwards would
    // be using a destroyed object.
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> next(new SQxBivaneAllDocumentsOptions);
    next->assign(*own);
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> records(new SQxBivaneFileTypesOptions);
    records->patterns = QelDescStr(u"*.bin");
    records->set_document_type(qx_find_document_type(QelDescStr(u"binaries")));
    next->shared.file_types->set_member_by_number(0, records.get(), QelGuid::create_new());
    // A new file type counts as a reason to compare again, although no option of the comparison
    // itself has changed.
    EXPECT_TRUE(document->options_need_recomputation(*own, *next));
    (void)document->apply_options(next.get(), false, 0, &ui);
  }
  // Includes side 2: a two-way comparison has no ancestor file, but its side document exists and
  // has to use the same record.
  for (int32_t side = 0; side < 3; ++side) {
    QxGuiCompositeBinaryDocument* sub = document->get_side_document(side);
    ASSERT_NE(sub, nullptr);
    // Compares addresses, because equal content would not show whose record the side reads.
    EXPECT_EQ(sub->shared_options(), &own->shared) << side;
    document->refresh_side_file_type(side);
  }
  // The record added to the caller's set has been copied into the document's own.
  EXPECT_EQ(own->shared.file_types->count(), 1u);
  EXPECT_TRUE(document->diff_controller().comparison_enabled());
  // The changed byte at offset 5 is still the only difference after the reload.
  EXPECT_EQ(value_of(settled(*document), 22040), 1);
}

TEST_F(BinaryComparison, RefusesWritingConversionAndStatusFiles) {
  QelSmartPtr<Document> document = open(3, file("a", "one"), file("b", "two"));
  const QelSavedError written = document->save_outputs(nullptr, &ui);
  EXPECT_EQ(written.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(written.get_message()), "no write support for binary documents");
  const QelSavedError converted = document->check_result_encoding(SEncodingProperties());
  EXPECT_EQ(converted.code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(converted.get_message()), "called conversion function on binary document");
  // Read-only can be confirmed but not lifted, in keeping with the refusal to save.
  EXPECT_EQ(document->set_read_only(false, &ui).code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(document->set_read_only(true, &ui).code(), QEL_OK);

  const std::string status_path = (dir / "saved.zphs").string();
  QelByteStream stream;
  // Opening creates the file before the document is asked, so the check of its size below can show
  // that the refusal wrote nothing.
  ASSERT_EQ(stream.open_file(text16(status_path),
                             QelOpenMode::write | QelOpenMode::create_always)
                .code(),
            QEL_OK);
  const QelSavedError status = document->serialize_output(&stream, QxOutputFormat::status, nullptr, &ui, nullptr,
                                                          nullptr, false);
  // Closes the file first, so that the size on disk is final.
  stream.reset();
  EXPECT_EQ(status.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(status.get_message()), "Saving binary document as Status or Template is not supported");
  EXPECT_EQ(std::filesystem::file_size(status_path), 0u) << "nothing written";
}

// Writes the format into the file through the document's own writing.
QelSavedError write_output(Document& document, int32_t format, const std::string& path,
                           QxBivaneDocumentExportOptions* export_options, VqUserInterface* ui) {
  QelByteStream stream;
  const QelError opened = stream.open_file(text16(path), QelOpenMode::write | QelOpenMode::create_always);
  // A failure to open is returned in the same form as a failure to write, so callers check a
  // single code.
  if (qel_is_error(opened.code())) return QelSavedError(opened);
  QelSavedError written = document.serialize_output(&stream, format, nullptr, ui, export_options, nullptr, true);
  // Closed before returning, because callers hand the file to xmllint straight away.
  stream.reset();
  return written;
}

// What the XPath's string value is in the file (single quotes of the path
// become double ones for the shell).
std::string xpath(const std::string& file, std::string path) {
  // The whole expression goes to the shell inside single quotes, so its own literals have to use
  // double ones; XPath accepts either.
  std::replace(path.begin(), path.end(), '\'', '"');
  // With string() around it, an attribute that does not exist gives an empty result instead of an
  // error. The tests use count() where they need to tell a missing node from an empty one.
  std::string out = command_output("xmllint --xpath 'string(" + path + ")' " + shell_quoted(file));
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST_F(BinaryComparison, XmlReportsWithAndWithoutTitleAndOptions) {
  const std::string base = random_bytes(5000, 23);
  std::string other = base;
  // A single changed byte, which the reports have to show both as one changed byte and as one
  // changed binary file.
  other[99] = char(~other[99]);
  QelSmartPtr<Document> document = open(3, file("a", base), file("b", other));
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(document->get_export_options(QX_DIRECTION_OUTPUT, QxOutputFormat::xml, found, true).code(), QEL_OK);
  // Only the concrete XML record has the title and the statistics switch, so the cast is checked
  // before it is used.
  auto* report = dynamic_cast<QxBivaneDocumentXmlExportOptions*>(found);
  ASSERT_NE(report, nullptr);
  report->set_report_title(QelDescStr(u"The title"));
  const std::string full = (dir / "full.xml").string(), brief = (dir / "brief.xml").string();
  ASSERT_EQ(write_output(*document, QxOutputFormat::xml, full, report, &ui).code(), QEL_OK);
  EXPECT_EQ(xpath(full, "/comparison-export/@object-type"), "binary-file");
  EXPECT_EQ(xpath(full, "/comparison-export/@title"), "The title");
  EXPECT_EQ(xpath(full, "/comparison-export/options/comparison/@resync_after_change"), "yes");
  EXPECT_EQ(xpath(full, "//pair[@roles='1,2']/granularity[@type='bytes']/@changed"), "1");
  EXPECT_EQ(xpath(full, "//pair[@roles='1,2']/granularity[@type='files-binary']/@changed"), "1");

  // The same record is used again with its title still set, so the missing title below is the
  // effect of this switch.
  report->statistics_only = true;
  ASSERT_EQ(write_output(*document, QxOutputFormat::xml, brief, report, &ui).code(), QEL_OK);
  EXPECT_EQ(xpath(brief, "/comparison-export/@statistics"), "yes");
  EXPECT_EQ(xpath(brief, "count(/comparison-export/@title)"), "0");
  EXPECT_EQ(xpath(brief, "count(/comparison-export/options)"), "0");
  // The short report leaves out the title and the options, but its counts match those of the full
  // one.
  EXPECT_EQ(xpath(brief, "//pair[@roles='1,2']/granularity[@type='bytes']/@changed"), "1");
}

// A template keeps the sources and the options; loaded, the converters and
// the binary file types' scripts are the local option set's.
TEST_F(BinaryComparison, TemplatesRoundTripWithTheLocalScripts) {
  // Builds file type records that differ only in their script, so the script shows which option
  // set a loaded record came from. The document type is set before the specific options are cast
  // to the binary record.
  const auto binary_type = [](const char16_t* script) {
    QelSerializableSmartPtr<SQxBivaneFileTypesOptions> records(new SQxBivaneFileTypesOptions);
    records->label = QelDescStr(u"records");
    records->patterns = QelDescStr(u"*.rec");
    records->set_document_type(qx_find_document_type(QelDescStr(u"binaries")));
    dynamic_cast<QxBvBinaryFileTypeOptions*>(records->specific_options())->dynamic_fields_script = QelDescStr(script);
    return records;
  };
  // One identifier for both sets: it is how the type from the template is matched with the local
  // one.
  const QelGuid type_id = QelGuid::create_new();
  options->shared.file_types->set_member_by_number(0, binary_type(u"throw 'from the file';").get(), type_id);
  // A value the local sets below are not given, so finding 7 after loading shows that it came from
  // the template.
  binary(*options).comparison.minimal_match = 7;
  const std::string base = random_bytes(3000, 29);
  std::string other = base;
  other[1500] = char(~other[1500]);
  const std::string a = file("a.rec", base), b = file("b.rec", other);
  QelSmartPtr<Document> document = open(3, a, b);
  const std::string saved = (dir / "saved.zpht").string();
  ASSERT_EQ(write_output(*document, QxOutputFormat::merge_template, saved, nullptr, &ui).code(), QEL_OK);
  // Error output is included, so an empty result means xmllint had nothing to complain about.
  EXPECT_EQ(command_output("xmllint --noout " + saved + " 2>&1"), "");

  // The local set's own script for the type, and no script at all once the
  // local set has no such type.
  for (const char16_t* local_script : {u"var local = 1;", static_cast<const char16_t*>(nullptr)}) {
    QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> local(new SQxBivaneAllDocumentsOptions);
    // The null entry stands for a local set without the type, so nothing is added and the script
    // is not turned into a string.
    if (local_script) local->shared.file_types->set_member_by_number(0, binary_type(local_script).get(), type_id);
    // The application now offers this set as the local one. It lives for one round of the loop
    // only, which is why the fixture's set is put back after the loop.
    app.all_documents_options = local.get();
    QelSmartPtr<QxBivaneDocument> loaded;
    QxBivaneDocument::load_new_document(loaded, local_url(saved).get(), &app, QxOutputFormat::merge_template,
                                        QxBivaneDocumentSActivity(), false, &ui);
    auto* typed = dynamic_cast<Document*>(loaded.get());
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->kind(), 3);
    for (int32_t slot = 0; slot < 2; ++slot) {
      QelDescStr shown;
      typed->get_full_options().options.source(slot).url->get_display_string(shown);
      EXPECT_EQ(utf8(shown), slot == 0 ? a : b);
    }
    EXPECT_EQ(binary(*typed->get_all_documents_options()).comparison.minimal_match, 7u);
    QxFileTypeList* types = typed->get_all_documents_options()->shared.file_types.get();
    // Found in both rounds: the type itself comes from the template, even when the local set does
    // not have it.
    auto* entry = qel_object_cast<SQxBivaneFileTypesOptions>(types->find_member_by_guid(type_id).get());
    ASSERT_NE(entry, nullptr);
    // The script saved in the template is used in neither case. It is replaced by the local one,
    // or left empty if there is none.
    EXPECT_EQ(utf8(dynamic_cast<QxBvBinaryFileTypeOptions*>(entry->specific_options())->dynamic_fields_script),
              local_script ? "var local = 1;" : "");
    // Loading the template restores sources and options; the files are compared only from here on.
    ASSERT_EQ(typed->load_and_compare(&ui).code(), QEL_OK);
    const QelDataSet data = settled(*typed);
    EXPECT_EQ(value_of(data, 22040), 1);
  }
  // The last local set is gone by now, so the application must not go on referring to it.
  app.all_documents_options = options.get();

  // A status file naming the class is refused.
  std::string text = doc_files::read(saved);
  for (const char* from : {"<comparison-template", "</comparison-template>"}) {
    // The opening tag is searched without its closing bracket because attributes may follow the
    // name. The slash keeps the two patterns apart, so the first cannot match the end tag.
    const std::string what(from);
    const size_t at = text.find(what);
    ASSERT_NE(at, std::string::npos);
    // The character after the bracket tells which of the two tags is being replaced, so start and
    // end stay a matching pair.
    text.replace(at, what.size(), what[1] == '/' ? "</comparison-status>" : "<comparison-status");
  }
  const std::string status = file("saved.zphs", text);
  QelSmartPtr<QxBivaneDocument> refused;
  try {
    QxBivaneDocument::load_new_document(refused, local_url(status).get(), &app, QxOutputFormat::status,
                                        QxBivaneDocumentSActivity(), false, &ui);
    // Reached only if loading returned normally; the refusal is expected as a throw.
    ADD_FAILURE() << "a status file was loaded";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NOT_SUPPORTED);
  }
  // The output pointer has to stay empty, so no half-loaded document reaches the caller.
  EXPECT_FALSE(refused);
}

}  // namespace

namespace {

// The bytes this thread has read through system calls so far (the kernel's
// "rchar"), or -1 where the count cannot be read.
long long bytes_read_by_this_thread() {
  // Covers only the calling thread, so reads by other threads do not disturb the measurement.
  std::ifstream io("/proc/thread-self/io");
  std::string key;
  long long value = 0;
  // Each line is a name with its colon followed by a number. If the file cannot be opened, the
  // loop ends at once and -1 is returned.
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return -1;
}

// A sparse gigabyte against a copy with one byte changed: set up and loaded
// without reading the files; settled, one changed byte (compared by
// position: resynchronising inside a run of equal bytes may as well align
// the rest one byte off).
TEST_F(BinaryComparison, SparseGigabytesLoadAtOnceAndSettleToOneByte) {
  binary(*options).comparison.resync_after_change = false;
  const std::string a = (dir / "sparse_a").string(), b = (dir / "sparse_b").string();
  // truncate creates both files with no data blocks, so they read as zeros. dd then writes one Z
  // at offset 600000000, and conv=notrunc keeps it from cutting the file off there.
  int status = -1;
  (void)command_output("truncate -s 1G " + a + " && truncate -s 1G " + b +
                           " && printf 'Z' | dd of=" + b + " bs=1 seek=600000000 conv=notrunc status=none",
                       &status);
  ASSERT_EQ(status, 0);
  // The document is set up step by step instead of through open(), so that the read count can be
  // taken right around initialising and loading.
  QxBivaneDocumentSOptions document_options(3);
  document_options.source(0).set_url(local(a).get());
  document_options.source(1).set_url(local(b).get());
  QelSmartPtr<Document> document(dynamic_cast<Document*>(qx_binary_document_type().create_document()));
  ASSERT_TRUE(document);
  // Judged by what the calling thread reads, not by the clock: loading
  // must not read the two gigabytes (a machine under load may take any time).
  const long long read_before = bytes_read_by_this_thread();
  ASSERT_EQ(document->initialise(&app, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0, &ui)
                .code(),
            QEL_OK);
  ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  const long long read_after = bytes_read_by_this_thread();
  // The count cannot be read on every system; without it this check is skipped and the rest of the
  // test still runs.
  if (read_before >= 0 && read_after >= 0) {
    // The limit is 16 MiB, which leaves room for small reads but is far below the 2 GiB that the
    // two files appear to hold.
    EXPECT_LT(read_after - read_before, 16LL << 20) << "initialise and load_and_compare read the files";
  }
  // The files are read only from here on, after the measurement is over.
  const QelDataSet data = settled(*document);
  EXPECT_EQ(value_of(data, 22040), 1);
  EXPECT_EQ(value_of(data, 22041), 0);
  EXPECT_EQ(value_of(data, 22042), 0);
  // The changed byte forms one changed block, with nothing inserted or deleted around it.
  EXPECT_EQ(value_of(data, 22030), 1);
}

}  // namespace
