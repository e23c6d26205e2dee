// What the text panes ask of their document: whether a typed-into
// read-only pane becomes editable, syntax colouring, line ends, indentation.
#include <gtest/gtest.h>

#include "documents/doc_kind.h"
#include "options/records/options_encoding.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

class TextViewSupport : public TextDocumentFixture {
 protected:
  TextViewSupport() : TextDocumentFixture("bivane_textview_") {}
};

// Typing turns a two-way diff into a merge only in pane 3, the result, and turns a shown file into
// an edited one. Typing in pane 0 of a diff changes nothing.
TEST_F(TextViewSupport, ATypedIntoReadOnlyPaneMakesItsKindEditable) {
  const std::string left = file("left.txt", "a\nb\n");
  const std::string right = file("right.txt", "a\nc\n");
  struct Case {
    int32_t kind;
    int32_t pane;
    bool made;
    int32_t kind_after;
  };
  for (const Case& c : {Case{QxDocumentKind::kDiff2, 0, false, QxDocumentKind::kDiff2},
                        Case{QxDocumentKind::kDiff2, 3, true, QxDocumentKind::kMerge2},
                        Case{QxDocumentKind::kShow, 0, true, QxDocumentKind::kEdit},
                        Case{QxDocumentKind::kMerge2, 3, false, QxDocumentKind::kMerge2},
                        Case{QxDocumentKind::kEdit, 0, false, QxDocumentKind::kEdit}}) {
    // Kinds with a single source are opened with an empty second path.
    const bool single = QxDocumentKind::is_single_source(c.kind);
    // Opened anew for each case, because the call under test changes the document's kind.
    QelSmartPtr<QxBivaneTextDocument> document = open_files(c.kind, left, single ? "" : right);
    // The answer tells whether this call changed the kind, not whether the pane can be edited: a
    // merge's pane 3 gives false because it is already editable.
    EXPECT_EQ(document->make_editable_on_modify_attempt(&ui, c.pane), c.made) << c.kind << " " << c.pane;
    EXPECT_EQ(document->kind(), c.kind_after) << c.kind << " " << c.pane;
  }
}

TEST_F(TextViewSupport, SyntaxColouringLineEndsAndIndentation) {
  const std::string left = file("left.txt", "a\r\nb\r\n");
  const std::string right = file("right.txt", "a\rc\r");
  QelSmartPtr<QxBivaneTextDocument> single = open_files(QxDocumentKind::kEdit, left);
  QelSmartPtr<QxBivaneTextDocument> pair = open_files(QxDocumentKind::kDiff2, left, right);
  EXPECT_TRUE(single->allows_syntax_colouring());
  EXPECT_TRUE(pair->allows_syntax_colouring());
  // A reference into the pair's own options, so the change takes effect without reopening, and the
  // single document keeps its colouring.
  STextDecorationOptions& display = get_text_document_options(*pair->get_all_documents_options())->display;
  display.deleted_text_decorations.do_colour_text = true;
  EXPECT_FALSE(pair->allows_syntax_colouring());
  EXPECT_TRUE(single->allows_syntax_colouring());

  // The sources' own line ends, an explicit saving choice first, 100 for a
  // pane without text.
  EXPECT_EQ(pair->line_delimiter_kind(0), QxLineDelimiterKind::kCrLf);
  EXPECT_EQ(pair->line_delimiter_kind(1), QxLineDelimiterKind::kCr);
  EXPECT_EQ(pair->line_delimiter_kind(7), QxLineDelimiterKind::kKeepExisting);
  // Pane 1 was detected as CR just above; the saving choice now wins over what the file contains.
  pair->get_full_options().options.source(1).saving().line_delimiter = QxLineDelimiterKind::kLf;
  EXPECT_EQ(pair->line_delimiter_kind(1), QxLineDelimiterKind::kLf);

  EXPECT_FALSE(single->indents_with_spaces(0));
  EXPECT_EQ(single->tab_width(0), 4u);
  // A pane that doesn't exist gets the same width of 4 as pane 0 instead of failing.
  EXPECT_EQ(single->tab_width(9), 4u);
  // The options may be null, in which case the checks inside are skipped.
  if (QxBvTextFileTypeOptions* type = single->file_type_options(0)) {
    type->edition.tab_inserts_spaces = true;
    type->edition.tabs_into_spaces = 8;
    EXPECT_TRUE(single->indents_with_spaces(0));
    EXPECT_EQ(single->tab_width(0), 8u);
  }
}

}  // namespace
