// MIME-type recognition: the extension database over globs2 files and its
// Windows-like answers, the recognisers and their chains, text samples,
// conflict-file names, and a sample of files judged by file --mime-type.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_mime.h"
#include "foundation/io_test_util.h"
#include "platform/ansi_code_page.h"
#include "platform/mime_db.h"

namespace {

using io_test::TempDir;
using io_test::utf8;
using io_test::write_file;

// The length is passed explicitly, so the text may hold NUL bytes.
QelDescStr s8(const std::string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

// A memory stream holding the bytes.
struct Bytes {
  explicit Bytes(const std::string& bytes) { stream.write_at(0, bytes.data(), bytes.size()); }
  QelByteStreamIter begin() { return QelByteStreamIter(&stream, 0); }
  QelByteStream stream;
};

// A recogniser that gives one fixed answer by name.
class Fixed : public QelMime::Recognizer {
 public:
  // The type is kept as a bare pointer, so it must outlive the recogniser; the tests pass string
  // literals.
  Fixed(int32_t certainty, const char16_t* type) : m_certainty(certainty), m_type(type) {}
  // The name and the context are ignored, which makes the order in the chain and the certainty the
  // only things that decide. `calls` shows whether the chain got this far.
  int32_t recognize_name(const CQELFileName&, const QelMime::SRecognitionContext&, int32_t& certainty,
                         QelDescStr& mime_type) override {
    ++calls;
    certainty = m_certainty;
    mime_type = QelDescStr(m_type);
    return 0;
  }
  int calls = 0;

 private:
  int32_t m_certainty;
  const char16_t* m_type;
};

TEST(MimeDatabase, Globs2WeightsCaseAndNoGlobs) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir(dir.file("user").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(dir.file("system").c_str(), 0755), 0);
  // Each line is weight:type:glob, with an optional flag at the end; "cs" makes the glob
  // case-sensitive.
  write_file(dir.file("system/globs2"),
             "# comment\n"
             "80:text/html:*.html\n"
             "50:application/xhtml+xml:*.html\n"
             "50:application/json:*.json\n"
             "50:application/schema+json:*.json\n"
             "50:text/x-c++src:*.C:cs\n"
             "50:text/x-csrc:*.c\n"
             "50:video/mp2t:*.ts\n"
             "50:text/vnd.trolltech.linguist:*.ts\n"
             "50:application/x-old:*.old\n"
             "50:application/x-sharedlib:*.so.[0-9]*\n"
             "50:image/png:*.png\n");
  // __NOGLOBS__ drops the globs that directories of lower precedence give for that type, so the
  // system's *.old line for application/x-old no longer counts.
  write_file(dir.file("user/globs2"),
             "50:application/x-old:__NOGLOBS__\n"
             "50:text/x-new:*.old\n"
             "90:image/x-mine:*.png\n");
  // The directories go from the highest precedence to the lowest. One that does not exist is
  // passed over.
  const platform::MimeDatabase db({dir.file("user"), dir.file("missing"), dir.file("system")});
  using V = std::vector<std::string>;
  // The line of weight 80 hides the one of weight 50 for the same extension; the two types are not
  // listed side by side.
  EXPECT_EQ(db.types_for_extension("html"), V{"text/html"});  // the highest weight alone
  EXPECT_EQ(db.types_for_extension("HTML"), V{"text/html"});
  // application/json and application/schema+json both turn into text/plain, and the duplicate is
  // dropped.
  EXPECT_EQ(db.types_for_extension("json"), V{"text/plain"});  // both map to one
  // "C" matches the case-sensitive *.C and, with case ignored, *.c as well, the exact match first.
  // "c" can match the second one alone.
  EXPECT_EQ(db.types_for_extension("C"), (V{"text/x-c++src", "text/x-csrc"}));
  EXPECT_EQ(db.types_for_extension("c"), V{"text/x-csrc"});
  // Equal weights keep both types, in the order of the file.
  EXPECT_EQ(db.types_for_extension("ts"), (V{"video/mp2t", "text/vnd.trolltech.linguist"}));
  EXPECT_EQ(db.types_for_extension("old"), V{"text/x-new"});
  EXPECT_EQ(db.types_for_extension("png"), V{"image/x-mine"});
  // *.so.[0-9]* is not a plain "*.extension" glob, so it gives no answer for "so".
  EXPECT_TRUE(db.types_for_extension("so").empty());
  EXPECT_TRUE(db.types_for_extension("unknown").empty());
}

TEST(MimeDatabase, WindowsLikeAnswers) {
  // The +xml ending alone does not decide: XSLT and XHTML become text/xml, while SVG keeps its own
  // type. Types outside the mapping come back unchanged.
  const struct {
    const char* type;
    const char* mapped;
  } cases[] = {
      {"application/xml", "text/xml"},
      {"application/xslt+xml", "text/xml"},
      {"application/xhtml+xml", "text/xml"},
      {"application/xml-external-parsed-entity", "text/xml"},
      {"application/json", "text/plain"},
      {"application/ld+json", "text/plain"},
      {"application/javascript", "text/plain"},
      {"application/x-shellscript", "text/plain"},
      {"application/x-yaml", "text/plain"},
      {"application/xml-dtd", "text/plain"},
      {"image/svg+xml", "image/svg+xml"},
      {"application/pdf", "application/pdf"},
      {"text/x-csrc", "text/x-csrc"},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::windows_mime_type(c.type), c.mapped) << c.type;

  // The installed database answers the common text types as Windows does.
  const platform::MimeDatabase& system = platform::MimeDatabase::system();
  // The skip leaves the test at this point, so the mapping above is checked even on a machine
  // without the database.
  if (system.types_for_extension("txt").empty()) GTEST_SKIP() << "no shared-mime-info database";
  const struct {
    const char* extension;
    const char* type;
  } installed[] = {
      {"txt", "text/plain"}, {"xml", "text/xml"},   {"xsd", "text/xml"},  {"json", "text/plain"},
      {"js", "text/plain"},  {"sh", "text/plain"},  {"htm", "text/html"}, {"html", "text/html"},
      {"png", "image/png"},  {"pdf", "application/pdf"},
  };
  for (const auto& c : installed) {
    const std::vector<std::string> types = system.types_for_extension(c.extension);
    ASSERT_FALSE(types.empty()) << c.extension;
    // Just the first type is compared, since an installed database may list further ones for the
    // same extension.
    EXPECT_EQ(types.front(), c.type) << c.extension;
  }
}

TEST(Mime, PatternTest) {
  // The wildcard may stand on either side, and it covers the part after the slash. "folder" has no
  // slash and matches itself alone, not even "*".
  const struct {
    const char16_t* type;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"text/html", u"text/html", true},   {u"text/*", u"text/html", true},    {u"text/html", u"text/*", true},
      {u"image/png", u"image/*", true},     {u"image/*", u"image/jpeg", true},  {u"image/*", u"text/plain", false},
      {u"text/plain", u"text/html", false}, {u"folder", u"folder", true},       {u"folder", u"folder/*", false},
      {u"folder", u"*", false},             {u"text/*", u"image/*", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qel_mime_matches(QelDescStr(c.type), QelDescStr(c.pattern)), c.match);
    // The same type once more in UTF-8 against the UTF-16 pattern: the result must not depend on
    // the encoding of either string.
    EXPECT_EQ(qel_mime_matches(s8(utf8(QelDescStr(c.type))), QelDescStr(c.pattern)), c.match);
  }
}

TEST(Mime, ConflictFileNames) {
  // Several endings may come off one name, as in ".merge-left.r12". An ending of "r" needs digits
  // after it, so "doc.rust" stays whole. The parts after ";" go as a whole, dots included: in
  // ";label=v1.5" the "5" is not taken for an extension. A trailing dot is dropped too.
  const struct {
    const char* name;
    const char* reduced;
  } cases[] = {
      {"doc.txt.merge-left.r12", "doc.txt"},
      {"doc.txt.merge-right.r13", "doc.txt"},
      {"doc.txt.merge-left", "doc.txt"},  // the hyphen does not cut the suffix short
      {"doc.txt.merge-right", "doc.txt"},
      {"doc.txt.working", "doc.txt"},
      {"doc.txt.mine", "doc.txt"},
      {"doc.txt.MINE", "doc.txt"},
      {"doc.txt.r7", "doc.txt"},
      {"doc.txt~", "doc.txt"},
      {"doc.txt.123", "doc.txt"},
      {"doc.c,v", "doc.c"},
      {"doc.txt;revision=5", "doc.txt"},
      {"doc.txt;label=v1.5", "doc.txt"},
      {"doc.txt;date=2020.01.02;revision=5", "doc.txt"},
      {"/some.dir/doc.txt.mine", "/some.dir/doc.txt"},
      {"/some.dir/Makefile", "/some.dir/Makefile"},
      {"/a.r1/b.1", "/a.r1/b"},  // the folder part never changes
      {"doc.txt", "doc.txt"},
      {"doc.rust", "doc.rust"},
      {"doc.txt.", "doc.txt"},
      {"caf\xC3\xA9.\xC3\xA9t\xC3\xA9~", "caf\xC3\xA9.\xC3\xA9t\xC3\xA9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(utf8(qel_parse_conflict_file_name(CQELFileName(s8(c.name))).get_path()), c.reduced) << c.name;
}

TEST(Mime, ChainsKeepTheMostCertainAnswer) {
  QelMime::SRecognitionContext context;
  // A lower certainty is better: 0 is certain, 1 probable, 2 weak and 3 no answer. The bare
  // pointers are kept beside the chain so that the test can look at `calls` while the chain still
  // holds the objects.
  auto* weak = new Fixed(2, u"a/weak");
  auto* probable = new Fixed(1, u"a/probable");
  auto* other = new Fixed(1, u"a/other");
  auto* certain = new Fixed(0, u"a/certain");
  auto* after = new Fixed(0, u"a/after");
  QelMime::Chain chain;
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::Recognizer));  // 1091: passed over
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(weak));
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(probable));
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(other));
  QelDescStr type;
  int32_t certainty = -1;
  // The weak answer (2) is replaced by the probable one (1). The next answer is also 1, and since
  // an equal certainty does not replace, a/probable stays.
  EXPECT_EQ(qel_recognize_by_name(chain, CQELFileName(QEL_STR(u"x.y")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "a/probable");  // the first of the best
  EXPECT_EQ(certainty, 1);
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(certain));
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(after));
  // The certain recogniser stands behind three weaker answers and still wins, so the walk does not
  // stop at a probable one.
  EXPECT_EQ(qel_recognize_by_name(chain, CQELFileName(QEL_STR(u"x.y")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "a/certain");
  EXPECT_EQ(after->calls, 0);  // a certain answer ends the walk

  // The context describes no folder, so the folder recogniser refuses and nothing is left to
  // answer: the walk fails and sets the certainty to 3.
  QelMime::Chain none;
  none.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::FolderRecognizer));
  EXPECT_EQ(qel_recognize_by_name(none, CQELFileName(QEL_STR(u"x.y")), context, type, &certainty), QEL_ERR_MIME_TYPE);
  EXPECT_EQ(certainty, 3);
}

TEST(Mime, SystemRecognizerCertaintyAndConflictNames) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  // *.ts carries two types of equal weight, which makes its extension ambiguous; *.txt has a
  // single one.
  write_file(dir.file("globs2"), "50:text/plain:*.txt\n50:video/mp2t:*.ts\n50:text/vnd.trolltech.linguist:*.ts\n");
  const platform::MimeDatabase db({dir.path()});
  QelMime::SystemRecognizer system(&db);
  QelMime::SRecognitionContext context;
  QelDescStr type;
  int32_t certainty = -1;
  EXPECT_EQ(system.recognize_name(CQELFileName(QEL_STR(u"a.txt")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "text/plain");
  EXPECT_EQ(certainty, 0);
  // Taken literally, the extension is "mine", which the database does not know. With
  // use_conflict_name set, the name is first reduced to "notes.txt".
  EXPECT_EQ(system.recognize_name(CQELFileName(QEL_STR(u"notes.txt.mine")), context, certainty, type), QEL_ERR_MIME_TYPE);
  context.use_conflict_name = true;
  EXPECT_EQ(system.recognize_name(CQELFileName(QEL_STR(u"notes.txt.mine")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "text/plain");
  // The system recogniser judges names alone; content is left to the others in a chain.
  EXPECT_EQ(system.recognize_content(Bytes("x").begin(), context, certainty, type), QEL_ERR_NOT_SUPPORTED);

  // Two types: the first, weak, and the chain goes on to a probable answer.
  EXPECT_EQ(system.recognize_name(CQELFileName(QEL_STR(u"m.ts")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "video/mp2t");
  EXPECT_EQ(certainty, 2);
  QelMime::Chain chain;
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SystemRecognizer(&db)));
  auto* signatures = new QelMime::SignatureExtensionRecognizer;
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(signatures));
  // Added after the push: the chain holds the same object, so the extension is seen. "TS" is
  // matched against "ts" without regard to case, and its certainty of 1 beats the 2 of the
  // ambiguous system answer.
  signatures->add_extension({QEL_STR(u"TS"), QEL_STR(u"text/typescript")});
  EXPECT_EQ(qel_recognize_by_name(chain, CQELFileName(QEL_STR(u"m.ts")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "text/typescript");
  EXPECT_EQ(certainty, 1);
}

TEST(Mime, SignatureExtensionRecognizer) {
  QelMime::SignatureExtensionRecognizer r;
  r.add_extension({QEL_STR(u"png"), QEL_STR(u"image/png")});
  // "dat" and "DAT" count as one extension with two types. The first one added is then the answer,
  // and the certainty drops from 1 to 2.
  r.add_extension({QEL_STR(u"dat"), QEL_STR(u"application/x-one")});
  r.add_extension({QEL_STR(u"DAT"), QEL_STR(u"application/x-two")});
  QelMime::SSignature png;
  // No offsets are set, so this pattern is looked for at the start of the content.
  png.mime_type = QEL_STR(u"image/png");
  png.pattern = {0x89, 'P', 'N', 'G'};
  png.mask = {0xFF, 0xFF, 0xFF, 0xFF};
  r.add_signature(png);
  QelMime::SSignature masked;  // "ID" then any byte, then 0x3_, somewhere in 2..6
  masked.mime_type = QEL_STR(u"application/x-masked");
  masked.pattern = {'I', 'D', 0, 0x30};
  // A mask byte picks the bits that are compared. 0x00 lets any byte pass; 0xF0 compares the upper
  // half, so 0x3F gives 0x30 and fits, while 0x4F gives 0x40 and does not.
  masked.mask = {0xFF, 0xFF, 0x00, 0xF0};
  // Both offsets are inclusive and count to the start of the pattern: "ID" may begin at byte 2 or
  // 6, but not at 7.
  masked.first_offset = 2;
  masked.last_offset = 6;
  r.add_signature(masked);

  QelMime::SRecognitionContext context;
  QelDescStr type;
  int32_t certainty = -1;
  EXPECT_EQ(r.recognize_name(CQELFileName(QEL_STR(u"a.PNG")), context, certainty, type), 0);
  EXPECT_EQ(certainty, 1);
  EXPECT_EQ(r.recognize_name(CQELFileName(QEL_STR(u"a.dat")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "application/x-one");
  EXPECT_EQ(certainty, 2);
  // The conflict ending hides "png" until the context allows the name to be reduced, as with the
  // system recogniser.
  EXPECT_EQ(r.recognize_name(CQELFileName(QEL_STR(u"a.png.mine")), context, certainty, type), QEL_ERR_MIME_TYPE);
  context.use_conflict_name = true;
  EXPECT_EQ(r.recognize_name(CQELFileName(QEL_STR(u"a.png.mine")), context, certainty, type), 0);

  const struct {
    std::string bytes;
    const char* type;  // null: not recognised
  } cases[] = {
      {"\x89PNG\r\n", "image/png"},
      {"\x89PN", nullptr},  // too short
      {"xxID\x01\x3F", "application/x-masked"},
      {"xxxxxxID\x7F\x35", "application/x-masked"},  // at the last offset
      {"xxxxxxxID\x7F\x35", nullptr},                // beyond it
      {"xxID\x01\x4F", nullptr},
      {"", nullptr},
  };
  // An empty name switches off the fallback on the extension, so the rows judge the signatures
  // alone.
  context.name = CQELFileName();
  for (const auto& c : cases) {
    Bytes bytes(c.bytes);
    const int32_t code = r.recognize_content(bytes.begin(), context, certainty, type);
    if (c.type) {
      EXPECT_EQ(code, 0) << c.bytes;
      EXPECT_EQ(utf8(type), c.type);
      EXPECT_EQ(certainty, 1);
    } else {
      EXPECT_EQ(code, QEL_ERR_MIME_TYPE) << c.bytes;  // no name: no lookup by name
    }
  }
  // With a name, content that matches nothing falls back on it.
  context.name = CQELFileName(QEL_STR(u"pic.png"));
  // No signature fits "plain", so the answer comes from the extension of the name in the context.
  // Content and name may thus disagree without an error.
  EXPECT_EQ(r.recognize_content(Bytes("plain").begin(), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "image/png");
}

TEST(Mime, TextSamples) {
  QelMime::SimpleTextRecognizer text;
  QelMime::SRecognitionContext context;
  context.encoding = QelEncoding::utf8;
  // A UTF-16LE mark, then nine characters in 18 bytes. The lengths are given because the literals
  // hold NUL bytes, at which a plain conversion would stop.
  const std::string utf16_xml = std::string("\xFF\xFE", 2) + std::string(" \0 \0\t\0<\0?\0X\0M\0L\0 \0", 18);
  // A marker such as "<?xml", "<html" or "#!" makes the answer certain (0), also after white space
  // or a byte-order mark and in either case of letters. Text without a marker, the empty one
  // included, is probable (1). Bytes that are not text in the given encoding leave the certainty
  // at 3.
  const struct {
    std::string bytes;
    int32_t code;
    const char* type;
    int32_t certainty;
  } cases[] = {
      {utf16_xml, 0, "text/xml", 0},
      {"  \n<?xml version='1.0'?><a/>", 0, "text/xml", 0},
      {"\xEF\xBB\xBF<HTML><body/>", 0, "text/html", 0},
      {"#!/bin/sh\necho\n", 0, "text/plain", 0},
      {"hello, world\n", 0, "text/plain", 1},
      {"", 0, "text/plain", 1},
      {"caf\xC3\xA9", 0, "text/plain", 1},
      {"caf\xE9 au lait", 1111, nullptr, 3},  // not UTF-8
      {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), 1111, nullptr, 3},
  };
  for (const auto& c : cases) {
    QelDescStr type;
    int32_t certainty = -1;
    Bytes bytes(c.bytes);
    EXPECT_EQ(text.recognize_content(bytes.begin(), context, certainty, type), c.code) << c.bytes;
    // A row without a type is a refusal, and the type is not looked at then.
    if (c.type) {
      EXPECT_EQ(utf8(type), c.type) << c.bytes;
    }
    EXPECT_EQ(certainty, c.certainty) << c.bytes;
  }
  // The encoding of the context decides for text without a mark.
  context.encoding = 1252;
  QelDescStr type;
  int32_t certainty = -1;
  EXPECT_EQ(text.recognize_content(Bytes("caf\xE9 au lait").begin(), context, certainty, type), 0);
  EXPECT_EQ(text.recognize_name(CQELFileName(QEL_STR(u"a.txt")), context, certainty, type), QEL_ERR_NOT_SUPPORTED);

  // Nothing given or detected, the system's UTF-8: Latin-1 texts are text,
  // the bytes that 1252 leaves undefined too (as GNU diff and git take
  // them), NUL is not.
  if (platform::ansi_code_page() == QelEncoding::utf8) {
    context.encoding = QelEncoding::unspecified;
    // Bytes that are not valid UTF-8 get a second chance as a single-byte text: "caf\xE9" passes
    // here and failed above with UTF-8 given. NUL refuses the sample even where the rest is plain
    // ASCII, as in "a\0b".
    const struct {
      std::string bytes;
      int32_t code;
    } defaults[] = {
        {"caf\xE9", 0},
        {"caf\xC3\xA9", 0},
        {"na\xEFve \x80", 0},
        {std::string("a\0b", 3), QEL_ERR_MIME_TYPE},
        {std::string("caf\xE9\0", 5), QEL_ERR_MIME_TYPE},
        {"x\x81", 0},
        {"x\x8D", 0},
        {"x\x8F", 0},
        {"x\x90", 0},
        {"x\x9D", 0},
        {std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16), QEL_ERR_MIME_TYPE},
    };
    for (const auto& c : defaults) {
      Bytes bytes(c.bytes);
      EXPECT_EQ(text.recognize_content(bytes.begin(), context, certainty, type), c.code) << c.bytes;
    }
  }

  // A sample of 16384 characters that ends inside a character is text.
  std::string long_text(16383, 'a');
  long_text += "\xC3\xA9 and more";
  QelDescStr sample;
  Bytes long_bytes(long_text);
  EXPECT_EQ(qel_read_text_sample(long_bytes.begin(), QelEncoding::utf8, sample, 16384), 0);
  EXPECT_EQ(sample.byte_length(), 16384u);
  // A character that is broken before the end is not.
  long_text[100] = '\xC3';
  Bytes broken(long_text);
  EXPECT_EQ(qel_read_text_sample(broken.begin(), QelEncoding::utf8, sample, 16384), QEL_ERR_MIME_TYPE);
}

TEST(Mime, FolderAndAnyFileRecognizers) {
  QelMime::SRecognitionContext context;
  QelDescStr type;
  int32_t certainty = -1;
  QelMime::FolderRecognizer folder;
  QelMime::AnyFileRecognizer any;
  EXPECT_EQ(folder.recognize_name(CQELFileName(QEL_STR(u"d")), context, certainty, type), QEL_ERR_MIME_TYPE);
  // Every name gets this answer, but at certainty 2, so a certain or probable one from another
  // recogniser wins over it.
  EXPECT_EQ(any.recognize_name(CQELFileName(QEL_STR(u"d")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "application/octet-stream");
  EXPECT_EQ(certainty, 2);
  // Kind 1 marks the item as a folder. The name is the same "d" as before, so it is the context
  // that decides and not the name.
  context.kind = 1;
  EXPECT_EQ(folder.recognize_name(CQELFileName(QEL_STR(u"d")), context, certainty, type), 0);
  EXPECT_EQ(utf8(type), "folder");
  EXPECT_EQ(certainty, 0);
  // A folder has no content of its own: empty content is accepted, and a single byte would already
  // speak against it.
  EXPECT_EQ(folder.recognize_content(Bytes("").begin(), context, certainty, type), 0);
  EXPECT_EQ(folder.recognize_content(Bytes("content").begin(), context, certainty, type), QEL_ERR_MIME_TYPE);
  // The any-file recogniser answers by name alone, so looking at content cannot improve on its
  // weak answer.
  EXPECT_EQ(any.recognize_content(Bytes("x").begin(), context, certainty, type), QEL_ERR_MIME_TYPE);
}

// qel_recognize_file with the default chain and the any-file recogniser,
// against file(1) on the same files.
TEST(Mime, FilesAgainstFileCommand) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0755), 0);
  QelMime::Chain chain;
  qel_add_default_recognizers(chain);
  // Without this last recogniser a file that nothing else knows would end in QEL_ERR_MIME_TYPE;
  // with it the answer is application/octet-stream.
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::AnyFileRecognizer));
  QelMime::SRecognitionContext context;
  context.encoding = QelEncoding::utf8;

  // Where the two tools differ on purpose, file_says holds the other answer and `why` the reason,
  // which is printed if the comparison fails. A new version of file(1) that changes its mind
  // therefore shows up as a failure here.
  const struct {
    const char* name;
    std::string bytes;
    const char* ours;
    const char* file_says;  // null: file(1) agrees
    const char* why;
  } cases[] = {
      {"plain", "just some words\nand a second line\n", "text/plain", nullptr, ""},
      {"notes.txt", "notes\n", "text/plain", nullptr, ""},
      {"doc", "<?xml version=\"1.0\"?>\n<root><a/></root>\n", "text/xml", nullptr, ""},
      {"page", "<html><head><title>t</title></head><body>b</body></html>\n", "text/html", nullptr, ""},
      {"bom8", "\xEF\xBB\xBFtext with a signature\n", "text/plain", nullptr, ""},
      {"bom16", std::string("\xFF\xFEh\0i\0\n\0", 8), "text/plain", nullptr, ""},
      {"random", io_test::pattern_bytes(4096, 3), "application/octet-stream", nullptr, ""},
      {"image.png", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 25), "image/png",
       nullptr, ""},
      {"data.xml", "<?xml version=\"1.0\"?><a/>", "text/xml", nullptr, ""},
      {"run", "#!/bin/sh\necho hi\n", "text/plain", "text/x-shellscript",
       "the \"#!\" marker answers text/plain; file names the interpreter"},
      {"conf.json", "{\"a\": [1, 2]}\n", "text/plain", "application/json",
       "JSON is text here, as the Windows database answers; file reports its own type"},
      {"zeros", std::string(64, '\0'), "text/plain", "application/octet-stream",
       "NUL is a valid character in the sample check, so zeros read as text"},
      {"empty", "", "text/plain", "inode/x-empty", "an empty sample is text; file names empty files apart"},
      {"latin1", "caf\xE9 cr\xE8me\n", "application/octet-stream", "text/plain",
       "without a mark the sample is read in the context's encoding (UTF-8 here), where 0xE9 is invalid"},
      {"page.html", "<p>fragment without an html element</p>\n", "text/html", "text/plain",
       "the extension answers first and for certain; file judges the content alone"},
  };
  for (const auto& c : cases) {
    const std::string path = dir.file(c.name);
    write_file(path, c.bytes);
    QelDescStr type;
    int32_t certainty = -1;
    // ASSERT and not EXPECT: after a failure the type would be meaningless, and the comparisons
    // below would add noise.
    ASSERT_EQ(qel_recognize_file(chain, s8(path), context, type, &certainty), 0) << c.name;
    EXPECT_EQ(utf8(type), c.ours) << c.name;
    // The option -b leaves out the file name, so that after the newline is cut off the output is
    // the bare type. The quotes keep the path one word for the shell.
    std::string file_type = io_test::run("file --mime-type -b '" + path + "'");
    while (!file_type.empty() && file_type.back() == '\n') file_type.pop_back();
    EXPECT_EQ(file_type, c.file_says ? c.file_says : c.ours) << c.name << ": " << c.why;
  }

  // Folders without consulting the chain.
  QelMime::Chain empty_chain;
  QelDescStr type;
  int32_t certainty = -1;
  EXPECT_EQ(qel_recognize_file(empty_chain, s8(dir.file("folder")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "folder");
  EXPECT_EQ(certainty, 0);
  // The newline is part of the expected text here, as this output is not trimmed.
  EXPECT_EQ(io_test::run("file --mime-type -b '" + dir.file("folder") + "'"), "inode/directory\n");

  // A missing file: the open failure.
  EXPECT_EQ(qel_recognize_file(chain, s8(dir.file("missing.bin")), context, type, &certainty), QEL_ERR_NOT_FOUND);
  // The name suffices: no look at the content.
  write_file(dir.file("named.dat"), "text");
  QelMime::Chain by_name;
  // The weak answer by name leaves room for improvement, so the file is opened and the text
  // recogniser's certainty of 1 wins over 2. With name_suffices set, an answer by name ends the
  // search even though it is weak.
  by_name.push_back(QelSmartPtr<QelMime::Recognizer>(new Fixed(2, u"a/by-name")));
  by_name.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::SimpleTextRecognizer));
  EXPECT_EQ(qel_recognize_file(by_name, s8(dir.file("named.dat")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "text/plain");  // the content's probable answer is better
  context.name_suffices = true;
  EXPECT_EQ(qel_recognize_file(by_name, s8(dir.file("named.dat")), context, type, &certainty), 0);
  EXPECT_EQ(utf8(type), "a/by-name");
}

// The chain is built before the first thread starts and is not changed afterwards. Each thread has
// its own context and its own result, so the recognisers are all that is shared.
TEST(Mime, OneChainSharedByThreads) {
  TempDir dir;
  ASSERT_TRUE(dir.ok());
  write_file(dir.file("a.xml"), "<?xml version='1.0'?><a/>");
  write_file(dir.file("b"), "<html></html>");
  write_file(dir.file("c"), io_test::pattern_bytes(2000, 4));
  QelMime::Chain chain;
  qel_add_default_recognizers(chain);
  chain.push_back(QelSmartPtr<QelMime::Recognizer>(new QelMime::AnyFileRecognizer));
  const char* expected[] = {"text/xml", "text/html", "application/octet-stream"};
  std::vector<std::thread> threads;
  // One counter for each thread, so no two threads write to the same int. The values are read
  // after the joins.
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    // `t` is captured by value because the loop goes on changing it; the rest is captured by
    // reference and outlives the threads, which are joined below.
    threads.emplace_back([&, t] {
      QelMime::SRecognitionContext context;
      context.encoding = QelEncoding::utf8;
      for (int i = 0; i < 30; ++i) {
        // The start is shifted by the thread: thread 0 begins with "a.xml", thread 1 with "b" and
        // thread 2 with "c", so different recognisers are at work at the same time.
        const int which = (i + t) % 3;
        QelDescStr type;
        // Just the first file has an extension. "b" and "c" have to be judged by their content,
        // which takes the threads through that path of the chain as well.
        const std::string name = dir.file(std::string(1, char('a' + which)) + (which == 0 ? ".xml" : ""));
        if (qel_recognize_file(chain, s8(name), context, type) != 0 || utf8(type) != expected[which]) ++wrong[t];
      }
      QelError::cleanup();
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0);
}

}  // namespace
