#pragma once
// The system's error type completed: descriptions, items, the registry of
// codes and their messages, translation. The codes are in qel_error_codes.h,
// the exception type in qel_error_type.h.
#include <cstdint>
#include <new>
#include <type_traits>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_error_type.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_translate.h"

// Created with a count of 0; the count is never copied.
struct QelError::Description final : Qel::RefCounted<QelError::Description> {
  Description() = default;
  Description(const Description& other)
      : RefCounted(), text(other.text), secondary_code(other.secondary_code), item(other.item) {}
  Description& operator=(const Description& other);
  // The source is left with empty strings and secondary code 0.
  Description& operator=(Description&& other) noexcept;
  ~Description() = default;

  virtual void add_reference() noexcept { ref_add(); }
  // True when this release deleted the record.
  virtual bool release() noexcept { return ref_release(); }

  // Equal secondary codes, texts and items; the count is not compared.
  bool operator==(const Description& other) const noexcept;
  bool operator!=(const Description& other) const noexcept { return !(*this == other); }
  // Text and item emptied, secondary code 0.
  void empty() noexcept;
  int32_t ref_count() const noexcept { return ref_load(); }

  QelDescStr text;             // the message; empty when the thrower gave none
  int32_t secondary_code = 0;  // a number the thrower attaches to the item
  QelDescStr item;             // what the error concerns (a path, a node name)
};

// The record an error for an item is built from.
struct QelErrorItem {
  int32_t code = QEL_OK;
  int32_t secondary_code = 0;
  QelDescStr item;
};

// One registry entry.
struct QelErrorCodeRange {
  int32_t first;
  int32_t count;
  QelError::MessageCallback message;
  QelError::NameCallback name;
  QelError::ParseCallback parse;
};

// The foundation's code for the calling thread's last system error (errno).
[[nodiscard]] int32_t qel_last_error_code();
// The foundation's code for an errno value.
[[nodiscard]] int32_t qel_errno_error_code(int error_number);

// --- Code tables -------------------------------------------------------------
// One row of a module's table of codes, rows in code order from a first code.
struct QelErrorCodeRow {
  int32_t code;
  QelStrLiteral message;
  QelStrLiteral name;
};

enum class QelCodeTableField { message, name };

// The message or name of the row for code, attached without copying; empty
// when the code lies outside the rows.
QelDescStr qel_code_table_text(int32_t code, const QelErrorCodeRow* rows, int32_t row_count, int32_t first_code,
                               QelCodeTableField field);
// The code of the first row whose name equals text.
[[nodiscard]] bool qel_code_table_find(const QelDescStr& text, const QelErrorCodeRow* rows, int32_t row_count, int32_t& code);

// --- Statuses at a library's boundary ------------------------------------------
// Inside a library an error is thrown (QelError) or answered as a code with
// the thread's last description; the library's interface answers a status
// that carries its own description (QelSavedError). This is the one
// conversion, called by each library's named boundary: step runs, and what
// it answers becomes the status (a status as it is; a code or a QelError with
// the thread's description taken at once, before anything else can replace
// it), a QelError it raised with its description, an allocation failure
// QEL_ERR_NO_MEMORY. Save for a status the step answers, the status's
// description also stays the thread's last one, for the callers that read
// it there.
template <class Step>
[[nodiscard]] QelSavedError qel_status_of(Step&& step) {
  using Answer = std::decay_t<std::invoke_result_t<Step&>>;
  const auto kept = [](QelSavedError status) {
    if (status.description()) QelError::set_thread_description(*status.description());
    return status;
  };
  try {
    if constexpr (std::is_void_v<Answer>) {
      step();
      return QelSavedError();
    } else if constexpr (std::is_same_v<Answer, QelSavedError>) {
      return step();
    } else {
      return kept(QelSavedError(QelError(step())));
    }
  } catch (const QelError& error) {
    return kept(QelSavedError(error));
  } catch (const std::bad_alloc&) {
    QelError::clear_thread_description();
    return QelSavedError(QelError(QEL_ERR_NO_MEMORY));
  }
}
