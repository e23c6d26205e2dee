// The encoding record: its XML form judged by xmllint, copies and
// comparisons, the effective saving encoding, writers set up from it whose
// bytes iconv and od judge, the fallback of an unspecified encoding in
// processes of their own, and its script class.
#include "options/records/options_encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/io/qel_byte_stream.h"
#include "foundation/io/qel_text_stream.h"
#include "options/records/options_source_description.h"
#include "options_test_xml.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using options_test::ParsedDocument;
using options_test::xpath;

QelDescStr text(const std::string& utf8) { return QelDescStr(wxString::FromUTF8(utf8.data(), utf8.size())); }

std::string saved(const SEncodingProperties& record, int32_t mode) {
  XmlSerializer out;
  EXPECT_EQ(write_encoding_properties(out, nullptr, QEL_STR(u"props"), record, mode), QEL_OK);
  return vfs_test::utf8(out.to_text());
}

// The bytes a writer set up from the record gives for the text.
std::string written(const SEncodingProperties& record, bool permission, const std::string& utf8_text) {
  QelByteStream stream;
  QelByteStreamIter position(&stream);
  QelTextStreamWriter writer(&position, QelEncoding::unspecified, false);
  record.to_conversion_settings(writer, permission);
  writer.write(text(utf8_text));
  writer.finish();
  return xml_test::stream_bytes(stream);
}

SEncodingProperties& with(SEncodingProperties& r, uint32_t encoding, bool signature, uint32_t delimiter,
                          bool approximations = false) {
  r.encoding = encoding;
  r.use_signature = signature;
  r.line_delimiter = delimiter;
  r.allow_approximations = approximations;
  return r;
}

}  // namespace

TEST(EncodingProperties, DefaultsAndTheirXml) {
  SEncodingProperties record;
  EXPECT_EQ(record.encoding, QelEncoding::unspecified);
  EXPECT_TRUE(record.use_signature);
  EXPECT_FALSE(record.allow_approximations);
  EXPECT_EQ(record.line_delimiter, 100u);
  EXPECT_TRUE(record.keep_coherent_signatures);
  EXPECT_FALSE(record.is_read_only());
  EXPECT_EQ(vfs_test::utf8(record.get_class_name()), "EncodingProperties");

  // Every member is written whatever its value, and keep_coherent_signatures never.
  const std::string xml = saved(record, 0);
  const std::string answer = xpath(xml, "/props/@*");
  if (answer.empty()) GTEST_SKIP() << "xmllint is missing";
  EXPECT_EQ(answer, " encoding=\"65535\"\n line_delimiter=\"100\"\n use_signature=\"yes\"\n allow_approximations=\"no\"");
  // Mode 1 writes the encoding's name and description.
  with(record, 1252, false, 1);
  EXPECT_EQ(xpath(saved(record, 1), "string(/props/@encoding)").rfind("CP1252 (", 0), 0u)
      << saved(record, 1);
  EXPECT_EQ(xpath(saved(record, 0), "string(/props/@encoding)"), "1252");

  // Created by name, as a collection item naming its class is.
  wxObject* made = wxCreateDynamicObject("SEncodingProperties");
  ASSERT_NE(made, nullptr);
  QelSerializableSmartPtr<SEncodingProperties> held(wxDynamicCast(made, SEncodingProperties));
  ASSERT_TRUE(held);
  EXPECT_TRUE(held->IsKindOf(wxCLASSINFO(IQxConfigurationObject)));
}

TEST(EncodingProperties, ReaderKeepsWhatItReadBeforeAFailure) {
  struct Case {
    const char* xml;
    int32_t code;
    uint32_t encoding, delimiter;
    bool signature, approximations;
  } cases[] = {
      {"<r><props encoding='1252' line_delimiter='3' use_signature='no' allow_approximations='yes'/></r>", QEL_OK,
       1252, 3, false, true},
      // The three before the missing one are loaded.
      {"<r><props encoding='1252' line_delimiter='3' use_signature='no'/></r>", QEL_ERR_BAD_FORMAT, 1252, 3, false,
       false},
      // The delimiter is stored only when it was read.
      {"<r><props encoding='28591' line_delimiter='x'/></r>", QEL_ERR_BAD_FORMAT, 28591, 100, true, false},
      {"<r><props encoding='65001' line_delimiter='1' use_signature='maybe' allow_approximations='no'/></r>",
       QEL_ERR_BAD_FORMAT, 65001, 1, true, false},
      // The export form's readable encoding is read by its name.
      {"<r><props encoding='windows-1252 (Western)' line_delimiter='1' use_signature='no' "
       "allow_approximations='no'/></r>",
       QEL_OK, 1252, 1, false, false},
      // A number that names no encoding is refused: it never labels a text.
      {"<r><props encoding='6553500' line_delimiter='1' use_signature='no' allow_approximations='no'/></r>",
       QEL_ERR_BAD_FORMAT, 0xFFFF, 100, true, false},
      {"<r><props encoding='6553600' line_delimiter='1' use_signature='no' allow_approximations='no'/></r>",
       QEL_ERR_BAD_FORMAT, 0xFFFF, 100, true, false},
      // The owner decides about a missing element.
      {"<r><other/></r>", QEL_ERR_XML_NODE, 0xFFFF, 100, true, false},
  };
  for (const Case& c : cases) {
    ParsedDocument document(c.xml);
    SEncodingProperties record;
    record.keep_coherent_signatures = false;
    EXPECT_EQ(read_encoding_properties(document.serializer(), document.top(), QEL_STR(u"props"), record), c.code)
        << c.xml;
    EXPECT_EQ(record.encoding, c.encoding) << c.xml;
    EXPECT_EQ(record.line_delimiter, c.delimiter) << c.xml;
    EXPECT_EQ(record.use_signature, c.signature) << c.xml;
    EXPECT_EQ(record.allow_approximations, c.approximations) << c.xml;
    EXPECT_FALSE(record.keep_coherent_signatures) << "never read: " << c.xml;
    // A missing member leaves no description of the missing node.
    if (c.code == QEL_ERR_BAD_FORMAT && std::string(c.xml).find("use_signature='no'/>") != std::string::npos) {
      EXPECT_TRUE(options_test::description_cleared());
    }
  }
  // The record's own load reads its element the same way.
  ParsedDocument document("<r><props encoding='20127' line_delimiter='2' use_signature='yes' "
                          "allow_approximations='no'/></r>");
  SEncodingProperties record;
  EXPECT_EQ(record.load(document.serializer(), QEL_STR(u"props"), document.top()), QEL_OK);
  EXPECT_EQ(record.encoding, 20127u);
  EXPECT_EQ(record.line_delimiter, 2u);
}

TEST(EncodingProperties, CopiesComparisonsAndTheClassTest) {
  SEncodingProperties a;
  with(a, 1252, false, 1, true);
  SEncodingProperties b;
  b.assign_encoding(a);
  EXPECT_TRUE(a.is_equal(b));
  // Differing only in keep_coherent_signatures: not equal, the same XML.
  b.keep_coherent_signatures = false;
  EXPECT_FALSE(a.is_equal(b));
  EXPECT_EQ(saved(a, 0), saved(b, 0));
  b.assign(a);
  EXPECT_TRUE(b.keep_coherent_signatures);

  // The copy constructor keeps the read-only flag.
  a.set_read_only(true, false);
  const SEncodingProperties copy(a);
  EXPECT_TRUE(copy.is_read_only());
  EXPECT_TRUE(copy.same_values(a));

  // Another class: 1029, nothing changed.
  const QelSerializableSmartPtr<SSourceDescription> other(new SSourceDescription);
  for (int i = 0; i < 2; ++i) {
    try {
      if (i == 0) {
        (void)b.is_equal(*other);
      } else {
        b.assign(*other);
      }
      ADD_FAILURE() << "no error";
    } catch (const QelError& e) {
      EXPECT_EQ(e.code(), QEL_ERR_TYPE);
    }
  }
  EXPECT_TRUE(b.same_values(a));
}

TEST(EncodingProperties, EffectiveSavingEncoding) {
  SEncodingProperties loading, saving, detected;
  with(loading, 1252, false, 3);
  with(saving, 0xFFFF, true, 1, true);
  QelSerializableSmartPtr<SEncodingProperties> result;
  int32_t origin = -1;
  // Unspecified saving encoding: the loading one, the saving delimiter.
  make_effective_encoding(result, loading, saving, nullptr, &origin);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->encoding, 1252u);
  EXPECT_FALSE(result->use_signature);
  EXPECT_EQ(result->line_delimiter, 1u);
  EXPECT_TRUE(result->allow_approximations);
  EXPECT_TRUE(result->keep_coherent_signatures);
  EXPECT_EQ(origin, QxEncodingOrigin::kLoading);

  with(saving, 65001, true, 2);
  loading.allow_approximations = true;
  make_effective_encoding(result, loading, saving, nullptr, &origin);
  EXPECT_EQ(result->encoding, 65001u);
  EXPECT_TRUE(result->use_signature);
  EXPECT_TRUE(result->allow_approximations) << "the loading record allows them";
  EXPECT_EQ(origin, QxEncodingOrigin::kSaving);

  // A detected encoding wins while the saving record keeps coherent signatures.
  with(detected, 65563, true, 1, false);
  detected.keep_coherent_signatures = false;
  make_effective_encoding(result, loading, saving, &detected, &origin);
  EXPECT_EQ(result->encoding, 65563u);
  EXPECT_EQ(result->line_delimiter, 100u);
  EXPECT_FALSE(result->allow_approximations);
  EXPECT_FALSE(result->keep_coherent_signatures);
  EXPECT_EQ(origin, QxEncodingOrigin::kDetected);
  saving.keep_coherent_signatures = false;
  make_effective_encoding(result, loading, saving, &detected, nullptr);
  EXPECT_EQ(result->encoding, 65001u);
  EXPECT_EQ(result->line_delimiter, 2u);
}

// Each file's first bytes are the mark, and the rest decodes with iconv to
// the text with the expected line ends (judged by od -c).
TEST(EncodingProperties, WritersSetUpFromTheRecord) {
  struct Case {
    uint32_t encoding;
    bool signature, permission;
    uint32_t delimiter;
    const char* iconv_name;
    std::string mark;
    std::string text, expected;
  } cases[] = {
      {65001, true, true, 3, "UTF-8", "\xEF\xBB\xBF", "d\xC3\xA9j\xC3\xA0\r\nvu\n", "d\xC3\xA9j\xC3\xA0\nvu\n"},
      {65001, false, true, 3, "UTF-8", "", "a\rb\n", "a\nb\n"},
      // Without the caller's permission no mark, whatever the record says.
      {65001, true, false, 100, "UTF-8", "", "x\n", "x\n"},
      {65563, true, true, 1, "UTF-16LE", "\xFF\xFE", "\xC3\xA9t\xC3\xA9\nhiver\r", "\xC3\xA9t\xC3\xA9\r\nhiver\r\n"},
      {1252, true, true, 3, "WINDOWS-1252", "", "caf\xC3\xA9\r\n\xE2\x82\xAC\r", "caf\xC3\xA9\n\xE2\x82\xAC\n"},
      // Kind 0: the encoding's default delimiter, LF here for UTF-8 and for 1252.
      {65001, false, true, 0, "UTF-8", "", "a\r\nb\rc\n", "a\nb\nc\n"},
      {1252, false, true, 0, "WINDOWS-1252", "", "x\r\ny", "x\ny"},
      // Kind 100 keeps every line end as it is.
      {65001, false, true, 100, "UTF-8", "", "a\r\nb\nc\rd", "a\r\nb\nc\rd"},
  };
  xml_test::ScratchFolder folder;
  for (const Case& c : cases) {
    SEncodingProperties record;
    with(record, c.encoding, c.signature, c.delimiter);
    const std::string bytes = written(record, c.permission, c.text);
    ASSERT_GE(bytes.size(), c.mark.size());
    EXPECT_EQ(bytes.substr(0, c.mark.size()), c.mark) << c.iconv_name;
    const std::string body = folder.write("body", bytes.substr(c.mark.size()));
    const std::string want = folder.write("want", c.expected);
    int status = -1;
    const std::string decoded_dump =
        xml_test::run("iconv -f " + std::string(c.iconv_name) + " -t UTF-8 " + body + " | od -c", &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(decoded_dump, xml_test::run("od -c " + want)) << c.iconv_name << " delimiter " << c.delimiter;
    // The mark is the only one: the decoded text does not start with U+FEFF.
    EXPECT_EQ(xml_test::run("iconv -f " + std::string(c.iconv_name) + " -t UTF-8 " + body + " | head -c 3"),
              c.expected.substr(0, 3));
  }
}

TEST(EncodingProperties, StrictConversionRefusesWhatTheEncodingLacks) {
  // iconv refuses the euro sign in ISO-8859-1 too.
  int status = 0;
  xml_test::run("printf '\\342\\202\\254' | iconv -f UTF-8 -t ISO-8859-1 >/dev/null 2>&1", &status);
  EXPECT_NE(status, 0);

  SEncodingProperties record;
  with(record, 28591, false, 100, false);
  try {
    (void)written(record, true, "prix \xE2\x82\xAC");
    ADD_FAILURE() << "the euro sign was written in ISO-8859-1";
  } catch (const QelError& e) {
    EXPECT_TRUE(qel_is_error(e.code()));
  }
  record.allow_approximations = true;
  EXPECT_NO_THROW((void)written(record, true, "prix \xE2\x82\xAC"));
}

TEST(EncodingProperties, DelimiterSettingsOfTheWriter) {
  QelTextStreamWriter writer(nullptr, 1252, true, 0, false, 0);
  SEncodingProperties record;
  with(record, 65001, true, 100, false);
  record.to_conversion_settings(writer, false);
  EXPECT_FALSE(writer.signature_pending());
  EXPECT_TRUE(writer.is_strict());
  EXPECT_EQ(writer.get_encoding(), 65001u);
  EXPECT_FALSE(writer.converts_line_ends()) << "kind 100 leaves the caller's settings";
  EXPECT_EQ(writer.get_kind(), 0u);
  record.line_delimiter = 2;
  record.allow_approximations = true;
  record.to_conversion_settings(writer, true);
  EXPECT_TRUE(writer.signature_pending());
  EXPECT_FALSE(writer.is_strict());
  EXPECT_TRUE(writer.converts_line_ends());
  EXPECT_EQ(writer.get_kind(), 2u);
}

TEST(EncodingProperties, DelimiterLabels) {
  struct Case {
    uint32_t kind, encoding;
    const char* label;
  } cases[] = {
      {0, 65001, "System default (LF)"},         {1, 65001, "Windows/MS-DOS (CR LF)"}, {2, 1252, "Mac OS (CR)"},
      {3, 0xFFFF, "Unix (LF)"},                 {100, 65001, "Keeping existing"},    {7, 65001, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(vfs_test::utf8(encoding_line_delimiter_label(c.kind, c.encoding)), c.label) << c.kind;
}

TEST(EncodingProperties, FallbackTakesTheDefaultRecord) {
  SEncodingProperties record, defaults;
  with(defaults, 1250, false, 3);
  record.apply_default_encoding(defaults);
  EXPECT_EQ(record.encoding, 1250u);
  EXPECT_FALSE(record.use_signature);
  EXPECT_EQ(record.line_delimiter, 100u) << "only encoding and signature are taken";
  // A specified encoding stays.
  with(record, 28591, true, 100);
  record.apply_default_encoding(defaults);
  EXPECT_EQ(record.encoding, 28591u);
  EXPECT_TRUE(record.use_signature);
}

// --- the ANSI fallback, in processes of their own (the code page is cached) ------------

namespace {

// The child: the fallback of an unspecified record over an unspecified
// default record, "<encoding> <signature>" into the file of
// BIVANE_FALLBACK_OUT; with BIVANE_FALLBACK_PATCH, that file's text written
// through a writer set up from the answer into "<out>.written".
void fallback_child() {
  const char* out = std::getenv("BIVANE_FALLBACK_OUT");
  if (!out) GTEST_SKIP() << "run by EncodingFallback.InProcessesOfTheirOwn";
  SEncodingProperties record;
  const SEncodingProperties defaults;
  record.apply_default_encoding(defaults);
  std::ofstream(out) << record.encoding << " " << (record.use_signature ? 1 : 0);
  if (const char* patch = std::getenv("BIVANE_FALLBACK_PATCH")) {
    std::ifstream in(patch, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    const std::string bytes = written(record, true, content.str());
    std::ofstream(std::string(out) + ".written", std::ios::binary) << bytes;
  }
}

std::string self_path() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace

TEST(EncodingFallback, DISABLED_Child) { fallback_child(); }

TEST(EncodingFallback, InProcessesOfTheirOwn) {
  xml_test::ScratchFolder folder;
  // A real unified patch between two small files.
  xml_test::run("mkdir " + folder.file("a") + " " + folder.file("b"));
  const std::string old_file = folder.write("a/f.txt", "one\ntwo\nthree\n");
  folder.write("b/f.txt", "one\n2\nthree\n");
  const std::string patch = xml_test::run("cd " + folder.path() + " && diff -u a/f.txt b/f.txt");
  ASSERT_EQ(patch.rfind("---", 0), 0u) << patch;
  const std::string patch_file = folder.write("p.diff", patch);

  struct Case {
    const char* environment;
    const char* answer;
  } cases[] = {
      {"env -u BIVANE_ANSI_CODEPAGE LC_ALL=C.UTF-8", "65001 0"},
      {"env -u BIVANE_ANSI_CODEPAGE LC_ALL=C", "65001 0"},
      {"env LC_ALL=C.UTF-8 BIVANE_ANSI_CODEPAGE=1252", "1252 1"},
  };
  for (const Case& c : cases) {
    const std::string out = folder.file("answer");
    std::remove(out.c_str());
    std::remove((out + ".written").c_str());
    int status = -1;
    xml_test::run(std::string(c.environment) + " BIVANE_FALLBACK_OUT=" + out + " BIVANE_FALLBACK_PATCH=" +
                      patch_file + " " + self_path() +
                      " --gtest_also_run_disabled_tests --gtest_filter=EncodingFallback.DISABLED_Child >/dev/null 2>&1",
                  &status);
    EXPECT_EQ(status, 0) << c.environment;
    std::ifstream in(out);
    std::string answer;
    std::getline(in, answer);
    EXPECT_EQ(answer, c.answer) << c.environment;

    // The patch written in the fallback applies as it is: no mark before "---".
    std::ifstream written_in(out + ".written", std::ios::binary);
    std::stringstream written_bytes;
    written_bytes << written_in.rdbuf();
    EXPECT_EQ(written_bytes.str(), patch) << c.environment;
    const std::string check = folder.path() + "/check";
    xml_test::run("rm -rf " + check + " && mkdir " + check + " && cp " + old_file + " " + check + "/f.txt");
    xml_test::run("cd " + check + " && git apply --check " + out + ".written 2>&1", &status);
    EXPECT_EQ(status, 0) << "git apply --check, " << c.environment;
    xml_test::run("cd " + check + " && patch --dry-run -p1 < " + out + ".written 2>&1", &status);
    EXPECT_EQ(status, 0) << "patch --dry-run, " << c.environment;
  }
}

// --- scripts -------------------------------------------------------------------------

namespace {

class EncodingScripts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    ASSERT_EQ(install_option_record_classes(interpreter.instance(), nullptr), 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }
  vfs_test::Interpreter interpreter;
};

}  // namespace

TEST_F(EncodingScripts, MembersByName) {
  EXPECT_EQ(run("var e = new EncodingProperties(1, 2); [e.encoding === '', e.use_signature, e.allow_approximations,"
                " e.line_delimiter, e.keep_coherent_signatures, e instanceof EncodingProperties].join()"),
            "true,true,false,100,true,true");
  EXPECT_EQ(run("e.encoding = 'utf-8'; e.line_delimiter = 3; e.use_signature = false; e.encoding"), "UTF-8");
  QelVariant value;
  vfs_test::run_script(interpreter.instance(), "(function () { return e; })()", &value);
  auto* record = qel_object_cast<SEncodingProperties>(value.object());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->encoding, 65001u);
  EXPECT_EQ(record->line_delimiter, 3u);
  EXPECT_FALSE(record->use_signature);
  EXPECT_EQ(run("e.encoding = ''; e.encoding === ''"), "true");
  EXPECT_EQ(record->encoding, 0xFFFFu);
  EXPECT_EQ(run("try { e.encoding = 'no such thing'; 'none' } catch (x) { x.message }"),
            "bad encoding string 'no such thing'");
  EXPECT_EQ(record->encoding, 0xFFFFu);
  EXPECT_EQ(run("var c = EncodingProperties(); c.encoding = 'windows-1252'; c.as_xml()"),
            "<object encoding=\"1252\" line_delimiter=\"100\" use_signature=\"yes\" allow_approximations=\"no\" />");

  // A read-only record refuses the write and keeps its value.
  record->set_read_only(true, false);
  EXPECT_EQ(run("try { e.encoding = 'UTF-8'; 'none' } catch (x) { x.message }"), "trying to modify read-only object");
  EXPECT_EQ(record->encoding, 0xFFFFu);
}
