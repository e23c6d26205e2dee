// Positional matching along the controller's road: the changes it leaves,
// its failures, the breaker, the change limit and its parameter record.
#include <gtest/gtest.h>

#include <wx/object.h>

#include "diff/seq/seq_test_util.h"
#include "seq_engine_util.h"
#include "seq_impoverish_util.h"

namespace {

using namespace seqtest;
using Ranges = std::vector<std::pair<uint64_t, uint64_t>>;

SRange2 whole(const std::string& a, const std::string& b) { return r2(0, 0, a.size(), b.size()); }

// The bytes as the dynamic comparison reads them: a filtered input over an
// impoverished text that passes every byte through, prepared over it all.
QelSmartPtr<TextFilteredInput> controller_input(const std::string& bytes) {
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(QelDescStr(
      reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), QelEncoding::raw_bytes)));
  const QelSmartPtr<TextImpoverishmentSeqInput> passed = impoverished_input(text.get(), {STextImpoverishment{}});
  QelSmartPtr<TextFilteredInput> input(new TextFilteredInput);
  input->set_source(passed.get());
  int32_t status = 0;
  input->prepare(status, SRange1{0, bytes.size()}, nullptr);
  EXPECT_EQ(status, 0);
  return input;
}

TEST(PositionalMatch, ChangesLeftBetweenTheReportedRuns) {
  struct Case {
    std::string a, b;
    uint32_t minimal_match;
    Ranges changes;  // side 0
  };
  const std::vector<Case> cases = {
      {"abcdef", "abcdef", 1, {}},
      {"abXdeYg", "abZdeWg", 1, {{2, 3}, {5, 6}}},
      {"aXYbc", "aZWbc", 1, {{1, 3}}},               // adjacent differing items make one change
      {"XbcdeY", "ZbcdeW", 1, {{0, 1}, {5, 6}}},     // at both ends
      {"abXdeYg", "abZdeWg", 3, {{0, 7}}},           // no run of 3: the whole zone
      {"abcXdefgh", "abcZdefgh", 4, {{0, 4}}},       // the run of 3 before stays in the change
      {"abcdef", "abcdef", 100, {{0, 6}}},           // minimal match larger than the zone
      {"abcXef", "abcXefgh", 1, {{6, 6}}},           // the longer side's remainder
      {"", "abc", 1, {{0, 0}}},                      // empty on one side
  };
  // Over the plain bytes and over the impoverished text the controller
  // compares.
  for (const bool impoverished : {false, true}) {
    for (const Case& c : cases) {
      auto a = impoverished ? controller_input(c.a) : bytes_input(c.a);
      auto b = impoverished ? controller_input(c.b) : bytes_input(c.b);
      const SRoadResult r = positional_road(*a, *b, whole(c.a, c.b), c.minimal_match);
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(side0(r.leaves), c.changes)
          << c.a << " / " << c.b << " mm " << c.minimal_match << (impoverished ? " impoverished" : "");
      EXPECT_EQ(r.progress, c.a.size() + c.b.size()) << "set once, to the whole zone";
      for (const SChange& ch : r.leaves) EXPECT_TRUE(ch.returned());
    }
  }
}

TEST(PositionalMatch, ZoneEmptyOnOneSideIsOneChangeAndProgressIsTheOtherSide) {
  auto a = bytes_input(""), b = bytes_input("abcd");
  const SRoadResult r = positional_road(*a, *b, r2(0, 0, 0, 4), 1);
  ASSERT_EQ(r.leaves.size(), 1u);
  EXPECT_EQ(SRange2(r.leaves[0]), r2(0, 0, 0, 4));
  EXPECT_EQ(r.leaves[0].diff_algo(), 2u) << "the flush stamps the alternate algorithm";
  EXPECT_EQ(r.progress, 4u);
}

TEST(PositionalMatch, UnequalItemWidthsFailBeforeAnyReport) {
  auto a = bytes_input(utf16("abcd"), QelEncoding::utf16), b = bytes_input("abcd");
  const SRoadResult r = positional_road(*a, *b, r2(0, 0, 4, 4), 1);
  EXPECT_EQ(r.code, QEL_ERR_INCONSISTENT);
  ASSERT_EQ(r.space->log_count(), 1u) << "nothing stored";
  EXPECT_FALSE(r.space->entry(0).has_details());
}

// UTF-16 inputs compare items of two positions: a zone of 7 positions on
// the shorter side holds 3 whole items; the trailing partial item is left
// to the final change.
TEST(PositionalMatch, TrailingPartialItemIsNotCompared) {
  const std::string a = utf16("abcdefg"), b = utf16("abcdefgh");
  auto ia = bytes_input(a, QelEncoding::utf16), ib = bytes_input(b, QelEncoding::utf16);
  const SRoadResult r = positional_road(*ia, *ib, r2(0, 0, 7, 8), 1);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(side0(r.leaves), (Ranges{{6, 7}}));
  EXPECT_EQ(r.leaves[0].end[1], 8u);
}

TEST(PositionalMatch, ChangeLimitStopsMatchingButFlushes) {
  // The second report logs the zone, the first rest, the gap and the second
  // rest: four entries reach the limit of 3.
  auto a = bytes_input("aXbXcXdXe"), b = bytes_input("aYbYcYdYe");
  const SRoadResult r = positional_road(*a, *b, r2(0, 0, 9, 9), 1, 3);
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(side0(r.leaves), (Ranges{{1, 2}, {3, 9}})) << "after the limit the rest is one change";
  const SRoadResult all = positional_road(*a, *b, r2(0, 0, 9, 9), 1);
  EXPECT_EQ(side0(all.leaves), (Ranges{{1, 2}, {3, 4}, {5, 6}, {7, 8}}));
}

// A breaker polled once every 10000 rounds (the first poll after 10000).
class CountingBreaker final : public QelRunnableBreaker {
 public:
  bool keep_going() override {
    ++asked;
    return asked < stop_at;
  }
  int asked = 0;
  int stop_at = 1;
};

TEST(PositionalMatch, BreakerIsPolledEveryTenThousandRounds) {
  std::string a, b;
  for (int i = 0; i < 25000; ++i) {
    a += "ax";
    b += "ay";
  }
  auto ia = bytes_input(a), ib = bytes_input(b);
  CountingBreaker stop_first;
  const SRoadResult r = positional_road(*ia, *ib, whole(a, b), 1, 0xFFFFFFFFu, &stop_first);
  EXPECT_EQ(r.code, QEL_ERR_CANCELED);
  EXPECT_EQ(stop_first.asked, 1);
  // The poll comes in round 10001: the zone's entry, the first report's rest,
  // then a gap and a rest for each of the 10000 reports after it.
  EXPECT_EQ(r.space->log_count(), 2u + 2u * 10000u);
  CountingBreaker never;
  never.stop_at = 1000;
  const SRoadResult done = positional_road(*ia, *ib, whole(a, b), 1, 0xFFFFFFFFu, &never);
  EXPECT_EQ(done.code, 0);
  EXPECT_EQ(never.asked, 2) << "25000 rounds: polls after 10000 and 20000";
  EXPECT_EQ(done.leaves.size(), 25000u);
}

TEST(PositionalMatch, AnInactiveResultSpaceCancelsTheRun) {
  auto a = bytes_input("abXd"), b = bytes_input("abYd");
  const SRoadResult r = positional_road(*a, *b, r2(0, 0, 4, 4), 1, 0xFFFFFFFFu, nullptr, false);
  EXPECT_EQ(r.code, QEL_ERR_CANCELED);
}

TEST(PositionalMatch, ParametersAndTheirClassInformation) {
  QelSmartPtr<PositionalMatchDiffAlgorithm> pm(new PositionalMatchDiffAlgorithm);
  EXPECT_EQ(pm->parameters().minimal_match, 1u);
  EXPECT_EQ(pm->parameters().max_changes, 0xFFFFFFFFu);
  QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> p(new PositionalMatchDiffAlgorithm::SParameters);
  p->minimal_match = 16;
  p->max_changes = 9;
  pm->set_parameters(p.get());
  EXPECT_EQ(pm->parameters().minimal_match, 16u);
  EXPECT_EQ(pm->parameters().max_changes, 9u);

  // Another class of parameters is refused and changes nothing.
  class Other final : public Qel::AlgorithmSpecificInfo {
   public:
    Qel::AlgorithmSpecificInfoNC* clone() const override { return new Other; }
  };
  QelSmartPtr<Qel::AlgorithmSpecificInfo> other(new Other);
  EXPECT_EQ(thrown([&] { pm->set_parameters(other.get()); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thrown([&] { pm->set_parameters(nullptr); }).first, QEL_ERR_INCONSISTENT);
  EXPECT_EQ(pm->parameters().minimal_match, 16u);

  // A clone has a count of 0 and the same values.
  Qel::AlgorithmSpecificInfoNC* copy = p->clone();
  auto* typed = dynamic_cast<PositionalMatchDiffAlgorithm::SParameters*>(copy);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->count(), 0u);
  EXPECT_EQ(typed->minimal_match, 16u);
  EXPECT_EQ(typed->max_changes, 9u);
  delete copy;

  struct Row {
    const wchar_t* name;
    const wchar_t* base;
  };
  const Row rows[] = {{L"AlgorithmSpecificInfoNC", L"wxObject"},
                      {L"AlgorithmSpecificInfo", L"AlgorithmSpecificInfoNC"},
                      {L"PositionalMatchDiffAlgorithm::SParameters", L"AlgorithmSpecificInfo"}};
  for (const Row& row : rows) {
    const wxClassInfo* info = wxClassInfo::FindClass(row.name);
    ASSERT_NE(info, nullptr) << wxString(row.name);
    ASSERT_NE(info->GetBaseClass1(), nullptr);
    EXPECT_EQ(wxString(info->GetBaseClass1()->GetClassName()), wxString(row.base));
  }
  wxObject* made = wxClassInfo::FindClass(L"PositionalMatchDiffAlgorithm::SParameters")->CreateObject();
  ASSERT_NE(dynamic_cast<PositionalMatchDiffAlgorithm::SParameters*>(made), nullptr);
  EXPECT_EQ(dynamic_cast<PositionalMatchDiffAlgorithm::SParameters*>(made)->minimal_match, 1u);
  delete made;
  EXPECT_TRUE(p->IsKindOf(wxCLASSINFO(Qel::AlgorithmSpecificInfo)));
}

}  // namespace
