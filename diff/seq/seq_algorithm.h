// Diff algorithms: they compare one zone of two inputs and report the runs
// of equal items they find, in increasing order on both sides, to a match
// space, which makes the changes and hands them to a result space.
#pragma once

#include <cstdint>

#include "diff/seq/seq_algorithm_info.h"
#include "diff/seq/seq_input.h"
#include "diff/seq/seq_match_space.h"
#include "diff/seq/seq_zone.h"

namespace Qel::Differentiation::Seq {

class DiffAlgorithm : public RefCounted<DiffAlgorithm> {
 public:
  virtual void add_reference() { ref_add(); }
  // True when this call destroyed the algorithm.
  virtual bool release() { return ref_release(); }
  virtual uint32_t count() const { return static_cast<uint32_t>(ref_load()); }
  // Nothing in the base.
  virtual void set_parameters(AlgorithmSpecificInfo* parameters) { static_cast<void>(parameters); }
  // Compares the zone of inputs[0] and inputs[1]; writes 0 or an error
  // code (QEL_ERR_FIRST and up) to *result and returns result.
  virtual int32_t* run(int32_t* result, Input* const inputs[2], const SComparedZone& zone,
                       IMatchSpace& match_space, IResultSpace& result_space, IProgressW* progress,
                       QelRunnableBreaker* breaker) = 0;

 protected:
  friend class RefCounted<DiffAlgorithm>;
  DiffAlgorithm() = default;
  virtual ~DiffAlgorithm() = default;
};

using DiffAlgorithmPtr = QelSmartPtr<DiffAlgorithm>;

// Reports equal zones of one run to the match space, keeping the open part
// of the zone as its state.
class EqualZoneReporter {
 public:
  EqualZoneReporter(uint8_t flag, IMatchSpace& match_space, IResultSpace& result_space, const SComparedZone& zone)
      : flag_(flag), match_space_(&match_space), result_space_(&result_space), state_(zone) {}

  // Reports `equal` (inside the open part); the record the match space
  // filled becomes the state. The match space's count.
  uint32_t report(const SRange2& equal);
  // Turns the whole open part, when there is one, into a final change.
  void flush();
  const SComparedZone& state() const { return state_; }

 private:
  uint8_t flag_;
  IMatchSpace* match_space_;
  IResultSpace* result_space_;
  SComparedZone state_;
};

// Compares items at equal offsets from the zone's begins.
class PositionalMatchDiffAlgorithm final : public DiffAlgorithm {
 public:
  class SParameters : public AlgorithmSpecificInfo {
   public:
    SParameters() = default;
    SParameters(const SParameters& other) = default;
    SParameters& operator=(const SParameters& other) = default;
    AlgorithmSpecificInfoNC* clone() const override { return new SParameters(*this); }

    // Shortest equal run, in items, reported as equal.
    uint32_t minimal_match = 1;
    // Matching stops once a report's count reaches this value.
    uint32_t max_changes = 0xFFFFFFFFu;

    wxDECLARE_DYNAMIC_CLASS(SParameters);
  };

  PositionalMatchDiffAlgorithm() = default;

  // Takes the values of a PositionalMatchDiffAlgorithm::SParameters; other
  // classes raise QEL_ERR_INCONSISTENT and change nothing.
  void set_parameters(AlgorithmSpecificInfo* parameters) override;
  int32_t* run(int32_t* result, Input* const inputs[2], const SComparedZone& zone, IMatchSpace& match_space,
               IResultSpace& result_space, IProgressW* progress, QelRunnableBreaker* breaker) override;

  const SParameters& parameters() const { return parameters_; }

  // Rounds of the matching loop between two polls of the breaker.
  static constexpr uint32_t kPollInterval = 10000;

 private:
  ~PositionalMatchDiffAlgorithm() override = default;

  SParameters parameters_;
};

}  // namespace Qel::Differentiation::Seq
