// The counted base of algorithm parameter objects and mapping caches.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/object.h>

#include "foundation/core/qel_ref_count.h"

namespace Qel {

// Uncounted base: a wxWidgets object (with its shared reference data) that
// can be cloned.
class AlgorithmSpecificInfoNC : public wxObject {
 public:
  // A copy with a reference count of 0.
  virtual AlgorithmSpecificInfoNC* clone() const = 0;

  wxDECLARE_ABSTRACT_CLASS(AlgorithmSpecificInfoNC);
};

// Counted with an atomic 32-bit count; destroyed by its last release.
class AlgorithmSpecificInfo : public AlgorithmSpecificInfoNC, public Qel::RefCounted<AlgorithmSpecificInfo> {
 public:
  AlgorithmSpecificInfo() = default;
  // The shared data is copied, the count is not.
  AlgorithmSpecificInfo(const AlgorithmSpecificInfo& other) : AlgorithmSpecificInfoNC(), RefCounted() { Ref(other); }
  AlgorithmSpecificInfo& operator=(const AlgorithmSpecificInfo& other) {
    if (this != &other) Ref(other);
    return *this;
  }

  virtual void add_reference() { ref_add(); }
  // True when this call destroyed the object.
  virtual bool release() { return ref_release(); }
  virtual uint32_t count() const { return static_cast<uint32_t>(ref_load()); }

  wxDECLARE_ABSTRACT_CLASS(AlgorithmSpecificInfo);
};

}  // namespace Qel
