// Output builders whose pieces cannot be appended fail with QEL_ERR_NO_MEMORY instead of
// dropping pieces (which would show truncated panes and merged text as a
// success). The lists allocate their block tables with nothrow array new;
// this program replaces that one form with a version that can be told to
// fail one chosen call on the calling thread, and otherwise behaves as the
// standard one does (it calls the throwing form).
#include <gtest/gtest.h>

#include <cstddef>
#include <new>

#include "diff/text/lcs_test_util.h"
#include "foundation/core/qel_error.h"

namespace {

thread_local int t_calls = 0;   // nothrow array allocations so far
thread_local int t_skip = -1;   // calls to let through before failing one; -1: none fails

}  // namespace

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  ++t_calls;
  if (t_skip == 0) {
    t_skip = -1;
    return nullptr;
  }
  if (t_skip > 0) --t_skip;
  try {
    return ::operator new[](size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using SChange = QelLCSDiff::SChange;

// Fails the nothrow array allocation after `skip` others on this thread.
class FailingAllocation {
 public:
  explicit FailingAllocation(int skip) { t_skip = skip; }
  ~FailingAllocation() { t_skip = -1; }
  FailingAllocation(const FailingAllocation&) = delete;
  FailingAllocation& operator=(const FailingAllocation&) = delete;
};

// The builder's first allocation is the table of its fresh output list.
template <class Call>
void expect_no_memory(const char* name, const char* where, Call&& call) {
  QelLCSDiff::OutputList out;
  try {
    FailingAllocation failing(0);
    call(out);
    ADD_FAILURE() << name << ": the failed append was not reported";
  } catch (const QelError& error) {
    EXPECT_EQ(error.code(), QEL_ERR_NO_MEMORY) << name;
    EXPECT_EQ(utf8_of(QelError::get_thread_description().text), where) << name;
  }
}

TEST(OutputAllocation, BuildersThatCannotAppendAPieceFail) {
  QelLCSDiff::ChangeList a, b;
  a.push_back(SChange{1, 1, 2, 2, 0});
  b.push_back(SChange{2, 0, 5, 5, 0});
  using Out = QelLCSDiff::OutputList;
  expect_no_memory("make_outputs", "in QelLCSDiff::make_outputs", [&](Out& out) {
    QelLCSDiff::make_outputs(a, 10, 10, out, 0, true, true, 27, nullptr, false);
  });
  expect_no_memory("make_alignment_fillers", "in QelLCSDiff::make_alignment_fillers",
                   [&](Out& out) { QelLCSDiff::make_alignment_fillers(a, out, false, false); });
  expect_no_memory("get_common_line_numbering", "in QelLCSDiff::get_common_line_numbering",
                   [&](Out& out) { QelLCSDiff::get_common_line_numbering(a, b, out, false); });

  // The three-side builder returns the code.
  NumberInput ancestor(std::vector<uint32_t>(10, 0));
  NumberInput left(std::vector<uint32_t>(10, 1));
  NumberInput right(std::vector<uint32_t>(12, 1));
  QelLCSDiff::Input* inputs[3] = {&ancestor, &left, &right};
  const int32_t order[3] = {1, 0, 2};
  // The composition's list allocates first; the output list comes next.
  int skip = 0;
  {
    QelLCSDiff::ConflictList measured;
    t_calls = 0;
    ASSERT_EQ(QelLCSDiff::compose_3_sides(a, b, measured, false), 0);
    skip = t_calls;
  }
  QelLCSDiff::OutputList pieces;
  QelLCSDiff::ConflictList conflicts;
  int32_t code = 0;
  {
    FailingAllocation failing(skip);
    code = QelLCSDiff::make_3_sides_outputs(a, b, inputs, pieces, conflicts, 1, 0, false, order, 3, 43);
  }
  EXPECT_EQ(code, QEL_ERR_NO_MEMORY);
  EXPECT_EQ(utf8_of(QelError::get_thread_description().text), "in QelLCSDiff::make_3_sides_outputs");

  // With memory again the same call succeeds.
  QelLCSDiff::OutputList again;
  EXPECT_EQ(QelLCSDiff::make_3_sides_outputs(a, b, inputs, again, conflicts, 1, 0, false, order, 3, 43), 0);
  EXPECT_GT(again.count(), 0u);
}

}  // namespace
