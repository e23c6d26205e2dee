// Where a patch import goes: a text document without preview is patched in
// place; a preview opens a two-way merge of the source whose right side is
// the patched text (what GNU patch makes) and whose files stay as they
// were; a document that cannot take the patch itself gets an edit document
// of the file, which writes the patched text to the target; one file as
// both source and target is the edit's own output, and an equality test
// without preview is such a document.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_output.h"
#include "documents/doc_export_options.h"
#include "documents/doc_kind.h"
#include "documents/doc_patch_import.h"
#include "documents/eqtest/doc_eqtest_document.h"
#include "documents/eqtest/doc_eqtest_type.h"
#include "tests/documents_text/text_document_fixture.h"

namespace {

// Opens text documents for the import, as the application does, and
// keeps what it was asked.
class PatchingApp final : public QxHeadlessApp {
 public:
  QxBivaneDocument* find_or_open_document(const QxBivaneDocumentSOptions& options, const QxBivaneDocumentSActivity&,
                                          bool, bool, VqUserInterface* ui, SQxBivaneAllDocumentsOptions* all,
                                          SSourceCachedInformation*) override {
    asked.push_back(options);
    auto* document = new QxBivaneTextDocument;
    document->add_reference();
    const QelSavedError made = document->initialise(this, options, nullptr, all, QxBivaneDocumentSActivity(), 0, 0, ui);
    if (qel_is_error(made.code())) {
      document->release();
      made.rethrow();
    }
    return document;
  }
  std::vector<QxBivaneDocumentSOptions> asked;
};

class PatchTargets : public TextDocumentFixture {
 protected:
  PatchTargets() : TextDocumentFixture("bivane_patchtarget_") {}
  void SetUp() override {
    // The option sets of the documents opened carry the import options.
    register_document_export_options();
    TextDocumentFixture::SetUp();
    patching.all_documents_options = options.get();
    std::string changed = numbered(1, 20);
    changed.replace(changed.find("line 4\n"), 7, "four\n");
    left = file("left", numbered(1, 20));
    right = file("right", numbered(1, 20));
    const std::string made = file("new", changed);
    patch = file("p.diff", command_output("diff -u '" + left + "' '" + made + "'"));
    expected = changed;
    SSourceDescription location;
    location.set_url(local(patch).get());
    ASSERT_EQ(import_options->input_location.set(0, &location).code(), QEL_OK);
    import_options->source = QxSlot::kLeft;
    import_options->target = QxSlot::kRight;
  }
  static std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
  }
  QelSmartPtr<QxBivaneTextDocument> open_with_patching(int32_t kind, const std::string& a, const std::string& b) {
    QxBivaneDocumentSOptions document_options(kind);
    document_options.source(0).set_url(local(a).get());
    if (!b.empty()) document_options.source(1).set_url(local(b).get());
    QelSmartPtr<QxBivaneTextDocument> document(new QxBivaneTextDocument);
    EXPECT_EQ(document->initialise(&patching, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0,
                                   0, &ui)
                  .code(),
              QEL_OK);
    EXPECT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
    return document;
  }
  // prepare_target, its delegate taken by the holder.
  QelSavedError prepare(QxBivaneDocument* document, QelSmartPtr<QxBvDocument>& held) {
    QxBvDocument* delegate = nullptr;
    const QelSavedError result = import_options->prepare_target(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch,
                                                                document, nullptr, &ui, delegate);
    held.attach(delegate);
    return result;
  }
  bool same_file(const std::string& a, const std::string& b) {
    int status = -1;
    (void)command_output("cmp -s '" + a + "' '" + b + "'", &status);
    return status == 0;
  }
  std::string gnu_output() {
    const std::string out = (dir / "gnu").string();
    (void)command_output("patch -s -o '" + out + "' '" + left + "' '" + patch + "'");
    return out;
  }

  PatchingApp patching;
  QelSerializableSmartPtr<QxBivaneDocumentUnixPatchImportOptions> import_options{
      new QxBivaneDocumentUnixPatchImportOptions};
  std::string left, right, patch, expected;
};

TEST_F(PatchTargets, ATextDocumentWithoutPreviewIsPatchedInPlace) {
  auto document = open_with_patching(QxDocumentKind::kMerge2, left, right);
  import_options->preview = false;
  QxBvDocument* delegate = reinterpret_cast<QxBvDocument*>(1);
  EXPECT_EQ(import_options->prepare_target(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, document.get(), nullptr,
                                           &ui, delegate)
                .code(),
            QEL_OK);
  EXPECT_EQ(delegate, nullptr);
  EXPECT_TRUE(patching.asked.empty());
  QxBvDocument* none = nullptr;
  EXPECT_EQ(import_options->prepare_target(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, nullptr, nullptr, &ui, none)
                .code(),
            QEL_ERR_INCONSISTENT);
}

TEST_F(PatchTargets, APreviewOpensAMergeWhoseRightSideIsThePatchedText) {
  auto document = open_with_patching(QxDocumentKind::kMerge2, left, right);
  import_options->preview = true;
  import_options->reject_aside = 0;
  QelSmartPtr<QxBvDocument> held;
  ASSERT_EQ(prepare(document.get(), held).code(), QEL_OK);
  QxBvDocument* delegate = held.get();
  auto* preview = dynamic_cast<QxBivaneTextDocument*>(delegate);
  ASSERT_NE(preview, nullptr);
  ASSERT_EQ(patching.asked.size(), 1u);
  const QxBivaneDocumentSOptions& asked = patching.asked[0];
  EXPECT_EQ(asked.kind, QxDocumentKind::kMerge2);
  EXPECT_EQ(utf8(asked.document_type->key()), "texts");
  EXPECT_FALSE(asked.source(QxSlot::kLeft).output);
  EXPECT_TRUE(asked.source(QxSlot::kResult).output);
  EXPECT_TRUE(asked.source(QxSlot::kResult).same_url(document->get_full_options().options.source(1), 1));
  // The preview's own import options: this one's, preview off, left to right.
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(preview->find_export_options(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, found).code(), QEL_OK);
  auto* own = dynamic_cast<QxBivaneDocumentUnixPatchImportOptions*>(found);
  ASSERT_NE(own, nullptr);
  EXPECT_FALSE(own->preview);
  EXPECT_EQ(own->source, QxSlot::kLeft);
  EXPECT_EQ(own->target, QxSlot::kRight);
  EXPECT_EQ(own->application_mode, 3);
  EXPECT_EQ(own->get_after_action(QxOutputFormat::unix_patch), 3);
  EXPECT_EQ(own->reject_aside, 0);
  // The import into it: the right side is GNU patch's output, no file changes.
  ASSERT_EQ(delegate->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, nullptr, &ui, nullptr).code(),
            QEL_OK);
  EXPECT_EQ(utf8(preview->get_text(QxSlot::kRight)), expected);
  std::ifstream gnu(gnu_output(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(gnu), {}), expected);
  EXPECT_EQ(utf8(preview->get_text(QxSlot::kLeft)), numbered(1, 20));
  EXPECT_TRUE(same_file(left, right));
}

TEST_F(PatchTargets, AnEditDocumentWritesThePatchedTextToTheTarget) {
  // What a document that cannot take the patch gets (mode 2): an edit of
  // the source whose output is the target.
  auto document = open_with_patching(QxDocumentKind::kMerge2, left, right);
  const QxBivaneDocumentSOptions& sources = document->get_full_options().options;
  QelSmartPtr<QxBivaneDocument> edit;
  ASSERT_EQ(import_options
                ->open_patched_comparison(&patching, &ui, 2, QelDescStr(), sources.source(0), sources.source(1),
                                          nullptr, options.get(), edit)
                .code(),
            QEL_OK);
  ASSERT_TRUE(edit);
  EXPECT_EQ(patching.asked.back().kind, QxDocumentKind::kEdit);
  QxBivaneDocumentExportOptions* found = nullptr;
  ASSERT_EQ(edit->find_export_options(QX_DIRECTION_INPUT, QxOutputFormat::unix_patch, found).code(), QEL_OK);
  auto* own = dynamic_cast<QxBivaneDocumentUnixPatchImportOptions*>(found);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->target, QxSlot::kLeft);
  EXPECT_EQ(own->get_after_action(QxOutputFormat::unix_patch), 2);
  ASSERT_EQ(edit->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, nullptr, &ui, nullptr).code(), QEL_OK);
  EXPECT_TRUE(same_file(gnu_output(), right));
  std::ifstream kept(left, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), numbered(1, 20));

  // One file as source and target: no output slot, the left is the output.
  QelSmartPtr<QxBivaneDocument> itself;
  ASSERT_EQ(import_options
                ->open_patched_comparison(&patching, &ui, 2, QelDescStr(), sources.source(0), sources.source(0),
                                          nullptr, options.get(), itself)
                .code(),
            QEL_OK);
  const QxBivaneDocumentSOptions& asked = patching.asked.back();
  EXPECT_TRUE(asked.source(QxSlot::kLeft).output);
  EXPECT_FALSE(asked.source(QxSlot::kResult).url);
  EXPECT_FALSE(asked.source(QxSlot::kResult).output);
}

TEST_F(PatchTargets, AnEqualityTestGetsAnEditThatWritesThePatchedTarget) {
  QxBivaneDocumentSOptions document_options(QxDocumentKind::kDiff2);
  document_options.source(0).set_url(local(left).get());
  document_options.source(1).set_url(local(right).get());
  QelSmartPtr<QxBivaneDocument> document(qx_equality_test_document_type().create_document());
  ASSERT_TRUE(dynamic_cast<QxBivaneEqTestDocument*>(document.get()));
  ASSERT_EQ(document
                ->initialise(&patching, document_options, nullptr, options.get(), QxBivaneDocumentSActivity(), 0, 0,
                             &ui)
                .code(),
            QEL_OK);
  ASSERT_EQ(document->load_and_compare(&ui).code(), QEL_OK);
  import_options->preview = false;
  QelSmartPtr<QxBvDocument> held;
  ASSERT_EQ(prepare(document.get(), held).code(), QEL_OK);
  QxBvDocument* delegate = held.get();
  ASSERT_NE(delegate, nullptr);
  ASSERT_EQ(patching.asked.size(), 1u);
  const QxBivaneDocumentSOptions& asked = patching.asked[0];
  EXPECT_EQ(asked.kind, QxDocumentKind::kEdit);
  EXPECT_EQ(utf8(asked.document_type->key()), "texts");
  EXPECT_TRUE(asked.source(QxSlot::kLeft).same_url(document_options.source(0), 1));
  EXPECT_TRUE(asked.source(QxSlot::kResult).same_url(document_options.source(1), 1));
  EXPECT_TRUE(asked.source(QxSlot::kResult).output);
  // The edit's import writes GNU patch's output to the right file; the
  // left stays.
  ASSERT_EQ(delegate->realize(QX_DIRECTION_INPUT, 0, QxOutputFormat::unix_patch, nullptr, &ui, nullptr).code(),
            QEL_OK);
  EXPECT_TRUE(same_file(gnu_output(), right));
  std::ifstream kept(left, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), numbered(1, 20));
}

}  // namespace
