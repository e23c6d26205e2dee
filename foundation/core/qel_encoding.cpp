/*
 * Classifies encodings by number and hands out a shared descriptor for each, holding lead-byte
 * classes, family, unit size, iterator and character properties. QelMbcsTable::get walks a linked
 * list of built-in descriptors without a lock, then a locked cache that creates missing ones on
 * demand. The descriptor constructor takes family and unit size from the QelMbcsTool classifiers,
 * so a change to those reaches the descriptors too. The other functions answer questions about
 * numbers, line delimiters and names.
 */
#include "foundation/core/qel_encoding.h"

#include <wx/module.h>

#include <cstring>
#include <memory>

#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_encoding_builtins.h"
#include "foundation/core/qel_locks.h"
#include "platform/ansi_code_page.h"
#include "platform/code_page.h"

// ---------------------------------------------------------------------------
// Descriptors

void QelMbcsTable::set_lead_class(unsigned byte, uint32_t cls) {
  // Four 2-bit entries share one array byte: for 0x81 the index is 0x20 and the shift 2. Old bits
  // are cleared first, so a later call overrides an earlier one.
  const unsigned shift = (byte & 3) * 2;
  lead_classes[byte >> 2] = static_cast<uint8_t>((lead_classes[byte >> 2] & ~(3u << shift)) | ((cls & 3u) << shift));
}

namespace {

const QelMbcsTable* g_builtin_head = nullptr;  // written only during static initialisation

}  // namespace

QelMbcsTable::QelMbcsTable(uint32_t id, bool join_builtin_list, const IQelCharacterProperties* props,
                           const IQelCPIteratorBase* iter)
    : encoding(id),
      lead_classes{},
      family(QelMbcsTool::get_encoding_kind(id)),
      unit_size(QelMbcsTool::get_unit_size(id)),
      properties(props),
      iterator(iter),
      next(nullptr) {
  auto range = [this](unsigned first, unsigned last, uint32_t cls) {
    for (unsigned b = first; b <= last; ++b) set_lead_class(b, cls);
  };
  switch (id) {
    case 932:
      range(0x81, 0x9F, 1);
      range(0xE0, 0xFC, 1);
      break;
    case 936:
      range(0xA1, 0xFE, 1);
      break;
    case 950:
      range(0x81, 0xFE, 1);
      break;
    case 1200:
    case 1201:
    case 65563:
    case 65564:
      range(0x00, 0xFF, 1);
      // Must follow the full range, since it overwrites the high surrogates with class 3 (4 bytes)
      // where other units keep class 1 (2 bytes).
      range(0xD8, 0xDB, 3);
      break;
    case 12000:
    case 12001:
    case 65565:
    case 65566:
      range(0x00, 0xFF, 3);
      break;
    case 65001:
      range(0xC0, 0xDF, 1);
      range(0xE0, 0xEF, 2);
      range(0xF0, 0xFF, 3);
      break;
    default:
      break;
  }
  // Each new descriptor goes to the head of the list; one that stays out is invisible to the walk
  // in get.
  if (join_builtin_list) {
    next = g_builtin_head;
    g_builtin_head = this;
  }
}

// In UTF-16 a high surrogate pairs only with a low one right after it (else
// it counts alone); one in the last unit ends inside a code point.
uint64_t QelMbcsTable::count_code_points(const void* bytes, uint64_t length) const {
  if (family == QelEncodingKind::single_byte) return length;
  if (unit_size == 4) return length % 4 == 0 ? length / 4 : 0;
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  // Lead classes describe the high byte of a unit, which comes second in 65563. For the bytes 3D
  // D8 00 DE the probe reads D8, giving size 4, offset 3 holds the low surrogate byte DE, and the
  // count is 1.
  const bool second_byte = encoding == 65563;
  uint64_t pos = 0;
  uint64_t count = 0;
  while (pos < length) {
    const uint64_t probe = pos + (second_byte ? 1 : 0);
    if (probe >= length) return 0;
    uint64_t size = lead_class(p[probe]) + 1;
    // A UTF-16 high surrogate pairs only with a low one right after it;
    // before any other unit it is a code point by itself.
    if (unit_size == 2 && size == 4) {
      const uint64_t following = probe + 2;
      if (following >= length) return 0;
      if ((p[following] & 0xFC) != 0xDC) size = 2;
    }
    pos += size;
    ++count;
  }
  // A sequence cut short pushes pos past length: the lone UTF-8 byte C3 has size 2 and yields 0.
  // Empty input also yields 0, so the result does not tell the two apart.
  return pos == length ? count : 0;
}

namespace {

// The built-in descriptors, in their order of creation. The list is built on
// first use (during static initialisation at the latest) and never changes.
struct BuiltinDescriptors {
  QelMbcsTable us_ascii_direct{20127, false, QelMbcsBuiltins::ascii_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable raw{65568, true, QelMbcsBuiltins::no_case_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable symbol{42, true, QelMbcsBuiltins::no_case_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable wingdings{65567, true, QelMbcsBuiltins::no_case_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable utf32{65565, true, QelMbcsBuiltins::unicode_properties(), QelMbcsBuiltins::utf32_iterator(false)};
  QelMbcsTable utf32_swapped{65566, true, QelMbcsBuiltins::unicode_properties(), QelMbcsBuiltins::utf32_iterator(true)};
  // Like us_ascii_direct, kept out of the list: get(0xFFFF) builds a separate cached descriptor,
  // and get(20127) finds us_ascii.
  QelMbcsTable unspecified{0xFFFF, false, QelMbcsBuiltins::ascii_properties(), QelMbcsBuiltins::unknown_mbcs_iterator()};
  QelMbcsTable cp1252{1252, true, QelMbcsBuiltins::latin1_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable utf16{65563, true, QelMbcsBuiltins::unicode_properties(), QelMbcsBuiltins::utf16_iterator(false)};
  QelMbcsTable utf16_swapped{65564, true, QelMbcsBuiltins::unicode_properties(), QelMbcsBuiltins::utf16_iterator(true)};
  QelMbcsTable us_ascii{20127, true, QelMbcsBuiltins::ascii_properties(), QelMbcsBuiltins::sbcs_iterator()};
  QelMbcsTable utf8{65001, true, QelMbcsBuiltins::unicode_properties(), QelMbcsBuiltins::utf8_iterator()};
};

const BuiltinDescriptors& builtins() {
  // Built once, even if another file's static initialiser calls get first. g_builtin_head is
  // already null by then through constant initialisation, so links made that early are not reset.
  static const BuiltinDescriptors b;
  return b;
}

// Forces the built-in list into existence before main runs.
[[maybe_unused]] const BuiltinDescriptors& g_builtins_at_start = builtins();

struct DescriptorCache {
  QelCriticalSection lock;
  CQELDictionary<uint32_t, QelMbcsTable*> table{61, nullptr};
  ~DescriptorCache() { clear(); }
  void clear() {
    QelLocker g(lock);
    g.enter();
    // The cache owns its descriptors, so they are deleted before the table drops the pointers.
    // Pointers obtained from get for cached identifiers dangle afterwards. The destructor's later
    // run frees whatever was added after OnExit.
    for (auto& cell : table) delete cell.value;
    table.remove_all();
  }
};

// Created on first use whether or not the module has started; emptied by the
// module's end.
DescriptorCache& cache() {
  static DescriptorCache c;
  return c;
}

}  // namespace

const QelMbcsTable* QelMbcsTable::get(uint32_t id) {
  builtins();
  for (const QelMbcsTable* t = g_builtin_head; t; t = t->next)
    if (t->encoding == id) return t;
  DescriptorCache& c = cache();
  QelLocker g(c.lock);
  // Lookup and insertion stay under the same locker; otherwise two threads could each create a
  // descriptor for one identifier.
  g.enter();
  if (QelMbcsTable** found = c.table.find_value(id)) return *found;
  // No identifier is refused: an unlisted number gets the multi_byte family and the iterator for
  // unknown multi-byte text.
  const bool sbcs = QelMbcsTool::get_encoding_kind(id) == QelEncodingKind::single_byte;
  auto t = std::make_unique<QelMbcsTable>(id, false, QelMbcsBuiltins::ascii_properties(),
                                          sbcs ? QelMbcsBuiltins::sbcs_iterator()
                                               : QelMbcsBuiltins::unknown_mbcs_iterator());
  // The unique_ptr gives up ownership only after the insertion, so an exception there still frees
  // the descriptor.
  c.table.insert_if_absent(id, t.get());
  return t.release();
}

void QelMbcsTable::get_into(const QelMbcsTable*& holder, uint32_t id) { holder = get(id); }

// The module that owns the descriptor cache.
class QelMbcsToolModule : public wxModule {
 public:
  bool OnInit() override {
    cache();
    return true;
  }
  void OnExit() override { cache().clear(); }

 private:
  wxDECLARE_DYNAMIC_CLASS(QelMbcsToolModule);
};
wxIMPLEMENT_DYNAMIC_CLASS(QelMbcsToolModule, wxModule);

// ---------------------------------------------------------------------------
// Classification

bool QelMbcsTool::is_unicode(uint32_t e) { return e == 65000 || e == 65001 || (e >= 65563 && e <= 65566); }

bool QelMbcsTool::is_ebcdic(uint32_t e) {
  switch (e) {
    case 37: case 500: case 870: case 875: case 1026: case 1047:
    case 20273: case 20277: case 20278: case 20280: case 20284: case 20285: case 20290:
    case 20297: case 20420: case 20423: case 20424: case 20833: case 20838: case 20871:
    case 20880: case 20905: case 20924: case 21025:
      return true;
    default:
      return e >= 1140 && e <= 1149;
  }
}

// Whatever is not listed counts as multi_byte, including 0 and EBCDIC pages such as 37.
uint32_t QelMbcsTool::get_encoding_kind(uint32_t e) {
  if (e == 42 || (e >= 1250 && e <= 1258) || e == 20127 || (e >= 28591 && e <= 28606) || e == 38598 ||
      e == 65567 || e == 65568)
    return QelEncodingKind::single_byte;
  if (e == 65001 || (e >= 65563 && e <= 65566)) return QelEncodingKind::unicode;
  if (e == 65000) return QelEncodingKind::utf7;
  return QelEncodingKind::multi_byte;
}

uint32_t QelMbcsTool::get_unit_size(uint32_t e) {
  if (e == 0 || e == 65563 || e == 65564) return 2;
  if (e == 65565 || e == 65566) return 4;
  return 1;
}

// The double-byte pages answer 2 without looking at cp. Code point 0x20AC takes 3 bytes in 65001
// and 2 in 65563.
uint32_t QelMbcsTool::get_code_point_size(uint32_t e, uint32_t cp) {
  switch (e) {
    case 932:
    case 936:
    case 950:
      return 2;
    case 65001:
      if (cp < 0x80) return 1;
      if (cp < 0x800) return 2;
      if (cp <= 0xFFFF) return 3;
      if (cp < (1u << 21)) return 4;
      return 0xFFFF;
    case 65563:
    case 65564:
      return cp < 0x10000 ? 2 : 4;
    case 65565:
    case 65566:
      return 4;
    default:
      return 1;
  }
}

// Compatible does not mean the same bytes: 20127 goes with 65563 although their units differ in
// width. 1252 and 65001 fail, as neither is 20127 and only one is Unicode.
bool QelMbcsTool::are_compatible(uint32_t a, uint32_t b) {
  if (a == b) return true;
  if (a == 20127 && !is_ebcdic(b)) return true;
  if (b == 20127 && !is_ebcdic(a)) return true;
  return is_unicode(a) && is_unicode(b);
}

bool QelMbcsTool::share_ascii_bytes(uint32_t a, uint32_t b) {
  if (!are_compatible(a, b)) return false;
  if (a == b) return true;
  // The other side needs one-byte units: 20127 with 65001 passes, with 65563 it fails on unit size
  // 2.
  return (a == 20127 && get_unit_size(b) == 1) || (b == 20127 && get_unit_size(a) == 1);
}

bool QelMbcsTool::can_relabel(uint32_t a, uint32_t b) {
  // Works in one direction only: 20127 text can be labelled 65001, but 65001 text may hold bytes
  // above 0x7F.
  return a == b || (a == 20127 && share_ascii_bytes(a, b));
}

bool QelMbcsTool::has_internal_conversion(uint32_t e) {
  return (is_unicode(e) && e != 65000) || e == 42 || e == 1252 || e == 20127 || e == 65567;
}

uint32_t QelMbcsTool::get_capabilities(uint32_t e, uint32_t wanted) {
  uint32_t bits = 0;
  if (wanted & 1) {
    if (e == 65001 || (e >= 65563 && e <= 65566) || get_encoding_kind(e) == QelEncodingKind::single_byte)
      bits |= 1;
  }
  if (wanted & 2) {
    if (has_internal_conversion(e) || QelMbcsBuiltins::can_convert_to_utf8(e)) bits |= 2;
  }
  if (wanted & 4) {
    // Kind and unit size are compared as plain numbers: 1252 gives 1 and 1 and passes, 932 gives 2
    // and 1 and fails. Renumbering QelEncodingKind would change this answer.
    if (is_unicode(e) || get_encoding_kind(e) == get_unit_size(e)) bits |= 4;
  }
  return bits;
}

// ---------------------------------------------------------------------------
// Line delimiters

namespace {
// Indexed by the QelLineDelimiter values 0 to 4, so the order must match them.
const char* const kLineDelimiterNames[] = {"", "dos", "macos", "unix", "ebcdic"};
}

// Lines end with LF on this system: that is the default of the Unicode
// encodings and of the system, unless its code page is EBCDIC.
uint32_t QelMbcsTool::get_default_line_delimiter(uint32_t e, bool no_default) {
  if (is_ebcdic(e)) return QelLineDelimiter::ebcdic;
  if (is_unicode(e)) return QelLineDelimiter::unix_lf;
  // With no_default, 1252 answers 0 and the caller has to choose.
  return no_default ? QelLineDelimiter::encoding_default : get_system_line_delimiter();
}

uint32_t QelMbcsTool::get_system_line_delimiter() {
  return is_ebcdic(platform::ansi_code_page()) ? QelLineDelimiter::ebcdic : QelLineDelimiter::unix_lf;
}

uint32_t QelMbcsTool::parse_line_delimiter(const char* text) {
  // Null is read as the empty name and so gives encoding_default. Matching is case-sensitive:
  // "DOS" gives not_known.
  if (!text) text = "";
  for (uint32_t k = 0; k < 5; ++k)
    if (std::strcmp(text, kLineDelimiterNames[k]) == 0) return k;
  return QelLineDelimiter::not_known;
}

const char* QelMbcsTool::get_line_delimiter_name(uint32_t kind) {
  return kind < 5 ? kLineDelimiterNames[kind] : "unknown";
}

// ---------------------------------------------------------------------------
// Names

std::string QelMbcsTool::get_encoding_name(uint32_t e) {
  uint32_t count = 0, index = 0;
  if (get_iconv_names(e, count, index)) return name_at(index);
  // The later rows repeat identifiers already named above, so any identifier
  // with a row has been answered.
  if (e <= 0xFFFF && platform::code_page_available(e)) return "windows-" + std::to_string(e);
  // Reached by numbers without a row that are above 0xFFFF or not installed; qel_is_known_encoding
  // relies on the empty result.
  return std::string();
}

uint32_t QelMbcsTool::find_encoding_by_name(const char* name) {
  if (!name) return 0xFFFF;
  return find_encoding_by_name(name, std::strlen(name), 20127);
}
