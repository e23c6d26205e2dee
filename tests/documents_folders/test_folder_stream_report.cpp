// The text report of two local trees streamed folder by folder, in the
// process: a cancel at any point of the walk, while folders are being
// listed and pairs compared ahead of the writer, ends the report with the
// cancel and loses nothing of the next one; files changed, made unreadable
// or removed after a worker compared them and before the writer reaches
// them are reported as the walk without workers reports them; the
// program's own runs are compared with the document's report in
// tests/app/test_batch_folder_stream.cpp.
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

#include "documents/doc_document_type.h"
#include "documents/doc_export_options.h"
#include "documents/doc_filters.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_file_types.h"
#include "folders_document_fixture.h"
#include "foundation/core/qel_error_codes.h"

namespace {

using folders_test::bytes_of;
using folders_test::Doc;
using folders_test::utf8;

// Says stop once keep_going was asked a given number of times (by the
// writer only: the workers ask nobody); the log is counted.
class CancellingUi final : public VqUserInterface {
 public:
  explicit CancellingUi(int32_t answers) : m_answers(answers) {}
  bool keep_going() override { return m_answers-- > 0; }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override { ++logged; }
  int32_t logged = 0;

 private:
  int32_t m_answers;
};


// Runs a step when keep_going is asked for the given time (by the writer,
// once an entry); the log is counted.
class SteppingUi final : public VqUserInterface {
 public:
  SteppingUi(int32_t at, std::function<void()> step) : m_at(at), m_step(std::move(step)) {}
  bool keep_going() override {
    if (++m_asked == m_at) m_step();
    return true;
  }
  void log_text(int32_t, const wxString&, const wxString&, const wxDateTime&) override { ++logged; }
  int32_t logged = 0;

 private:
  int32_t m_at;
  int32_t m_asked = 0;
  std::function<void()> m_step;
};

// The calling thread held to one processor while it lives: the walk then
// has no workers (it counts the processors the thread may use).
class OneProcessor {
 public:
  OneProcessor() {
    held = sched_getaffinity(0, sizeof before, &before) == 0;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (int cpu = 0; held && cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &before)) {
        CPU_SET(cpu, &one);
        break;
      }
    held = held && sched_setaffinity(0, sizeof one, &one) == 0;
  }
  ~OneProcessor() {
    if (held) (void)sched_setaffinity(0, sizeof before, &before);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool held = false;

 private:
  cpu_set_t before;
};

std::string after_first_line(const std::string& text) { return text.substr(std::min(text.find('\n'), text.size())); }

const bool export_options_registered = (register_document_export_options(), true);
// The pairs of text compared here take the text type's choice and rule,
// whatever else the program links.
const bool text_type_registered = (qx_text_document_type(), true);

struct FolderStreamReport : folders_test::ContentComparisons {
  // The folder text report's options: no artwork, no sub-reports.
  static QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> text_report_options() {
    QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> xml(new QxBivaneDocumentXmlExportOptions);
    xml->for_folders = true;
    xml->generate_artwork = false;
    xml->set_sub_reports_format(QxOutputFormat::none);
    return xml;
  }
  // count pairs of equal size in top/d ("f1000" on), every third left and
  // every second right alike, the right a month newer; from binary_from on
  // (in steps of 4) binary bytes. The document over them, verdicts only.
  QelSmartPtr<Doc> open_changed_pairs(int count, int binary_from = -1) {
    for (int n = 0; n < count; ++n) {
      const std::string name = "top/d/f" + std::to_string(1000 + n);
      const std::string start = binary_from >= 0 && n % 4 == binary_from ? std::string("\x89PNG\0\x01", 6) : "abc";
      const std::string end = binary_from >= 0 && n % 4 == binary_from ? "" : "\n";
      file("a/" + name, start + std::to_string(n % 3) + end);
      file("b/" + name, start + std::to_string(n % 2) + end);
    }
    EXPECT_EQ(std::system(("touch -d '2024-01-01 10:00' " + path("a/top/d") + "/* && touch -d '2024-02-01 10:00' " +
                           path("b/top/d") + "/*")
                              .c_str()),
              0);
    QelSmartPtr<Doc> document = open_comparing(3, "a/top", "b/top");
    if (document) document->set_verdicts_only(true);
    return document;
  }
};

TEST_F(FolderStreamReport, ACancelWhileFoldersAreListedAheadEndsTheReportAndSpoilsNoOther) {
  ASSERT_TRUE(export_options_registered);
  register_local_file_system_plugin();
  // 12 folders of 6 sub-folders, each with an equal file, one of equal
  // size and another date that differs (compared) and a one-sided one.
  for (int i = 0; i < 12; ++i)
    for (int j = 0; j < 6; ++j) {
      const std::string folder = "/d" + std::to_string(10 + i) + "/e" + std::to_string(j);
      for (const char* side : {"a", "b"}) file(side + folder + "/same", "same\n");
      file("a" + folder + "/x", "abc\n");
      file("b" + folder + "/x", "xyz\n");
      touch("a" + folder + "/x", "2024-01-01 10:00");
      touch("b" + folder + "/x", "2024-02-01 10:00");
      file("a" + folder + "/only", "o\n");
    }
  QelSmartPtr<Doc> document = open_comparing(3, "a", "b");
  ASSERT_TRUE(document);
  QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held(new QxBivaneDocumentXmlExportOptions);
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  xml->for_folders = true;
  xml->generate_artwork = false;
  xml->set_sub_reports_format(QxOutputFormat::none);
  const auto report = [&](VqUserInterface* asked, int32_t expected) {
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document->write_text_report(&memory, nullptr, asked, xml, written);
    EXPECT_EQ(made.code(), expected) << utf8(made.get_message());
    return bytes_of(memory);
  };
  const std::string whole = report(&ui, QEL_OK);
  EXPECT_NE(whole.find("Only in "), std::string::npos) << whole;
  EXPECT_NE(whole.find("/d21/e5/x differ"), std::string::npos) << whole;
  // The walk asks once an entry: at the first entry, in the first folders,
  // deep in the tree, at its last folders.
  for (const int32_t answers : {0, 1, 3, 17, 100, 250}) {
    SCOPED_TRACE(answers);
    CancellingUi cancelling(answers);
    (void)report(&cancelling, QEL_ERR_CANCELED);
  }
  // What a cancel left behind changes nothing of the next report.
  EXPECT_EQ(after_first_line(report(&ui, QEL_OK)), after_first_line(whole));
}

// The pairs of a folder listed ahead are compared by the worker that
// listed it while the writer is still at the root's first entry; then some
// of them change before the writer gets there: one made equal to its other
// side and one whose other side changed (both at equal size and date), one
// made unreadable, one removed; one was unreadable from the start (the
// worker's comparison fails). No verdict of a changed pair is the worker's:
// the report says what the files hold when the writer reaches them, as
// the walk without workers, changed at the same point, does (the removed
// and the unreadable one may have been listed before or after the change:
// neither is said to differ); its log tells as much; and a cancel while
// pairs are compared ahead ends the report with the cancel.
TEST_F(FolderStreamReport, PairsComparedAheadAndChangedBeforeTheWriterComeOutAsWithoutWorkers) {
  ASSERT_TRUE(export_options_registered);
  register_local_file_system_plugin();
  const bool privileged = ::geteuid() == 0;  // reads an unreadable file
  const auto make = [&](const std::string& top) {
    for (int n = 0; n < 40; ++n) {
      const std::string name = top + "/d/f" + std::to_string(10 + n);
      file("a/" + name, "abc" + std::to_string(10 + n) + "\n");
      file("b/" + name, "xyz" + std::to_string(10 + n) + "\n");
      touch("a/" + name, "2024-01-01 10:00");
      touch("b/" + name, "2024-02-01 10:00");
    }
    if (!privileged) {
      ASSERT_EQ(::chmod(path("b/" + top + "/d/f49").c_str(), 0), 0);
    }
  };
  // The changes, made when the writer is at the root's entry d, after the
  // workers have had time to list d and compare its pairs (they need not
  // have: the reports must agree either way).
  const auto change = [&](const std::string& top) {
    return [this, top, privileged] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      const std::string d = top + "/d/";
      file("b/" + d + "f30", "abc30\n");
      touch("b/" + d + "f30", "2024-02-01 10:00");
      file("a/" + d + "f33", "xyx33\n");
      touch("a/" + d + "f33", "2024-01-01 10:00");
      if (!privileged) {
        EXPECT_EQ(::chmod(path("b/" + d + "f31").c_str(), 0), 0);
      }
      EXPECT_EQ(std::remove(path("b/" + d + "f32").c_str()), 0);
    };
  };
  make("workers");
  make("alone");
  QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held(new QxBivaneDocumentXmlExportOptions);
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  xml->for_folders = true;
  xml->generate_artwork = false;
  xml->set_sub_reports_format(QxOutputFormat::none);
  const auto report = [&](Doc& document, VqUserInterface* asked, int32_t expected) {
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document.write_text_report(&memory, nullptr, asked, xml, written);
    EXPECT_EQ(made.code(), expected) << utf8(made.get_message());
    return bytes_of(memory);
  };
  // The report's lines but those of f31 and f32, its own folder's name in
  // place of the other's.
  const auto settled = [](const std::string& text, const std::string& top) {
    std::string lines;
    size_t at = text.find('\n');
    while (at != std::string::npos && at + 1 < text.size()) {
      const size_t end = text.find('\n', at + 1);
      std::string line = text.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1);
      at = end;
      if (line.find("f31") != std::string::npos || line.find("f32") != std::string::npos) continue;
      for (size_t name = line.find("/" + top); name != std::string::npos; name = line.find("/" + top))
        line.replace(name, top.size() + 1, "/top");
      lines += line + "\n";
    }
    return lines;
  };
  // The report prints verdicts alone (as the shipped stylesheet's does).
  QelSmartPtr<Doc> with_workers = open_comparing(3, "a/workers", "b/workers");
  ASSERT_TRUE(with_workers);
  with_workers->set_verdicts_only(true);
  SteppingUi stepped(1, change("workers"));
  const std::string ahead = report(*with_workers, &stepped, QEL_OK);
  QelSmartPtr<Doc> alone = open_comparing(3, "a/alone", "b/alone");
  ASSERT_TRUE(alone);
  alone->set_verdicts_only(true);
  std::string reference;
  SteppingUi stepped_alone(1, change("alone"));
  {
    OneProcessor one;
    if (!one.held) GTEST_SKIP() << "the thread's processors cannot be narrowed";
    reference = report(*alone, &stepped_alone, QEL_OK);
  }
  EXPECT_EQ(settled(ahead, "workers"), settled(reference, "alone"));
  EXPECT_EQ(stepped.logged, stepped_alone.logged);
  EXPECT_EQ(ahead.find("f30 differ"), std::string::npos) << ahead;
  EXPECT_EQ(ahead.find("f32 differ"), std::string::npos) << ahead;
  EXPECT_NE(ahead.find("f33 differ"), std::string::npos) << ahead;
  EXPECT_NE(ahead.find("f34 differ"), std::string::npos) << ahead;
  if (!privileged) {
    EXPECT_EQ(ahead.find("f31 differ"), std::string::npos) << ahead;
    EXPECT_EQ(ahead.find("f49 differ"), std::string::npos) << ahead;
  }
  // A cancel while d's pairs are compared ahead; the next report is whole.
  const std::string whole = report(*with_workers, &ui, QEL_OK);
  CancellingUi cancelling(2);
  (void)report(*with_workers, &cancelling, QEL_ERR_CANCELED);
  EXPECT_EQ(after_first_line(report(*with_workers, &ui, QEL_OK)), after_first_line(whole));
}

// A folder of more compared pairs than wait for the writer at once: all
// the workers decide them, pausing while enough wait, going on as the
// writer reads them; the report is the one of the walk without workers.
TEST_F(FolderStreamReport, AFolderOfManyComparedPairsIsReportedAsWithoutWorkers) {
  ASSERT_TRUE(export_options_registered && text_type_registered);
  register_local_file_system_plugin();
  QelSmartPtr<Doc> document = open_changed_pairs(700);
  ASSERT_TRUE(document);
  const QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held = text_report_options();
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  const auto report = [&] {
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document->write_text_report(&memory, nullptr, &ui, xml, written);
    EXPECT_EQ(made.code(), QEL_OK) << utf8(made.get_message());
    return after_first_line(bytes_of(memory));
  };
  // The members the type choice makes on first use are made before the
  // workers choose types at once: with them made, the walk's workers and
  // writer add none and replace none (else two threads could make one).
  SQxBivaneAllDocumentsOptions* all = document->get_all_documents_options();
  ASSERT_TRUE(all);
  for (int32_t at = 0; QxBivaneDocumentType* type = QxBivaneDocumentType::get_type_at(at); ++at)
    type->make_byte_verdict_members(*all);
  const auto members = [](QxConfig& collection) {
    QxConfig::KeyList keys;
    collection.get_keys(keys);
    std::vector<std::pair<std::string, const void*>> objects;
    for (const QelDescStr& key : keys) objects.emplace_back(utf8(key), collection.get_member(key, false).get());
    return objects;
  };
  const auto typed = members(*all->typed), file_types = members(*all->default_file_types);
  EXPECT_FALSE(typed.empty());
  const std::string ahead = report();
  EXPECT_EQ(members(*all->typed), typed);
  EXPECT_EQ(members(*all->default_file_types), file_types);
  std::string alone;
  {
    OneProcessor one;
    if (!one.held) GTEST_SKIP() << "the thread's processors cannot be narrowed";
    alone = report();
  }
  EXPECT_EQ(ahead, alone);
  EXPECT_NE(ahead.find("f1002 differ"), std::string::npos) << ahead;
  EXPECT_EQ(ahead.find("f1001 differ"), std::string::npos) << ahead;
}

// An option set without the texts' options or the default text file-type
// options (a settings file that holds neither): the walk makes them before
// its workers choose types at once, and the report is the one of the walk
// without workers. Pairs of binary bytes take the other types' recognisers
// through the choice beside them, a user's file type and converter some of
// the pairs.
TEST_F(FolderStreamReport, VerdictMembersAbsentFromTheSetAreMadeBeforeTheWorkers) {
  ASSERT_TRUE(export_options_registered && text_type_registered);
  register_local_file_system_plugin();
  QelSmartPtr<Doc> document = open_changed_pairs(300, 3);
  ASSERT_TRUE(document);
  const QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held = text_report_options();
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  SQxBivaneAllDocumentsOptions* all = document->get_all_documents_options();
  ASSERT_TRUE(all);
  const QelDescStr texts(u"texts");
  // A text file type of the user's takes some of the pairs: their type is
  // found by it, and their rule looks its options up by its GUID.
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> mine(new SQxBivaneFileTypesOptions);
  mine->set_document_type(qx_find_document_type(texts));
  mine->label = QelDescStr(u"Mine");
  mine->patterns = QelDescStr(u"f10*");
  all->shared.file_types->set_member_by_number(all->shared.file_types->counter(), mine.get());
  // A converter of the user's chosen by name leaves its pairs to the
  // writer; the deciders test its pattern on the others.
  file("copy.sh", "#!/bin/sh\ntouch \"$0.ran\"; cp \"$1\" \"$2\"\n");
  ASSERT_EQ(::chmod(path("copy.sh").c_str(), 0755), 0);
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> copying(new QxBivaneUserFilterOptions);
  copying->name = QelDescStr(u"copy");
  copying->application = QelDescStr(wxString::FromUTF8(path("copy.sh")));
  copying->arguments = QelDescStr(u"$(input) $(output)");
  copying->pattern = QelDescStr(u"f125*");
  copying->may_apply_if_as_sub_doc = true;
  copying->set_output_naming(true, QelDescStr(u".txt"), QelDescStr());
  all->shared.filters.loading->set_member_by_number(all->shared.filters.loading->counter(), copying.get());
  const auto report_without_members = [&] {
    // As a settings file that holds neither leaves them: the entries
    // (with their declared classes) without objects.
    all->typed->release_members();
    all->default_file_types->release_members();
    EXPECT_FALSE(all->typed->get_member(texts, false));
    EXPECT_FALSE(all->default_file_types->get_member(texts, false));
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document->write_text_report(&memory, nullptr, &ui, xml, written);
    EXPECT_EQ(made.code(), QEL_OK) << utf8(made.get_message());
    return after_first_line(bytes_of(memory));
  };
  const std::string ahead = report_without_members();
  EXPECT_TRUE(all->typed->get_member(texts, false));
  EXPECT_TRUE(all->default_file_types->get_member(texts, false));
  std::string alone;
  {
    OneProcessor one;
    if (!one.held) GTEST_SKIP() << "the thread's processors cannot be narrowed";
    alone = report_without_members();
  }
  EXPECT_EQ(ahead, alone);
  EXPECT_TRUE(std::filesystem::exists(path("copy.sh.ran")));
  EXPECT_NE(ahead.find("f1002 differ"), std::string::npos) << ahead;
  EXPECT_EQ(ahead.find("f1001 differ"), std::string::npos) << ahead;
  EXPECT_NE(ahead.find("f1003 differ"), std::string::npos) << ahead;
  EXPECT_NE(ahead.find("f1250 differ"), std::string::npos) << ahead;
  EXPECT_EQ(ahead.find("f1252 differ"), std::string::npos) << ahead;
}

// An option set read from a settings file that holds the texts' two records
// under each other's key: the records give way to their classes' defaults
// before the workers choose types at once, and the report is the one of
// the walk without workers.
TEST_F(FolderStreamReport, TextRecordsOfAnotherClassGiveWayBeforeTheWorkers) {
  ASSERT_TRUE(export_options_registered && text_type_registered);
  register_local_file_system_plugin();
  QelSmartPtr<Doc> document = open_changed_pairs(300);
  ASSERT_TRUE(document);
  const QelSerializableSmartPtr<QxBivaneDocumentXmlExportOptions> held = text_report_options();
  QxBivaneDocumentXmlExportOptions* xml = held.get();
  SQxBivaneAllDocumentsOptions* all = document->get_all_documents_options();
  ASSERT_TRUE(all);
  const QelDescStr texts(u"texts");
  const auto report_over_exchanged_records = [&] {
    all->typed->set_member(texts, QelSerializableSmartPtr<QxBvTextFileTypeOptions>(new QxBvTextFileTypeOptions).get());
    all->default_file_types->set_member(texts, QelSerializableSmartPtr<QxBvTextDiffOptions>(new QxBvTextDiffOptions).get());
    QelByteStream memory;
    bool written = false;
    const QelSavedError made = document->write_text_report(&memory, nullptr, &ui, xml, written);
    EXPECT_EQ(made.code(), QEL_OK) << utf8(made.get_message());
    EXPECT_TRUE(qel_object_cast<QxBvTextDiffOptions>(all->typed->get_member(texts, false).get()));
    EXPECT_TRUE(qel_object_cast<QxBvTextFileTypeOptions>(all->default_file_types->get_member(texts, false).get()));
    return after_first_line(bytes_of(memory));
  };
  const std::string ahead = report_over_exchanged_records();
  std::string alone;
  {
    OneProcessor one;
    if (!one.held) GTEST_SKIP() << "the thread's processors cannot be narrowed";
    alone = report_over_exchanged_records();
  }
  EXPECT_EQ(ahead, alone);
  EXPECT_NE(ahead.find("f1002 differ"), std::string::npos) << ahead;
  EXPECT_EQ(ahead.find("f1001 differ"), std::string::npos) << ahead;
}

}  // namespace
