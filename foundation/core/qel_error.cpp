// The error type: per-thread last descriptions, saved errors, the registry of
// code ranges, code messages, message translation and the mapping of system
// errors onto foundation codes.
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_module.h"
#include "foundation/core/qel_interface_locale.h"
#include "foundation/core/qel_system_error.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>
#include <vector>

#include <wx/intl.h>
#include <wx/string.h>
#include <wx/thread.h>

#include "foundation/core/qel_locks.h"

namespace {

// --- per-thread last description -------------------------------------------

// The thread's cell: its last description, created on the first store. A
// thread that ends without calling cleanup still frees it here.
struct ThreadCell {
  QelError::Description* description = nullptr;
  // Deleted directly, not through release, because the cell is the sole owner. Other code gets
  // copies of the contents, so no counted reference may be made to this object.
  ~ThreadCell() { delete description; }
};
thread_local ThreadCell t_cell;

// Returns null when memory runs out instead of throwing, because it is called from noexcept
// functions while an error is being reported. The callers then do without the description.
QelError::Description* thread_description_for_store() noexcept {
  if (!t_cell.description) t_cell.description = new (std::nothrow) QelError::Description;
  return t_cell.description;
}

// --- registry -----------------------------------------------------------------

// Exists between QelErrorModule::OnInit and OnExit. Outside that time only the
// main thread runs, and the registry is used without it.
QelCriticalSection* g_registry_lock = nullptr;
// Created by the first register_codes call and freed by cleanup on the main thread. A null pointer
// means that no range is registered, and the lookups accept that.
std::vector<QelErrorCodeRange>* g_registry = nullptr;

// Holds the registry lock for a scope, when the lock exists.
class RegistryGuard {
 public:
  // The locker is built even when the lock is null, but it is entered only when the lock exists.
  RegistryGuard() : m_locker(g_registry_lock) {
    if (g_registry_lock) m_locker.enter();
  }

 private:
  QelLocker m_locker;
};

// [begin, end) of a range; a negative count ends the range at first.
struct Span {
  // Held in 64 bits because first + count may pass the int32_t limit: first 2147483647 with count
  // 1 ends at 2147483648.
  int64_t begin, end;
};
// A positive count includes first and a negative one does not: (100, 10) gives [100, 110), while
// (-100, -10) gives [-110, -100). A count of 0 gives an empty range, which matches no code.
Span span_of(int32_t first, int32_t count) {
  if (count < 0) return {int64_t(first) + count, first};
  return {first, int64_t(first) + count};
}

// The first matching entry wins. The pointer leads into the vector, which a registration may
// reallocate, so the caller has to hold a RegistryGuard for as long as it uses the result.
const QelErrorCodeRange* find_entry(int32_t code) {
  if (!g_registry) return nullptr;
  for (const QelErrorCodeRange& e : *g_registry) {
    Span s = span_of(e.first, e.count);
    if (s.begin <= code && code < s.end) return &e;
  }
  return nullptr;
}

// The pattern with its $-placeholders filled.
QelDescStr fill_pattern(const QelDescStr& pattern, const QelDescStr* params, uint32_t count) {
  QelDescStr result;
  pattern.parameterize(result, params, count);
  return result;
}

// The text in UTF-16 (65563): shared when it is already, else converted
// (bytes invalid in the text's encoding substituted, so that a path of
// arbitrary bytes still shows). A text that cannot be converted at all stays
// as it is, in its own encoding.
QelDescStr as_utf16(const QelDescStr& text) {
  // Works on a copy, so the caller's text keeps its encoding. An empty text has nothing to convert
  // and only gets the UTF-16 label.
  QelDescStr out(text);
  if (out.is_empty()) out.set_encoding(QelEncoding::utf16);
  // A text that does not convert stays as it is, in its own encoding.
  else if (out.get_encoding() != QelEncoding::utf16) static_cast<void>(out.convert(QelEncoding::utf16, 0));
  return out;
}

// Replaces all three fields together, so nothing of an earlier error mixes with the new one. If
// the cell cannot be allocated the description is dropped; the error code is not affected, as it
// is held in the QelError itself.
void store_description(const QelDescStr& text, int32_t secondary_code, const QelDescStr& item) noexcept {
  QelError::Description* d = thread_description_for_store();
  if (!d) return;
  d->text = text;
  d->secondary_code = secondary_code;
  d->item = item;
}

}  // namespace

// --- QelError::Description ------------------------------------------------------

QelError::Description& QelError::Description::operator=(const Description& other) {
  // Copies the three fields and nothing else, so references counted on either object stay as they
  // were.
  text = other.text;
  secondary_code = other.secondary_code;
  item = other.item;
  return *this;
}

QelError::Description& QelError::Description::operator=(Description&& other) noexcept {
  // Without this test a self-move would reach the resets below and wipe the object's own contents.
  if (this != &other) {
    text = std::move(other.text);
    secondary_code = other.secondary_code;
    item = std::move(other.item);
    // The source is reset explicitly, so that after the move it is an empty description and not
    // one in an unspecified state.
    other.text = QelDescStr();
    other.item = QelDescStr();
    other.secondary_code = 0;
  }
  return *this;
}

bool QelError::Description::operator==(const Description& other) const noexcept {
  // Two empty texts count as equal even if operator== would tell them apart, for instance by their
  // encoding.
  auto same = [](const QelDescStr& a, const QelDescStr& b) { return (a.is_empty() && b.is_empty()) || a == b; };
  return secondary_code == other.secondary_code && same(text, other.text) && same(item, other.item);
}

void QelError::Description::empty() noexcept {
  text.clear();
  item.clear();
  secondary_code = 0;
}

// --- QelError ---------------------------------------------------------------------

QelError::QelError(int32_t code, const QelDescStr& text) : m_code(code) { store_description(text, 0, QelDescStr()); }

// The length is in char16_t units and the literal wants bytes, hence the factor 2. The byte count
// has to fit 32 bits, so the length has to stay below 2^31.
QelError::QelError(int32_t code, const char16_t* text, std::size_t length)
    : QelError(code, QelDescStr(QelStrLiteral{text, static_cast<uint32_t>(length * 2), 2, QelEncoding::utf16})) {}

QelError::QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0) : m_code(code) {
  store_description(fill_pattern(pattern, &p0, 1), 0, QelDescStr());
}

QelError::QelError(int32_t code, const QelDescStr& pattern, const QelDescStr& p0, const QelDescStr& p1,
                   const QelDescStr& p2, const QelDescStr& p3, const QelDescStr& p4)
    : m_code(code) {
  // Copied into an array because the pattern takes its parameters as one contiguous block. A
  // caller with fewer values passes empty strings for the rest, as for_item does.
  const QelDescStr params[5] = {p0, p1, p2, p3, p4};
  store_description(fill_pattern(pattern, params, 5), 0, QelDescStr());
}

// Makes the saved description the current one of this thread again, by copy, so the saved error
// can be used repeatedly. A saved QEL_OK without a description leaves the thread's description as
// it is.
QelError::QelError(const QelSavedError& saved) : m_code(saved.code()) {
  if (saved.description()) set_thread_description(*saved.description());
  else if (m_code != QEL_OK) clear_thread_description();
}

// The returned object carries the code alone. The secondary code and the item go into the
// description of the calling thread, and the next stored description there replaces them.
QelError QelError::from_item_record(const QelErrorItem& item) {
  QelError e(item.code);
  store_description(QelDescStr(), item.secondary_code, item.item);
  return e;
}

QelError QelError::from_item_record(const QelErrorItem& item, const QelDescStr& text) {
  QelError e(item.code);
  store_description(text, item.secondary_code, item.item);
  return e;
}

QelError QelError::from_item_record(const QelErrorItem& item, const QelDescStr& pattern, const QelDescStr& p0,
                                    const QelDescStr& p1, const QelDescStr& p2, const QelDescStr& p3,
                                    const QelDescStr& p4) {
  const QelDescStr params[5] = {p0, p1, p2, p3, p4};
  QelError e(item.code);
  store_description(fill_pattern(pattern, params, 5), item.secondary_code, item.item);
  return e;
}

void QelError::raise(int32_t code) {
  // Cleared before the throw, so that a handler which saves the error does not pick up text left
  // by an earlier one.
  clear_thread_description();
  throw QelError(code);
}

void QelError::set_thread_description(const Description& description) noexcept {
  if (t_cell.description == &description) return;
  store_description(description.text, description.secondary_code, description.item);
}

QelError::Description QelError::get_thread_description() {
  if (!t_cell.description) return Description();
  return Description(*t_cell.description);
}

void QelError::clear_thread_description() noexcept {
  if (t_cell.description) t_cell.description->empty();
}

// Always overwrites the target: when the thread has stored nothing yet, the target is emptied, so
// no old contents are taken for the current description.
void QelError::capture_description(Description& description) noexcept {
  if (t_cell.description) description = *t_cell.description;
  else description.empty();
}

// Takes ownership of the argument and deletes it even when the thread's cell cannot be allocated.
// It has to come from new, with no one else holding it, and it must not be the cell's own object.
void QelError::publish_description(Description* description) noexcept {
  if (!description) return;
  if (Description* d = thread_description_for_store()) *d = std::move(*description);
  delete description;
}

void QelError::cleanup() noexcept {
  delete t_cell.description;
  // Reset to null so that the destructor of the cell does not delete it again and a later store
  // starts a new description.
  t_cell.description = nullptr;
  // Other threads drop just their own description. The registry is shared by all of them, so it
  // goes only with the main thread.
  if (!wxThread::IsMain()) return;
  RegistryGuard guard;
  delete g_registry;
  g_registry = nullptr;
}

// --- registry ---------------------------------------------------------------------

int32_t QelError::register_codes(int32_t first, int32_t count, MessageCallback message, NameCallback name,
                                 ParseCallback parse) {
  RegistryGuard guard;
  if (!g_registry) g_registry = new std::vector<QelErrorCodeRange>;
  Span added = span_of(first, count);
  bool covered = false;  // already answered by an entry with the same callbacks
  for (const QelErrorCodeRange& e : *g_registry) {
    Span s = span_of(e.first, e.count);
    bool same_callbacks = e.message == message && e.name == name && e.parse == parse;
    // Length of the common part, with 0 for ranges that are apart. For an entry [100, 110), adding
    // [105, 120) gives 110 - 105 = 5, which is less than the 15 codes added, so the call fails.
    // Adding [102, 105) gives 3, its full length, and is accepted if the callbacks are the same.
    int64_t overlap = std::max<int64_t>(0, std::min(s.end, added.end) - std::max(s.begin, added.begin));
    if (overlap > 0) {
      if (overlap != added.end - added.begin || !same_callbacks) {
        // The code is returned without a text of its own, so an older description must not be left
        // to be read with it. The registry is still unchanged here, because an entry is added only
        // after the loop.
        clear_thread_description();
        return QEL_ERR_INCONSISTENT;
      }
      covered = true;
    } else if (same_callbacks && s.begin == added.begin && s.end == added.end) {
      covered = true;  // the same empty range
    }
  }
  // Every code of a covered range is found first in the entry that covers it,
  // with the same callbacks: another entry would never be reached, and the
  // registry would grow with each runtime that registers its codes.
  if (!covered) g_registry->push_back({first, count, message, name, parse});
  return QEL_OK;
}

QelDescStr QelError::get_code_message(int32_t code) {
  QelDescStr message;
  {
    // The callback runs under the lock, so no registration can move the entry meanwhile. The block
    // ends before the fallbacks, one of which, get_code_name, takes the lock itself.
    RegistryGuard guard;
    const QelErrorCodeRange* e = find_entry(code);
    if (e && e->message) message = e->message(code);
  }
  if (!message.is_empty()) return message;
  message = QelErrorModule::get_code_message(code);
  if (!message.is_empty()) return message;

  // Last resort when neither the registry nor the module has a text. Code 1234 with the name FOO
  // gives "1234=FOO" in the message, and without a name just "1234".
  wxString parameter = wxString::Format("%d", int(code));
  QelDescStr name = get_code_name(code);
  if (!name.is_empty()) parameter += "=" + name.to_wx_string();
  QelDescStr p0(parameter, QelEncoding::utf16);
  return fill_pattern(qel_translate(u"No message yet for this error code ($0)"), &p0, 1);
}

QelDescStr QelError::get_code_name(int32_t code) {
  RegistryGuard guard;
  const QelErrorCodeRange* e = find_entry(code);
  return e && e->name ? e->name(code) : QelDescStr();
}

// The code is both input and output: its incoming value selects the range whose parser is asked.
// The parser works on a copy, so the caller's code changes only on success.
bool QelError::parse_code_name(const QelDescStr& text, int32_t& code) {
  RegistryGuard guard;
  const QelErrorCodeRange* e = find_entry(code);
  if (!e || !e->parse) return false;
  int32_t found = code;
  if (!e->parse(text, found)) return false;
  code = found;
  return true;
}

QelError QelError::for_item(int32_t code, const QelDescStr& item) {
  // Codes that are not errors get no message text. QEL_OK leaves the thread's description alone,
  // while any other such code clears it, so that older text is not read as belonging to it.
  if (!qel_is_error(code)) {
    if (code != QEL_OK) clear_thread_description();
    return QelError(code);
  }
  QelDescStr empty;
  return QelError(code, qel_translate(u"System error ($0) for item $1"), get_code_message(code), item, empty, empty,
                  empty);
}

namespace {

// Both forms of strerror_r: the GNU one answers its text, the POSIX one
// fills the buffer and answers 0.
[[maybe_unused]] const char* strerror_result(int result, const char* buffer) { return result == 0 ? buffer : nullptr; }
// The return type of strerror_r selects the overload, so on a given C library the other one stays
// unused. The GNU text may lie outside the buffer, so only the returned pointer may be read.
[[maybe_unused]] const char* strerror_result(const char* result, const char*) { return result; }

}  // namespace

// Like for_item, but the text comes from qel_errno_message, which still has the error number. The
// foundation code alone would lose the detail for numbers that map to QEL_ERR_FAILED.
QelError qel_system_error(int error_number, const QelDescStr& item) {
  const int32_t code = qel_errno_error_code(error_number);
  if (!qel_is_error(code)) return QelError::for_item(code, item);
  QelDescStr empty;
  return QelError(code, qel_translate(u"System error ($0) for item $1"), qel_errno_message(error_number), item, empty,
                  empty, empty);
}

QelError QelError::for_item_last_system_error(const QelDescStr& item) {
  // Read before anything else, since the translation and string work that follows may change
  // errno.
  const int error_number = errno;
  return qel_system_error(error_number, item);
}

// --- QelSavedError ----------------------------------------------------------------

QelSavedError::QelSavedError(const QelError& error) : m_code(error.code()) {
  // QEL_OK saves no description and leaves the thread's one in place. For any other code the
  // description moves from the thread into this object, and the reference taken below is the one
  // the destructor releases.
  if (m_code == QEL_OK) return;
  m_description = new QelError::Description;
  m_description->add_reference();
  QelError::capture_description(*m_description);
  QelError::clear_thread_description();
}

QelSavedError::QelSavedError(const QelSavedError& other) noexcept
    : m_code(other.m_code), m_description(other.m_description) {
  // Copies share one description, each with its own reference. Unlike assignment, copying this way
  // does not touch the thread's description.
  if (m_description) m_description->add_reference();
}

QelSavedError::QelSavedError(QelSavedError&& other) noexcept
    : m_code(other.m_code), m_description(other.m_description) {
  other.m_code = QEL_OK;
  // The reference passes over without being counted again, so the source has to let go of it or it
  // would be released twice.
  other.m_description = nullptr;
}

QelSavedError& QelSavedError::operator=(const QelSavedError& other) noexcept {
  m_code = other.m_code;
  // Assigning also makes the assigned error the current one of this thread, with the same rule as
  // building a QelError from a saved error.
  if (other.m_description) QelError::set_thread_description(*other.m_description);
  else if (m_code != QEL_OK) QelError::clear_thread_description();
  if (m_description != other.m_description) {
    // The new reference is taken before the old one is given up. Assigning an object to itself
    // skips the block, as the pointers are equal.
    if (other.m_description) other.m_description->add_reference();
    if (m_description) m_description->release();
    m_description = other.m_description;
  }
  return *this;
}

QelSavedError::~QelSavedError() {
  if (m_description) m_description->release();
}

bool QelSavedError::operator==(const QelSavedError& other) const noexcept {
  if (m_code != other.m_code) return false;
  if (m_description == other.m_description) return true;
  // Separate descriptions are compared by content. An error without a description does not equal
  // one whose description is merely empty.
  return m_description && other.m_description && *m_description == *other.m_description;
}

QelDescStr QelSavedError::get_message(bool with_error_class) const {
  // Asking for the code's message runs registered callbacks, so it is left out when the stored
  // text is enough. With the class wanted, text "A" and code message "B" give "A", a line break
  // and "Error class: B".
  bool look_up = !m_description || m_description->text.is_empty() || with_error_class;
  QelDescStr code_message;
  if (look_up) code_message = QelError::get_code_message(m_code);
  if (!m_description) return code_message;
  if (look_up && !code_message.is_empty()) {
    const QelDescStr params[2] = {as_utf16(m_description->text), as_utf16(code_message)};
    return fill_pattern(qel_translate(u"$0\nError class: $1"), params, 2);
  }
  return as_utf16(m_description->text);
}

// --- system errors ----------------------------------------------------------------

int32_t qel_errno_error_code(int error_number) {
  switch (error_number) {
    case 0: return QEL_OK;
    case ENOENT: return QEL_ERR_NOT_FOUND;
    case ENOTDIR: return QEL_ERR_INCOMPLETE_PATH;
    case EACCES:
    case EPERM: return QEL_ERR_ACCESS_DENIED;
    case ENOMEM: return QEL_ERR_NO_MEMORY;
    // ENOMEDIUM, like ENONET below, is a Linux error number that POSIX does not define.
    case ENOMEDIUM: return QEL_ERR_NOT_READY;
    case ETXTBSY:
    case EBUSY: return QEL_ERR_SHARING;
    case ESTALE:
    case ENONET:
    case EHOSTDOWN: return QEL_ERR_NETPATH;
    case EEXIST: return QEL_ERR_EXISTS;
    case EPIPE: return QEL_ERR_BROKEN_PIPE;
    // Numbers without a closer match end here. qel_errno_message tests for this code to decide
    // whether to ask the system for its text.
    default: return QEL_ERR_FAILED;
  }
}

int32_t qel_last_error_code() { return qel_errno_error_code(errno); }

QelDescStr qel_errno_message(int error_number) {
  const int32_t code = qel_errno_error_code(error_number);
  // Only the general code needs the system's wording; the others have a message of their own. The
  // system text is in the encoding of the C locale, and if it is missing or does not convert, the
  // code's message is used after all.
  if (code == QEL_ERR_FAILED) {
    char buffer[256] = {};
    const char* text = strerror_result(strerror_r(error_number, buffer, sizeof buffer), buffer);
    if (text && *text) {
      const wxString system_text(text, wxConvLibc);
      if (!system_text.empty()) return QelDescStr(system_text, QelEncoding::utf16);
    }
  }
  return QelError::get_code_message(code);
}

// --- code tables ------------------------------------------------------------------

QelDescStr qel_code_table_text(int32_t code, const QelErrorCodeRow* rows, int32_t row_count, int32_t first_code,
                               QelCodeTableField field) {
  // The row is found by position, so rows[i] has to describe first_code + i. With first_code 100
  // and 5 rows, code 103 reads row 3, and 105 is out of range and gives an empty string. The
  // subtraction is done in 64 bits so that it cannot overflow.
  int64_t index = int64_t(code) - first_code;
  if (!rows || index < 0 || index >= row_count) return QelDescStr();
  const QelErrorCodeRow& row = rows[index];
  return QelDescStr(field == QelCodeTableField::message ? row.message : row.name);
}

// Returns the code stored in the first row whose name equals the text, and leaves the code
// untouched when there is none. A null table counts as empty.
bool qel_code_table_find(const QelDescStr& text, const QelErrorCodeRow* rows, int32_t row_count, int32_t& code) {
  wxString wanted;
  bool converted = false;
  for (int32_t i = 0; rows && i < row_count; ++i) {
    QelDescStr name(rows[i].name);
    bool equal;
    if (name.get_encoding() == text.get_encoding()) {
      equal = name == text;
    } else {
      // Names in another encoding are compared as wxString. The wanted text is converted once, at
      // the first such row, and not at all if the encodings agree.
      if (!converted) wanted = text.to_wx_string(), converted = true;
      equal = name.to_wx_string() == wanted;
    }
    if (equal) {
      code = rows[i].code;
      return true;
    }
  }
  return false;
}

// --- translation ------------------------------------------------------------------

namespace {

wxString wx_of(const char16_t* text) {
  QelDescStr s;
  s.attach(text, -1, QelEncoding::utf16);
  return s.to_wx_string();
}

// The text attached without copying (it is zero-terminated).
QelDescStr attached(const char16_t* text) {
  // The result points at the caller's characters, so the text has to outlive it and every string
  // that shares its buffer. String literals do.
  QelDescStr s;
  int64_t units = QelDescStr::get_length(text, QelEncoding::utf16);
  s.attach_bytes(text, static_cast<uint32_t>(units * 2), 2);
  s.set_encoding(QelEncoding::utf16);
  return s;
}

// UTF-16 forms of the translations handed out, keyed by the translated text,
// so that they live for the process whatever becomes of the locale.
class TranslationCache {
 public:
  // The reference stays valid after the lock is released: entries are never erased, and an
  // unordered_map does not move its elements when it grows. Equal translations of different
  // originals share one entry.
  const QelDescStr& get(const wxString& translation) {
    QelLocker lock(m_lock);
    lock.enter();
    std::wstring key = translation.ToStdWstring();
    auto it = m_texts.find(key);
    if (it == m_texts.end()) {
      QelDescStr utf16(translation, QelEncoding::utf16);
      utf16.wc_str();  // terminated before it is shared
      it = m_texts.emplace(std::move(key), std::move(utf16)).first;
    }
    return it->second;
  }

 private:
  QelCriticalSection m_lock;
  std::unordered_map<std::wstring, QelDescStr> m_texts;
};

TranslationCache& translation_cache() {
  static TranslationCache* cache = new TranslationCache;  // never freed: handed-out texts point into it
  return *cache;
}

// The catalogue's translation, or null when the catalogue has none.
const QelDescStr* catalogue_text(const wxString& translated, const wxString& original) {
  // wx hands back the original when it finds no translation, so equality is the sign of a miss. A
  // catalogue entry identical to its original is treated the same way.
  if (translated == original) return nullptr;
  return &translation_cache().get(translated);
}

}  // namespace

namespace {
// Atomic, so that one thread may set the maker while another reads it.
std::atomic<QelLocaleMaker> g_locale_maker{nullptr};
}  // namespace

void qel_set_locale_maker(QelLocaleMaker maker) noexcept { g_locale_maker.store(maker); }

wxLocale* qel_interface_locale() {
  if (wxLocale* locale = wxGetLocale()) return locale;
  // Loaded once, so the test and the call use the same pointer even if it is replaced in between.
  // The maker is asked only when wx has no current locale.
  const QelLocaleMaker maker = g_locale_maker.load();
  return maker ? maker() : nullptr;
}

bool qel_add_foundation_catalog(wxLocale& locale) { return locale.AddCatalog(wx_of(QEL_FOUNDATION_DOMAIN)); }

// "{menu}Open" gives "Open". A text without a closing brace comes back whole, and null stays null.
// The result points into the argument, so it lives just as long.
const char16_t* qel_strip_context_prefix(const char16_t* text) noexcept {
  if (!text || text[0] != u'{') return text;
  for (const char16_t* p = text + 1; *p; ++p)
    if (*p == u'}') return p + 1;
  return text;
}

// A text the catalogue does not translate keeps only what follows its context
// prefix, as without a locale: the prefix is meant for translators alone.
QelDescStr qel_translate(const char16_t* text, const char16_t* domain) {
  if (!text) return QelDescStr();
  if (wxLocale* locale = wxGetLocale()) {
    wxString original = wx_of(text);
    // With an empty domain wx searches all loaded catalogues instead of a single one.
    const wxString& translated = locale->GetString(original, domain ? wx_of(domain) : wxString());
    if (const QelDescStr* found = catalogue_text(translated, original)) return *found;
  }
  return attached(qel_strip_context_prefix(text));
}

const char16_t* qel_translate_wide(const char16_t* text, const char16_t* domain) {
  if (!text) return nullptr;
  if (wxLocale* locale = wxGetLocale()) {
    wxString original = wx_of(text);
    const wxString& translated = locale->GetString(original, domain ? wx_of(domain) : wxString());
    // The pointer leads into the cache, which is never freed, so the caller may keep it. The
    // fallback below instead points into the argument and lives only as long as that does.
    if (const QelDescStr* found = catalogue_text(translated, original)) return found->wc_str();
  }
  return qel_strip_context_prefix(text);
}

QelDescStr qel_translate_plural(const char16_t* singular, const char16_t* plural, uint32_t count,
                                const char16_t* domain) {
  // The rule "1 is singular" serves for untranslated text only. With a catalogue, wx applies the
  // plural rule of the target language to the count.
  const char16_t* chosen = count == 1 ? singular : plural;
  if (!chosen) return QelDescStr();
  if (wxLocale* locale = wxGetLocale()) {
    wxString one = wx_of(singular), many = wx_of(plural);
    const wxString& translated = locale->GetString(one, many, count, domain ? wx_of(domain) : wxString());
    // Compared with the form wx returns on a miss: the singular for a count of 1, otherwise the
    // plural. Comparing with the other form would take an untranslated text for a translation.
    if (const QelDescStr* found = catalogue_text(translated, count == 1 ? one : many)) return *found;
  }
  return attached(qel_strip_context_prefix(chosen));
}

// --- module -------------------------------------------------------------------------

wxIMPLEMENT_DYNAMIC_CLASS(QelErrorModule, wxModule);

bool QelErrorModule::OnInit() {
  g_registry_lock = new QelCriticalSection;
  return true;
}

size_t QelErrorModule::range_count() {
  RegistryGuard guard;
  return g_registry ? g_registry->size() : 0;
}

void QelErrorModule::OnExit() {
  // Only the lock goes here; the registry is left to QelError::cleanup. The pointer is set to null
  // so that a later RegistryGuard skips locking instead of using a deleted object.
  delete g_registry_lock;
  g_registry_lock = nullptr;
}
