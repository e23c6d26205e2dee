#pragma once
// Helpers of the algorithm, match-space and result-space tests: inputs over
// bytes in memory, and the controller's road run over them.
#include <cstdint>
#include <string>
#include <vector>

#include "diff/seq/seq_algorithm.h"
#include "diff/seq/seq_change_list.h"
#include "diff/seq/seq_filtered_input.h"
#include "diff/seq/seq_match_space.h"
#include "diff/seq/seq_result_space.h"
#include "foundation/core/qel_encoding.h"

namespace seqtest {

using namespace Qel::Differentiation::Seq;

// A filtered input over the bytes as a text of `encoding`, its parent space a
// shifted space of shift 0 (the chain a file's input has).
inline QelSmartPtr<TextFilteredInput> bytes_input(const std::string& bytes,
                                                  uint32_t encoding = QelEncoding::raw_bytes) {
  QelSmartPtr<TextFilteredInput> input(new TextFilteredInput);
  QelTextEnumerator::Ptr text(new QelDescStrTextEnumerator(
      QelDescStr(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int64_t>(bytes.size()), encoding)));
  CoordinateSpacePtr file_space(new ShiftedCoordinateSpace(nullptr, 0, kNoPosition));
  input->set_text(text.get(), file_space.get());
  return input;
}

// ASCII text as UTF-16 (little-endian) bytes.
inline std::string utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

struct SRoadResult {
  int32_t code = 0;
  uint64_t progress = 0;
  std::vector<SChange> leaves;
  QelSmartPtr<ResultSpace> space;
};

class RecordingProgress final : public Qel::IProgressW {
 public:
  void set_position(uint64_t done) override { values.push_back(done); }
  std::vector<uint64_t> values;
};

// Fills a result space with the zone [begin, end) of both inputs, takes it
// as a request, runs the algorithm over it, ends the task, closes and
// drains the space.
inline SRoadResult algorithm_road(DiffAlgorithm& algorithm, Input& a, Input& b, const SRange2& zone,
                                  QelRunnableBreaker* breaker = nullptr, bool active = true,
                                  RecordingProgress* progress_out = nullptr) {
  SRoadResult out;
  out.space = new ResultSpace;
  out.space->set_active(active);
  TChangeList zones;
  SChange whole(zone.start, zone.end, false, 0, true);
  whole.set_diff_algo(1);
  static_cast<void>(zones.append(whole));
  out.space->fill(zones, 0, zones.count());
  QelSmartPtr<IndirectMatchSpace> match_space(new IndirectMatchSpace);
  match_space->set_diff_algo(1);
  match_space->set_alternate_diff_algo(2);
  CoordinateSpacePtr s0 = a.get_coordinate_space(), s1 = b.get_coordinate_space();
  match_space->set_inputs(s0.get(), s1.get());
  uint32_t algo = 0;
  SComparedZone compared;
  RecordingProgress own;
  RecordingProgress& progress = progress_out ? *progress_out : own;
  while (out.space->take_request(algo, compared, nullptr)) {
    SRange2 input_zone{{{compared.recorded_begin[0], compared.recorded_begin[1]}},
                       {{compared.recorded_end[0], compared.recorded_end[1]}}};
    match_space->to_input_positions(input_zone);
    for (int s = 0; s < 2; ++s) {
      compared.begin[s] = input_zone.start[s];
      compared.end[s] = input_zone.end[s];
    }
    Input* const pair[2] = {&a, &b};
    algorithm.run(&out.code, pair, compared, *match_space, *out.space, &progress, breaker);
    out.space->end_task(nullptr, out.code != 0);
    if (!progress.values.empty()) out.progress = progress.values.back();
  }
  out.space->close();
  std::vector<ResultSpace::SDrainedZone> drained;
  if (out.space->drain(drained, false))
    for (const auto& d : drained) out.leaves.insert(out.leaves.end(), d.leaves.begin(), d.leaves.end());
  return out;
}

// The same road with positional matching and its parameters.
inline SRoadResult positional_road(Input& a, Input& b, const SRange2& zone, uint32_t minimal_match,
                                   uint32_t max_changes = 0xFFFFFFFFu, QelRunnableBreaker* breaker = nullptr,
                                   bool active = true) {
  QelSmartPtr<PositionalMatchDiffAlgorithm> algorithm(new PositionalMatchDiffAlgorithm);
  QelSmartPtr<PositionalMatchDiffAlgorithm::SParameters> parameters(new PositionalMatchDiffAlgorithm::SParameters);
  parameters->minimal_match = minimal_match;
  parameters->max_changes = max_changes;
  algorithm->set_parameters(parameters.get());
  return algorithm_road(*algorithm, a, b, zone, breaker, active);
}

// Side 0 positions of the leaves, each change's [start, end).
inline std::vector<std::pair<uint64_t, uint64_t>> side0(const std::vector<SChange>& changes) {
  std::vector<std::pair<uint64_t, uint64_t>> v;
  for (const SChange& c : changes) v.push_back({c.start[0], c.end[0]});
  return v;
}

}  // namespace seqtest
