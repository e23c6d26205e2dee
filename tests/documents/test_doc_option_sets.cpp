// The document and its option set: the shared lists decide whether the
// cached file types stay, the record reaches the document and its
// coordinators, the option set's key and name, the first coordinator's
// view state.
#include <gtest/gtest.h>

#include "foundation/core/qel_error_codes.h"
#include "options/sets/options_all_documents.h"
#include "options/settings/options_client_configuration.h"
#include "test_doc_fixture.h"

namespace {

using SetPtr = QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions>;

TEST(DocumentOptionSets, SharedListsDecideAndTheRecordReachesTheDocument) {
  QxHeadlessApp app;
  TestDocument document(&app, 3);
  // A new document holds a default record.
  ASSERT_NE(document.get_all_documents_options(), nullptr);

  SetPtr same(new SQxBivaneAllDocumentsOptions);
  same->preferred_name = QelDescStr(u"other name, same lists");
  EXPECT_TRUE(document.apply_options(same.get(), false, 0, nullptr));

  SetPtr differing(new SQxBivaneAllDocumentsOptions);
  differing->shared.file_types->set_member_by_number(0, new SQxBivaneFileTypesOptions);
  EXPECT_FALSE(document.apply_options(differing.get(), false, 0, nullptr));
  // The other way round, and nothing given changes nothing.
  EXPECT_FALSE(document.apply_options(same.get(), true, 0, nullptr));
  EXPECT_TRUE(document.apply_options(nullptr, false, 0, nullptr));

  // change_options without the application: the document takes the record.
  TestCoordinator coordinator;
  document.attach_coordinator(&coordinator);
  QxBivaneDocument::SFullDocOptions next;
  next.options.kind = 3;
  next.set_all_documents_options(differing.get());
  document.shared_equal.clear();
  ASSERT_EQ(document.change_options(next, nullptr, 0, false).code(), QEL_OK);
  ASSERT_EQ(document.shared_equal.size(), 1u);
  EXPECT_FALSE(document.shared_equal[0]);
  EXPECT_EQ(document.get_all_documents_options(), differing.get());
  document.apply_options_to_coordinators();
  ASSERT_EQ(coordinator.applied.size(), 1u);
  EXPECT_EQ(coordinator.applied[0], differing.get());

  // Through the application: it stores the record and carries it to the
  // document.
  ASSERT_EQ(document.set_options_set(same.get(), nullptr).code(), QEL_OK);
  EXPECT_EQ(app.all_documents_options, same.get());
  EXPECT_EQ(document.get_all_documents_options(), same.get());
  document.detach_coordinator(&coordinator);
}

TEST(DocumentOptionSets, KeyAndNameOfTheOptionSet) {
  QxHeadlessApp app;
  QxClientConfiguration configuration;
  app.client_configuration = &configuration;
  SetPtr mine(new SQxBivaneAllDocumentsOptions);
  mine->preferred_name = QelDescStr(u"Mine");
  mine->complete_defaults();
  const QelDescStr key = configuration.add_options_set(*mine);
  const SQxBivaneAllDocumentsOptions* registered = configuration.find_options_set(key, false);
  ASSERT_NE(registered, nullptr);

  TestDocument document(&app, 3);
  // A new record has no identity yet: it names no set.
  EXPECT_TRUE(qx_is_null_guid(document.get_options_set_key()));
  EXPECT_TRUE(document.get_options_set_name(nullptr).is_empty());
  EXPECT_EQ(app.updates, 1);

  SetPtr copy(new SQxBivaneAllDocumentsOptions);
  copy->unique_id = registered->unique_id;
  document.get_full_options().set_all_documents_options(copy.get());
  EXPECT_TRUE(document.get_options_set_key() == registered->unique_id);
  EXPECT_TRUE(document.get_options_set_name(nullptr) == key);
  EXPECT_EQ(app.updates, 2);

  copy->unique_id = QelGuid();
  EXPECT_TRUE(document.get_options_set_name(nullptr).is_empty());
}

TEST(DocumentOptionSets, FirstCoordinatorState) {
  QxHeadlessApp app;
  TestDocument document(&app, 5);
  EXPECT_FALSE(document.get_first_coordinator_state());
  TestCoordinator first, second;
  first.state = new QxDiffVisualState;
  second.state = new QxDiffVisualState;
  document.attach_coordinator(&first);
  document.attach_coordinator(&second);
  QelRefPtr<QxDiffVisualState> state = document.get_first_coordinator_state();
  EXPECT_EQ(state.get(), first.state.get());
  EXPECT_EQ(state->reference_count(), 2);
  EXPECT_EQ(state->pane, 5);
  EXPECT_EQ(state->position[3], -1);
  document.detach_coordinator(&first);
  EXPECT_EQ(document.get_first_coordinator_state().get(), second.state.get());
  document.detach_coordinator(&second);
}

}  // namespace
