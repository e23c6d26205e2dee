// Kinds, roles and the kind changes of change_options.
#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "test_doc_fixture.h"

namespace {

// Fixes the kind numbers that the other tests rely on, as computed from a flag and the number of
// sources, and as converted when the read-only mode changes.
TEST(DocumentKinds, ComputeKindFromCountsAndModes) {
  EXPECT_EQ(QxBivaneDocument::compute_document_kind(true, 2), 3);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind(false, 3), 6);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind(true, 1), 1);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind(false, 0), 0);
  try {
    (void)QxBivaneDocument::compute_document_kind(false, 4);
    // FAIL returns from the test and throws nothing, so the handler below deals only with what
    // compute_document_kind throws. More than three sources is an error, not a kind.
    FAIL() << "four sources accepted";
  } catch (const QelError& e) {
    EXPECT_EQ(e.code(), QEL_ERR_INCONSISTENT);
  }
  // Leaving read-only mode turns 7 into 2 and 4 into 6, while kind 0 stays 0 in either mode.
  EXPECT_EQ(QxBivaneDocument::compute_document_kind_from_mode(7, false), 2);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind_from_mode(4, false), 6);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind_from_mode(0, true), 0);
  EXPECT_EQ(QxBivaneDocument::compute_document_kind_from_mode(0, false), 0);
  EXPECT_TRUE(QxBivaneDocument::get_kind_key(5) == QelDescStr(u"merge2"));
  EXPECT_EQ(QxBivaneDocument::kind_group(4), 4);
  EXPECT_EQ(QxBivaneDocument::kind_group(7), 0);
}

TEST(DocumentKinds, SlotsAndRolesByKind) {
  // The array starts uninitialised and is reused for all four kinds, so each call has to write the
  // absent slots too: kind 5 sets slot 3 and kind 3 must clear it again.
  bool present[4];
  QxBivaneDocument::sources_present_for_kind(5, present);
  EXPECT_TRUE(present[3]);
  EXPECT_FALSE(present[2]);
  QxBivaneDocument::sources_present_for_kind(3, present);
  EXPECT_FALSE(present[3]);
  QxBivaneDocument::sources_present_for_kind(4, present);
  EXPECT_FALSE(present[3]);
  EXPECT_TRUE(present[2]);
  QxBivaneDocument::sources_present_for_kind(2, present);
  EXPECT_TRUE(present[0]);
  EXPECT_FALSE(present[1]);

  QxHeadlessApp app;
  // Roles 2 and 3 follow the slots checked above: kind 4 has slot 2 but not slot 3, so role 2
  // applies to it and role 3 does not. Role 7 lies beyond the four slots and still applies to kind
  // 6.
  struct Case {
    int32_t kind, role;
    bool applies;
  } cases[] = {{3, 2, false}, {4, 3, false}, {5, 3, true}, {4, 2, true}, {1, 1, false}, {2, 0, true}, {6, 7, true}};
  for (const Case& c : cases) {
    TestDocument document(&app, c.kind);
    EXPECT_EQ(document.role_applies(c.role), c.applies) << "kind " << c.kind << " role " << c.role;
  }
}

// Each block uses its own document, so calls shows just the steps of that block's change.
TEST(DocumentKinds, ChangeOptionsSwitchesKindOrRefuses) {
  QxHeadlessApp app;
  {
    TestDocument document(&app, 4);
    QxBivaneDocument::SFullDocOptions next;
    next.options.kind = 5;
    const QelSavedError result = document.change_options(next, nullptr, 0, false);
    EXPECT_EQ(result.code(), QEL_OK);
    // Both steps run, the mode first. The order matters for the result: set_read_only computes a
    // kind of its own, and change_kind then writes the requested 5 over it.
    ASSERT_EQ(document.calls.size(), 2u);
    EXPECT_EQ(document.calls[0], u"set_read_only");
    EXPECT_EQ(document.calls[1], u"change_kind");
    EXPECT_EQ(document.kind(), 5);
  }
  {
    TestDocument document(&app, 3);
    QxBivaneDocument::SFullDocOptions next;
    next.options.kind = 1;
    const QelSavedError result = document.change_options(next, nullptr, 0, false);
    EXPECT_EQ(result.code(), QEL_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(result.get_message() ==
                QelDescStr(u"cannot swap document between single source and diff/merge document"));
    // The refusal comes before either step, so the document keeps its kind.
    EXPECT_TRUE(document.calls.empty());
  }
  {
    QxBivaneDocumentType mine(QelDescStr(u"texts"), true, false), other(QelDescStr(u"images"), true, false);
    TestDocument document(&app, 3, &mine);
    QxBivaneDocument::SFullDocOptions next;
    // Same kind as the document, so the refusals below cannot be blamed on a kind change.
    next.options.kind = 3;
    next.options.document_type = &other;
    EXPECT_TRUE(document.change_options(next, nullptr, 0, false).get_message() ==
                QelDescStr(u"cannot change document type"));
    TestDocument parent(&app, 3);
    // Without a type in the request the type check is passed, and the differing parent document is
    // what gets refused.
    next.options.document_type = nullptr;
    next.options.set_parent_document(&parent);
    EXPECT_TRUE(document.change_options(next, nullptr, 0, false).get_message() ==
                QelDescStr(u"cannot change output delegation this way"));
  }
  {
    // Through the application the record reaches it; otherwise the
    // document takes it itself.
    TestDocument document(&app, 3);
    QxBivaneDocument::SFullDocOptions next;
    next.options.kind = 3;
    EXPECT_EQ(document.change_options(next, nullptr, 0, true).code(), QEL_OK);
    EXPECT_EQ(app.options_given.size(), 1u);
  }
}

// Follows one document from pending output to changed content to saved, then turns it into a
// folder comparison to show that the same flags lead to other save formats.
TEST(DocumentKinds, ModifiedFlagsTellCoordinatorsEvenWithoutChange) {
  QxHeadlessApp app;
  TestDocument document(&app, 5);
  TestCoordinator first, second;
  document.attach_coordinator(&first);
  document.attach_coordinator(&second);
  document.set_modified_flags(false, QxBvDocument::kOutputSet);
  // The pending output alone makes the document modified, although its content is not.
  EXPECT_TRUE(document.is_modified());
  EXPECT_FALSE(document.is_content_modified());
  // Keeps the pending output set a moment ago. Nothing changes by this call, yet both coordinators
  // get a second note.
  document.set_modified_flags(false, QxBvDocument::kOutputKeep);
  EXPECT_TRUE(document.output_pending());
  ASSERT_EQ(first.notes.size(), 2u);
  EXPECT_EQ(first.notes[1], std::make_pair(QX_COORDINATOR_MODIFIED, 1));
  EXPECT_EQ(second.notes.size(), 2u);
  // With only output pending the format is status_or_template; once the content is modified,
  // result takes over.
  EXPECT_EQ(document.get_save_format(), QxOutputFormat::status_or_template);
  document.set_modified(true);
  EXPECT_EQ(document.get_save_format(), QxOutputFormat::result);
  // Clears the content change and the pending output together, and the coordinators are told with
  // the value 0.
  document.mark_saved();
  EXPECT_FALSE(document.is_modified());
  EXPECT_EQ(first.notes.back(), std::make_pair(QX_COORDINATOR_MODIFIED, 0));
  QxBivaneDocumentType folders(QelDescStr(u"folders"), true, true);
  // The folder document answers is_folder_comparison; the type's flag alone
  // does not make a document a folder comparison.
  EXPECT_FALSE(document.works_on_folders());
  // A folder comparison saves its status file once changed, nothing before.
  document.folder = true;
  EXPECT_TRUE(document.works_on_folders());
  EXPECT_TRUE(document.hides_resolution_actions());
  // The document was marked saved above, so this is the answer for an unmodified folder
  // comparison. After the change below it is status, where the same change gave result before
  // folder was set.
  EXPECT_EQ(document.get_save_format(), QxOutputFormat::status_or_template);
  document.set_modified(true);
  EXPECT_EQ(document.get_save_format(), QxOutputFormat::status);
}

}  // namespace
