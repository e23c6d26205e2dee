// "BinaryDocument.Content": the bytes of a binary side for scripts, with
// get_text and read_number.
#include <cmath>
#include <string>
#include <vector>

#include "diff/presentation/vq_column_presentation.h"
#include "documents/binary/doc_binary_composite.h"
#include "documents/binary/doc_binary_script.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "platform/compiler_warnings.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

// The run-time class bears the name scripts know it by, which is no C++
// identifier.
wxClassInfo QxGuiCompositeBinaryDocument::ContentScripter::ms_classInfo(
    wxT("QxGuiCompositeBinaryDocument::ContentScripter"), &QelScriptableTextEnumerator::ms_classInfo, nullptr,
    static_cast<int>(sizeof(QxGuiCompositeBinaryDocument::ContentScripter)), nullptr);
wxClassInfo* QxGuiCompositeBinaryDocument::ContentScripter::GetClassInfo() const { return &ms_classInfo; }

namespace {

using Content = QxGuiCompositeBinaryDocument::ContentScripter;

QelSavedError no_more_document() { return QelSavedError(QelError(QEL_ERR_BAD_STATE, u"no more document")); }

// Gives the wrapper a zero-length enumerator for the time when a document has no editor, so the
// base class has something to forward to and the content reads as empty.
QelTextEnumerator::Ptr empty_bytes() {
  return QelTextEnumerator::Ptr(
      new QelDescStrTextEnumerator(QelDescStr(static_cast<const uint8_t*>(nullptr), 0, QelEncoding::raw_bytes)));
}

// The content a routine runs on, with a document; otherwise the call's
// error (1007) is raised and null answered.
Content* live_content(int32_t& code, QelScriptableObject* self, QelInterpretStack& stack) {
  // A null self, an object of another class and a content whose document is gone all end in the
  // same error here. Callers only have to test the returned pointer and hand back code.
  auto* content = dynamic_cast<Content*>(self);
  if (!content || !content->document()) {
    stack.raise_native_error(code, no_more_document());
    return nullptr;
  }
  return content;
}

// A number's text: a whole number below 2^64 in magnitude digit by digit,
// any other as the script language writes it. GCC 12 takes the sign joined
// to the digits for a copy of 2^63 bytes or more, overlapping its source.
BIVANE_GCC12_FALSE_WARNING_BEGIN("-Wstringop-overflow")
BIVANE_GCC12_FALSE_WARNING_ALSO("-Wrestrict")
QelDescStr number_text(QelInterpretStack& stack, double value) {
  // The finite test and the 2^64 bound come before the cast because converting a double outside
  // the range of uint64_t is undefined. For -12.0 the magnitude is 12 and the text "-12"; -0.0 is
  // not below 0, so it gives "0".
  if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 18446744073709551616.0) {
    const uint64_t magnitude = static_cast<uint64_t>(std::fabs(value));
    const std::string digits = (value < 0 ? "-" : "") + std::to_string(magnitude);
    return QelDescStr(digits.c_str(), static_cast<int64_t>(digits.size()), QelEncoding::us_ascii);
  }
  // Fractions, infinities, NaN and magnitudes from 2^64 up come here.
  int32_t code = 0;
  QelVariant number;
  number.assign_double(value);
  QelDescStr text;
  stack.runtime()->to_string(code, stack, number, text);
  return text;
}
BIVANE_GCC12_FALSE_WARNING_END

// Throws the text as the script's exception.
int32_t throw_text(int32_t& code, QelInterpretStack& stack, const QelDescStr& text) {
  QelVariant value;
  value.assign_string(text);
  stack.throw_value(code, value);
  return code;
}

// Argument k as text, found among the names (its index), else the
// conversion's refusal "invalid value '$0'".
int32_t keyword_argument(int32_t& code, QelInterpretStack& stack, int32_t argc, int32_t k,
                         std::initializer_list<const char16_t*> names) {
  // The argument goes through the runtime's text conversion first, so a value that is no string is
  // compared by its text. Callers test code, not the returned -1, before they use the index.
  QelDescStr text;
  stack.runtime()->to_string(code, stack, stack.get_argument(k, argc), text);
  if (code) return -1;
  int32_t index = 0;
  for (const char16_t* name : names) {
    if (text.compare(QelDescStr(name), 0) == 0) return index;
    ++index;
  }
  stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
  return -1;
}

// 2^63 is a power of two and so exact as a double, while 2^63 - 1 would round up to it. Bounds are
// therefore written as "below kTwoTo63".
constexpr double kTwoTo63 = 9223372036854775808.0;

}  // namespace

// --- the enumerator, renewed before each use ----------------------------------------------------

QxGuiCompositeBinaryDocument::ContentScripter::ContentScripter(QxGuiCompositeBinaryDocument* document)
    : QelScriptableTextEnumerator(document && document->editor() ? QelTextEnumerator::Ptr(document->editor())
                                                                 : empty_bytes()) {
  // With a null document nothing is attached, so document() answers null and both live_content and
  // renew refuse to work. The base class then holds the empty enumerator.
  if (document) document->add_watcher(&m_document, document);
}

// Ends the watch set up in the constructor, since m_document is part of this object and goes away
// with it.
QxGuiCompositeBinaryDocument::ContentScripter::~ContentScripter() { m_document.detach(); }

QxGuiCompositeBinaryDocument* QxGuiCompositeBinaryDocument::ContentScripter::document() const {
  return m_document.get();
}

// Fetches the document's editor afresh, because it can be another one, or none, by the time of the
// next call. It is const, with a const_cast, so that const queries such as get_length can renew
// too. The check comes first: without a document it throws and leaves the wrapped enumerator as it
// was.
void QxGuiCompositeBinaryDocument::ContentScripter::renew() const {
  QxGuiCompositeBinaryDocument* source = document();
  if (!source) throw QelError(QEL_ERR_BAD_STATE, u"no more document");
  auto* self = const_cast<ContentScripter*>(this);
  self->set_wrapped(source->editor() ? QelTextEnumerator::Ptr(source->editor()) : empty_bytes());
}

// This and the overrides down to snapshot share one shape: renew first, then let the base class do
// the work on the enumerator just set. An override that left out the renewal would answer from
// whichever editor was wrapped last.
QelTextEnumerator::Ptr QxGuiCompositeBinaryDocument::ContentScripter::get_aligned() {
  renew();
  return QelScriptableTextEnumerator::get_aligned();
}
bool QxGuiCompositeBinaryDocument::ContentScripter::is_aligned() const {
  renew();
  return QelScriptableTextEnumerator::is_aligned();
}
void QxGuiCompositeBinaryDocument::ContentScripter::read_piece(uint64_t position, QelDescStr& piece) {
  renew();
  QelScriptableTextEnumerator::read_piece(position, piece);
}
void QxGuiCompositeBinaryDocument::ContentScripter::read(uint64_t position, void* buffer, uint64_t count,
                                                         uint64_t& units_read) {
  renew();
  QelScriptableTextEnumerator::read(position, buffer, count, units_read);
}
void QxGuiCompositeBinaryDocument::ContentScripter::read_block(uint64_t position, QelDescStr& piece,
                                                               uint64_t& offset) {
  renew();
  QelScriptableTextEnumerator::read_block(position, piece, offset);
}
uint32_t QxGuiCompositeBinaryDocument::ContentScripter::get_block_size() const {
  renew();
  return QelScriptableTextEnumerator::get_block_size();
}
bool QxGuiCompositeBinaryDocument::ContentScripter::get_text_flag() const {
  renew();
  return QelScriptableTextEnumerator::get_text_flag();
}
uint64_t QxGuiCompositeBinaryDocument::ContentScripter::previous_block_position(uint64_t position) {
  renew();
  return QelScriptableTextEnumerator::previous_block_position(position);
}
uint64_t QxGuiCompositeBinaryDocument::ContentScripter::next_block_position(uint64_t position) {
  renew();
  return QelScriptableTextEnumerator::next_block_position(position);
}
uint64_t QxGuiCompositeBinaryDocument::ContentScripter::block_start(uint64_t position) {
  renew();
  return QelScriptableTextEnumerator::block_start(position);
}
uint64_t QxGuiCompositeBinaryDocument::ContentScripter::get_length() const {
  renew();
  return QelScriptableTextEnumerator::get_length();
}
uint32_t QxGuiCompositeBinaryDocument::ContentScripter::get_encoding() const {
  renew();
  return QelScriptableTextEnumerator::get_encoding();
}
QelTextEnumerator::Ptr QxGuiCompositeBinaryDocument::ContentScripter::snapshot() {
  renew();
  return QelScriptableTextEnumerator::snapshot();
}

QelDescStr QxGuiCompositeBinaryDocument::ContentScripter::get_class_name() const {
  return QEL_STR(u"BinaryDocument.Content");
}

void QxGuiCompositeBinaryDocument::ContentScripter::get_member(int32_t& code, const SQelMemberName& key,
                                                               QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  try {
    // A renewal that fails is turned into a script error here, and the lookup is skipped with out
    // untouched. The base lookup stands outside the try, so an exception it throws goes on to the
    // caller.
    renew();
  } catch (const QelError& error) {
    stack.raise_native_error(code, QelSavedError(error));
    return;
  }
  QelScriptableTextEnumerator::get_member(code, key, stack, out);
}

// --- the routines ------------------------------------------------------------------------------

int32_t qx_binary_content_get_text(int32_t& code, QelScriptableObject* self, int32_t argc, QelInterpretStack& stack,
                                   QelVariant& result, int32_t, bool) {
  code = 0;
  Content* content = live_content(code, self, stack);
  if (!content) return code;
  // Only an undefined argument 0 selects the whole content; a defined one is refused before
  // anything is read.
  if (!stack.get_argument(0, argc).is_undefined()) {
    // The selections of binary panes come with the binary viewer.
    stack.raise_error(code, QEL_SCRIPT_TYPE_ERROR, QEL_STR(u"expected a BinaryDocument.Selection as parameter 0"));
    return code;
  }
  const QelTextEnumerator::Ptr& text = content->wrapped();
  const uint64_t length = text->get_length();
  // The whole content: start 0, length 2^63 - 1, clamped to the content.
  const uint64_t start = 0;
  // The bound keeps the length within the int64_t that the string constructor is given below.
  const uint64_t end = std::min<uint64_t>(length, uint64_t(INT64_MAX));
  std::vector<uint8_t> bytes(static_cast<size_t>(end - start));
  uint64_t got = 0;
  // Empty content skips the read and leaves got at 0, which makes the result an empty string.
  if (!bytes.empty()) text->read(start, bytes.data(), bytes.size(), got);
  // The text is built from got, not from the size of the buffer, so a short read adds no zero
  // bytes. The code page has one byte per character, which keeps character indexes equal to byte
  // offsets.
  result.assign_string(QelDescStr(bytes.data(), static_cast<int64_t>(got), QelEncoding::cp1252));
  return code;
}

int32_t qx_binary_content_read_number(int32_t& code, QelScriptableObject* self, int32_t argc,
                                      QelInterpretStack& stack, QelVariant& result, int32_t, bool) {
  code = 0;
  Content* content = live_content(code, self, stack);
  if (!content) return code;
  double offset = 0;
  double size = 0;
  // Arguments are converted in order, and each failure returns before the next conversion, so the
  // first bad one decides the error the script sees.
  stack.runtime()->to_number(code, stack, stack.get_argument(0, argc), offset);
  if (code) return code;
  stack.runtime()->to_number(code, stack, stack.get_argument(1, argc), size);
  if (code) return code;
  // The place in the list is the meaning used below: 0 is uint, 1 is int, 2 is ieeefloat.
  // Reordering the names means changing the tests on type and the kNames table with them.
  const int32_t type = keyword_argument(code, stack, argc, 2, {u"uint", u"int", u"ieeefloat"});
  if (code) return code;
  const int32_t order = keyword_argument(code, stack, argc, 3, {u"little", u"big"});
  if (code) return code;

  // A size that is no whole number in range (NaN, infinities, fractions,
  // negatives) is refused rather than truncated to an undefined value.
  const bool whole = std::isfinite(size) && size >= 0 && std::trunc(size) == size;
  // Integers take any whole size from 0 to 8, so 3 works with uint but not with ieeefloat. A size
  // of -1 with int passes this line and is stopped by the test above it.
  const bool fits = type == 2 ? (size == 2 || size == 4 || size == 8) : size <= 8;
  if (!whole || !fits) {
    static const char16_t* const kNames[] = {u"uint", u"int", u"ieeefloat"};
    // The size is shown truncated: 2.5 with uint gives "unsupported size(2)/type(uint)
    // combination".
    QelDescStr message;
    QEL_STR(u"unsupported size($0)/type($1) combination")
        .parameterize_args(message, 2, number_text(stack, std::trunc(size)), QelDescStr(kNames[type]));
    return throw_text(code, stack, message);
  }
  // From here count is 0 to 8, so the cast is exact and the value fits in cell.
  const uint32_t count = static_cast<uint32_t>(size);

  // An offset outside 0 .. 2^63 - 1 reads nothing.
  const double position = std::trunc(offset);
  // The test runs on the truncated offset: 3.9 reads at 3, and -0.5 becomes -0.0, which counts as
  // 0. The upper bound also keeps the cast to uint64_t below defined.
  const bool reachable = std::isfinite(position) && position >= 0 && position < kTwoTo63;
  uint8_t cell[8] = {};
  uint64_t got = 0;
  if (reachable && count) {
    try {
      content->wrapped()->read(static_cast<uint64_t>(position), cell, count, got);
    } catch (const QelError& error) {
      // Malformed is treated like a short read and ends in the "could not read" exception below.
      // Other errors leave the routine as C++ exceptions.
      if (error.code() != QEL_ERR_MALFORMED) throw;
      got = 0;
    }
  }
  // With 10 bytes of content, 4 bytes at offset 8 yield at most 2, so the read is refused rather
  // than padded with zeros. The second test is needed for size 0, where got < count is false even
  // for an offset of -1.
  if (got < count || !reachable) {
    QelDescStr message;
    QEL_STR(u"could not read $0 bytes at offset $1")
        .parameterize_args(message, 2, number_text(stack, size), number_text(stack, position));
    return throw_text(code, stack, message);
  }
  VqBinary::SColumnPresentation cell_form;
  cell_form.unit = count;
  cell_form.with_sign = type == 1;
  cell_form.floating = type == 2;
  cell_form.little_endian = order == 0;
  const std::span<const uint8_t> bytes(cell, count);
  // A float never has count 0, since the size check let through only 2, 4 and 8. An integer of
  // size 0 at a reachable offset is answered as 0 without decoding.
  if (type == 2) {
    result.assign_double(cell_form.read_float(bytes));
  } else if (count == 0) {
    result.assign_double(0);
  } else if (type == 1) {
    result.assign_double(static_cast<double>(cell_form.read_integer(bytes)));
  } else {
    // The step through uint64_t keeps an 8-byte value with its top bit set positive: eight bytes
    // of 0xFF give 2^64 - 1, which rounds to 2^64 as a double. Integers beyond 2^53 can lose their
    // low digits this way.
    result.assign_double(static_cast<double>(static_cast<uint64_t>(cell_form.read_integer(bytes))));
  }
  return code;
}
