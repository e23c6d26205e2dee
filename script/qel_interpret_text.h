#pragma once
// A compiled script as the runtime sees it: counted, named after its
// source. The compiler and the compiled-script format fill in the code.
#include <atomic>
#include <cstdint>

#include "foundation/core/qel_desc_str.h"

class QelInterpretText {
 public:
  QelInterpretText() = default;
  QelInterpretText(const QelInterpretText&) = delete;
  QelInterpretText& operator=(const QelInterpretText&) = delete;

  virtual void add_reference() noexcept { m_references.fetch_add(1, std::memory_order_relaxed); }
  // True when this release deleted the script.
  virtual bool release() noexcept {
    if (m_references.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      delete this;
      return true;
    }
    return false;
  }
  int32_t reference_count() const noexcept { return m_references.load(std::memory_order_relaxed); }

  // The name of the compiled text (its file name), shown in stack dumps.
  const QelDescStr& get_source_name() const noexcept { return m_source_name; }
  void set_source_name(const QelDescStr& name) { m_source_name = name; }

 protected:
  virtual ~QelInterpretText() = default;

 private:
  std::atomic<int32_t> m_references{0};
  QelDescStr m_source_name;
};
