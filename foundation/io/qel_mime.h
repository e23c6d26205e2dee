#pragma once
// MIME-type recognition: recognisers answer from an item's name, from its
// first bytes, or from both, each with a certainty; chains of recognisers
// keep the most certain answer. Names of working-copy conflict files
// ("mine", "working", "merge-left", "merge-right", revision suffixes) can be
// reduced to the name of the file they stand for before extensions are
// looked up.
//
// Codes: 0 recognised; QEL_ERR_MIME_TYPE not recognised (the thread's last description
// cleared); QEL_ERR_NOT_SUPPORTED a kind of recognition the recogniser does not offer.
#include <cstdint>
#include <vector>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/io/qel_file_name.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"

namespace platform {
class MimeDatabase;
}

namespace QelMime {

// Certainties, lower is better.
inline constexpr int32_t kCertain = 0;
inline constexpr int32_t kProbable = 1;
inline constexpr int32_t kWeak = 2;
inline constexpr int32_t kNotRecognized = 3;

struct SRecognitionContext {
  // Encoding of text without a byte-order mark; 0xFFFF: unspecified.
  uint32_t encoding = 0xFFFF;
  // Name-based recognisers retry with the conflict-reduced name.
  bool use_conflict_name = false;
  // A recognition by name is not followed by a look at the content.
  bool name_suffices = false;
  uint8_t spare[2] = {};
  CQELFileName name;
  uint32_t kind = 0;  // 1: the item is a folder
};

// A recogniser; shared through counted pointers by any number of threads
// once set up.
class Recognizer : public Qel::RefCounted<Recognizer> {
 public:
  Recognizer() = default;
  Recognizer(const Recognizer&) = delete;
  Recognizer& operator=(const Recognizer&) = delete;

  [[nodiscard]] virtual int32_t recognize_name(const CQELFileName& name, const SRecognitionContext& context, int32_t& certainty,
                                 QelDescStr& mime_type);
  // The stream is positioned at the item's first byte.
  [[nodiscard]] virtual int32_t recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context,
                                    int32_t& certainty, QelDescStr& mime_type);
  virtual ~Recognizer() = default;
  virtual void add_reference() { ref_add(); }
  // True when this release deleted the recogniser.
  virtual bool release() { return ref_release(); }
};

using Chain = CQELList<QelSmartPtr<Recognizer>>;

// Every file: "application/octet-stream", weak; folders are not its kind.
class AnyFileRecognizer : public Recognizer {
 public:
  [[nodiscard]] int32_t recognize_name(const CQELFileName& name, const SRecognitionContext& context, int32_t& certainty,
                         QelDescStr& mime_type) override;
  [[nodiscard]] int32_t recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context, int32_t& certainty,
                            QelDescStr& mime_type) override;
};

// Folders: "folder", certain.
class FolderRecognizer : public Recognizer {
 public:
  [[nodiscard]] int32_t recognize_name(const CQELFileName& name, const SRecognitionContext& context, int32_t& certainty,
                         QelDescStr& mime_type) override;
  // An item with content is no folder; otherwise as by name.
  [[nodiscard]] int32_t recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context, int32_t& certainty,
                            QelDescStr& mime_type) override;
};

// Text by its first 16384 characters: "text/xml" for "<?xml", "text/html"
// for "<html", "text/plain" for "#!" (certain; case and leading white space
// ignored); any other text "text/plain", probable.
class SimpleTextRecognizer : public Recognizer {
 public:
  static constexpr uint64_t kSampleCharacters = 16384;
  [[nodiscard]] int32_t recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context, int32_t& certainty,
                            QelDescStr& mime_type) override;
};

// The extension in the system's MIME database: the first type, certain when
// it is the only one, weak otherwise.
class SystemRecognizer : public Recognizer {
 public:
  // Null: the system's database (the XDG directories).
  explicit SystemRecognizer(const platform::MimeDatabase* database = nullptr) : m_database(database) {}
  [[nodiscard]] int32_t recognize_name(const CQELFileName& name, const SRecognitionContext& context, int32_t& certainty,
                         QelDescStr& mime_type) override;

 private:
  const platform::MimeDatabase* m_database;
};

// A byte signature: the pattern matches at offset o when, for every pattern
// byte j, (stream byte o + j XOR pattern byte j) AND mask byte j is zero.
// Offsets from first to last (inclusive) are tried.
struct SSignature {
  QelDescStr mime_type;
  std::vector<uint8_t> pattern;
  std::vector<uint8_t> mask;  // as long as the pattern at least; missing bytes compare fully
  uint32_t first_offset = 0;
  uint32_t last_offset = 0;
};

struct SExtension {
  QelDescStr extension;  // without the dot
  QelDescStr mime_type;
};

// Its own tables of extensions and byte signatures, filled before use.
class SignatureExtensionRecognizer : public Recognizer {
 public:
  using SEntry = SSignature;

  SignatureExtensionRecognizer() = default;

  void add_extension(const SExtension& entry);
  void add_extensions(const CQELList<SExtension>& entries);
  void add_signature(const SSignature& signature);
  void add_signatures(const CQELList<SSignature>& signatures);

  // The first type of the upper-cased extension: probable when it has one
  // type, weak with more.
  [[nodiscard]] int32_t recognize_name(const CQELFileName& name, const SRecognitionContext& context, int32_t& certainty,
                         QelDescStr& mime_type) override;
  // The first signature that matches, probable; without one, by the
  // context's name when it has one.
  [[nodiscard]] int32_t recognize_content(const QelByteStreamIter& stream, const SRecognitionContext& context, int32_t& certainty,
                            QelDescStr& mime_type) override;

 private:
  const CQELList<QelDescStr>* types_of(const CQELFileName& name) const;

  CQELDictionary<QelDescStr, CQELList<QelDescStr>> m_extensions{11};
  CQELList<SSignature> m_signatures;
};

}  // namespace QelMime

// The chains: the first certain answer ends the walk; otherwise the first
// answer of the best certainty wins. QEL_ERR_MIME_TYPE without any answer. Answers of
// QEL_ERR_FIRST or more (QEL_ERR_NOT_SUPPORTED among them) are passed over.
[[nodiscard]] int32_t qel_recognize_by_name(const QelMime::Chain& chain, const CQELFileName& name,
                              const QelMime::SRecognitionContext& context, QelDescStr& mime_type,
                              int32_t* certainty = nullptr);
[[nodiscard]] int32_t qel_recognize_by_content(const QelMime::Chain& chain, const QelByteStreamIter& stream,
                                 const QelMime::SRecognitionContext& context, QelDescStr& mime_type,
                                 int32_t* certainty = nullptr);
// A folder is "folder" at once; otherwise by name, then (unless the name
// answer is certain or the context says the name suffices) by the first
// 16384 bytes, whose answer replaces one of worse or equal certainty.
[[nodiscard]] int32_t qel_recognize_file(const QelMime::Chain& chain, const QelDescStr& path,
                           const QelMime::SRecognitionContext& context, QelDescStr& mime_type,
                           int32_t* certainty = nullptr);
// Appends the system recogniser, the simple text recogniser and a signature
// recogniser that knows "html" and "htm" as "text/html" and "xml" as
// "text/xml".
void qel_add_default_recognizers(QelMime::Chain& chain);

// Equal types; or both with "/" and one of them "<major>/*" with the same
// major part.
[[nodiscard]] bool qel_mime_matches(const QelDescStr& type, const QelDescStr& pattern);

// Reads at most maximum characters from the stream's position as text (a
// byte-order mark is honoured, else the encoding is used, 0xFFFF meaning
// the system's), and checks that they are valid in their encoding: QEL_ERR_MIME_TYPE
// when not (a character cut by the end of the sample is no fault). When
// nothing was detected or given and the system's code page is UTF-8, a NUL
// is no text, and a sample that is not UTF-8 is taken as Windows-1252
// unless it holds NUL or one of 0x81, 0x8D, 0x8F, 0x90, 0x9D.
[[nodiscard]] int32_t qel_read_text_sample(const QelByteStreamIter& stream, uint32_t encoding, QelDescStr& text, uint64_t maximum);

// The name a working-copy conflict file stands for: "doc.txt.merge-left.r12",
// "doc.txt.mine", "doc.txt~" and "doc.txt.123" give "doc.txt", "doc.c,v"
// gives "doc.c"; parameter suffixes (";name=value") go too. The folder part
// never changes.
CQELFileName qel_parse_conflict_file_name(const CQELFileName& name);
