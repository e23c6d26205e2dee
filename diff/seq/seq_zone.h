// The compared zone handed to a diff algorithm (between reports, the part of
// it still open) and the result space that collects what the algorithms find.
#pragma once

#include <cstdint>

#include "diff/seq/seq_change.h"
#include "foundation/concurrency/qel_runnable.h"
#include "foundation/core/qel_array.h"

namespace Qel::Differentiation::Seq {

struct SComparedZone {
  // The open part in the inputs' positions: begin and end on side 0, 1.
  uint64_t begin[2] = {0, 0};
  uint64_t end[2] = {0, 0};
  // The same part in the positions of the files the result space records.
  uint64_t recorded_begin[2] = {0, 0};
  uint64_t recorded_end[2] = {0, 0};
  // The result-space entry of the open part; -1 when nothing is open.
  int32_t index = -1;
  // Carried along unchanged.
  uint32_t extra = 0;

  bool operator==(const SComparedZone&) const = default;
};

// Where the changes of a comparison go.
class IResultSpace {
 public:
  virtual bool is_active() = 0;
  virtual QelRunnableBreaker* get_breaker() = 0;
  // Records one batch found in the open part `state`; writes the log
  // indexes of the first and last stored change when they stay open for
  // details (else -1) to the given addresses. Returns the number of entries
  // logged so far, 0 when the space dropped the batch.
  virtual uint32_t store_changes(const SComparedZone& state, const IArrayConst<SChange>& batch, int32_t* first,
                                 int32_t* last) = 0;
  virtual void add_reference() = 0;
  // True when this call destroyed the space.
  virtual bool release() = 0;

 protected:
  virtual ~IResultSpace() = default;
};

}  // namespace Qel::Differentiation::Seq
