// The counted base of algorithm parameter objects and mapping caches.
#pragma once

#include <atomic>
#include <cstdint>

#include <wx/object.h>

namespace Qel {

// Uncounted base: a wxWidgets object (with its shared reference data) that
// can be cloned.
class AlgorithmSpecificInfoNC : public wxObject {
 public:
  // A copy with a reference count of 0.
  virtual AlgorithmSpecificInfoNC* clone() const = 0;

  wxDECLARE_ABSTRACT_CLASS(AlgorithmSpecificInfoNC);
};

// Counted with an atomic 32-bit count; destroyed by its last dereference.
class AlgorithmSpecificInfo : public AlgorithmSpecificInfoNC {
 public:
  AlgorithmSpecificInfo() = default;
  // The shared data is copied, the count is not.
  AlgorithmSpecificInfo(const AlgorithmSpecificInfo& other) : AlgorithmSpecificInfoNC() { Ref(other); }
  AlgorithmSpecificInfo& operator=(const AlgorithmSpecificInfo& other) {
    if (this != &other) Ref(other);
    return *this;
  }

  virtual void reference() { refs_.fetch_add(1, std::memory_order_relaxed); }
  // True when this call destroyed the object.
  virtual bool dereference() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  virtual uint32_t count() const { return refs_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> refs_{0};

  wxDECLARE_ABSTRACT_CLASS(AlgorithmSpecificInfo);
};

}  // namespace Qel
