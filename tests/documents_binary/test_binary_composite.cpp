// The side of a binary comparison: its parts, editor and events, the
// bookmarks over the whole sequence, the dynamic fields a real script
// computes (judged by od), "BinaryDocument.Content" (read_number judged by
// python3's struct, get_text by the file's bytes), and the binary document
// type (its registry entry, the activities it serves, content recognition
// between it and the text type on real files).
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/command_output.h"
#include "documents/binary/doc_binary_composite.h"
#include "documents/binary/doc_binary_options.h"
#include "documents/binary/doc_binary_type.h"
#include "documents/doc_document_script.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_error_codes.h"
#include "options/filetypes/options_document_types.h"
#include "options/filetypes/options_shared_documents.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_evaluator.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_console.h"
#include "tests/documents/test_doc_files.h"
#include "tests/documents_binary/test_binary_recorder.h"
#include "tools/headless_app.h"
#include "xml/xml_serializable_script.h"

namespace {

namespace fs = std::filesystem;

using Recorder = BinaryEventRecorder;

// The text comes from the interpreter's own conversion, so a number, a boolean or an array reads
// here as a script would print it. The code that the conversion sets is not looked at.
std::string text_of(QelInterpreterInstance& instance, const QelVariant& value) {
  int32_t code = 0;
  QelDescStr out;
  instance.stack().runtime()->to_string(code, instance.stack(), value, out);
  return std::string(out.to_wx_string().utf8_str());
}

// Fixture with one side that belongs to a headless application, and recorders on the side and on
// its editor. The tests clear a recorder's kinds before the step they judge, because setup and
// earlier steps leave their events there. The scripts run in the interpreter that SetUp makes for
// this thread.
class BinarySide : public doc_files::SavingFixture {
 protected:
  BinarySide() : SavingFixture("bivane_binary_side_") {}
  void SetUp() override {
    // The interpreter has to exist before the two registrations: the first dereferences it, and
    // the second reaches it through the application. The base script classes are set ahead of
    // both. The side comes last, with its watchers added after update(), so what update() does is
    // not recorded.
    SavingFixture::SetUp();
    QxBivaneDocumentType::set_base_script_classes(&qx_document_script_classes());
    app.script_runtime = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
    ASSERT_NE(app.script_runtime, nullptr);
    ASSERT_EQ(install_serialization_classes(*app.script_runtime, nullptr), 0);
    ASSERT_EQ(register_document_type_scripts(&app), 0);
    side = QelSmartPtr<QxGuiCompositeBinaryDocument>(new QxGuiCompositeBinaryDocument);
    side->update(&app, 0);
    side->add_watcher(&side_watch, side.get());
    side->editor()->add_watcher(&editor_watch, side->editor());
  }
  // The order is the reverse of SetUp: the watchers go first so that the dying side reports to
  // nobody, then the side, and then the interpreter its content object was exposed to. A test may
  // already have detached the watchers and released the side, so these steps also have to work on
  // empty ones.
  void TearDown() override {
    side_watch.detach();
    editor_watch.detach();
    side = QelSmartPtr<QxGuiCompositeBinaryDocument>();
    qel_destroy_thread_interpreter();
    SavingFixture::TearDown();
  }
  // A file of printf's bytes (its escapes).
  std::string file(const std::string& name, const std::string& printf_format) {
    // The format stands in single quotes and the path in none, so the format may hold no single
    // quote and the path no space. A bare percent sign would be taken as a printf directive, so
    // such bytes must be written as octal escapes.
    const std::string p = (dir / name).string();
    // Starts at a value that is no success, so a command that never sets the status fails the
    // check below.
    int status = -1;
    (void)command_output("printf '" + printf_format + "' > " + p, &status);
    EXPECT_EQ(status, 0);
    return p;
  }
  SSourceDescription description_of(const std::string& path) {
    SSourceDescription d;
    d.set_url(local(path).get());
    return d;
  }
  // The part is loaded before it is handed out, so a side that receives it knows its length at
  // once. The checks are EXPECT because the ASSERT macros cannot be used in a function that
  // returns a value.
  QxGuiCompositeBinaryDocument::Part part_of(const std::string& path) {
    QxGuiCompositeBinaryDocument::Part part(new QxBinaryDocument(&app));
    EXPECT_EQ(part->set_source_description(description_of(path), nullptr).code(), QEL_OK);
    EXPECT_EQ(part->load(nullptr).code(), QEL_OK);
    return part;
  }
  // The bytes come back as od prints them in hex, a space before each pair, such as " 61 62" for
  // "ab". A count beyond the end gives just the bytes there are.
  std::string editor_bytes(uint64_t offset, uint64_t count) { return od_bytes(*side->editor(), offset, count); }
  // Option -v keeps od from folding repeated rows into an asterisk, and tr turns line breaks and
  // runs of spaces into one space. The result therefore starts with a space, which std::stoul
  // skips.
  static std::string od(const std::string& path, const std::string& options) {
    return command_output("od -An -v " + options + " " + path + " | tr -s ' \\n' ' '");
  }
  // The value of the script as text, or "throws <message>".
  std::string run(const std::string& script) {
    // The script runs with the global object as its this value and the interpreter's own scope
    // chain, which is how it finds a global such as "content". A failure comes back in the same
    // string as a value would, so one comparison covers both outcomes.
    QelVariant value;
    QelVariant this_value;
    this_value.set_object(app.script_runtime->get_global_object());
    const QelScriptFailure failure = run_script_text(QelDescStr(script.c_str(), -1, QelEncoding::utf8),
                                                     app.script_runtime->scope_chain(), *app.script_runtime,
                                                     this_value, nullptr, &value);
    if (failure.code) {
      const std::string message(failure.message.to_wx_string().utf8_str());
      // Only the first line of the message is kept. When it has no line break, find() gives npos
      // and substr() takes the whole text.
      return "throws " + message.substr(0, message.find('\n'));
    }
    return text_of(*app.script_runtime, value);
  }
  // The side's content object as the global "content".
  void expose_content() {
    // The global keeps the same content object for the rest of the test. Edits made to the side
    // later must show through it without storing it again.
    QelVariant value;
    app.script_runtime->stack().runtime()->store_object(value, side->get_content_scripter());
    int32_t code = 0;
    app.script_runtime->get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"content")),
                                                        app.script_runtime->stack(), value);
    ASSERT_EQ(code, 0);
  }
  std::vector<std::string> field_names() {
    std::vector<std::string> names;
    QxGuiCompositeBinaryDocument::TDynamicFields& fields = side->dynamic_fields();
    for (uint32_t n = 0; n < fields.counter(); ++n)
      names.emplace_back(fields.at(n)->name.to_wx_string().utf8_str());
    return names;
  }

  // Members are destroyed from the last to the first: the watchers go before the recorders they
  // point to, and the side before the application it was given.
  QxHeadlessApp app;
  QelSmartPtr<QxGuiCompositeBinaryDocument> side;
  Recorder side_events;
  Recorder editor_events;
  QelWatcherBase side_watch{&side_events};
  QelWatcherBase editor_watch{&editor_events};
};

constexpr int32_t kSpliced = Qel::TextEditorSplicedEvent::spliced_kind;

TEST_F(BinarySide, ASideWithoutPartsIsEmptyAndHasNoBookmarks) {
  EXPECT_EQ(side->editor()->get_length(), 0u);
  // With no part to ask for a block size, the editor falls back to a constant.
  EXPECT_EQ(side->editor()->get_block_size(), QxBinaryDocument::kNoEditorBlockSize);
  EXPECT_EQ(side->find_bookmark(1, 0), IQxBookmarkHandler::kNone);
  EXPECT_EQ(side->find_bookmark(-1, 0), IQxBookmarkHandler::kNone);
  side->add_bookmark(0);  // nowhere to go: nothing happens
  EXPECT_TRUE(side_events.kinds.empty());
  // A single source here means at most one: with no parts the answer is true, and the description
  // below comes back with a null URL instead of an exception. Two parts are what makes the same
  // call throw.
  EXPECT_TRUE(side->has_single_source());
  EXPECT_EQ(side->get_source_description().url.get(), nullptr);
  EXPECT_EQ(side->editor()->snapshot()->get_length(), 0u);
  // The failure line is reached when nothing is thrown. An exception of another type is not caught
  // here and fails the test through the framework.
  try {
    side->editor()->insert(0, QelDescStr("x", 1, QelEncoding::raw_bytes));
    ADD_FAILURE() << "an edit without a part went through";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
  }
}

TEST_F(BinarySide, OneSourceReadsWhatOdShowsAndTheSameSourceAgainLoadsNothing) {
  const std::string path = file("a.bin", "\\211PNG\\r\\n\\032\\n\\000\\001\\002\\377hello");
  // The file has 17 bytes: 4 for the first escape and "PNG", 4 control bytes, 4 more escapes and 5
  // for "hello". No load call follows, so opening alone has to make length and bytes available.
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  EXPECT_EQ(side_events.kinds, (std::vector<int32_t>{2004, 2005}));
  // The three numbers are offset, removed length and inserted length: nothing goes and 17 bytes
  // arrive at 0.
  EXPECT_EQ(editor_events.last_splice, (std::vector<uint64_t>{0, 0, 17}));
  EXPECT_EQ(side->editor()->get_length(), fs::file_size(path));
  // xxd prints bare hex digits over several lines. They are joined, split into pairs and given a
  // leading space to match od's form. 64 bytes are asked for and 17 exist, so this also covers a
  // read that runs past the end.
  EXPECT_EQ(editor_bytes(0, 64), " " + command_output("xxd -p " + path + " | tr -d '\\n' | sed 's/../& /g;s/ $//'"));
  EXPECT_EQ(side->get_source_description().url.get() != nullptr, true);
  QxBinaryDocument* part = side->parts().front().get();

  // The same pointer afterwards, together with an empty event list, shows that the part was
  // neither replaced nor reloaded.
  side_events.kinds.clear();
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  EXPECT_TRUE(side_events.kinds.empty());
  EXPECT_EQ(side->parts().front().get(), part);

  // A missing file: its code, the part kept.
  EXPECT_GE(side->open_source(description_of((dir / "missing").string()), nullptr, nullptr).code(), QEL_ERR_FIRST);
  EXPECT_EQ(side->parts().front().get(), part);
  // A description without URL: no part any more.
  ASSERT_EQ(side->open_source(SSourceDescription(), nullptr, nullptr).code(), QEL_OK);
  EXPECT_TRUE(side->parts().empty());
  // The mirror image of the first splice: all 17 bytes are removed at 0 and nothing comes in.
  EXPECT_EQ(editor_events.last_splice, (std::vector<uint64_t>{0, 17, 0}));
}

TEST_F(BinarySide, EditsGoThroughThePartAndReloadsKeepIt) {
  const std::string path = file("e.bin", "abcdef");
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  editor_events.kinds.clear();
  // The pair is an offset and a count, not an end: "bc" goes and "XYZ" comes, so "abcdef" turns
  // into "aXYZdef" with 6 - 2 + 3 = 7 bytes.
  side->editor()->splice({1, 2}, QelDescStr("XYZ", 3, QelEncoding::raw_bytes));
  EXPECT_EQ(editor_events.kinds, (std::vector<int32_t>{kSpliced}));
  EXPECT_EQ(editor_events.last_splice, (std::vector<uint64_t>{1, 2, 3}));
  EXPECT_EQ(side->editor()->get_length(), 7u);
  EXPECT_EQ(editor_bytes(0, 7), " 61 58 59 5a 64 65 66");
  // The editor keeps a length beside each part, and it has to follow an edit. Offsets into later
  // parts would be wrong if it stayed at 6.
  EXPECT_TRUE(side->editor()->parts().front().length == 7);

  // A reload reads the file again into the same part: 2002, 2003, and the
  // editor learns the new length.
  QxBinaryDocument* part = side->parts().front().get();
  side_events.kinds.clear();
  editor_events.kinds.clear();
  ASSERT_EQ(side->reload_sources(false, nullptr).code(), QEL_OK);
  EXPECT_EQ(side_events.kinds, (std::vector<int32_t>{2002, 2003}));
  EXPECT_EQ(side->parts().front().get(), part);
  // The reload throws the edit away. It is reported as one splice over everything, the 7 edited
  // bytes out and the file's 6 in, not as the smallest difference.
  EXPECT_EQ(editor_events.last_splice, (std::vector<uint64_t>{0, 7, 6}));
  EXPECT_EQ(editor_bytes(0, 6), " 61 62 63 64 65 66");
  // A checked reload of a file that did not change reads nothing again;
  // one whose file changed does.
  editor_events.kinds.clear();
  ASSERT_EQ(side->reload_sources(true, nullptr).code(), QEL_OK);
  EXPECT_TRUE(editor_events.kinds.empty());
  // The stream is a temporary that closes at the end of this statement, so both bytes are in the
  // file before the reload looks at it. The file grows from 6 to 8 bytes, which the next splice
  // repeats.
  std::ofstream(path, std::ios::binary | std::ios::app) << "gh";
  ASSERT_EQ(side->reload_sources(true, nullptr).code(), QEL_OK);
  EXPECT_EQ(editor_events.last_splice, (std::vector<uint64_t>{0, 6, 8}));
  // A reload whose file went: its code, between 2002 and 2003.
  fs::remove(path);
  // The closing 2003 comes even when the reload fails, so a watcher that pairs the two events is
  // not left waiting.
  side_events.kinds.clear();
  EXPECT_GE(side->reload_sources(false, nullptr).code(), QEL_ERR_FIRST);
  EXPECT_EQ(side_events.kinds, (std::vector<int32_t>{2002, 2003}));
}

TEST_F(BinarySide, TwoPartsRefuseTheSingleSourceAndBookmarksLandInTheRightPart) {
  const std::string a = file("a.bin", "0123456789");
  const std::string b = file("b.bin", "abcde");
  // The parts lie end to end: the first covers offsets 0 to 9, the second 10 to 14, and 15 is the
  // end of the whole sequence.
  side->replace_parts({part_of(a), part_of(b)}, nullptr);
  EXPECT_FALSE(side->has_single_source());
  try {
    (void)side->get_source_description();
    ADD_FAILURE() << "two parts gave one source";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_INCONSISTENT);
    EXPECT_EQ(QelSavedError(error).get_message(), QelDescStr(u"more than one source in document"));
  }
  EXPECT_EQ(side->editor()->get_length(), 15u);

  // A second recorder listens to the second part itself, so both forms of one event can be
  // compared: the part's own offsets and the side's.
  Recorder part_events;
  QelWatcherBase part_watch(&part_events);
  side->parts()[1]->add_watcher(&part_watch, side->parts()[1].get());
  side_events.kinds.clear();
  // Offset 12 less the 10 bytes of the first part is 2, so the part reports the range 2 to 3. The
  // side adds the 10 back and reports 12 to 13.
  side->add_bookmark(12);
  // The part got its local offset; the side re-sent the range shifted.
  EXPECT_EQ(side->parts()[1]->bookmark_count(), 1u);
  EXPECT_EQ(part_events.last_range, (std::vector<int64_t>{2, 3}));
  EXPECT_EQ(side_events.kinds, (std::vector<int32_t>{QxBinaryPresentationDataEvent::kKind}));
  EXPECT_EQ(side_events.last_range, (std::vector<int64_t>{12, 13}));
  // The watcher is detached before more bookmarks are set. From here on the tests look at the
  // side's offsets and the part's count.
  part_watch.detach();

  side->add_bookmark(3);
  // 15 lies one past the last byte and becomes local offset 5 in a part of length 5. Without the
  // rule for the end, no part would take it.
  side->add_bookmark(15);  // the total length: the last part
  EXPECT_EQ(side->parts()[1]->bookmark_count(), 2u);
  // Searches cross the parts both ways.
  EXPECT_EQ(side->find_bookmark(1, 4), 12);
  // The forward search from 13 passes the bookmark at 12 and reaches the one at the very end.
  EXPECT_EQ(side->find_bookmark(1, 13), 15);
  // A backward search leaves its start out: from 12 it finds 3, not 12, and from 3 it finds
  // nothing. Calling it again from the last hit therefore moves on.
  EXPECT_EQ(side->find_bookmark(-1, 12), 3);
  EXPECT_EQ(side->find_bookmark(-1, 3), IQxBookmarkHandler::kNone);
  EXPECT_EQ(side->find_bookmark(1, 16), IQxBookmarkHandler::kNone);
  std::vector<int64_t> listed;
  side->list_bookmarks({0, 15}, listed);
  EXPECT_EQ(listed, (std::vector<int64_t>{3, 12, 15}));
  listed.clear();
  // This pair is a first and a last offset, with the last included: 12 is listed and 15 is not. As
  // an offset and a count it would reach to 21 and take 15 in as well.
  side->list_bookmarks({9, 12}, listed);
  EXPECT_EQ(listed, (std::vector<int64_t>{12}));
  // Toggling over a range with a bookmark removes it; over an empty one
  // adds at its first offset.
  side->toggle_bookmark({10, 14});
  listed.clear();
  side->list_bookmarks({0, 15}, listed);
  EXPECT_EQ(listed, (std::vector<int64_t>{3, 15}));
  side->toggle_bookmark({5, 7});
  // Cleared before each listing, so the comparison does not depend on whether the call appends or
  // replaces.
  listed.clear();
  side->list_bookmarks({0, 15}, listed);
  EXPECT_EQ(listed, (std::vector<int64_t>{3, 5, 15}));
  side->clear_bookmarks();
  EXPECT_EQ(side->find_bookmark(1, 0), IQxBookmarkHandler::kNone);
}

TEST_F(BinarySide, SwappingExchangesThePartsWithTheEvents) {
  QelSmartPtr<QxGuiCompositeBinaryDocument> other(new QxGuiCompositeBinaryDocument);
  other->update(&app, 0);
  ASSERT_EQ(side->open_source(description_of(file("s.bin", "abc")), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  side_events.kinds.clear();
  // The recorders listen to this side alone, so the pair of events below is its own. The loaded
  // state travels with the parts, which is why the other side answers is_loaded() without a load.
  side->swap_contents(*other);
  EXPECT_EQ(side_events.kinds, (std::vector<int32_t>{2004, 2005}));
  EXPECT_TRUE(side->parts().empty());
  ASSERT_EQ(other->parts().size(), 1u);
  EXPECT_TRUE(other->is_loaded());
  EXPECT_EQ(other->editor()->get_length(), 3u);
  EXPECT_EQ(side->editor()->get_length(), 0u);

  // An unloaded side swapped with a loaded one reads its new parts, never
  // the ones it gave away (which then go).
  QelSmartPtr<QxGuiCompositeBinaryDocument> unloaded(new QxGuiCompositeBinaryDocument);
  unloaded->update(&app, 0);
  ASSERT_EQ(unloaded->open_source(description_of(file("u.bin", "uvwxyz")), nullptr, nullptr).code(), QEL_OK);
  // A reference to the editor of its own, so that it can be asked after the swap and after its
  // document is gone.
  QelSmartPtr<QxGuiCompositeBinaryDocument::Editor> kept = unloaded->editor();
  unloaded->swap_contents(*other);
  EXPECT_EQ(kept->get_length(), 3u);
  // This lets go of the part with "uvwxyz" that was swapped away. Had the editor kept pointing to
  // it, the read below would not give "abc".
  other->replace_parts({}, nullptr);
  EXPECT_EQ(od_bytes(*kept, 0, 8), " 61 62 63");
  // With both documents released, the editor stays alive through the reference held here. It must
  // then answer as empty instead of reaching into parts that are gone.
  other = QelSmartPtr<QxGuiCompositeBinaryDocument>();
  unloaded = QelSmartPtr<QxGuiCompositeBinaryDocument>();
  // The editor outlives its document: it reads nothing.
  EXPECT_EQ(kept->get_length(), 0u);
  EXPECT_EQ(od_bytes(*kept, 0, 8), "");
}

// The bytes: a 4-byte little-endian length at offset 8, then that many
// bytes at 12, and a tail.
constexpr const char* kRecord = "HEADER\\000\\001\\005\\000\\000\\000ABCDEtail";

TEST_F(BinarySide, AScriptComputesFieldsFromTheBytesAsOdReadsThem) {
  // The record is 21 bytes long: "HEADER" and two bytes, the length 5 at offsets 8 to 11, "ABCDE"
  // at 12 to 16 and "tail" at 17 to 20.
  const std::string path = file("r.bin", kRecord);
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions> type(new QxBvBinaryFileTypeOptions);
  type->dynamic_fields_script = QelDescStr(
      u"var n = content.read_number(8, 4, 'uint', 'little');\n"
      u"var f = new BinaryDocument.Field(); f.name = 'payload'; f.start = 12; f.length = n; f.dynamic = true;\n"
      u"dynamic_fields.push(f);");
  ASSERT_EQ(side->refresh_dynamic_fields(type.get()).code(), QEL_OK) << app.errors.size();
  ASSERT_EQ(field_names(), (std::vector<std::string>{"payload"}));
  // od reads the four bytes in the machine's byte order, so on a little-endian host it gives the
  // same 5 as the script's 'little'.
  const uint32_t n = static_cast<uint32_t>(std::stoul(od(path, "-tu4 -j8 -N4")));
  EXPECT_EQ(side->dynamic_fields().at(0)->start, 12u);
  EXPECT_EQ(side->dynamic_fields().at(0)->length, n);
  EXPECT_TRUE(side->dynamic_fields().at(0)->dynamic);
  // The script pushes into a list of its own, and the one the side holds afterwards is locked
  // against changes.
  EXPECT_TRUE(side->dynamic_fields().is_read_only());
  EXPECT_EQ(side->file_type(), type.get());

  // A script that adds nothing keeps them (it starts from a copy).
  type->dynamic_fields_script = QelDescStr(u"var unused = dynamic_fields.length;");
  ASSERT_EQ(side->refresh_dynamic_fields(type.get()).code(), QEL_OK);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"payload"}));

  // A throwing script is reported under its title and keeps them; so does
  // one that does not compile.
  for (const char16_t* failing : {u"throw new Error('boom');", u"dynamic_fields.push(", u"content.read_number(19, 4, 'uint', 'little');"}) {
    // Emptied for each script, so exactly one report per failure can be checked. After the loop
    // the report of the last script is left.
    app.errors.clear();
    type->dynamic_fields_script = QelDescStr(failing);
    EXPECT_GE(side->refresh_dynamic_fields(type.get()).code(), QEL_ERR_FIRST) << type->dynamic_fields_script.to_wx_string();
    ASSERT_EQ(app.errors.size(), 1u);
    EXPECT_EQ(app.errors[0].title, QelDescStr(u"Binary file type scripting"));
    // The run on a worker thread further down expects 0 for the same member.
    EXPECT_EQ(app.errors[0].flag, 1);
    EXPECT_EQ(field_names(), (std::vector<std::string>{"payload"}));
  }
  // Four bytes from offset 19 would end at 23, beyond the 21 bytes of the record.
  EXPECT_NE(app.errors[0].text.to_wx_string().Find(wxT("could not read 4 bytes at offset 19")), wxNOT_FOUND);

  // No script: no fields; no file type: none either.
  type->dynamic_fields_script = QelDescStr();
  ASSERT_EQ(side->refresh_dynamic_fields(type.get()).code(), QEL_OK);
  EXPECT_TRUE(field_names().empty());
  // A field is put back so that the call without a file type has something to clear.
  type->dynamic_fields_script = QelDescStr(u"var f = new BinaryDocument.Field(); f.name = 'x'; dynamic_fields.push(f);");
  ASSERT_EQ(side->refresh_dynamic_fields(type.get()).code(), QEL_OK);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"x"}));
  ASSERT_EQ(side->refresh_dynamic_fields(nullptr).code(), QEL_OK);
  EXPECT_TRUE(field_names().empty());
  EXPECT_EQ(side->file_type(), nullptr);

  // A collection that falls due while the function is being built leaves
  // the content object the run hands the script alive.
  QelInterpretRuntime& runtime = *app.script_runtime->stack().runtime();
  // A huge volume is reported to the runtime to make a collection due. Comparing the collection
  // count before and after proves that one did run during the refresh. The name "p5" then shows
  // that the content object still read the byte 5 at offset 8.
  runtime.count_volume(uint64_t(1) << 40);
  const uint64_t collections = runtime.collection_count();
  type->dynamic_fields_script = QelDescStr(
      u"var f = new BinaryDocument.Field(); f.name = 'p' + content.read_number(8, 1, 'uint', 'big');"
      u" dynamic_fields.push(f);");
  ASSERT_EQ(side->refresh_dynamic_fields(type.get()).code(), QEL_OK);
  EXPECT_GT(runtime.collection_count(), collections);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"p5"}));
}

TEST_F(BinarySide, TheSidesFileTypeIsTheBinaryOptionsOfItsResolvedFileType) {
  const std::string path = file("k.bin", kRecord);
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  SQxBivaneAllDocumentsOptions options;
  // The application gets a plain pointer to a local object. It is set back to null at the end of
  // the test because the application lives longer than the options.
  app.all_documents_options = &options;
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> records(new SQxBivaneFileTypesOptions);
  records->patterns = QelDescStr(u"*.bin");
  records->set_document_type(qx_find_document_type(QelDescStr(u"binaries")));
  // The record's specific options follow from the document type set just above. The cast would
  // give null if they were of another class.
  auto* binary = dynamic_cast<QxBvBinaryFileTypeOptions*>(records->specific_options());
  ASSERT_NE(binary, nullptr);
  binary->dynamic_fields_script = QelDescStr(u"var f = new BinaryDocument.Field(); f.name = 'len'; f.start = 8;"
                                             u" f.length = 4; dynamic_fields.push(f);");
  QelSerializableSmartPtr<SQxBivaneFileTypesOptions> text_records(new SQxBivaneFileTypesOptions);
  text_records->set_document_type(qx_find_document_type(QelDescStr(u"texts")));
  const QelGuid binary_id = QelGuid::create_new();
  const QelGuid text_id = QelGuid::create_new();
  // Each record is stored under an id of its own, and this id is what the side's cached
  // information names as its resolved file type.
  options.shared.file_types->set_member_by_number(0, records.get(), binary_id);
  options.shared.file_types->set_member_by_number(1, text_records.get(), text_id);

  // Not resolved: no file type, no fields.
  EXPECT_EQ(side->find_file_type(), nullptr);
  side->get_cached_information()->resolved_file_type_id = binary_id;
  EXPECT_EQ(side->find_file_type(), binary);
  // Without an argument the refresh takes the file type that find_file_type() gives, so the
  // options' script runs and adds "len".
  ASSERT_EQ(side->refresh_dynamic_fields().code(), QEL_OK);
  EXPECT_EQ(field_names(), (std::vector<std::string>{"len"}));
  // A file type of the text type has no binary options.
  side->get_cached_information()->resolved_file_type_id = text_id;
  EXPECT_EQ(side->find_file_type(), nullptr);
  // A null file type clears the fields here just as it does when it is passed in directly.
  ASSERT_EQ(side->refresh_dynamic_fields().code(), QEL_OK);
  EXPECT_TRUE(field_names().empty());
  app.all_documents_options = nullptr;
}

// An application whose interpreter is each thread's own, as the
// program's is.
class PerThreadApp final : public QxHeadlessApp {
 public:
  // Returns the calling thread's pointer, which is null in a thread that has not set one. The main
  // thread does not set it, so a script run that wrongly used the main thread's interpreter could
  // not go unnoticed.
  QelInterpreterInstance* get_script_interpreter() override { return t_interpreter; }
  static thread_local QelInterpreterInstance* t_interpreter;
};
thread_local QelInterpreterInstance* PerThreadApp::t_interpreter = nullptr;

TEST_F(BinarySide, OffTheMainThreadTheRunUsesThatThreadsInterpreterAndReportsToTheLog) {
  const std::string path = file("w.bin", kRecord);
  PerThreadApp worker_app;
  QelSmartPtr<QxGuiCompositeBinaryDocument> worker_side(new QxGuiCompositeBinaryDocument);
  worker_side->update(&worker_app, 0);
  // Opening and loading happen on the main thread, and the worker does just the script runs.
  ASSERT_EQ(worker_side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(worker_side->load_and_compare(nullptr).code(), QEL_OK);
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions> type(new QxBvBinaryFileTypeOptions);
  std::vector<std::string> names;
  // An ASSERT in here leaves the lambda alone, not the test, so the checks after the join still
  // run and fail as well.
  std::thread worker([&] {
    PerThreadApp::t_interpreter = qel_set_up_console_interpreter([](void*, const QelDescStr&) {}, nullptr);
    ASSERT_NE(PerThreadApp::t_interpreter, nullptr);
    ASSERT_EQ(install_serialization_classes(*PerThreadApp::t_interpreter, nullptr), 0);
    ASSERT_EQ(register_document_type_scripts(&worker_app), 0);
    type->dynamic_fields_script = QelDescStr(
        u"var f = new BinaryDocument.Field(); f.name = 'n' + content.read_number(8, 1, 'uint', 'big');"
        u" dynamic_fields.push(f);");
    EXPECT_EQ(worker_side->refresh_dynamic_fields(type.get()).code(), QEL_OK);
    // The failing run must leave the field of the first run in place, which is why one field named
    // "n5" is expected after the join.
    type->dynamic_fields_script = QelDescStr(u"throw 'late';");
    EXPECT_GE(worker_side->refresh_dynamic_fields(type.get()).code(), QEL_ERR_FIRST);
    // The interpreter belongs to this thread, so it has to be destroyed here, before the thread
    // ends.
    qel_destroy_thread_interpreter();
  });
  // After the join the main thread can read the fields and the errors without a lock.
  worker.join();
  ASSERT_EQ(worker_side->dynamic_fields().counter(), 1u);
  EXPECT_EQ(worker_side->dynamic_fields().at(0)->name, QelDescStr(u"n5"));
  ASSERT_EQ(worker_app.errors.size(), 1u);
  EXPECT_EQ(worker_app.errors[0].flag, 0);
  EXPECT_EQ(worker_app.errors[0].title, QelDescStr(u"Binary file type scripting"));
}

// read_number against python3's reading of the same bytes.
TEST_F(BinarySide, ReadNumberAgreesWithPythonStruct) {
  // Fifteen bytes: 01 02 83, eight times ff at offsets 3 to 10, 00 3c at 11, and ff fe at 13. The
  // byte 83 has its top bit set, so the first three bytes are -8191487 as a little-endian signed
  // number but 66179 as a big-endian one.
  const std::string path = file("n.bin", "\\001\\002\\203\\377\\377\\377\\377\\377\\377\\377\\377\\000\\074\\377\\376");
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  expose_content();
  struct Case {
    int offset;
    int size;
    const char* type;
    const char* order;
    const char* python;  // over the bytes b
  };
  // Both a four-byte and an eight-byte float of these bytes are not a number, while 00 3c is the
  // half-precision 1. Size 0 reads nothing and gives 0.
  const Case cases[] = {
      {0, 3, "int", "little", "int.from_bytes(b[0:3], 'little', signed=True)"},
      {0, 3, "int", "big", "int.from_bytes(b[0:3], 'big', signed=True)"},
      {0, 3, "uint", "big", "int.from_bytes(b[0:3], 'big')"},
      {3, 8, "uint", "little", "float(int.from_bytes(b[3:11], 'little'))"},
      {3, 8, "int", "little", "struct.unpack('<q', b[3:11])[0]"},
      {13, 2, "int", "big", "struct.unpack('>h', b[13:15])[0]"},
      {1, 4, "ieeefloat", "little", "struct.unpack('<f', b[1:5])[0]"},
      {11, 2, "ieeefloat", "little", "struct.unpack('<e', b[11:13])[0]"},
      {3, 8, "ieeefloat", "big", "struct.unpack('>d', b[3:11])[0]"},
      {0, 1, "uint", "little", "b[0]"},
      {0, 0, "uint", "little", "0"},
  };
  for (const Case& c : cases) {
    // Python writes the value as the shortest text of its double, which
    // the script reads back exactly.
    std::string python = command_output("python3 -c \"b=open('" + path + "','rb').read(); import struct; print(repr(float(" +
                                        c.python + ")))\"");
    python = python.substr(0, python.find('\n'));
    const std::string call = std::string("content.read_number(") + std::to_string(c.offset) + ", " +
                             std::to_string(c.size) + ", '" + c.type + "', '" + c.order + "')";
    // NaN is unequal to itself, so that case asks isNaN() instead of comparing. The others use
    // strict equality, so a number returned as a string would fail too.
    EXPECT_EQ(run(python == "nan" ? "isNaN(" + call + ")" : call + " === " + python), "true")
        << c.python << " = " << python << ", ours " << run("String(" + call + ")");
  }
  // Eight bytes of ff are 2^64 - 1, which a double cannot hold. The nearest one is 2^64.
  EXPECT_EQ(run("content.read_number(3, 8, 'uint', 'little') === Math.pow(2, 64)"), "true");
  EXPECT_EQ(run("content.read_number(3, 8, 'int', 'big')"), "-1");
  EXPECT_EQ(run("content.read_number(13, 2, 'int', 'big')"), "-2");
  // Refusals, as the thrown strings say them.
  const std::pair<const char*, const char*> refused[] = {
      {"0, 9, 'uint', 'little'", "unsupported size(9)/type(uint) combination"},
      {"0, 4.5, 'int', 'little'", "unsupported size(4)/type(int) combination"},
      {"0, 3, 'ieeefloat', 'little'", "unsupported size(3)/type(ieeefloat) combination"},
      {"0, NaN, 'uint', 'little'", "unsupported size(NaN)/type(uint) combination"},
      {"0, -1, 'uint', 'little'", "unsupported size(-1)/type(uint) combination"},
      {"0, Infinity, 'int', 'little'", "unsupported size(Infinity)/type(int) combination"},
      {"13, 4, 'uint', 'little'", "could not read 4 bytes at offset 13"},
      {"NaN, 1, 'uint', 'little'", "could not read 1 bytes at offset NaN"},
      {"-1, 1, 'uint', 'little'", "could not read 1 bytes at offset -1"},
      {"Math.pow(2, 70), 1, 'uint', 'little'", "could not read 1 bytes at offset 1.18059162071741e+21"},
      {"Math.pow(2, 63), 0, 'uint', 'little'", "could not read 0 bytes at offset 9223372036854775808"},
  };
  // A refusal returns the thrown value itself, and a call that went through returns 'read', which
  // matches no message. Size 4.5 is named as 4, while NaN and Infinity keep their names. Size 0 is
  // fine at offset 0 but still refused at 2^63, so the offset is checked even when nothing is to
  // be read.
  for (const auto& [arguments, message] : refused)
    EXPECT_EQ(run(std::string("try { content.read_number(") + arguments + "); 'read' } catch (e) { e }"), message)
        << arguments;
  // An unknown type name or byte order also throws, and here the wording is left open.
  EXPECT_NE(run("content.read_number(0, 1, 'float', 'little')").find("throws"), std::string::npos);
  EXPECT_NE(run("content.read_number(0, 1, 'uint', 'middle')").find("throws"), std::string::npos);
}

TEST_F(BinarySide, GetTextGivesEveryByteAsOneCharacterAndContentOutlivesNothing) {
  std::string format;
  for (int byte = 0; byte < 256; ++byte) {
    char escape[8];
    // Three octal digits keep a following digit from joining the escape. Escaping all 256 values
    // also carries the quote, the percent sign and the backslash past the shell and printf.
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    format += escape;
  }
  const std::string path = file("t.bin", format);
  ASSERT_EQ(side->open_source(description_of(path), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  expose_content();
  EXPECT_EQ(run("content.get_text().length"), "256");
  EXPECT_EQ(run("content.length"), "256");
  // Code page 1252: the bytes 0x80 to 0x9F are its characters (0x80 the
  // euro sign), every other byte the character of its value.
  EXPECT_EQ(run("var t = content.get_text(), bad = []; for (var i = 0; i < 256; ++i) "
                "if ((i < 0x80 || i > 0x9F) && t.charCodeAt(i) != i) bad.push(i); bad.join()"),
            "");
  // 8364 is 0x20AC, so a single byte can become a character above 0xFF and the text still has one
  // character per byte.
  EXPECT_EQ(run("content.get_text().charCodeAt(0x80)"), "8364");
  EXPECT_NE(run("content.get_text(5)").find("expected a BinaryDocument.Selection as parameter 0"), std::string::npos);
  // An edit is seen at once (the enumerator follows the current editor).
  side->editor()->splice({0, 256}, QelDescStr("xyz", 3, QelEncoding::raw_bytes));
  EXPECT_EQ(run("content.get_text()"), "xyz");
  EXPECT_EQ(run("content.read_number(0, 1, 'uint', 'big')"), "120");
  // Its snapshot is the current editor's frozen text: a later edit leaves
  // it as it was.
  auto* content = dynamic_cast<QelTextEnumerator*>(side->get_content_scripter());
  ASSERT_NE(content, nullptr);
  QelTextEnumerator::Ptr frozen = content->snapshot();
  side->editor()->splice({0, 3}, QelDescStr("pq", 2, QelEncoding::raw_bytes));
  ASSERT_EQ(frozen->get_length(), 3u);
  char bytes[3] = {};
  uint64_t got = 0;
  frozen->read(0, bytes, 3, got);
  // The string is built from the count that read() reports, so a short read shows as a shorter
  // text.
  EXPECT_EQ(std::string(bytes, size_t(got)), "xyz");
  EXPECT_EQ(run("content.get_text()"), "pq");

  // Without its document every use fails with "no more document".
  QelSmartPtr<QxGuiCompositeBinaryDocument> held = side;
  side_watch.detach();
  editor_watch.detach();
  side = QelSmartPtr<QxGuiCompositeBinaryDocument>();
  held = QelSmartPtr<QxGuiCompositeBinaryDocument>();
  EXPECT_NE(run("content.get_text()").find("no more document"), std::string::npos);
  EXPECT_NE(run("content.length").find("no more document"), std::string::npos);
}

TEST_F(BinarySide, TheScriptClassesOfBinaryDocuments) {
  // The kind's global makes no document; its Field makes an empty field.
  EXPECT_NE(run("BinaryDocument()").find("throws"), std::string::npos);
  EXPECT_EQ(run("BinaryDocument.length"), "1");
  // Name and role are empty, so the joined text starts with two separators.
  EXPECT_EQ(run("var f = new BinaryDocument.Field(); [f.name, f.role, f.start, f.length, f.dynamic].join('|')"),
            "||0|0|false");
  EXPECT_EQ(run("var g = new BinaryDocument.Field(); g.start = 7; g.start"), "7");
  EXPECT_EQ(run("BinaryDocument.Field()"), "throws TypeError: constructor-only function called without new");
  // The content's methods need a content object.
  ASSERT_EQ(side->open_source(description_of(file("c.bin", "AB")), nullptr, nullptr).code(), QEL_OK);
  ASSERT_EQ(side->load_and_compare(nullptr).code(), QEL_OK);
  expose_content();
  // The lengths are the declared parameter counts. get_text still works without arguments, as the
  // calls above show.
  EXPECT_EQ(run("content.read_number.length + ',' + content.get_text.length"), "4,3");
  EXPECT_NE(run("content.get_text.call({})").find("throws TypeError"), std::string::npos);
  EXPECT_EQ(run("content.get_text.call(content)"), "AB");
}

// --- the document type ---------------------------------------------------------------------------

TEST(BinaryDocumentType, TheRegistryEntry) {
  (void)qx_text_document_type();
  // The search by key must give this very object, so the addresses are compared and not the
  // contents.
  QxBivaneBinaryDocumentType& type = qx_binary_document_type();
  EXPECT_EQ(QxBivaneDocumentType::find_by_key(QelDescStr(u"binaries")), &type);
  EXPECT_EQ(type.description().mime_pattern, QelDescStr(u"application/octet-stream"));
  EXPECT_EQ(type.get_label(true), QelDescStr(u"Binary Document"));
  EXPECT_EQ(type.kind_number(), 8);
  EXPECT_TRUE(type.has_viewer());
  EXPECT_FALSE(type.works_on_folders());
  EXPECT_EQ(type.recognition_priority(), 1000000);
  EXPECT_EQ(type.description().sub_document_classes[0], wxCLASSINFO(QxGuiCompositeBinaryDocument));
  EXPECT_EQ(type.description().sub_document_classes[1], wxCLASSINFO(QxBinaryDocument));
  EXPECT_EQ(type.description().comparison_options_class, wxCLASSINFO(QxBvBinaryDiffOptions));
  EXPECT_EQ(type.description().file_type_options_class, wxCLASSINFO(QxBvBinaryFileTypeOptions));
  // The side and its parts answer the type.
  QelSmartPtr<QxBinaryDocument> part(new QxBinaryDocument);
  // This part has no application and no source, and it still names its type.
  EXPECT_EQ(part->get_document_type(), &type);
  EXPECT_EQ(part->choose_document_type(QxBivaneDocumentSActivity(), nullptr, nullptr), &type);
  // The statistics: 2000 a whole-file flag, 9900 and 9901 without a path.
  const QelDataSetProfile::SMemberRecord* pair = QxBivaneBinaryDocumentType::pair_statistics();
  EXPECT_EQ(pair[0].id, 2000);
  EXPECT_EQ(pair[0].type, QelDataType::int32);
  // The last index is taken from the count constant, so a table that grew without it would show
  // here.
  EXPECT_EQ(pair[QxBivaneBinaryDocumentType::kPairStatisticsCount - 1].id, 9900);
  EXPECT_EQ(QxBivaneBinaryDocumentType::global_statistics()[0].id, 2035);
  EXPECT_EQ(QxBivaneBinaryDocumentType::global_statistics()[1].id, 9901);
  EXPECT_TRUE(type.get_statistics_profile());
}

TEST(BinaryDocumentType, TheActivitiesItServes) {
  // The last two members are the expected answers: named for an activity with automatic false,
  // automatic for one with it true.
  struct Row {
    int32_t mode;
    int32_t format;
    bool named;
    bool automatic;
  };
  using A = QxBivaneDocumentSActivity;
  // Viewing is accepted both ways. Exports in formats 4 and 5 are accepted when asked for by name
  // but not automatically, and the other rows are refused in both cases.
  const Row rows[] = {
      {A::kView, 9, true, true},    {A::kMerge, 9, false, false}, {A::kExport, 4, true, false},
      {A::kExport, 5, true, false}, {A::kExport, 3, false, false}, {A::kImport, 3, false, false},
      {A::kImport, 9, false, false}, {A::kUnknown, 9, false, false},
  };
  for (const Row& row : rows) {
    for (const bool automatic : {false, true}) {
      A activity;
      activity.mode = row.mode;
      activity.format = row.format;
      activity.automatic = automatic;
      // Starts as true so that the check below proves the call writes it, for refused activities
      // as well as for accepted ones.
      bool exclude = true;
      EXPECT_EQ(qx_binary_document_type().accepts_activity(nullptr, activity, nullptr, exclude),
                automatic ? row.automatic : row.named)
          << row.mode << "/" << row.format << (automatic ? " automatic" : " named");
      EXPECT_FALSE(exclude);
    }
  }
}

TEST_F(BinarySide, ContentRecognitionChoosesBetweenTheTextAndTheBinaryType) {
  (void)qx_text_document_type();
  const fs::path program = dir / "ls-copy";
  // A real program under a name without an extension, so the name gives no hint and the content
  // has to decide.
  fs::copy_file("/bin/ls", program);
  const std::string text = file("notes.txt", "plain text\\nsecond line\\n");
  for (const auto& [path, expected] : {std::pair<std::string, QxBivaneDocumentType*>{program.string(), &qx_binary_document_type()},
                                       {text, &qx_text_document_type()}}) {
    QelSerializableSmartPtr<SSourceDescription> description(new SSourceDescription);
    description->set_url(local(path).get());
    SSourceCachedInformation record;
    // The record holds a plain pointer, so the description must live as long as the lookups that
    // use it. The same goes for the record, which the proxy takes as an array of one.
    record.description = description.get();
    SSourcesCache::PointersProxy proxy;
    proxy.set_array(&record, 1);
    QxBivaneDocumentSActivity view;
    view.mode = QxBivaneDocumentSActivity::kView;
    EXPECT_EQ(find_document_type_for_sources(&app, proxy, nullptr, nullptr, view, {}), expected) << path;
    // An export as XML is no choice of the binary type from the sources.
    QxBivaneDocumentSActivity xml_export;
    xml_export.mode = QxBivaneDocumentSActivity::kExport;
    xml_export.format = 4;
    if (expected == &qx_binary_document_type()) {
      // Format 4 is one that the binary type accepts by name but not automatically, so a choice
      // made from the sources alone finds no type.
      EXPECT_EQ(find_document_type_for_sources(&app, proxy, nullptr, nullptr, xml_export, {}), nullptr);
    }
  }
}

}  // namespace
