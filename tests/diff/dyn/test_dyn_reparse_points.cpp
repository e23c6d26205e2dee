// Saved reading states at reparse points and the handlers that share them.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "diff/dyn/dyn_reparse_points.h"
#include "diff/seq/seq_filtered_input.h"
#include "foundation/text/qel_text_enumerator.h"

namespace {

using namespace Qel::Differentiation::DynamicText;
using Handler = DiffController::AssociationReparsePointsHandler;

QelTextEnumerator::Ptr text_of_length(size_t n) {
  const std::u16string s(n, u'a');
  return QelTextEnumerator::Ptr(new QelDescStrTextEnumerator(QelDescStr(s.c_str())));
}

TEST(DynReparsePoints, StepFollowsTheFileLength) {
  DiffController c;
  c.add_file(0).text_source = text_of_length(50000);
  c.add_file(1).text_source = text_of_length(1000000);
  c.add_file(2);  // no source: length 0
  ReparsePointsHandlerRef a = c.reparse_points_handler(0, c.file(0)->preparation, 7);
  EXPECT_EQ(a->step, 16384u);
  EXPECT_EQ(a->next_sync_point(0), 16384u);
  EXPECT_EQ(a->next_sync_point(20000), 36384u);
  EXPECT_EQ(c.reparse_points_handler(1, c.file(1)->preparation, 7)->step, 100000u);
  EXPECT_EQ(c.reparse_points_handler(2, c.file(2)->preparation, 7)->step, 16384u);
  // add_sync_point keeps nothing.
  a->add_sync_point(5, Qel::StreamRestartState());
  uint64_t at = 9;
  Qel::StreamRestartState state;
  a->get_restart_state(1, 100, at, state);
  EXPECT_EQ(at, 0u);
}

TEST(DynReparsePoints, OneHandlerPerFileAndAssociation) {
  DiffController c;
  auto& prep = c.add_file(0).preparation;
  ReparsePointsHandlerRef a = c.reparse_points_handler(0, prep, 1);
  ReparsePointsHandlerRef b = c.reparse_points_handler(0, prep, 1);
  // Keys whose halves XOR alike share a bucket, not a record.
  ReparsePointsHandlerRef other = c.reparse_points_handler(0, prep, (uint64_t(1) << 32));
  EXPECT_EQ(a.get(), b.get());
  EXPECT_NE(a.get(), other.get());
  EXPECT_EQ(prep.parsing_information.count(), 2u);
  EXPECT_EQ(prep.parsing_information.hash_of(0x0000000500000003u), 6u);
  EXPECT_EQ(a->get_count(0), 2u);
  EXPECT_EQ(a->get_count(1), 2u);  // the owner's and the users'
}

TEST(DynReparsePoints, RestartStatesSkipOtherRequestersSpecificOnes) {
  DiffController c;
  auto& prep = c.add_file(0).preparation;
  ReparsePointsHandlerRef h = c.reparse_points_handler(0, prep, 3);
  auto* info = h->parsing_information.load();
  ASSERT_NE(info, nullptr);
  auto saved = [&](uint64_t position, uint32_t requester, uint32_t flags, uint64_t value) {
    SSavedRestartState s;
    s.position = position;
    s.requester = requester;
    s.flags = flags;
    s.state.value = value;
    info->add_state(s);
  };
  saved(300, 2, 1, 30);  // specific to requester 2
  saved(100, 1, 0, 10);  // serves everyone
  saved(200, 1, 2, 20);  // specific to requester 1
  struct Case {
    uint32_t requester;
    uint64_t position;
    uint64_t restart;
    uint64_t value;
  };
  for (const Case& k : {Case{1, 50, 0, 0}, Case{1, 100, 100, 10}, Case{1, 250, 200, 20}, Case{2, 250, 100, 10},
                        Case{2, 300, 300, 30}, Case{1, 999, 200, 20}, Case{3, 999, 100, 10}}) {
    uint64_t at = 77;
    Qel::StreamRestartState state;
    state.value = 5;
    h->get_restart_state(k.requester, k.position, at, state);
    EXPECT_EQ(at, k.restart) << k.requester << " at " << k.position;
    EXPECT_EQ(state.value, k.value) << k.requester << " at " << k.position;
  }
  // The answer carries the saved state whole, with a reference of its own
  // to the saved algorithm: the saved entry keeps its reference.
  const QelSmartPtr<QelTextBreaking::Algorithm> algorithm(new QelTextBreaking::NoBreakAlgorithm());
  SSavedRestartState counted;
  counted.position = 400;
  counted.state.position = 401;
  counted.state.value = 40;
  counted.state.algorithm = algorithm;
  info->add_state(counted);
  counted.state.algorithm.reset();
  ASSERT_EQ(algorithm->get_reference_count(), 2);  // ours and the saved entry's
  {
    uint64_t at = 0;
    Qel::StreamRestartState state;
    h->get_restart_state(7, 450, at, state);
    EXPECT_EQ(at, 400u);
    EXPECT_EQ(state.position, 401u);
    EXPECT_EQ(state.value, 40u);
    EXPECT_EQ(state.algorithm.get(), algorithm.get());
    EXPECT_EQ(algorithm->get_reference_count(), 3);
  }
  EXPECT_EQ(algorithm->get_reference_count(), 2);
}

TEST(DynReparsePoints, CountsAndLifetime) {
  auto* prep = new DiffController::SFileTextPreparationInformation();
  DiffController c;
  c.add_file(0);
  Handler* raw = nullptr;
  {
    ReparsePointsHandlerRef h = c.reparse_points_handler(0, *prep, 1);
    raw = h.get();
    EXPECT_EQ(raw->get_count(0), 1u);
    EXPECT_EQ(raw->get_count(1), 2u);
    raw->add_reference(0);
    EXPECT_EQ(raw->get_count(1), 2u);  // only the first user reference counts
    EXPECT_FALSE(raw->release(0));
  }
  // The last user gone, the owner still holds it.
  EXPECT_EQ(raw->get_count(0), 0u);
  EXPECT_EQ(raw->get_count(1), 1u);
  // A user outliving the owner keeps the handler, with no states.
  ReparsePointsHandlerRef late = c.reparse_points_handler(0, *prep, 1);
  EXPECT_EQ(late.get(), raw);
  delete prep;
  EXPECT_EQ(late->parsing_information.load(), nullptr);
  EXPECT_EQ(late->get_count(1), 1u);
  uint64_t at = 5;
  Qel::StreamRestartState state;
  late->get_restart_state(0, 10, at, state);
  EXPECT_EQ(at, 0u);
  // Dropping `late` deletes the handler (ASan reports a leak otherwise).
}

TEST(DynReparsePoints, ThreadsTakeAndDropReferencesWhileHandlersAreRegistered) {
  DiffController c;
  c.add_file(0).text_source = text_of_length(1000);
  auto& prep = c.file(0)->preparation;
  ReparsePointsHandlerRef first = c.reparse_points_handler(0, prep, 1);
  std::atomic<bool> stop{false};
  std::vector<std::thread> users;
  for (int t = 0; t < 4; ++t)
    users.emplace_back([&, t] {
      uint64_t at = 0;
      while (!stop.load()) {
        ReparsePointsHandlerRef r(first.get());
        ReparsePointsHandlerRef copy = r;
        Qel::StreamRestartState state;
        copy->get_restart_state(uint32_t(t), 5000, at, state);
      }
    });
  for (uint64_t key = 2; key < 400; ++key) {
    ReparsePointsHandlerRef h = c.reparse_points_handler(0, prep, key);
    SSavedRestartState s;
    s.position = key;
    first->parsing_information.load()->add_state(s);
  }
  stop = true;
  for (auto& u : users) u.join();
  EXPECT_EQ(first->get_count(0), 1u);
  EXPECT_EQ(first->get_count(1), 2u);
  EXPECT_EQ(prep.parsing_information.count(), 399u);
}

// A file removed while its inputs still prepare: its preparation record
// (with the parsing information) goes while four threads ask the handler for
// restart states. A query either ends before the record goes or finds none;
// once it is gone every answer is position 0 with an empty state.
TEST(DynReparsePoints, AFileRemovedWhileInputsAskForRestartStates) {
  for (int round = 0; round < 20; ++round) {
    DiffController c;
    c.add_file(0);
    auto* prep = new DiffController::SFileTextPreparationInformation();
    ReparsePointsHandlerRef h = c.reparse_points_handler(0, *prep, 5);
    for (uint64_t p = 0; p < 64; ++p) {
      SSavedRestartState s;
      s.position = 1000 * (p + 1);
      s.state.value = p + 1;
      h->parsing_information.load()->add_state(s);
    }
    std::atomic<bool> removed{false}, stop{false};
    std::atomic<int> queries{0}, wrong_after_removal{0};
    std::vector<std::thread> users;
    for (int t = 0; t < 4; ++t)
      users.emplace_back([&, t] {
        while (!stop.load()) {
          const bool was_removed = removed.load();
          ReparsePointsHandlerRef r = h;
          uint64_t at = 1;
          Qel::StreamRestartState state;
          r->get_restart_state(uint32_t(t), 1000 * uint64_t(t + 10), at, state);
          if (was_removed && (at != 0 || state.value != 0)) ++wrong_after_removal;
          if (!was_removed && at != 0 && state.value != uint64_t(t + 10)) ++wrong_after_removal;
          ++queries;
        }
      });
    while (queries.load() < 200) std::this_thread::yield();
    delete prep;
    removed = true;
    const int seen = queries.load();
    while (queries.load() < seen + 200) std::this_thread::yield();
    stop = true;
    for (auto& u : users) u.join();
    EXPECT_EQ(wrong_after_removal.load(), 0);
    EXPECT_EQ(h->parsing_information.load(), nullptr);
    EXPECT_EQ(h->get_count(1), 1u);  // the users' alone
  }
}

// An input given the handler as its restart states keeps no reference to
// it: the handler's counts stay as they were and it goes with its holders.
TEST(DynReparsePoints, AnInputGivenTheHandlerKeepsNoReference) {
  DiffController c;
  c.add_file(0);
  ReparsePointsHandlerRef h = c.reparse_points_handler(0, c.file(0)->preparation, 1);
  QelSmartPtr<Qel::Differentiation::Seq::TextFilteredInput> input(new Qel::Differentiation::Seq::TextFilteredInput);
  input->set_restart_states(h.get());
  EXPECT_EQ(h->get_count(0), 1u);
  EXPECT_EQ(h->get_count(1), 2u);
}

}  // namespace
