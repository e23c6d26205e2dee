/*
 * Finds the MIME type of a name, a byte stream or a file by asking a chain of recognizers, and
 * implements the built-in ones. The entry points share one walk that skips recognizers which fail
 * and keeps the strongest answer; a lower certainty value is stronger, and kCertain ends the walk.
 * For a path, a folder is answered at once, then the name is tried, and the content is read only
 * when the name does not settle the matter. Names decorated by merge conflicts can be reduced to a
 * plain name for a second lookup, and text is recognized by decoding a sample.
 */
#include "foundation/io/qel_mime.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_os.h"
#include "foundation/io/qel_text_stream.h"
#include "foundation/text/qel_unicode.h"
#include "platform/ansi_code_page.h"
#include "platform/mime_db.h"

namespace {

constexpr uint32_t kRecognitionOpenMode = 0x621;  // read, open existing, share read and write
constexpr uint64_t kContentLimit = 16384;

// A miss is an ordinary outcome inside a chain, so the thread's error description is cleared and
// the code returned is one that walk_chain skips.
[[nodiscard]] int32_t not_recognized(int32_t& certainty) {
  QelError::clear_thread_description();
  certainty = QelMime::kNotRecognized;
  return QEL_ERR_MIME_TYPE;
}

[[nodiscard]] int32_t answer(int32_t& certainty, QelDescStr& mime_type, int32_t c, const QelDescStr& type) {
  certainty = c;
  mime_type = type;
  return QEL_OK;
}

// The result is UTF-16 in every case: text that cannot be converted becomes an empty UTF-16
// string, not an error. Callers can therefore read its data as char16_t.
QelDescStr utf16_of(const QelDescStr& text) {
  QelDescStr out = text;
  if (out.is_empty()) {
    out.set_encoding(QelEncoding::utf16);
  } else if (out.get_encoding() != QelEncoding::utf16 && out.convert(QelEncoding::utf16, 0) >= QEL_ERR_FIRST) {
    out = QelDescStr();
    out.set_encoding(QelEncoding::utf16);
  }
  return out;
}

std::u16string units_of(const QelDescStr& text) {
  const QelDescStr wide = utf16_of(text);
  return std::u16string(reinterpret_cast<const char16_t*>(wide.get_data()), static_cast<size_t>(wide.length()));
}

// An empty result has no units to carry an encoding, so it takes the one of `like`, or UTF-16 when
// that is empty too.
QelDescStr from_units(const std::u16string& units, const QelDescStr& like) {
  if (units.empty()) {
    QelDescStr empty;
    empty.set_encoding(like.is_empty() ? QelEncoding::utf16 : like.get_encoding());
    return empty;
  }
  return QelDescStr(units.data(), static_cast<int64_t>(units.size()));
}

// The extension of a name, upper-cased, as a dictionary key (UTF-16).
QelDescStr extension_key(const CQELFileName& name) {
  // Must fold exactly as add_extension does, or lookups would miss the stored keys. A name ending
  // in ".Html" and an entry "html" both become "HTML".
  QelDescStr key = utf16_of(name.get_extension(false));
  if (!key.make_upper()) QelError::raise(QEL_ERR_NO_MEMORY);
  return key;
}

}  // namespace

namespace QelMime {

// --- The base --------------------------------------------------------------------------------

int32_t Recognizer::recognize_name(const CQELFileName&, const SRecognitionContext&, int32_t& certainty, QelDescStr&) {
  // The default refusal lets a recognizer implement only one of the two questions; walk_chain
  // passes over the error and asks the next.
  QelError::clear_thread_description();
  certainty = kNotRecognized;
  return QEL_ERR_NOT_SUPPORTED;
}

int32_t Recognizer::recognize_content(const QelByteStreamIter&, const SRecognitionContext&, int32_t& certainty,
                                      QelDescStr&) {
  QelError::clear_thread_description();
  certainty = kNotRecognized;
  return QEL_ERR_NOT_SUPPORTED;
}

// --- Any file and folders ----------------------------------------------------------------------

int32_t AnyFileRecognizer::recognize_name(const CQELFileName&, const SRecognitionContext& context, int32_t& certainty,
                                          QelDescStr& mime_type) {
  // Kind 1 is a folder, as FolderRecognizer shows by answering for that value alone.
  if (context.kind == 1) return not_recognized(certainty);
  // A weak certainty lets a stronger answer from elsewhere in the chain win over this catch-all.
  return answer(certainty, mime_type, kWeak, QEL_STR(u"application/octet-stream"));
}

int32_t AnyFileRecognizer::recognize_content(const QelByteStreamIter&, const SRecognitionContext& context,
                                             int32_t& certainty, QelDescStr& mime_type) {
  return recognize_name(context.name, context, certainty, mime_type);
}

int32_t FolderRecognizer::recognize_name(const CQELFileName&, const SRecognitionContext& context, int32_t& certainty,
                                         QelDescStr& mime_type) {
  if (context.kind != 1) return not_recognized(certainty);
  return answer(certainty, mime_type, kCertain, QEL_STR(u"folder"));
}

int32_t FolderRecognizer::recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context,
                                            int32_t& certainty, QelDescStr& mime_type) {
  QelByteStreamIter at = stream;
  uint64_t remaining = 0;
  // A stream with bytes left cannot be a folder. An absent stream, an empty one or one whose
  // remaining length is unavailable leaves the decision to the kind in the context.
  if (at.stream() && at.remaining(&remaining) && remaining != 0) return not_recognized(certainty);
  return recognize_name(context.name, context, certainty, mime_type);
}

// --- Text --------------------------------------------------------------------------------------

int32_t SimpleTextRecognizer::recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context,
                                                int32_t& certainty, QelDescStr& mime_type) {
  QelDescStr sample;
  // A sample that cannot be read or decoded passes its own code on, and the chain then treats this
  // recognizer as having no answer.
  const int32_t code = qel_read_text_sample(stream, context.encoding, sample, kSampleCharacters);
  if (code != QEL_OK) {
    certainty = kNotRecognized;
    return code;
  }
  // Trimming comes first so that blanks ahead of a marker do not hide it.
  sample.trim_spaces(true, false);
  static const struct {
    QelStrLiteral marker;
    QelStrLiteral type;
  } kMarkers[] = {
      {qel_lit(u"<?xml"), qel_lit(u"text/xml")},
      {qel_lit(u"<html"), qel_lit(u"text/html")},
      {qel_lit(u"#!"), qel_lit(u"text/plain")},
  };
  // The "#!" marker gives the same type as the fallback below but with kCertain, which stops the
  // chain, whereas unmarked text stays open to a stronger answer.
  for (const auto& m : kMarkers)
    if (sample.compare(QelDescStr(m.marker), 1, true) == 0) return answer(certainty, mime_type, kCertain, m.type);
  return answer(certainty, mime_type, kProbable, QEL_STR(u"text/plain"));
}

// --- The system's database -----------------------------------------------------------------------

int32_t SystemRecognizer::recognize_name(const CQELFileName& name, const SRecognitionContext& context,
                                         int32_t& certainty, QelDescStr& mime_type) {
  CQELFileName current = name;
  // At most two passes: the name as given, then, if the context allows it, the name without its
  // conflict decorations.
  for (bool reduced = false;; reduced = true) {
    QelDescStr extension = current.get_extension(false);
    // The database is looked up with the extension's UTF-8 bytes; an extension that is missing or
    // cannot be converted counts as a miss for this pass.
    if (!extension.is_empty() && extension.convert(QelEncoding::utf8, 1) < QEL_ERR_FIRST) {
      const std::string bytes(reinterpret_cast<const char*>(extension.get_data()), extension.byte_length());
      // A database set on the recognizer takes precedence over the system's.
      const platform::MimeDatabase& database = m_database ? *m_database : platform::MimeDatabase::system();
      const std::vector<std::string> types = database.types_for_extension(bytes);
      if (!types.empty()) {
        const QelDescStr type(types.front().c_str(), static_cast<int64_t>(types.front().size()), QelEncoding::utf8);
        // One registered type is taken as certain and ends a chain walk. With several, the first
        // is offered as weak so that another recognizer can overrule it.
        return answer(certainty, mime_type, types.size() == 1 ? kCertain : kWeak, utf16_of(type));
      }
    }
    if (reduced || !context.use_conflict_name) return not_recognized(certainty);
    current = qel_parse_conflict_file_name(current);
  }
}

// --- Signatures and extensions ---------------------------------------------------------------------

void SignatureExtensionRecognizer::add_extension(const SExtension& entry) {
  QelDescStr key = utf16_of(entry.extension);
  if (!key.make_upper()) QelError::raise(QEL_ERR_NO_MEMORY);
  // One extension may collect several types in the order added. The first is the one reported, and
  // having more than one lowers the certainty in recognize_name.
  m_extensions.find_or_insert(key)->push_back(entry.mime_type);
}

void SignatureExtensionRecognizer::add_extensions(const CQELList<SExtension>& entries) {
  for (auto it = entries.begin(); it != entries.end(); ++it) add_extension(*it);
}

void SignatureExtensionRecognizer::add_signature(const SSignature& signature) {
  SSignature copy = signature;
  // Pattern bytes without a mask byte are compared in full. A pattern of 4 bytes with a 1-byte
  // mask gets three 0xFF appended, which also keeps the matching loop from indexing past the mask.
  if (copy.mask.size() < copy.pattern.size()) copy.mask.resize(copy.pattern.size(), 0xFF);
  m_signatures.push_back(std::move(copy));
}

void SignatureExtensionRecognizer::add_signatures(const CQELList<SSignature>& signatures) {
  for (auto it = signatures.begin(); it != signatures.end(); ++it) add_signature(*it);
}

const CQELList<QelDescStr>* SignatureExtensionRecognizer::types_of(const CQELFileName& name) const {
  const CQELList<QelDescStr>* types = m_extensions.find_value(extension_key(name));
  // An empty list is reported as null, so callers may take the first element without checking.
  return types && !types->is_empty() ? types : nullptr;
}

int32_t SignatureExtensionRecognizer::recognize_name(const CQELFileName& name, const SRecognitionContext& context,
                                                     int32_t& certainty, QelDescStr& mime_type) {
  const CQELList<QelDescStr>* types = types_of(name);
  // The conflict name is tried only after the full name has failed, so a known extension on the
  // full name wins.
  if (!types && context.use_conflict_name) types = types_of(qel_parse_conflict_file_name(name));
  if (!types) return not_recognized(certainty);
  // Even a single type is only probable here, since an extension says nothing about the bytes.
  return answer(certainty, mime_type, types->count() == 1 ? kProbable : kWeak, *types->begin());
}

int32_t SignatureExtensionRecognizer::recognize_content(const QelByteStreamIter& stream,
                                                        const SRecognitionContext& context, int32_t& certainty,
                                                        QelDescStr& mime_type) {
  QelByteStream* bytes = stream.stream();
  uint64_t remaining = ~uint64_t(0);
  QelByteStreamIter at = stream;
  // Without a known length, 1 MiB is assumed; the count actually read still limits the search
  // below.
  if (!bytes || !at.remaining(&remaining)) remaining = uint64_t(1) << 20;
  std::vector<uint8_t> window;
  // Signatures are tried in the order they were added and the first match wins. A missing stream
  // skips the loop and leaves only the name.
  for (auto it = m_signatures.begin(); bytes && it != m_signatures.end(); ++it) {
    const SSignature& s = *it;
    // Skips an inverted offset range and a signature that starts beyond the data. The second test
    // also keeps the subtraction below from wrapping.
    if (s.last_offset < s.first_offset || s.first_offset > remaining) continue;
    const uint64_t n = s.pattern.size();
    const uint64_t span = s.last_offset - s.first_offset;
    // The bytes every offset of the signature can look at, read once.
    const uint64_t want = std::min(span + n, remaining - s.first_offset);
    // The window covers the whole offset range plus one pattern. Offsets 4 to 10 with a 3-byte
    // pattern need 9 bytes, fewer if the data ends sooner.
    window.resize(static_cast<size_t>(want));
    uint64_t got = 0;
    // A failed read counts as no data, so this signature is passed over without ending the
    // recognition.
    if (want && !bytes->read_at(stream.position() + s.first_offset, window.data(), want, &got)) got = 0;
    // Only offsets where the full pattern fits are tried: with 5 bytes read and a 3-byte pattern,
    // those are 0, 1 and 2.
    for (uint64_t o = 0; o <= span && o + n <= got; ++o) {
      bool match = true;
      // Bits cleared in the mask are ignored: pattern 0x40 with mask 0xF0 accepts 0x4A, because
      // the difference 0x0A is masked away.
      for (uint64_t j = 0; j < n && match; ++j) match = ((window[o + j] ^ s.pattern[j]) & s.mask[j]) == 0;
      if (match) return answer(certainty, mime_type, kProbable, s.mime_type);
    }
  }
  if (!context.name.is_empty()) return recognize_name(context.name, context, certainty, mime_type);
  return not_recognized(certainty);
}

}  // namespace QelMime

// --- Chains --------------------------------------------------------------------------------------

namespace {

// The outcome of a recognition: the type and 0, or QEL_ERR_MIME_TYPE without an answer.
int32_t conclude(int32_t best, const QelDescStr& kept, QelDescStr& mime_type, int32_t* certainty_out) {
  // The certainty is reported on failure too, while mime_type keeps the caller's value unless
  // there is an answer.
  if (certainty_out) *certainty_out = best;
  if (best >= QelMime::kNotRecognized) {
    QelError::clear_thread_description();
    return QEL_ERR_MIME_TYPE;
  }
  mime_type = kept;
  return QEL_OK;
}

template <class Ask>
int32_t walk_chain(const QelMime::Chain& chain, QelDescStr& mime_type, int32_t* certainty_out, Ask&& ask) {
  int32_t best = QelMime::kNotRecognized;
  QelDescStr kept;
  for (auto it = chain.begin(); it != chain.end(); ++it) {
    // Empty entries in a chain are tolerated.
    if (!*it) continue;
    int32_t certainty = QelMime::kNotRecognized;
    QelDescStr type;
    const int32_t code = ask(**it, certainty, type);
    // One recognizer's failure, even a read error, does not end the walk and its code is dropped.
    if (qel_is_error(code)) continue;
    if (certainty == QelMime::kCertain) {
      best = certainty;
      kept = type;
      break;
    }
    // The strict comparison leaves a tie with the earlier recognizer, so the order of the chain
    // matters.
    if (certainty < best) {
      best = certainty;
      kept = type;
    }
  }
  return conclude(best, kept, mime_type, certainty_out);
}

}  // namespace

int32_t qel_recognize_by_name(const QelMime::Chain& chain, const CQELFileName& name,
                              const QelMime::SRecognitionContext& context, QelDescStr& mime_type, int32_t* certainty) {
  CQELFileName native = name;
  static_cast<void>(native.to_native_encoding());  // unconverted, the name stays as it is
  return walk_chain(chain, mime_type, certainty, [&](QelMime::Recognizer& r, int32_t& c, QelDescStr& t) {
    return r.recognize_name(native, context, c, t);
  });
}

int32_t qel_recognize_by_content(const QelMime::Chain& chain, const QelByteStreamIter& stream,
                                 const QelMime::SRecognitionContext& context, QelDescStr& mime_type,
                                 int32_t* certainty) {
  return walk_chain(chain, mime_type, certainty, [&](QelMime::Recognizer& r, int32_t& c, QelDescStr& t) {
    return r.recognize_content(stream, context, c, t);
  });
}

// Tries the cheapest evidence first: the file system for folders, then the name, then the content.
// The file is opened only if the first two leave a doubt.
int32_t qel_recognize_file(const QelMime::Chain& chain, const QelDescStr& path,
                           const QelMime::SRecognitionContext& context, QelDescStr& mime_type, int32_t* certainty) {
  bool is_directory = false;
  if (!qel_is_error(QelFileSystem::is_directory(path, is_directory).code()) && is_directory) {
    mime_type = QEL_STR(u"folder");
    if (certainty) *certainty = QelMime::kCertain;
    return QEL_OK;
  }
  int32_t best = QelMime::kNotRecognized;
  QelDescStr type;
  const int32_t by_name = qel_recognize_by_name(chain, CQELFileName(path), context, type, &best);
  // A weaker name answer is enough only if the caller set name_suffices; otherwise it is kept in
  // type and best to compete with the content.
  if (by_name == QEL_OK && (context.name_suffices || best == QelMime::kCertain)) {
    mime_type = type;
    if (certainty) *certainty = best;
    return QEL_OK;
  }
  if (by_name != QEL_OK) best = QelMime::kNotRecognized;

  CQELFile file(path);
  const QelError opened = file.open(kRecognitionOpenMode);
  // A file that cannot be opened fails the call, even when the name had suggested a type.
  if (qel_is_error(opened.code())) return opened.code();
  int32_t content_certainty = QelMime::kNotRecognized;
  QelDescStr content_type;
  int32_t by_content;
  {
    // The stream lives in its own block so that it is gone before the file it reads from.
    QelByteStream stream(&file, false, kContentLimit);
    by_content = qel_recognize_by_content(chain, stream.begin(), context, content_type, &content_certainty);
  }
  if (by_content < QEL_ERR_FIRST) {
    // Here a tie goes to the content, unlike in walk_chain. If the content gives no answer, the
    // one from the name stands.
    if (content_certainty <= best) {
      best = content_certainty;
      type = content_type;
    }
  } else if (by_content != QEL_ERR_MIME_TYPE) {
    return by_content;
  }
  return conclude(best, type, mime_type, certainty);
}

// The order decides ties and early stops: a certain answer from the system's database keeps the
// later two from being asked.
void qel_add_default_recognizers(QelMime::Chain& chain) {
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SystemRecognizer));
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SimpleTextRecognizer));
  auto* signatures = new QelMime::SignatureExtensionRecognizer;
  // The smart pointer takes hold before the entries are added, so an exception in add_extension
  // does not leak the recognizer.
  QelSmartPtr<QelMime::Recognizer> held(signatures);
  signatures->add_extension({QEL_STR(u"html"), QEL_STR(u"text/html")});
  signatures->add_extension({QEL_STR(u"htm"), QEL_STR(u"text/html")});
  signatures->add_extension({QEL_STR(u"xml"), QEL_STR(u"text/xml")});
  chain.push_back(held);
}

bool qel_mime_matches(const QelDescStr& type, const QelDescStr& pattern) {
  if (type.compare(pattern, 0) == 0) return true;
  int64_t slash_t = 0, slash_p = 0;
  // Without a slash on both sides only the equality above can match.
  if (!type.find_char('/', &slash_t) || !pattern.find_char('/', &slash_p)) return false;
  QelDescStr sub_t, sub_p, major_t, major_p;
  sub_t.assign_right(type, slash_t + 1);
  sub_p.assign_right(pattern, slash_p + 1);
  if (sub_t.compare(QEL_STR(u"*"), 0) != 0 && sub_p.compare(QEL_STR(u"*"), 0) != 0) return false;
  major_t.assign_left(type, slash_t);
  major_p.assign_left(pattern, slash_p);
  return major_t.compare(major_p, 0) == 0;
}

// Reads up to `maximum` code units and accepts them only if they decode in the chosen encoding.
// The output text is set on success alone, and exceptions from the reader are turned into return
// codes.
int32_t qel_read_text_sample(const QelByteStreamIter& stream, uint32_t encoding, QelDescStr& text, uint64_t maximum) {
  if (!stream.stream()) return QEL_ERR_INVALID_PARAMETER;
  QelDescStr sample;
  uint32_t check = QelEncoding::unspecified;
  bool marked = false;
  try {
    QelTextStreamReader reader(stream, encoding, true);
    reader.prepare();
    const uint64_t unit = std::max<uint32_t>(1, QelMbcsTool::get_unit_size(reader.get_encoding()));
    // Converts units to bytes, capped at the largest value instead of wrapping. A maximum of 1000
    // with 2-byte units asks for 2000 bytes.
    const uint64_t count = maximum > ~uint64_t(0) / unit ? ~uint64_t(0) : maximum * unit;
    // A false result is a failure only if the reader or the stream holds an error; otherwise the
    // sample, however short, goes on to the check.
    if (!reader.read(sample, count)) {
      if (qel_is_error(reader.status_code())) return reader.status_code();
      if (stream.stream() && qel_is_error(stream.stream()->status_code())) return stream.stream()->status_code();
    }
    check = reader.get_encoding();
    marked = reader.mark_found();
  } catch (const QelError& error) {
    return error.code();
  }
  // Nothing detected nor given: the system's code page, UTF-8 here. An
  // unmarked text that is not UTF-8 is then tried as Windows-1252 (most
  // unmarked Latin-1 texts); in both, NUL marks binary content, as it does
  // for GNU diff and git. The five bytes 1252 leaves undefined are text: its
  // table maps them to themselves, so they are written back as they were.
  const bool by_default = encoding == QelEncoding::unspecified && !marked &&
                          platform::ansi_code_page() == QelEncoding::utf8 &&
                          (check == QelEncoding::unspecified || check == QelEncoding::utf8);
  if (check == QelEncoding::unspecified) check = platform::ansi_code_page();
  // Of the encodings that are not Unicode, only single-byte ones are checked as themselves; the
  // others are held to US-ASCII.
  if (!QelMbcsTool::is_unicode(check) && QelMbcsTool::get_encoding_kind(check) != QelEncodingKind::single_byte)
    check = QelEncoding::us_ascii;
  const uint8_t* bytes = sample.get_data();
  const uint64_t length = sample.byte_length();
  // Walks the sample one code point at a time. A step of 0 is rejected because the loop would
  // otherwise never advance.
  const auto valid_in = [&](uint32_t walked) {
    const IQelCPIteratorBase* walker = QelMbcsTable::get(walked)->iterator;
    for (uint64_t at = 0; at < length;) {
      uint32_t step = 0;
      const int32_t cp = walker->read_checked(bytes + at, length - at, step);
      if (cp == QEL_CP_TRUNCATED) break;  // cut by the end of the sample
      if (cp == QEL_CP_INVALID || step == 0 || (by_default && cp == 0)) return false;
      at += step;
    }
    return true;
  };
  const auto valid_latin = [&] { return std::memchr(bytes, 0, length) == nullptr; };
  // The second chance exists only for the default case: the bytes E9 20 are not UTF-8 but hold no
  // NUL, so they pass, while an explicitly given encoding must fit.
  if (!valid_in(check) && !(by_default && valid_latin())) {
    QelError::clear_thread_description();
    return QEL_ERR_MIME_TYPE;
  }
  text = sample;
  return QEL_OK;
}

// --- Conflict-file names ---------------------------------------------------------------------------

namespace {

bool is_letter(uint32_t c) {
  // Setting bit 0x20 folds ASCII capitals onto small letters, so 'Q' (0x51) is tested as 'q'
  // (0x71). This path avoids the category lookup for ASCII.
  if (c < 0x80) return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  switch (QelUnicode::get_category(c, QelCategory::Cn)) {
    case QelCategory::Lu:
    case QelCategory::Ll:
    case QelCategory::Lt:
    case QelCategory::Lm:
    case QelCategory::Lo:
      return true;
    default:
      return false;
  }
}

// Outside ASCII only decimal digits (Nd) count, so a superscript two is not a digit here.
bool is_digit(uint32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return QelUnicode::get_category(c, QelCategory::Cn) == QelCategory::Nd;
}

// The code point at i and its length in units.
uint32_t code_point_at(const std::u16string& s, size_t i, size_t& length) {
  const char16_t u = s[i];
  // A valid pair is combined: D83D DE00 gives 0x1F600 with length 2. A surrogate without its
  // partner falls through and is returned as it is with length 1.
  if (u >= 0xD800 && u < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
    length = 2;
    return 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(s[i + 1]) - 0xDC00);
  }
  length = 1;
  return u;
}

// Only the text is folded, so the word must be in lower case. The match has to reach the end of
// the text: "Mine" equals "mine", but "mine2" does not.
bool equals_ignoring_case(const std::u16string& s, size_t from, const char* word) {
  size_t i = from;
  for (; *word; ++word, ++i) {
    if (i >= s.size()) return false;
    char16_t c = s[i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != static_cast<char16_t>(*word)) return false;
  }
  return i == s.size();
}

bool is_conflict_suffix(const std::u16string& s, size_t from) {
  for (const char* word : {"mine", "working", "merge-left", "merge-right"})
    if (equals_ignoring_case(s, from, word)) return true;
  // Only the first character after the r has to be a digit, so "r12" passes, and so does "r1x".
  return from + 1 < s.size() && (s[from] == u'r' || s[from] == u'R') && s[from + 1] >= u'0' && s[from + 1] <= u'9';
}

}  // namespace

// Strips decorations in three stages, each only shortening the string. "a.txt;v=1;w=2" loses
// ";w=2" in the first and ";v=1" in the second; "a.txt.mine" passes both and loses ".mine" in the
// third.
CQELFileName qel_parse_conflict_file_name(const CQELFileName& name) {
  std::u16string s = units_of(name.get_path());
  const size_t slash = s.rfind(u'/');
  // Cuts happen at or after this index, so it stays valid throughout.
  const size_t name_start = slash == std::u16string::npos ? 0 : slash + 1;
  // Ignores a match in the directory part: in "v1.2/readme" the name has no dot.
  auto last_in_name = [&](char16_t c) {
    const size_t at = s.rfind(c);
    return at == std::u16string::npos || at < name_start ? std::u16string::npos : at;
  };

  // 1. Parameter suffixes: cut at the last ";" while an "=" stands before it.
  for (;;) {
    const size_t semi = last_in_name(u';');
    if (semi == std::u16string::npos) break;
    const size_t equal = s.find(u'=', name_start);
    if (equal == std::u16string::npos || equal >= semi) break;
    s.resize(semi);
  }
  // 2. The extension keeps its leading run of letters and digits when the
  // run holds a letter; an extension without letters goes with its dot. A
  // conflict suffix is left whole ("merge-left" would become "merge").
  for (;;) {
    // Repeats only while extensions without a letter are dropped: "a.txt.12" becomes "a.txt",
    // whose extension then ends the loop.
    const size_t dot = last_in_name(u'.');
    if (dot != std::u16string::npos && is_conflict_suffix(s, dot + 1)) break;
    size_t end = dot == std::u16string::npos ? s.size() : dot + 1;
    bool letter = false;
    while (end < s.size()) {
      size_t length = 1;
      const uint32_t c = code_point_at(s, end, length);
      if (!is_letter(c) && !is_digit(c)) break;
      letter = letter || is_letter(c);
      end += length;
    }
    if (dot == std::u16string::npos) break;
    if (letter) {
      // Drops whatever follows the run, so "a.txt~" becomes "a.txt".
      s.resize(end);
      break;
    }
    s.resize(dot);
  }
  // 3. Conflict suffixes.
  for (;;) {
    // Suffixes may be stacked: "a.c.merge-left.r5" loses ".r5", then ".merge-left", and stops at
    // ".c".
    const size_t dot = last_in_name(u'.');
    if (dot == std::u16string::npos || !is_conflict_suffix(s, dot + 1)) break;
    s.resize(dot);
  }
  // The original path is passed along only to give an empty result its encoding.
  return CQELFileName(from_units(s, name.get_path()));
}
