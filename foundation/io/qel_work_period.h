#pragma once
// A piece of work on a user interface that ends on every path: begin_work
// when made, end_work when it goes out of scope. No interface, nothing.
#include <cstdint>

#include "foundation/io/qel_user_interface.h"

class VqWorkPeriod {
 public:
  explicit VqWorkPeriod(VqUserInterface* ui, int32_t kind = 0) : m_ui(ui) {
    if (m_ui) m_ui->begin_work(kind);
  }
  ~VqWorkPeriod() {
    if (m_ui) m_ui->end_work();
  }
  VqWorkPeriod(const VqWorkPeriod&) = delete;
  VqWorkPeriod& operator=(const VqWorkPeriod&) = delete;

 private:
  VqUserInterface* m_ui;
};
