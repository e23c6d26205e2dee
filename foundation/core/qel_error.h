#pragma once
// The system's error type and its codes.
//
// Every failure is reported with one signed 32-bit code: QEL_OK is success,
// codes below QEL_ERR_FIRST are statuses (not errors), codes from
// QEL_ERR_FIRST up are errors. The codes and their names are in
// qel_error_codes.h.
//
// QelError is thrown and caught by value and holds only its code. The text
// that goes with the most recent error lives in the throwing thread's last
// description; a catch site that needs the text saves it at once in a
// QelSavedError. Before throwing a bare code, call
// QelError::clear_thread_description() so that no stale text goes with it.
#include <atomic>
#include <cstdint>

#include <wx/module.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error_codes.h"

class wxLocale;
class QelSavedError;
struct QelErrorItem;

// --- The exception type ----------------------------------------------------
class QelError {
 public:
  // The description of an error: text, secondary code and item. Reference
  // counted when shared by saved errors (created with a count of 0); the one
  // a thread keeps as its last description is owned by the thread.
  struct Description final {
    Description() = default;
    Description(const Description& other) : text(other.text), secondary_code(other.secondary_code), item(other.item) {}
    Description& operator=(const Description& other);
    // The source is left with empty strings and secondary code 0.
    Description& operator=(Description&& other) noexcept;
    ~Description() = default;

    virtual void add_ref() noexcept { m_ref_count.fetch_add(1, std::memory_order_relaxed); }
    // True when this release deleted the record.
    virtual bool release() noexcept;

    // Equal secondary codes, texts and items; the count is not compared.
    bool operator==(const Description& other) const noexcept;
    bool operator!=(const Description& other) const noexcept { return !(*this == other); }
    // Text and item emptied, secondary code 0.
    void empty() noexcept;
    int32_t ref_count() const noexcept { return m_ref_count.load(std::memory_order_relaxed); }

   private:
    std::atomic<int32_t> m_ref_count{0};

   public:
    QelDescStr text;             // the message; empty when the thrower gave none
    int32_t secondary_code = 0;  // a number the thrower attaches to the item
    QelDescStr item;             // what the error concerns (a path, a node name)
  };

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
  QelError(int32_t code, const char16_t (&text)[N]) : QelError(code, QelDescStr(qel_lit(text))) {}
  // The pattern with $0 (or $0 to $4) filled in.
  QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0);
  QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0, const QelDescStr& p1,
           const QelDescStr& p2, const QelDescStr& p3, const QelDescStr& p4);
  // Rethrows a saved error: its description becomes the thread's last one.
  QelError(const QelSavedError& saved);  // NOLINT: implicit by design

  // Code, secondary code and item from the record; empty, plain or
  // parameterised text.
  static QelError from_item_record(const QelErrorItem& item);
  static QelError from_item_record(const QelErrorItem& item, const QelDescStr& text);
  static QelError from_item_record(const QelErrorItem& item, const QelDescStr& pattern, const QelDescStr& p0,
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
  static int32_t register_codes(int32_t first, int32_t count, MessageCallback message, NameCallback name = nullptr,
                                ParseCallback parse = nullptr);
  // The message of a code, never empty.
  static QelDescStr get_code_message(int32_t code);
  // The symbolic name of a code, empty when none.
  static QelDescStr get_code_name(int32_t code);
  // Asks the parse callback of the range that contains code.
  static bool parse_code_name(const QelDescStr& text, int32_t& code);
  // An error for an item: codes below QEL_ERR_FIRST as they are, errors with the
  // text "System error ($0) for item $1".
  static QelError for_item(int32_t code, const QelDescStr& item);
  static QelError for_item_last_system_error(const QelDescStr& item);

 private:
  int32_t m_code;
};

// The record an error for an item is built from.
struct QelErrorItem {
  int32_t code = QEL_OK;
  int32_t secondary_code = 0;
  QelDescStr item;
};

// An error kept beyond the next one: {code, shared description or none}.
class QelSavedError {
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

// One registry entry.
struct QelErrorCodeRange {
  int32_t first;
  int32_t count;
  QelError::MessageCallback message;
  QelError::NameCallback name;
  QelError::ParseCallback parse;
};

// The foundation's code for the calling thread's last system error (errno).
int32_t qel_last_error_code();
// The foundation's code for an errno value.
int32_t qel_errno_error_code(int error_number);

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
bool qel_code_table_find(const QelDescStr& text, const QelErrorCodeRow* rows, int32_t row_count, int32_t& code);

// --- Message translation -------------------------------------------------------
// The catalogue domain of the foundation's texts.
inline constexpr char16_t QEL_FOUNDATION_DOMAIN[] = u"quenmoor-qel";

// Adds the foundation's catalogue to a locale.
bool qel_add_foundation_catalog(wxLocale& locale);
// The text after a leading "{context}" prefix; the whole text without one.
const char16_t* qel_strip_context_prefix(const char16_t* text) noexcept;
// The translation of a zero-terminated UTF-16 text in a domain (null: the
// default domain), as UTF-16 (65563). Without a current locale, or when the
// catalogue has no translation, the text without its context prefix. The
// result stays valid for the life of the process.
QelDescStr qel_translate(const char16_t* text, const char16_t* domain = QEL_FOUNDATION_DOMAIN);
const char16_t* qel_translate_wide(const char16_t* text, const char16_t* domain = QEL_FOUNDATION_DOMAIN);
QelDescStr qel_translate_plural(const char16_t* singular, const char16_t* plural, uint32_t count,
                                const char16_t* domain = QEL_FOUNDATION_DOMAIN);

// --- The module ----------------------------------------------------------------
// Owns the registry lock, which exists from OnInit to OnExit, and answers the
// foundation's built-in messages.
class QelErrorModule : public wxModule {
 public:
  bool OnInit() override;
  void OnExit() override;
  // The built-in message of a code, translated; empty when it has none.
  static QelDescStr get_code_message(int32_t code);
  // Number of registered ranges (diagnostics and tests).
  static size_t range_count();

 private:
  wxDECLARE_DYNAMIC_CLASS(QelErrorModule);
};
