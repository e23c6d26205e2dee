// The text document's sources while it is open: a source replaced (an
// equal description keeps the work), pasted data (text only), the output
// settings of the sources, the syntax language of the sources' names and
// the trial write of the result in an encoding.
#include <gtest/gtest.h>

#include <wx/defs.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "documents/doc_merge_events.h"
#include "documents/doc_sources_cache.h"
#include "documents/doc_windows.h"
#include "documents/text/doc_text_document.h"
#include "documents/text/doc_text_options.h"
#include "documents/text/doc_text_type.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error_codes.h"
#include "options/records/options_source_description.h"
#include "options/settings/options_client_configuration.h"
#include "tests/documents_text/text_document_fixture.h"
#include "tests/documents_text/text_fakes.h"

namespace {

// Changes no text, but both directions report success, so a submitted instance makes CanUndo()
// true. The tests use that as a marker for pending work: it stays true while the undo history is
// kept and turns false once a reload drops it.
class NoCommand final : public QxCommand {
 public:
  bool Do() override { return true; }
  bool Undo() override { return true; }
};

// Records event kinds in order of arrival, so a test can look for a kind or check its position. It
// is attached through a QelWatcherBase that holds its address.
class EventKinds final : public IQelWatcher {
 public:
  void on_event(QelWatcherBase*, const QelWatcherEvent& event) override { kinds.push_back(event.kind()); }
  std::vector<int32_t> kinds;
};

// Menu items with labels and check marks.
class CheckMenu final : public IQxMenu {
 public:
  // The position in the vector is the menu position, and the label "-" marks a separator.
  // Inserting and enabling do nothing because the test fills the items itself. Positions are not
  // range-checked.
  struct Item {
    std::string label;
    bool checkable;
    bool checked;
  };
  uint32_t item_count() const override { return uint32_t(items.size()); }
  bool is_separator(uint32_t position) const override { return items[position].label == "-"; }
  void delete_item(uint32_t position) override { items.erase(items.begin() + position); }
  void insert_check_item(uint32_t, int32_t, const QelDescStr&, const QelDescStr&) override {}
  void insert_separator(uint32_t) override {}
  void enable(int32_t, bool) override {}
  bool is_check_item(uint32_t position) const override { return items[position].checkable; }
  QelDescStr get_label(uint32_t position) const override { return desc(items[position].label); }
  // Sets the mark even on an item that is not checkable, so a caller that skips the
  // is_check_item() test shows up in the result.
  void check(uint32_t position, bool on) override { items[position].checked = on; }
  std::vector<Item> items;
};

class TextSources : public TextDocumentFixture {
 protected:
  TextSources() : TextDocumentFixture("bivane_textsrc_") {}

  // Writes a mapping with one pattern for each language, *.c and *.py, and makes it the default
  // file of the configuration that the application then points to.
  void use_syntax_colouring() {
    const std::string path = file("syntaxcolouring.xml",
                                  "<syntax-colouring><lexer name=\"cpp\">"
                                  "<association extensions=\"*.c\" language=\"C\"/></lexer>"
                                  "<lexer name=\"py\"><association extensions=\"*.py\" language=\"Python\"/>"
                                  "</lexer></syntax-colouring>");
    configuration.syntax_colouring_options().set_default_file(desc(path));
    app.client_configuration = &configuration;
  }
  // Only the URL is set; everything else keeps its default. That is enough to equal the
  // description of a source opened from the same path.
  SSourceDescription described(const std::string& path) {
    SSourceDescription source;
    source.set_url(local(path).get());
    return source;
  }

  // A member rather than a local, because the application keeps its address after
  // use_syntax_colouring() returns.
  QxClientConfiguration configuration;
};

TEST_F(TextSources, AnEqualDescriptionKeepsTheWorkAndAnotherReloads) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  // Same content as the left file, so a successful reload shows twice: the right text changes and
  // no differences remain.
  const std::string other = file("other.txt", "a\nb\n");
  auto document = open_files(5, left, right);
  ASSERT_TRUE(document->text_command_processor().Submit(new NoCommand));
  // The same path gives an equal description, which succeeds although the document has an
  // unresolved change; the other file is refused in that same state.
  EXPECT_EQ(document->set_source(1, described(right), &ui).code(), QEL_OK);
  EXPECT_TRUE(document->text_command_processor().CanUndo());
  // Modified, with its change unresolved (each change of a two-way merge is
  // a conflict): the silent interface does not save the conflicts, so the
  // document stays as it is.
  EXPECT_EQ(document->set_source(1, described(other), &ui).code(), QEL_ERR_CONFLICT);
  EXPECT_EQ(utf8(document->get_text(1)), "a\nc\n");
  EXPECT_TRUE(document->text_command_processor().CanUndo());
  // Saved: the new source is read and the work goes.
  document->mark_saved();
  // Attached only now, so the refused call above leaves nothing in the record.
  EventKinds events;
  QelWatcherBase events_record(&events);
  document->add_watcher(&events_record, document.get());
  EXPECT_EQ(document->set_source(1, described(other), &ui).code(), QEL_OK);
  // The watcher is a local that is destroyed before the document, so it must be detached first.
  document->remove_watcher(&events_record);
  EXPECT_FALSE(document->text_command_processor().CanUndo());
  EXPECT_EQ(utf8(document->get_text(1)), "a\nb\n");
  // Fatal on failure, since the next check reads the engine's context.
  ASSERT_TRUE(document->state().differences_computed);
  EXPECT_EQ(document->state().engine.get_context()->changes[2].count(), 0u);
  EXPECT_NE(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::reopened)), events.kinds.end());
  // The language did not change: no event 2008.
  EXPECT_EQ(std::find(events.kinds.begin(), events.kinds.end(), qx_event_kind(QxDocumentEvent::options_applied)),
            events.kinds.end());
  // A slot's cached information still describes its own source.
  EXPECT_EQ(document->get_source_cache(1)->description, &document->get_full_options().options.source(1));
}

TEST_F(TextSources, OnlyPlainTextIsPasted) {
  const std::string left = file("left.txt", "a\n");
  const std::string right = file("right.txt", "b\n");
  auto document = open_files(5, left, right);
  ASSERT_TRUE(document->text_command_processor().Submit(new NoCommand));
  // The format is refused before the unresolved change matters: the error is the invalid
  // parameter, not the conflict, and a null data object is enough to get it.
  const QelSavedError refused = document->import_source_data(1, nullptr, wxDF_BITMAP, &ui);
  EXPECT_EQ(refused.code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(utf8(refused.get_message()), "Unsupported data object format to paste in a text document");
  EXPECT_TRUE(document->text_command_processor().CanUndo());
  EXPECT_EQ(utf8(document->get_text(1)), "b\n");
  // Text: the clipboard's text becomes the right source.
  SQxDocumentWindows windows;
  // Stands in for reading a real data object and ignores the pointer it is given.
  windows.get_data_object_text = [](wxDataObject*, QelDescStr& text) {
    text = desc("pasted\n");
    return true;
  };
  // Registered under the key of the document type, outside this document, so it has to be removed
  // again before the test ends.
  qx_register_document_windows(qx_text_document_type().key(), windows);
  // Modified with an unresolved change: kept, as the silent interface saves
  // no conflicts; once saved, the paste replaces the source.
  EXPECT_EQ(document->import_source_data(1, reinterpret_cast<wxDataObject*>(&windows), wxDF_UNICODETEXT, &ui).code(),
            QEL_ERR_CONFLICT);
  EXPECT_EQ(utf8(document->get_text(1)), "b\n");
  document->mark_saved();
  // The result is kept so that the registration can be removed before anything is checked.
  const QelSavedError pasted =
      document->import_source_data(1, reinterpret_cast<wxDataObject*>(&windows), wxDF_UNICODETEXT, &ui);
  qx_unregister_document_windows(qx_text_document_type().key());
  EXPECT_EQ(pasted.code(), QEL_OK);
  EXPECT_EQ(utf8(document->get_text(1)), "pasted\n");
  EXPECT_EQ(utf8(document->get_full_options().options.source(1).title), "Clipboard");
  EXPECT_FALSE(document->text_command_processor().CanUndo());
  EXPECT_TRUE(document->state().differences_computed);
}

TEST_F(TextSources, TheLanguageIsTheOneMostNamesMatchUnlessForced) {
  use_syntax_colouring();
  // Two names that differ only by a working-copy conflict suffix count
  // twice for C, against one Python source.
  const std::string mine = file("prog.c.mine", "x\n");
  const std::string theirs = file("prog.c.r12", "y\n");
  const std::string script = file("tool.py", "z\n");
  // The Python file comes first, so the result C shows that the count decides and not the
  // position: two names against one.
  auto document = open_files(6, script, mine, theirs);
  EXPECT_EQ(utf8(document->get_language()), "C");
  // The .txt name matches no pattern, so the single Python name decides.
  auto python = open_files(3, script, file("other.txt", "z\n"));
  EXPECT_EQ(utf8(python->get_language()), "Python");
  // The menu checks it, and only checkable items above the last two.
  CheckMenu menu;
  // The marks start out wrong for a C document, so the update must both set and clear. Position 2
  // has the right label but is not checkable; position 4 is checkable but belongs to the last two.
  menu.items = {{"C", true, false}, {"Python", true, true}, {"C", false, false}, {"-", false, false},
                {"C", true, false}};
  document->update_language_menu(&menu);
  EXPECT_TRUE(menu.items[0].checked);
  EXPECT_FALSE(menu.items[1].checked);
  EXPECT_FALSE(menu.items[2].checked);
  EXPECT_FALSE(menu.items[4].checked);
  // A language in the text options wins over the sources.
  get_text_document_options(*document->get_all_documents_options())->display.language = QEL_STR(u"Python");
  // The sources still count two to one for C, so only the option can give this result.
  EXPECT_EQ(utf8(document->get_language()), "Python");
}

TEST_F(TextSources, TheOutputOfASingleTextBecomesItsSource) {
  const std::string left = file("left.txt", "a\n");
  const std::string out = file("out.txt", "");
  auto document = open_files(2, left);
  SDocumentSourcesInfo sources;
  const QxDocSourcesCachePointersProxyConst cache(document.get());
  sources = document->get_full_options().options.make_sources_snapshot(cache);
  sources.output_description->set_url(local(out).get());
  sources.output_description->output = true;
  // The output is requested at index 3, yet the checks below find it on source 0, with no URL left
  // at index 3.
  sources.output_flags[3] = true;
  EventKinds events;
  QelWatcherBase events_record(&events);
  document->add_watcher(&events_record, document.get());
  document->change_sources(sources, false, false);
  document->remove_watcher(&events_record);
  QelDescStr name;
  document->get_full_options().options.source(0).url->get_display_string(name);
  EXPECT_EQ(utf8(name), out);
  EXPECT_TRUE(document->get_full_options().options.source(0).output);
  EXPECT_FALSE(document->get_full_options().options.source(3).url);
  // Guards the two indexed reads below. Their order is part of the check: reopened comes before
  // options_changed, and later events are allowed.
  ASSERT_GE(events.kinds.size(), 2u);
  EXPECT_EQ(events.kinds[0], qx_event_kind(QxDocumentEvent::reopened));
  EXPECT_EQ(events.kinds[1], qx_event_kind(QxDocumentEvent::options_changed));
  // The same snapshot again changes nothing.
  events.kinds.clear();
  document->add_watcher(&events_record, document.get());
  const QxDocSourcesCachePointersProxyConst again(document.get());
  // The snapshot is taken from the options as they are after the first change, so it describes the
  // sources already in place.
  document->change_sources(document->get_full_options().options.make_sources_snapshot(again), false, false);
  document->remove_watcher(&events_record);
  EXPECT_TRUE(events.kinds.empty());
}

TEST_F(TextSources, TheResultIsTriedInAnEncoding) {
  // The escapes are UTF-8 for the euro sign (U+20AC) and the Greek alpha (U+03B1). Code page 1252
  // has the euro sign but no alpha, so the alpha alone makes the conversion fail.
  const std::string left = file("left.txt", "price \xE2\x82\xAC \xCE\xB1\n");
  auto document = open_files(2, left);
  SEncodingProperties windows;
  windows.encoding = QelEncoding::cp1252;
  // With approximations allowed, a similar letter could replace the alpha and hide the loss.
  windows.allow_approximations = false;
  const QelSavedError lost = document->check_result_encoding(windows);
  EXPECT_EQ(lost.code(), QEL_ERR_CHAR_LOST);
  EXPECT_NE(utf8(lost.get_message()).find("String conversion failed because some character would be lost"),
            std::string::npos);
  SEncodingProperties utf8_encoding;
  utf8_encoding.encoding = QelEncoding::utf8;
  // UTF-8 can encode both characters, so the same text passes.
  EXPECT_EQ(document->check_result_encoding(utf8_encoding).code(), QEL_OK);
}

}  // namespace
