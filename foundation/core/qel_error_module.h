#pragma once
// The wxWidgets module of the error registry.
#include <cstddef>
#include <cstdint>

#include <wx/module.h>

#include "foundation/core/qel_error.h"

// Owns the registry lock, which exists from OnInit to OnExit, and answers the
// foundation's built-in messages.
class QelErrorModule : public wxModule {
 public:
  [[nodiscard]] bool OnInit() override;
  void OnExit() override;
  // The built-in message of a code, translated; empty when it has none.
  static QelDescStr get_code_message(int32_t code);
  // Number of registered ranges (diagnostics and tests).
  static size_t range_count();

 private:
  wxDECLARE_DYNAMIC_CLASS(QelErrorModule);
};
