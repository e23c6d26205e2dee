// The text document over real files: reading texts in their encodings (the
// mark, unmarked Latin-1, plain ASCII, a given UTF-8 that does not fit, NUL),
// the errors that stay with a slot, two- and three-way comparisons with
// conflicts counted as success, writing the result (1088, 1091, 1007, markers)
// and the small operations on texts, dates, counts and the output source.
#include "documents/text/doc_text_document.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "documents/doc_merge_events.h"
#include "documents/text/doc_text_options.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_result_writer.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

// A named pipe (mkfifo) whose writer gives the bytes to the first reader
// and closes: a source that cannot seek. Nobody opening it within ten
// seconds ends the writer all the same.
class FifoWriter {
 public:
  FifoWriter(const std::string& path, std::string bytes) {
    EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    m_thread = std::thread([path, bytes = std::move(bytes)] {
      int fd = -1;
      for (int i = 0; i < 10000 && fd < 0; ++i) {
        fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd < 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      for (size_t done = 0; done < bytes.size();) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote <= 0) break;
        done += size_t(wrote);
      }
      ::close(fd);
    });
  }
  ~FifoWriter() { m_thread.join(); }

 private:
  std::thread m_thread;
};

class TextDocument : public TextDocumentFixture {
 protected:
  TextDocument() : TextDocumentFixture("bivane_textdoc_") {}

  // A document of the kind over the files (left, right, ancestor; empty:
  // none), loaded and compared.
  QelSmartPtr<QxBivaneTextDocument> open(int32_t kind, const std::string& left, const std::string& right = "",
                                         const std::string& ancestor = "", uint32_t encoding = QelEncoding::unspecified,
                                         QelSavedError* result = nullptr) {
    QelSavedError ignored;
    return open_files(kind, left, right, ancestor, encoding, result ? result : &ignored);
  }

  // The result as the document writes it, in UTF-8.
  QelSavedError result_of(QxBivaneTextDocument& document, bool allow_conflicts, std::string& out) {
    return write_result_utf8(document, allow_conflicts, &ui, out);
  }
};

TEST_F(TextDocument, ReadsEachTextInItsEncodingAndRecordsWhatItFound) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string text;       // in memory, UTF-8
    uint32_t encoding;      // the slot's determined encoding (0xFFFF: none)
    bool signature;
  };
  const Case cases[] = {
      {"utf16le", std::string("\xff\xfe" "a\0\n\0", 6), "a\n", QelEncoding::utf16, true},
      {"utf16be", std::string("\xfe\xff" "\0a\0\n", 6), "a\n", QelEncoding::utf16_swapped, true},
      {"utf8bom", "\xef\xbb\xbf" "caf\xc3\xa9\n", "caf\xc3\xa9\n", QelEncoding::utf8, true},
      {"utf8", "caf\xc3\xa9\n", "caf\xc3\xa9\n", QelEncoding::utf8, false},
      // Unmarked and not UTF-8: Windows-1252, no mark.
      {"latin1", "caf\xe9\r\n", "caf\xc3\xa9\r\n", QelEncoding::cp1252, false},
      // Plain ASCII decides nothing.
      {"ascii", "plain\n", "plain\n", QelEncoding::unspecified, false},
  };
  for (const Case& c : cases) {
    // From a file, and from a pipe that cannot seek back over its mark.
    for (const bool piped : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (piped ? " piped" : ""));
      std::unique_ptr<FifoWriter> writer;
      std::string path;
      if (piped) {
        path = (dir / (std::string(c.name) + ".fifo")).string();
        writer = std::make_unique<FifoWriter>(path, c.bytes);
      } else {
        path = file(c.name, c.bytes);
      }
      auto document = open(3, path, file("other", "x\n"));
      EXPECT_EQ(document->load_error(0).code(), QEL_OK) << utf8(document->load_error(0).get_message());
      EXPECT_EQ(utf8(document->get_text(0)), c.text);
      EXPECT_EQ(document->actual_encoding(0).encoding, c.encoding);
      if (c.encoding != QelEncoding::unspecified) {
        EXPECT_EQ(document->actual_encoding(0).use_signature, c.signature);
      }
    }
  }
}

TEST_F(TextDocument, ASourceThatFailsKeepsItsErrorAndIsComparedAsEmpty) {
  // NUL: binary characters.
  QelSavedError result;
  auto document = open(3, file("nul", std::string("a\0b\n", 4)), file("right", "r1\nr2\n"), "",
                       QelEncoding::unspecified, &result);
  EXPECT_EQ(result.code(), QEL_OK);
  EXPECT_EQ(document->load_error(0).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(utf8(document->load_error(0).get_message()), "The text contains binary characters");
  EXPECT_EQ(document->load_error(1).code(), QEL_OK);
  EXPECT_TRUE(document->get_text(0).is_empty());
  EXPECT_FALSE(document->no_load_errors());
  EXPECT_TRUE(document->state().differences_computed);
  // An empty left: the right's lines all inserted.
  const QelLCSDiff::ChangeList& changes = document->state().engine.get_context()->changes[2];
  ASSERT_EQ(changes.count(), 1u);
  EXPECT_EQ(changes.item(0)->deleted, 0);
  EXPECT_GE(changes.item(0)->inserted, 2);
  // Role 4 has no slot.
  try {
    (void)document->get_text(4);
    ADD_FAILURE() << "no error";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(utf8(QelSavedError(error).get_message()), "get_text with invalid role -unused-");
  }

  // A UTF-8 encoding the user gave holds: Latin-1 bytes do not fit it.
  auto given = open(3, file("latin1", "caf\xe9\n"), file("r", "x\n"), "", QelEncoding::utf8);
  EXPECT_EQ(given->load_error(0).code(), QEL_ERR_INVALID_CHAR);
}

// The unmarked sources without a given encoding are read in one encoding:
// UTF-8 while all are valid UTF-8, else Windows-1252 for every one beyond
// ASCII, so that equal bytes compare equal; a mark keeps its encoding.
TEST_F(TextDocument, GuessedSourcesShareOneReadingWhileAnyIsNotUtf8) {
  const std::string naive = "na\xc3\xafve\n";
  auto document = open(3, file("utf8", naive), file("stray", naive + "\xff end\n"), file("base", "plain\n"));
  for (int32_t slot = 0; slot < 2; ++slot) EXPECT_EQ(document->actual_encoding(slot).encoding, QelEncoding::cp1252);
  EXPECT_EQ(document->actual_encoding(2).encoding, QelEncoding::unspecified);
  EXPECT_EQ(utf8(document->get_text(0)), "na\xc3\x83\xc2\xafve\n");
  const QelLCSDiff::ChangeList& changes = document->state().engine.get_context()->changes[2];
  ASSERT_EQ(changes.count(), 1u);
  EXPECT_EQ(changes.item(0)->line0, 1);
  EXPECT_EQ(changes.item(0)->deleted, 0);
  // Swapped, each source keeps its reading; the stray source replaced by
  // UTF-8, the other is read as UTF-8 again.
  document->swap_sources();
  EXPECT_EQ(utf8(document->get_text(1)), "na\xc3\x83\xc2\xafve\n");
  document->swap_sources();
  SSourceDescription clean;
  clean.set_url(local(file("clean", naive + "end\n")).get());
  EXPECT_EQ(document->set_source(1, clean, &ui).code(), QEL_OK);
  for (int32_t slot = 0; slot < 2; ++slot) EXPECT_EQ(document->actual_encoding(slot).encoding, QelEncoding::utf8);
  EXPECT_EQ(utf8(document->get_text(0)), naive);
  // A mark keeps its encoding beside a guessed 8-bit source.
  auto marked = open(3, file("marked", "\xef\xbb\xbf" + naive), file("stray", naive + "\xff end\n"));
  EXPECT_EQ(marked->actual_encoding(0).encoding, QelEncoding::utf8);
  EXPECT_TRUE(marked->actual_encoding(0).use_signature);
  EXPECT_EQ(marked->actual_encoding(1).encoding, QelEncoding::cp1252);
  EXPECT_EQ(utf8(marked->get_text(0)), naive);
}

TEST_F(TextDocument, ThreeWayConflictsAreASuccessfulComparisonAndTheResultFollowsThePermission) {
  const std::string base = file("base", "a\nb\nc\nd\ne\n");
  const std::string left = file("left", "a\nB\nc\nd\ne\n");
  const std::string right = file("right", "a\nX\nc\nd\nE\n");
  QelSavedError loaded;
  auto document = open(6, left, right, base, QelEncoding::unspecified, &loaded);
  EXPECT_EQ(loaded.code(), QEL_OK);
  EXPECT_TRUE(document->state().differences_computed);
  EXPECT_TRUE(document->state().has_conflicts);
  EXPECT_FALSE(document->is_merge_complete(nullptr, &ui));

  std::string out = "untouched";
  EXPECT_EQ(result_of(*document, false, out).code(), QEL_ERR_CONFLICT);
  EXPECT_EQ(out, "");  // nothing written
  EXPECT_EQ(result_of(*document, true, out).code(), QEL_OK);
  EXPECT_NE(out.find("<<<<<<<<<<<<<<<<\nB\n"), std::string::npos) << out;
  EXPECT_NE(out.find("X\n>>>>>>>>>>>>>>>>\n"), std::string::npos) << out;
  EXPECT_EQ(out.substr(out.size() - 6), "c\nd\nE\n");

  // The automatic merge text is the merge with the default markers.
  EXPECT_EQ(utf8(document->get_text(QxBivaneTextDocument::kAutomaticMergeRole)), out);

  // A clean merge is complete without being modified.
  auto clean = open(6, left, file("right2", "a\nb\nc\nd\nE\n"), base);
  EXPECT_FALSE(clean->state().has_conflicts);
  EXPECT_TRUE(clean->is_merge_complete(nullptr, &ui));
  EXPECT_EQ(result_of(*clean, false, out).code(), QEL_OK);
  EXPECT_EQ(out, "a\nB\nc\nd\nE\n");
  // A second load does nothing more.
  EXPECT_EQ(clean->load_and_compare(&ui).code(), QEL_OK);
}

// In a two-way merge every change is a conflict: only equal sides make a
// complete merge, and the result is written with the changes only between
// the markers.
TEST_F(TextDocument, ATwoWayMergeIsCompleteOnlyForEqualSides) {
  const std::string a = file("a", "one\ntwo\nthree\n");
  const std::string b = file("b", "one\nTWO\nthree\n");
  auto merge = open(5, a, b);
  EXPECT_TRUE(merge->state().has_conflicts);
  EXPECT_FALSE(merge->is_merge_complete(nullptr, &ui));
  std::string out = "untouched";
  EXPECT_EQ(result_of(*merge, false, out).code(), QEL_ERR_CONFLICT);
  EXPECT_EQ(out, "");
  EXPECT_EQ(result_of(*merge, true, out).code(), QEL_OK);
  EXPECT_EQ(out, "one\n<<<<<<<<<<<<<<<<\ntwo\n<<<<<<<<<<<<<<<<\n>>>>>>>>>>>>>>>>\nTWO\n>>>>>>>>>>>>>>>>\nthree\n");

  auto same = open(5, a, file("a2", "one\ntwo\nthree\n"));
  EXPECT_FALSE(same->state().has_conflicts);
  EXPECT_TRUE(same->is_merge_complete(nullptr, &ui));
  EXPECT_EQ(result_of(*same, false, out).code(), QEL_OK);
  EXPECT_EQ(out, "one\ntwo\nthree\n");
}

TEST_F(TextDocument, ResultAndComparisonRefusals) {
  const std::string a = file("a", "1\n2\n");
  const std::string b = file("b", "1\n3\n");
  std::string out;
  // A read-only comparison gives no result.
  auto compare = open(3, a, b);
  const QelSavedError read_only = result_of(*compare, true, out);
  EXPECT_EQ(read_only.code(), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(utf8(read_only.get_message()),
            "simple view or read_only view incompatible with QxBivaneTextDocument::serialize_result");
  // A merge whose sources are gone.
  auto merge = open(5, a, b);
  merge->unload_sources();
  const QelSavedError unloaded = result_of(*merge, true, out);
  EXPECT_EQ(unloaded.code(), QEL_ERR_BAD_STATE);
  EXPECT_EQ(utf8(unloaded.get_message()), "document is partially unloaded, cannot output result");
  // One text compares nothing.
  auto single = open(1, a);
  EXPECT_EQ(single->load_error(0).code(), QEL_OK);
  const QelSavedError single_diff = single->compute_differences(&ui, false);
  EXPECT_EQ(single_diff.code(), QEL_ERR_NOT_HANDLED);
  EXPECT_EQ(utf8(single_diff.get_message()),
            "called QxBivaneTextDocument::compute_differences for non diff/merge document !!!");
  EXPECT_EQ(single->compute_differences(nullptr, false).code(), QEL_ERR_NOT_READY);
}

// A destination that takes no byte, like a full pipe.
class RefusingDesc final : public CQELIODesc {
 public:
  bool IsSeekable() const override { return false; }
  QelError Write(const void*, uint64_t, uint64_t* written) override {
    ++writes;
    if (written) *written = 0;
    return QelError(QEL_ERR_WRITE_OUTPUT, u"no space left");
  }
  int writes = 0;
};

TEST_F(TextDocument, AResultWhoseWritesFailIsNoSuccess) {
  auto merge = open(5, file("a", "1\n2\n"), file("b", "1\n3\n"));
  // A read-only byte view takes no write.
  {
    const char bytes[] = "x";
    QelByteStream view;
    view.attach_memory(bytes, 1);
    QelByteStreamIter at(&view, 0);
    QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
    EXPECT_EQ(merge->serialize_result(writer, nullptr, true, &ui).code(), QEL_ERR_NO_MEMORY);
  }
  // A descriptor that refuses: the text fits the stream's window, so only
  // writing the window back shows the failure.
  RefusingDesc refusing;
  {
    QelByteStream stream(&refusing, false);
    QelByteStreamIter at(&stream, 0);
    QelTextStreamWriter writer(&at, QelEncoding::utf8, false);
    const QelSavedError written = merge->serialize_result(writer, nullptr, true, &ui);
    EXPECT_EQ(written.code(), QEL_ERR_WRITE_OUTPUT);
    EXPECT_EQ(utf8(written.get_message()), "no space left");
  }
  EXPECT_GE(refusing.writes, 1);
  // A good destination still gets the whole text.
  std::string out;
  EXPECT_EQ(result_of(*merge, true, out).code(), QEL_OK);
  EXPECT_FALSE(out.empty());
}

// A silent interface that counts how deep its display updates are
// suspended.
class SuspendingUi final : public VqUserInterface {
 public:
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override {}
  void suspend_updates(bool suspend) override {
    depth += suspend ? 1 : -1;
    ++calls;
  }
  int32_t depth = 0;
  int32_t calls = 0;
};

// The events the document sends its watchers, with the flags of 2006; each
// must come while the interface's updates are suspended.
class OptionEvents final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override {
    if (ui) {
      EXPECT_GT(ui->depth, 0) << "event " << event.kind() << " while the display updates";
    }
    std::string seen = std::to_string(event.kind());
    if (const auto* changed = dynamic_cast<const QxBivaneDocumentDocOptionsChangedEvent*>(&event))
      seen += std::string(" ") + (changed->sources_reloaded ? "1" : "0") + (changed->options_changed ? "1" : "0") +
              (changed->saving_settings_changed ? "1" : "0");
    codes.push_back(seen);
  }
  std::vector<std::string> codes;
  const SuspendingUi* ui = nullptr;
};

TEST_F(TextDocument, NewOptionsAreStoredOrRecomparedAndAlwaysAnnounced) {
  // Case differs between the two changes of the ancestor's line: a conflict
  // while case matters, one same change once it does not.
  const std::string left = file("left", "base\nX\n");
  auto document = open(6, left, file("right", "base\nx\n"), file("ancestor", "base\nold\n"));
  ASSERT_TRUE(document->state().has_conflicts);
  // Changed under the document: only a reload would see it.
  file("left", "changed\n");
  SuspendingUi suspending;
  OptionEvents events;
  events.ui = &suspending;
  QelWatcherBase record(&events);
  document->add_watcher(&record, document.get());
  using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;
  const std::vector<std::string> announced = {std::to_string(qx_event_kind(QxDocumentEvent::options_applied)),
                                              std::to_string(qx_event_kind(QxDocumentEvent::options_changed)) + " 010"};
  // A recompare ends the old merge context first.
  std::vector<std::string> recompared = announced;
  recompared.insert(recompared.begin(), std::to_string(qx_event_kind(QxDocumentEvent::merge_context)));
  struct Case {
    const char* name;
    std::function<void(SQxBivaneAllDocumentsOptions&)> change;
    std::vector<std::string> events;
    bool conflicts;
  };
  const Case cases[] = {
      {"equal", [](SQxBivaneAllDocumentsOptions&) {}, {}, true},
      {"display only",
       [](SQxBivaneAllDocumentsOptions& next) {
         get_text_document_options(next)->display.treat_changed_as_inserted_deleted ^= true;
       },
       announced, true},
      {"comparison",
       [](SQxBivaneAllDocumentsOptions& next) { get_text_document_options(next)->comparison.match_case = false; },
       recompared, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.codes.clear();
    SetPtr next(new SQxBivaneAllDocumentsOptions);
    next->copy_from(*document->get_all_documents_options(), true);
    c.change(*next);
    suspending.calls = 0;
    document->apply_options(next.get(), false, 0, &suspending);
    // Suspended for the whole change and resumed after it, equal options
    // too.
    EXPECT_EQ(suspending.calls, 2);
    EXPECT_EQ(suspending.depth, 0);
    EXPECT_EQ(events.codes, c.events);
    EXPECT_TRUE(document->get_all_documents_options()->is_equal(*next));
    EXPECT_TRUE(document->state().differences_computed);
    EXPECT_EQ(document->state().has_conflicts, c.conflicts);
    // Nothing was read again.
    EXPECT_EQ(utf8(document->get_text(0)), "base\nX\n");
  }
  document->remove_watcher(&record);
}

TEST_F(TextDocument, TheOutputFollowsTheLeftSourcesFileType) {
  auto document = open(5, file("left", "a\n"), file("right", "b\n"));
  SSourceCachedInformation* cache = document->get_sources_cache();
  EXPECT_EQ(cache[3].resolved_file_type_id, cache[0].resolved_file_type_id);
  // The output's description names no file type of its own: a saved
  // template records none, and each later lookup of the output's file type
  // completes it again from the left source.
  for (int round = 0; round < 2; ++round) {
    const QelGuid left_type = QelGuid::create_new();
    cache[0].resolved_file_type_id = left_type;
    document->refresh_result_file_type_options();
    EXPECT_EQ(cache[3].resolved_file_type_id, left_type);
    EXPECT_EQ(document->get_full_options().options.source(3).file_type_id, qx_unresolved_file_type());
    EXPECT_NE(document->file_type_options(3), nullptr);
  }
}

TEST_F(TextDocument, MajorityDelimiterAndFirstLineDelimiter) {
  // One LF, two CR LF, no delimiter at the end: CR LF.
  auto document = open(3, file("mixed", "a\nb\r\nc\r\nd"), file("one", "single"));
  const QelTextDiffMerge::SLCSMergeContext* context = document->state().engine.get_context();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(get_majority_line_delimiter(context->inputs[1]), QxLineDelimiterKind::kCrLf);
  EXPECT_EQ(get_majority_line_delimiter(context->inputs[2]), QxLineDelimiterKind::kKeepExisting);
  EXPECT_EQ(utf8(get_input_text(context->inputs[1])), "a\nb\r\nc\r\nd");
  EXPECT_EQ(document->get_line_delimiter(0), QxLineDelimiterKind::kLf);
  EXPECT_EQ(document->get_line_delimiter(1), QxLineDelimiterKind::kKeepExisting);
  // A tie: the lowest kind.
  auto tie = open(3, file("tie", "a\nb\r\n"), file("x", "x\n"));
  EXPECT_EQ(get_majority_line_delimiter(tie->state().engine.get_context()->inputs[1]), QxLineDelimiterKind::kCrLf);
}

TEST(TextDocumentHelpers, EpochDateClasses) {
  SQxFileMetaData metadata;
  EXPECT_EQ(classify_epoch_date(metadata, 0), 2);
  metadata.mask = SQxFileMetaData::kModificationDate;
  const double epoch = 25569.0;
  const struct {
    double seconds;
    int32_t expected;
  } cases[] = {{0, 1}, {172799, 1}, {172800, 0}, {-3600, 1}};
  for (const auto& c : cases) {
    metadata.modification_date = epoch + c.seconds / 86400.0;
    EXPECT_EQ(classify_epoch_date(metadata, 0), c.expected) << c.seconds;
  }
}

TEST(TextDocumentHelpers, CoupleCounts) {
  QelLCSDiff::ChangeList changes;
  auto add = [&](int32_t line0, int32_t deleted, int32_t line1, int32_t inserted, bool ignored = false) {
    QelLCSDiff::SChange change;
    change.line0 = line0;
    change.deleted = deleted;
    change.line1 = line1;
    change.inserted = inserted;
    change.set_ignored(ignored);
    changes.push_back(change);
  };
  add(0, 1, 0, 2);       // changed at the first line: no unchanged block before
  add(3, 0, 4, 1);       // inserted after 2 unchanged lines
  add(5, 2, 7, 0);       // deleted after 2 more
  add(8, 1, 8, 1, true); // ignored
  STextCoupleCounts blocks, lines;
  count_couple_statistics(blocks, lines, 0, 12, 0, changes.count(), changes);
  EXPECT_EQ(blocks.changed, 1);
  EXPECT_EQ(lines.changed, 3);
  EXPECT_EQ(blocks.inserted, 1);
  EXPECT_EQ(lines.inserted, 1);
  EXPECT_EQ(blocks.deleted, 1);
  EXPECT_EQ(lines.deleted, 2);
  EXPECT_EQ(blocks.ignored, 1);
  EXPECT_EQ(lines.ignored, 2);
  EXPECT_EQ(blocks.unchanged, 4);      // 1-3, 3-5, 7-8, 9-12
  EXPECT_EQ(lines.unchanged, 2 + 2 + 1 + 3);
  STextCoupleCounts none_blocks, none_lines;
  count_couple_statistics(none_blocks, none_lines, 0, 12, 2, 2, changes);
  EXPECT_EQ(none_blocks.unchanged, 0);
  EXPECT_EQ(none_lines.unchanged, 0);
}

TEST(TextDocumentHelpers, OutputSourceTakesTheLeftSettings) {
  // Four cached sources over their descriptions; the left's file type was
  // detected (kept in its cached information only).
  SSourceDescription descriptions[4];
  SSourceCachedInformation cached[4];
  for (int32_t i = 0; i < 4; ++i) cached[i].description = &descriptions[i];
  SSourceDescription& left = descriptions[0];
  SSourceDescription& output = descriptions[3];
  left.saving().encoding = 1200;
  left.saving().line_delimiter = QxLineDelimiterKind::kCrLf;
  left.saving().use_signature = false;
  left.saving().allow_approximations = true;
  left.saving().keep_coherent_signatures = false;
  const QelGuid detected = QelGuid::create_new();
  cached[0].resolved_file_type_id = detected;
  SSourcesCache::PointersProxy sources(cached, 4);
  complete_output_source(sources);
  EXPECT_EQ(output.saving().encoding, 1200u);
  EXPECT_EQ(output.saving().line_delimiter, QxLineDelimiterKind::kCrLf);
  EXPECT_FALSE(output.saving().use_signature);
  EXPECT_TRUE(output.saving().allow_approximations);
  EXPECT_FALSE(output.saving().keep_coherent_signatures);
  // The output's cached information takes the left's type; its description
  // keeps naming none, so the output follows the left when that changes.
  EXPECT_EQ(cached[3].resolved_file_type_id, detected);
  EXPECT_EQ(output.file_type_id, qx_unresolved_file_type());
  const QelGuid later = QelGuid::create_new();
  cached[0].resolved_file_type_id = later;
  complete_output_source(sources);
  EXPECT_EQ(cached[3].resolved_file_type_id, later);
  // An output of its own keeps its saving record, and its file type wins.
  SSourceDescription& own = descriptions[3];
  own.saving().assign_encoding(SEncodingProperties());
  own.saving().encoding = 1252;
  const QelGuid chosen = QelGuid::create_new();
  own.file_type_id = chosen;
  complete_output_source(sources);
  EXPECT_EQ(own.saving().encoding, 1252u);
  EXPECT_EQ(own.saving().line_delimiter, QxLineDelimiterKind::kKeepExisting);
  EXPECT_TRUE(own.saving().use_signature);
  EXPECT_EQ(cached[3].resolved_file_type_id, chosen);
  // Not four sources, or a source without description: an error, nothing
  // changed.
  SSourcesCache::PointersProxy three(cached, 3);
  cached[3].resolved_file_type_id = qx_no_file_type();
  EXPECT_THROW(complete_output_source(three), QelError);
  cached[0].description = nullptr;
  EXPECT_THROW(complete_output_source(sources), QelError);
  EXPECT_EQ(cached[3].resolved_file_type_id, qx_no_file_type());
}

}  // namespace
