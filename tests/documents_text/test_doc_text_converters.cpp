// The text document's converters and commands: the file type's XML
// converters on loaded texts and on the written result (judged by xmllint),
// a converter failure kept as the slot's error, the size limit of a slot's
// text, a source changed under computed work (1079), the syntax-language
// commands, XML pretty-print and compact of a single text through its
// editor as one undoable step, and the sides of patch headers.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "common/command_output.h"
#include "documents/doc_document_type.h"
#include "documents/doc_merge_events.h"
#include "documents/doc_windows.h"
#include "documents/doc_xml_filter.h"
#include "documents/text/doc_text_document.h"
#include "foundation/core/qel_date_time.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_user_interface.h"
#include "options/records/options_source_description.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_fakes.h"
#include "tests/documents_text/text_result_writer.h"
#include "tools/headless_app.h"
#include "vfs/local/vfs_local_fs.h"
#include "vfs/local/vfs_local_url.h"

namespace {

// Counts the events the document sends its watchers.
class EventCounter final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override { ++counts[event.kind()]; }
  std::map<int32_t, int> counts;
};

// A filter that only rewrites whole texts (into nothing): it cannot edit.
class WholeTextFilter final : public QelTextFilter {
 public:
  void reset(uint64_t) override {}
  int32_t get_next_piece(QelDescStr&, QelDescStr& chunk, uint64_t&, uint64_t&, uint32_t&) override {
    chunk.release();
    return kNoMore;
  }
  void set_end_of_input() override {}
};
class WholeTextConverter final : public QxBivaneTextFilter {
 public:
  QelTextFilter* get_text_filter() override { return &filter; }
  WholeTextFilter filter;
};
class WholeTextConverterOptions final : public QxCountedObject<QxBivaneFilterOptions> {
 public:
  QxBivaneFilter* create_filter(int32_t, QxBivaneSideEffectLists*) override { return new WholeTextConverter; }
  int32_t edit(wxWindow*, QxBivaneSideEffectLists*) override { return QEL_OK; }
  QelDescStr get_name() const override { return QEL_STR(u"whole"); }
  int32_t write_members(XmlSerializer&, XmlSerializer::Node*, bool) override { return QEL_OK; }
  int32_t read_members(XmlSerializer&, XmlSerializer::Node*) override { return QEL_OK; }
  bool is_equal(const IQxConfigurationObject& other) const override { return &other == this; }
  void assign(const IQxConfigurationObject&) override {}
};

// A command that does nothing.
class NoCommand final : public QxCommand {
 public:
  bool Do() override { return true; }
  bool Undo() override { return true; }
};

bool xmllint_accepts(const std::string& xml, const std::string& path) {
  std::ofstream(path, std::ios::binary) << xml;
  int status = -1;
  (void)command_output("xmllint --noout --nonet '" + path + "' 2>&1", &status);
  return status == 0;
}

class TextConverters : public TextDocumentFixture {
 protected:
  TextConverters() : TextDocumentFixture("bivane_textconv_") {}

  // A document of the kind over the files (left, right, ancestor; empty:
  // none); prepare runs before the load.
  QelSmartPtr<QxBivaneTextDocument> open(int32_t kind, const std::string& left, const std::string& right = "",
                                         const std::string& ancestor = "",
                                         const std::function<void(QxBivaneTextDocument&)>& prepare = {}) {
    return open_files(kind, left, right, ancestor, QelEncoding::unspecified, nullptr, prepare);
  }
  // The converter lists of the default text file type, which every source
  // of these tests gets.
  SQxBivaneLoadSavePair& filters() { return get_text_file_type_options(*options)->filters; }

};

const char* const kXml = "<?xml version=\"1.0\"?><r><a>1</a><k>  kept  </k><b>2</b></r>\n";

TEST_F(TextConverters, TheXmlConvertersRunOnXmlSourcesOfComparisonsOnly) {
  const std::string xml = file("a.xml", kXml);
  const std::string plain = file("b.txt", "<not> xml, only text\n");
  // A comparison: the XML source is pretty-printed (one element a line),
  // the plain text left alone.
  auto compared = open(3, xml, plain);
  const std::string pretty = utf8(compared->get_text(0));
  EXPECT_NE(pretty, kXml);
  EXPECT_NE(pretty.find("\n\t<a>1</a>\n"), std::string::npos) << pretty;
  EXPECT_NE(pretty.find("<k>  kept  </k>"), std::string::npos) << pretty;
  EXPECT_TRUE(xmllint_accepts(pretty, (dir / "pretty.xml").string()));
  EXPECT_EQ(utf8(compared->get_text(1)), "<not> xml, only text\n");
  // The untouched tag is the reading side effect of the left slot.
  const auto& effects = compared->side_effects(0);
  EXPECT_EQ(effects.reading_count, effects.entries.count());
  EXPECT_EQ(effects.reading_count, 1u);
  EXPECT_EQ(utf8(collect_remembered_tags(nullptr)), "");
  QxBivaneSideEffectLists lists = compared->side_effect_lists();
  EXPECT_EQ(utf8(collect_remembered_tags(&lists)), "k");
  EXPECT_EQ(compared->side_effects(1).entries.count(), 0u);

  // A single text is shown as it is.
  auto shown = open(1, xml);
  EXPECT_EQ(utf8(shown->get_text(0)), kXml);

  // Turned off, the converter leaves the comparison's texts byte-exact.
  filters().find_filter(QEL_STR(u"pretty-print-xml"), true)->set_activation_state(0);
  auto exact = open(3, xml, plain);
  EXPECT_EQ(utf8(exact->get_text(0)), kXml);
}

TEST_F(TextConverters, NewTextFileTypeOptionsReachTheComparedTexts) {
  using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;
  const auto next_set = [](QxBivaneTextDocument& document) {
    SetPtr next(new SQxBivaneAllDocumentsOptions);
    next->copy_from(*document.get_all_documents_options(), true);
    return next;
  };
  // The text converters of the default text file type: turning one on
  // reads the texts again, so that the comparison sees what it makes.
  QelSerializableSmartPtr<QxBivaneFilterOptions> pretty = filters().find_filter(QEL_STR(u"pretty-print-xml"), true);
  ASSERT_NE(pretty, nullptr);
  const int32_t active = pretty->activation();
  pretty->set_activation_state(0);
  auto xml = open(3, file("a.xml", kXml), file("b.txt", "text\n"));
  ASSERT_EQ(utf8(xml->get_text(0)), kXml);
  SetPtr converting = next_set(*xml);
  get_text_file_type_options(*converting)->filters.find_filter(QEL_STR(u"pretty-print-xml"), true)
      ->set_activation_state(active);
  xml->apply_options(converting.get(), false, 0, &ui);
  EXPECT_TRUE(xml->state().differences_computed);
  EXPECT_NE(utf8(xml->get_text(0)).find("\n\t<a>1</a>\n"), std::string::npos) << utf8(xml->get_text(0));

  // The ignorable-text rules: the comparison runs again with the new set's
  // rules, over the texts already read (a file changed since stays unread).
  get_text_document_options(*options)->comparison.ignore_ignorable_lines = true;
  const std::string left = file("left.txt", "a\n# one\nb\n");
  auto commented = open(3, left, file("right.txt", "a\n# two\nb\n"));
  const auto only_change = [&]() -> const QelLCSDiff::SChange* {
    const auto* context = commented->state().engine.get_context();
    if (!context || context->changes[2].count() != 1) return nullptr;
    return context->changes[2].item(0);
  };
  ASSERT_NE(only_change(), nullptr);
  EXPECT_FALSE(only_change()->ignored());
  file("left.txt", "changed\n");
  SetPtr ignoring = next_set(*commented);
  get_text_file_type_options(*ignoring)->ignorable.ignore_lines_matching = QEL_STR(u"^#");
  commented->apply_options(ignoring.get(), false, 0, &ui);
  ASSERT_NE(only_change(), nullptr);
  EXPECT_TRUE(only_change()->ignored());
  EXPECT_EQ(utf8(commented->get_text(0)), "a\n# one\nb\n");
}

TEST_F(TextConverters, TheResultIsCompactedKeepingWhatTheSourcesKept) {
  // A clean three-way merge of XML files: loaded pretty-printed, merged,
  // written compact; the element with spaced content stays as it was.
  const std::string declaration = "<?xml version=\"1.0\"?>";
  const std::string base = file("base.xml", declaration + "<r><a>1</a><k>  kept  </k><b>2</b></r>\n");
  const std::string left = file("left.xml", declaration + "<r><a>one</a><k>  kept  </k><b>2</b></r>\n");
  const std::string right = file("right.xml", declaration + "<r><a>1</a><k>  kept  </k><b>two</b></r>\n");
  auto document = open(6, left, right, base);
  std::string out;
  ASSERT_EQ(write_result_utf8(*document, false, &ui, out).code(), QEL_OK)
      << utf8(document->get_text(0));
  EXPECT_EQ(out.find("\n\t"), std::string::npos) << out;
  EXPECT_NE(out.find("<a>one</a>"), std::string::npos) << out;
  EXPECT_NE(out.find("<b>two</b>"), std::string::npos) << out;
  EXPECT_NE(out.find("<k>  kept  </k>"), std::string::npos) << out;
  EXPECT_TRUE(xmllint_accepts(out, (dir / "result.xml").string()));
  // The output run leaves only the reading effects behind.
  for (int32_t slot = 0; slot < 4; ++slot)
    EXPECT_EQ(document->side_effects(slot).entries.count(), document->side_effects(slot).reading_count);

  // Without the saving converter the merged text keeps the pretty form.
  filters().find_filter(QEL_STR(u"compact-xml"), false)->set_activation_state(0);
  auto plain = open(6, left, right, base);
  ASSERT_EQ(write_result_utf8(*plain, false, &ui, out).code(), QEL_OK);
  EXPECT_NE(out.find("\n\t<a>one</a>"), std::string::npos) << out;
}

TEST_F(TextConverters, AConverterWithoutTextFilterFailsItsSlotOnly) {
  // An external converter among the in-memory ones has no text filter:
  // 1003 with its name, the slot compared as empty, the other loaded.
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> external(new QxBivaneUserFilterOptions);
  external->name = QEL_STR(u"external");
  external->application = QEL_STR(u"cat");
  external->pattern = QEL_STR(u"*.src");
  external->may_apply_if_as_sub_doc = true;
  external->set_activation_state(1);
  filters().loading->set_member_by_number(filters().loading->counter(), external.get());
  auto document = open(3, file("a.src", "left\n"), file("b.txt", "right\n"));
  EXPECT_EQ(document->load_error(0).code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(utf8(document->load_error(0).get_message()), "The converter \"external\" failed");
  EXPECT_TRUE(document->get_text(0).is_empty());
  EXPECT_EQ(document->load_error(1).code(), QEL_OK);
  EXPECT_EQ(utf8(document->get_text(1)), "right\n");
  EXPECT_TRUE(document->state().differences_computed);
}

TEST_F(TextConverters, ATextAtTheSizeLimitIsALoadError) {
  // The limit lowered to 40 bytes: the file itself, its UTF-8 form and a
  // converter's output are each checked.
  struct Case {
    const char* name;
    std::string bytes;
    bool fits;
  };
  const Case cases[] = {
      {"small.txt", std::string(38, 'x') + "\n", true},
      {"large.txt", std::string(39, 'x') + "\n", false},
      // 30 bytes of Windows-1252 are 40 of UTF-8.
      {"latin.txt", std::string(10, '\xe9') + std::string(19, 'x') + "\n", false},
      // 36 bytes of XML grow past 40 when pretty-printed.
      {"grow.xml", "<?xml version=\"1.0\"?><r><a/><b/></r>", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto document = open(3, file(c.name, c.bytes), file("other.txt", "x\n"), "",
                         [](QxBivaneTextDocument& d) { d.set_text_size_limit(40); });
    if (c.fits) {
      EXPECT_EQ(document->load_error(0).code(), QEL_OK);
      EXPECT_EQ(utf8(document->get_text(0)), c.bytes);
      continue;
    }
    EXPECT_EQ(document->load_error(0).code(), QEL_ERR_NO_MEMORY);
    EXPECT_NE(utf8(document->load_error(0).get_message()).find("is too large"), std::string::npos);
    EXPECT_TRUE(document->get_text(0).is_empty());
    EXPECT_FALSE(document->is_source_loaded(0));
  }
  // The limit never rises above what one string holds.
  QxBivaneTextDocument fresh;
  fresh.set_text_size_limit(uint64_t(1) << 40);
  EXPECT_EQ(fresh.text_size_limit(), QxBivaneTextDocument::kMaxTextBytes);
}

TEST_F(TextConverters, ASourceChangedUnderComputedWorkGives1079) {
  const std::string left = file("left.txt", "one\ntwo\n");
  auto document = open(3, left, file("right.txt", "one\n2\n"));
  ASSERT_TRUE(document->state().differences_computed);
  // The slot read again while the work stands: unchanged, it loads.
  document->reset_source_slot(0, true);
  EXPECT_EQ(document->load_source(0, &ui).code(), QEL_OK);
  EXPECT_EQ(document->load_error(0).code(), QEL_OK);
  EXPECT_TRUE(document->is_source_loaded(0));
  // Changed between the recording and this load: 1079, nothing read.
  document->reset_source_slot(0, true);
  std::ofstream(left, std::ios::app) << "three\n";
  const QelSavedError changed = document->load_source(0, &ui);
  EXPECT_EQ(changed.code(), QEL_ERR_BASE_CHANGED);
  EXPECT_EQ(utf8(changed.get_message()), "The data used as the base of current work changed unexpectedly");
  EXPECT_FALSE(document->is_source_loaded(0));
}

class TextCommands : public TextConverters {
 protected:
  void SetUp() override {
    TextConverters::SetUp();
    const std::string colouring = (dir / "syntaxcolouring.xml").string();
    std::ofstream(colouring) << "<syntax-colouring><lexer name=\"cpp\">"
                                "<association extensions=\"*.c\" language=\"C\"/>"
                                "<association language=\"Notes\"/></lexer></syntax-colouring>";
    configuration.syntax_colouring_options().set_default_file(
        QelDescStr(colouring.c_str(), int64_t(colouring.size()), QelEncoding::utf8));
    app.client_configuration = &configuration;
    // The XML converter's dialog: answers what the test sets, and records
    // that it was asked.
    SQxDocumentWindows windows;
    windows.open_window = [this](const QelDescStr& window, const SQxDocumentWindowRequest& request) {
      if (utf8(window) != "xml_filter") return QelError(QEL_ERR_NOT_SUPPORTED);
      ++dialogs;
      dialog_parent = request.parent;
      return QelError(dialog_answer);
    };
    qx_register_document_windows(QEL_STR(u"texts"), windows);
  }
  void TearDown() override {
    qx_unregister_document_windows(QEL_STR(u"texts"));
    TextConverters::TearDown();
  }
  static int32_t id(const char16_t* name) { return qx_resolve_xrc_id(QelDescStr(name)); }

  QxClientConfiguration configuration;
  int dialogs = 0;
  wxWindow* dialog_parent = nullptr;
  int32_t dialog_answer = QEL_OK;
};

TEST_F(TextCommands, ALanguageCommandSetsTheLanguageAndPlainDecorations) {
  auto document = open(3, file("a.txt", "a\n"), file("b.txt", "b\n"));
  QxBvTextDiffOptions& own = *get_text_document_options(*document->get_all_documents_options());
  own.display.inserted_text_decorations.do_colour_text = true;
  own.display.deleted_text_decorations.decoration_kind = 3;
  own.display.treat_changed_as_inserted_deleted = true;
  EventCounter events;
  QelWatcherBase record(&events);
  document->add_watcher(&record, document.get());
  // Entry 1 of the configuration's list.
  CQELList<QelDescStr> names;
  document->get_language_names(names);
  ASSERT_EQ(names.count(), 2u);
  const std::string second = utf8(*++names.begin());
  EXPECT_EQ(document->execute_command(6001, &ui).code(), QEL_OK);
  EXPECT_EQ(utf8(own.display.language), second);
  for (const STextDecoration* decoration :
       {&own.display.inserted_text_decorations, &own.display.deleted_text_decorations,
        &own.display.changed_text_decorations, &own.display.ignored_change_text_decorations}) {
    EXPECT_FALSE(decoration->do_colour_text);
    EXPECT_EQ(decoration->decoration_kind, 1);
  }
  EXPECT_FALSE(own.display.treat_changed_as_inserted_deleted);
  EXPECT_EQ(events.counts[qx_event_kind(QxDocumentEvent::options_applied)], 1);
  // Beyond the list, and a command that is not the document's: nothing.
  own.display.language = QEL_STR(u"kept");
  EXPECT_EQ(document->execute_command(6002, &ui).code(), QEL_OK);
  EXPECT_EQ(document->execute_command(6199, &ui).code(), QEL_OK);
  EXPECT_EQ(document->execute_command(5999, &ui).code(), QEL_OK);
  EXPECT_EQ(utf8(own.display.language), "kept");
  EXPECT_EQ(events.counts[qx_event_kind(QxDocumentEvent::options_applied)], 1);
  // set_display_options copies the record and tells the watchers too.
  STextDecorationOptions display;
  display.language = QEL_STR(u"C");
  display.changed_text_decorations.decoration_kind = 2;
  document->set_display_options(display);
  EXPECT_EQ(utf8(own.display.language), "C");
  EXPECT_EQ(own.display.changed_text_decorations.decoration_kind, 2);
  EXPECT_EQ(events.counts[qx_event_kind(QxDocumentEvent::options_applied)], 2);
  document->remove_watcher(&record);
}

TEST_F(TextCommands, PrettyPrintEditsTheSingleTextAsOneUndoableStep) {
  const std::string xml = file("one.xml", kXml);
  // A read-only single text: switched to editing first.
  auto document = open(1, xml);
  FakeEditor editor(kXml);
  coordinator.panes[0] = &editor;
  document->attach_coordinator(&coordinator);
  EXPECT_EQ(document->execute_command(id(u"ID_EDIT_XMLPRETTYPRINT"), &ui).code(), QEL_OK);
  EXPECT_EQ(document->kind(), 2);
  EXPECT_EQ(dialogs, 1);
  EXPECT_NE(editor.text, kXml);
  EXPECT_NE(editor.text.find("\n\t<a>1</a>\n"), std::string::npos) << editor.text;
  EXPECT_TRUE(xmllint_accepts(editor.text, (dir / "edited.xml").string()));
  // Every replacement frozen, guarded and inside one undo action.
  EXPECT_GT(editor.replacements, 1);
  EXPECT_EQ(editor.unguarded, 0);
  EXPECT_EQ(editor.undo_actions, 1);
  EXPECT_EQ(editor.frozen, 0);
  EXPECT_EQ(editor.guard_depth, 0);
  EXPECT_EQ(editor.action_depth, 0);
  // The pretty-print left the kept tag as the document's side effect.
  QxBivaneSideEffectLists lists = document->side_effect_lists();
  EXPECT_EQ(utf8(collect_remembered_tags(&lists)), "k");
  // One command of the document's processor undoes and redoes it whole.
  const std::string pretty = editor.text;
  ASSERT_TRUE(document->text_command_processor().CanUndo());
  ASSERT_TRUE(document->text_command_processor().Undo());
  EXPECT_EQ(editor.text, kXml);
  ASSERT_TRUE(document->text_command_processor().Redo());
  EXPECT_EQ(editor.text, pretty);

  // Compact brings the text back to one line, through the saving list.
  EXPECT_EQ(document->execute_command(id(u"ID_EDIT_XMLCOMPACT"), &ui).code(), QEL_OK);
  EXPECT_EQ(dialogs, 2);
  EXPECT_EQ(editor.text.find("\n\t"), std::string::npos) << editor.text;
  EXPECT_NE(editor.text.find("<k>  kept  </k>"), std::string::npos);
  // The pair is the document's own copy: the file type keeps its lists.
  EXPECT_NE(document->converter_pair().loading.get(), filters().loading.get());
}

TEST_F(TextCommands, TheXmlCommandsRefuseWhatTheyCannotDo) {
  const std::string xml = file("one.xml", kXml);
  // A comparison or merge: 1091, neither switched nor asked.
  for (int32_t kind : {3, 5}) {
    SCOPED_TRACE(kind);
    auto compared = open(kind, xml, file("two.xml", kXml));
    EXPECT_EQ(compared->execute_command(id(u"ID_EDIT_XMLPRETTYPRINT"), &ui).code(), QEL_ERR_NOT_SUPPORTED);
    EXPECT_EQ(compared->kind(), kind);
  }
  EXPECT_EQ(dialogs, 0);

  auto document = open(2, xml);
  FakeEditor editor(kXml);
  coordinator.panes[0] = &editor;
  document->attach_coordinator(&coordinator);
  // The dialog cancelled: 1004, the text untouched.
  dialog_answer = QEL_ERR_CANCELED;
  EXPECT_EQ(document->execute_command(id(u"ID_EDIT_XMLPRETTYPRINT"), &ui).code(), QEL_ERR_CANCELED);
  EXPECT_EQ(editor.text, kXml);
  dialog_answer = QEL_OK;
  // A replacement that fails: the ones before it undone, the open
  // transaction rolled back, nothing stored.
  QxTextCommandProcessor& processor = document->text_command_processor();
  ASSERT_TRUE(processor.BeginTransaction());
  editor.fail_after = 2;
  EXPECT_EQ(document->execute_command(id(u"ID_EDIT_XMLPRETTYPRINT"), &ui).code(), QEL_ERR_FAILED);
  EXPECT_EQ(editor.text, kXml);
  EXPECT_FALSE(processor.is_in_transaction());
  EXPECT_FALSE(processor.CanUndo());

  // A converter that is no text converter, and a filter that cannot edit.
  QelSerializableSmartPtr<QxBivaneUserFilterOptions> external(new QxBivaneUserFilterOptions);
  EXPECT_EQ(document->apply_text_converter(*external, &ui).code(), QEL_ERR_NOT_SUPPORTED);
  QelSerializableSmartPtr<WholeTextConverterOptions> whole(new WholeTextConverterOptions);
  EXPECT_EQ(document->apply_text_converter(*whole, &ui).code(), QEL_ERR_NOT_IMPLEMENTED);
  WholeTextFilter filter;
  EXPECT_EQ(document->apply_text_changes(filter), QEL_ERR_NOT_SUPPORTED);
  EXPECT_EQ(editor.text, kXml);
  // Without an editor there is nothing to change.
  document->detach_coordinator(&coordinator);
  QelXmlPrettyPrintTextFilter pretty(true, false, QelDescStr(), false, nullptr);
  EXPECT_EQ(document->apply_text_changes(pretty), QEL_ERR_NOT_SUPPORTED);
}

TEST_F(TextConverters, ReadOnlyAndEditableKindsKeepTheirSources) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  // The same state: nothing happens, the work stays.
  auto single = open(2, left);
  ASSERT_TRUE(single->text_command_processor().Submit(new NoCommand));
  EXPECT_EQ(single->set_read_only(false, &ui).code(), QEL_OK);
  EXPECT_TRUE(single->text_command_processor().CanUndo());
  // One source: 2 to 1 and back, the work dropped; a document nobody shows
  // reads its source again when it is next needed.
  single->mark_saved();
  EXPECT_EQ(single->set_read_only(true, &ui).code(), QEL_OK);
  EXPECT_EQ(single->kind(), 1);
  EXPECT_FALSE(single->text_command_processor().CanUndo());
  EXPECT_EQ(single->ensure_loaded(0, &ui).code(), QEL_OK);
  EXPECT_EQ(utf8(single->get_text(0)), "a\nb\n");
  EXPECT_EQ(single->set_read_only(false, &ui).code(), QEL_OK);
  EXPECT_EQ(single->kind(), 2);
  // Two sources, shown: the merge becomes the comparison of the same files,
  // loaded and compared at once.
  auto merge = open(5, left, right);
  merge->attach_coordinator(&coordinator);
  EXPECT_EQ(merge->set_read_only(true, &ui).code(), QEL_OK);
  EXPECT_EQ(merge->kind(), 3);
  ASSERT_TRUE(merge->state().differences_computed);
  EXPECT_EQ(merge->state().engine.get_context()->changes[2].count(), 1u);
}

TEST_F(TextConverters, PatchHeaderSidesNameTheSourcesAndDateThem) {
  const std::string left = file("left.txt", "a\n");
  const std::string right = file("right.txt", "b\n");
  auto document = open(5, left, right);
  QelUnixDiff::SPatch header;
  header.names[1] = QEL_STR(u"unchanged");
  const double before = QelDateTime::now().value;
  // A file source: its path and modification date.
  document->fill_patch_header_side(header, 0, 0);
  EXPECT_EQ(utf8(header.names[0]), left);
  EXPECT_EQ(classify_epoch_date(document->get_source_cache(0)->last_metadata, 0), 0);
  EXPECT_DOUBLE_EQ(header.dates[0].value, document->get_source_cache(0)->last_metadata.modification_date);
  // The result of a merge has no file: its translated name and now.
  document->fill_patch_header_side(header, 1, 3);
  EXPECT_EQ(utf8(header.names[1]), utf8(qel_get_role_display_name(3)));
  EXPECT_GE(header.dates[1].value, before);
  // The ancestor of a two-way merge is nobody: the epoch, the name kept.
  header.names[1] = QEL_STR(u"unchanged");
  document->fill_patch_header_side(header, 1, 2);
  EXPECT_EQ(utf8(header.names[1]), "unchanged");
  EXPECT_DOUBLE_EQ(header.dates[1].value, QelDateTime::kUnixEpoch);
  // A source whose file is gone: the epoch that marks a missing file.
  document->get_source_cache(1)->last_metadata.deleted = true;
  document->get_source_cache(1)->last_metadata.mask |= SQxFileMetaData::kDeleted;
  document->fill_patch_header_side(header, 1, 1);
  EXPECT_EQ(utf8(header.names[1]), right);
  EXPECT_DOUBLE_EQ(header.dates[1].value, QelDateTime::kUnixEpoch);
}

}  // namespace
