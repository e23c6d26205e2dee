#pragma once
// The exception type QelError and the saved error, declared without the
// string type so that the string and the encodings can raise errors without
// including it; qel_error.h completes them (descriptions, messages, registry).
//
// QelError is thrown and caught by value and holds only its code. The text
// that goes with the most recent error lives in the throwing thread's last
// description; a catch site that needs the text saves it at once in a
// QelSavedError. Before throwing a bare code, call
// QelError::clear_thread_description() so that no stale text goes with it.
#include <cstddef>
#include <cstdint>

#include "foundation/core/qel_error_codes.h"

class QelDescStr;
class QelSavedError;
struct QelErrorItem;

// --- The exception type ----------------------------------------------------
class QelError {
 public:
  // The description of an error: text, secondary code and item. Reference
  // counted when shared by saved errors (created with a count of 0); the one
  // a thread keeps as its last description is owned by the thread. Defined
  // with the string type in qel_error.h.
  struct Description;

  // Message, name and parse callbacks of a registered range of codes.
  using MessageCallback = QelDescStr (*)(int32_t code);
  using NameCallback = QelDescStr (*)(int32_t code);
  using ParseCallback = bool (*)(const QelDescStr& text, int32_t& code);

  // A bare code. The thrower clears the thread's description first (raise
  // does both).
  explicit QelError(int32_t code) noexcept : m_code(code) {}
  // Each of these stores a new description as the thread's last one.
  QelError(int32_t code, const QelDescStr& text);
  template <std::size_t N>
  QelError(int32_t code, const char16_t (&text)[N]) : QelError(code, text, N - 1) {}
  // The pattern with $0 (or $0 to $4) filled in.
  QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0);
  QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0, const QelDescStr& p1,
           const QelDescStr& p2, const QelDescStr& p3, const QelDescStr& p4);
  // Rethrows a saved error: its description becomes the thread's last one.
  QelError(const QelSavedError& saved);  // NOLINT: implicit by design

  // Code, secondary code and item from the record; empty, plain or
  // parameterised text.
  [[nodiscard]] static QelError from_item_record(const QelErrorItem& item);
  [[nodiscard]] static QelError from_item_record(const QelErrorItem& item, const QelDescStr& text);
  [[nodiscard]] static QelError from_item_record(const QelErrorItem& item, const QelDescStr& pattern, const QelDescStr& p0,
                                   const QelDescStr& p1, const QelDescStr& p2, const QelDescStr& p3,
                                   const QelDescStr& p4);

  // Clears the thread's description and throws the bare code.
  [[noreturn]] static void raise(int32_t code);

  int32_t code() const noexcept { return m_code; }

  // --- the calling thread's last description ---
  static void set_thread_description(const Description& description) noexcept;
  static Description get_thread_description();
  // Empties the calling thread's last description when it has one.
  static void clear_thread_description() noexcept;
  // Fills the given description from the thread's last one.
  static void capture_description(Description& description) noexcept;
  // Makes the given description the thread's last one, then deletes it.
  static void publish_description(Description* description) noexcept;
  // Frees the thread's description; on the main thread also deletes the
  // registry. Worker threads call it when they end, the application at exit.
  static void cleanup() noexcept;

  // --- registry and messages ---
  // 0, or QEL_ERR_INCONSISTENT when the range overlaps a registered one in a way that is not
  // allowed. A negative count ends the range at first.
  [[nodiscard]] static int32_t register_codes(int32_t first, int32_t count, MessageCallback message, NameCallback name = nullptr,
                                ParseCallback parse = nullptr);
  // The message of a code, never empty.
  static QelDescStr get_code_message(int32_t code);
  // The symbolic name of a code, empty when none.
  static QelDescStr get_code_name(int32_t code);
  // Asks the parse callback of the range that contains code.
  [[nodiscard]] static bool parse_code_name(const QelDescStr& text, int32_t& code);
  // An error for an item: codes below QEL_ERR_FIRST as they are, errors with the
  // text "System error ($0) for item $1".
  [[nodiscard]] static QelError for_item(int32_t code, const QelDescStr& item);
  [[nodiscard]] static QelError for_item_last_system_error(const QelDescStr& item);

 private:
  // A literal of length UTF-16 units as the text.
  QelError(int32_t code, const char16_t* text, std::size_t length);

  int32_t m_code;
};


// An error kept beyond the next one: {code, shared description or none}.
// It is the status the document, file-system and engine interfaces return:
// a caller that drops one says why with a (void) cast.
class [[nodiscard]] QelSavedError {
 public:
  QelSavedError() noexcept = default;
  // Moves the thread's last description into the saved error (none for 0).
  QelSavedError(const QelError& error);  // NOLINT: implicit by design
  QelSavedError(const QelSavedError& other) noexcept;
  QelSavedError(QelSavedError&& other) noexcept;
  // Also re-installs the other's description as the thread's last one.
  QelSavedError& operator=(const QelSavedError& other) noexcept;
  ~QelSavedError();

  int32_t code() const noexcept { return m_code; }
  const QelError::Description* description() const noexcept { return m_description; }
  // Throws the saved error again with its description.
  [[noreturn]] void rethrow() const { throw QelError(*this); }

  bool operator==(const QelSavedError& other) const noexcept;
  bool operator!=(const QelSavedError& other) const noexcept { return !(*this == other); }

  // The display text, in UTF-16; with_error_class adds the code's message.
  QelDescStr get_message(bool with_error_class = false) const;

 private:
  int32_t m_code = QEL_OK;
  QelError::Description* m_description = nullptr;
};

