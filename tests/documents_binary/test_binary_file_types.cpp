// Binary file types: signatures and masks tried on real file heads (made by
// python3 and printf, judged by `file --mime-type`), the offsets, masks and
// short files that decide a match, the compiled entry following changes of
// the signature, and the XML form of the type and its fields.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "documents/binary/doc_binary_file_type.h"
#include "documents/binary/doc_binary_options.h"
#include "foundation/core/qel_error_codes.h"
#include "script/host/qel_structured_object.h"
#include "tests/options/options_test_xml.h"
#include "tests/vfs/vfs_test_interpreter.h"

namespace {

using options_test::loaded_object;
using options_test::replaced_once;
using options_test::saved_object;
using options_test::thrown_code;
using options_test::xpath;
using Signature = QxBvBinaryFileTypeOptions::SSignature;

// The length goes in as bytes, not characters, so text with zero bytes or multi-byte UTF-8 is
// passed whole when it comes as a std::string.
QelDescStr s8(const std::string& text) {
  return QelDescStr(text.data(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

std::vector<uint8_t> head_of(const std::string& text) { return std::vector<uint8_t>(text.begin(), text.end()); }

// Binary mode keeps line-end bytes as they are on disk. A file that cannot be opened yields an
// empty string, not an error, so callers must be sure beforehand that it exists.
std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A source that offers its leading bytes as far as asked.
class HeadSource : public IQxFileTypeSource {
 public:
  explicit HeadSource(std::string bytes) : m_bytes(bytes.begin(), bytes.end()) {}
  IQxDCVFSUrl* effective_url() override { return nullptr; }
  SSourceDescription* description() override { return nullptr; }
  // The offered length only grows and stops at the end of the data: asking 14 of a 2-byte file
  // offers 2, and asking 1 afterwards still offers 2.
  void load_leading_bytes(uint64_t count) override {
    m_loaded = std::min<uint64_t>(std::max(m_loaded, count), m_bytes.size());
  }
  // The span points into m_bytes, so it must not outlive the source. It is empty until the first
  // load.
  std::span<const uint8_t> leading_bytes() override { return {m_bytes.data(), static_cast<size_t>(m_loaded)}; }

 private:
  std::vector<uint8_t> m_bytes;
  uint64_t m_loaded = 0;
};

// The type's test as file-type matching runs it: the bytes it needs loaded
// first, then the content test.
bool type_accepts(QxBvBinaryFileTypeOptions& type, const std::string& bytes) {
  HeadSource source(bytes);
  // Only the bytes the type asks for become visible. If content_bytes_needed answered too little,
  // a signature at a late offset would be missed here, although matches_bytes on the whole head
  // finds it.
  source.load_leading_bytes(type.content_bytes_needed());
  return type.matches_content(source);
}

// Signature and mask are hexadecimal text, two digits a byte. The offsets tried run from start up
// to but not including end, so 0 and 1 try offset 0 alone.
void set(QxBvBinaryFileTypeOptions& type, const char* signature, const char* mask, uint32_t start, uint32_t end) {
  Signature s;
  s.signature = s8(signature);
  s.mask = s8(mask);
  s.start = start;
  s.end = end;
  type.set_signature(s);
}

TEST(BinaryFileTypes, PngAndZipTypesAcceptExactlyWhatFileCallsSo) {
  if (!xml_test::have_tool("file") || !xml_test::have_tool("python3")) GTEST_SKIP() << "file or python3 missing";
  xml_test::ScratchFolder folder;
  const std::string dir = folder.path();
  const std::string script =
      "import zipfile, gzip, zlib, struct, sys\n"
      "d = sys.argv[1]\n"
      "def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))\n"
      "ihdr = struct.pack('>IIBBBBB', 1, 1, 8, 0, 0, 0, 0)\n"
      "png = b'\\x89PNG\\r\\n\\x1a\\n' + chunk(b'IHDR', ihdr) + chunk(b'IDAT', zlib.compress(b'\\x00\\x00')) + "
      "chunk(b'IEND', b'')\n"
      "open(d + '/a.png', 'wb').write(png)\n"
      "open(d + '/late.png', 'wb').write(b'x' + png)\n"
      "with zipfile.ZipFile(d + '/a.zip', 'w') as z: z.writestr('x.txt', 'hello')\n"
      "open(d + '/a.gz', 'wb').write(gzip.compress(b'hello'))\n"
      "open(d + '/a.elf', 'wb').write(open('/bin/true', 'rb').read(4096))\n";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before python3 reads it.
  std::ofstream(folder.file("make.py")) << script;
  int status = -1;
  (void)xml_test::run("python3 " + folder.file("make.py") + " " + dir, &status);
  // Stop here if the samples were not made: the loop below would otherwise read missing files as
  // empty ones.
  ASSERT_EQ(status, 0);
  (void)xml_test::run("printf '%%PDF-1.4\\n%%%%EOF\\n' > " + dir + "/a.pdf; printf 'PK' > " + dir +
                      "/short.bin; : > " + dir + "/empty.bin; printf 'plain text\\n' > " + dir + "/a.txt");

  // Both types try offset 0 only. That makes late.png, a valid PNG behind one extra byte, a file
  // to refuse, and short.bin has just two of the four ZIP bytes.
  QxBvBinaryFileTypeOptions png, zip;
  set(png, "89504E470D0A1A0A", "FFFFFFFFFFFFFFFF", 0, 1);
  set(zip, "504B0304", "FFFFFFFF", 0, 1);
  int pngs = 0, zips = 0;
  for (const char* name : {"a.png", "late.png", "a.zip", "a.gz", "a.elf", "a.pdf", "short.bin", "empty.bin", "a.txt"}) {
    const std::string path = dir + "/" + name;
    std::string mime = xml_test::run("file -b --mime-type " + path);
    // The tool ends its answer with a newline, which would make each comparison with a MIME type
    // below false.
    if (!mime.empty() && mime.back() == '\n') mime.pop_back();
    const std::string bytes = file_bytes(path);
    EXPECT_EQ(type_accepts(png, bytes), mime == "image/png") << name << " " << mime;
    EXPECT_EQ(type_accepts(zip, bytes), mime == "application/zip") << name << " " << mime;
    pngs += mime == "image/png";
    zips += mime == "application/zip";
  }
  // The counts keep the loop from passing emptily: if the tool called no file a PNG, a type that
  // accepts nothing would agree with it throughout.
  EXPECT_EQ(pngs, 1);
  EXPECT_EQ(zips, 1);
}

TEST(BinaryFileTypes, OffsetsMasksAndShortFiles) {
  struct Case {
    const char* what;
    const char* signature;
    // The mask picks the bits that count: 'k' is 6B, and 6B & DF gives 4B, so "Pk" passes for 504B
    // under FFDF but not under FFFF. The shorter of signature and mask sets the compared length,
    // so 504B03 under FFFF accepts 50 4B 09.
    const char* mask;
    // With 0 and 3 the offsets 0, 1 and 2 are tried: "xxPK" matches at 2, "xxxPK" would need 3. An
    // empty mask accepts even past the end of the file, but still needs a range that is not empty;
    // an empty signature does not need even that.
    uint32_t start, end;
    std::string file;
    bool accepted;
  } cases[] = {
      {"at 0", "504B", "FFFF", 0, 1, "PKxx", true},
      {"only at 1", "504B", "FFFF", 0, 1, "xPKx", false},
      {"at 1, end 3", "504B", "FFFF", 0, 3, "xPKx", true},
      {"at 2, end 3", "504B", "FFFF", 0, 3, "xxPK", true},
      {"at 3, end 3", "504B", "FFFF", 0, 3, "xxxPK", false},
      {"bit 5 ignored", "504B", "FFDF", 0, 1, "Pk", true},
      {"bit 5 still decides with FFFF", "504B", "FFFF", 0, 1, "Pk", false},
      {"shorter than start + length", "504B", "FFFF", 1, 2, "xP", false},
      {"start beyond the file", "504B", "FFFF", 8, 9, "PK", false},
      {"end 0 tries nothing", "504B", "FFFF", 0, 0, "PK", false},
      {"end below start", "504B", "FFFF", 5, 2, "xxxxxPK", false},
      {"lower-case digits", "504b", "ffff", 0, 1, "PK", true},
      {"empty mask accepts", "504B", "", 0, 1, "zz", true},
      {"empty mask accepts before start", "504B", "", 8, 9, "zz", true},
      {"empty mask, end 0", "504B", "", 0, 0, "zz", false},
      {"mask shorter: its length", "504B03", "FFFF", 0, 1, "PK\x09", true},
      {"mask longer: the signature's", "504B", "FFFFFFFF", 0, 1, "PK", true},
      {"mask covers nothing", "504B", "0000", 0, 1, "zz", true},
      {"empty signature accepts all", "", "FFFF", 0, 0, "", true},
  };
  for (const Case& c : cases) {
    QxBvBinaryFileTypeOptions type;
    set(type, c.signature, c.mask, c.start, c.end);
    // The first check sees the whole file, the second only what the type asked to have loaded;
    // both must give the same verdict.
    EXPECT_EQ(type.matches_bytes(head_of(c.file)), c.accepted) << c.what;
    EXPECT_EQ(type_accepts(type, c.file), c.accepted) << c.what;
  }
  QxBvBinaryFileTypeOptions type;
  EXPECT_EQ(type.content_bytes_needed(), 0u);  // empty signature
  set(type, "504B0304", "FF", 3, 10);
  // 14 equals the end offset 10 plus the four signature bytes, though the mask covers only one of
  // them. It is enough for the last offset tried, 9, which reaches byte 12.
  EXPECT_EQ(type.content_bytes_needed(), 14u);
}

TEST(BinaryFileTypes, InvalidHexadecimalThrowsAtTestTime) {
  // An odd number of digits, a letter beyond F and a space between bytes. Setting such text does
  // not throw; it is decoded only when a head is tested.
  for (const char* bad : {"504", "50G1", "50 4B"}) {
    QxBvBinaryFileTypeOptions type;
    set(type, bad, "FFFF", 0, 1);
    // Starting from QEL_OK makes a call that throws nothing fail the check after the handler.
    int32_t code = QEL_OK;
    try {
      (void)type.matches_bytes(head_of("PK"));
    } catch (const QelError& error) {
      code = error.code();
      // The description belongs to the thread, not to the caught error, so it is read at once in
      // the handler.
      EXPECT_EQ(xml_test::bytes(QelError::get_thread_description().text), "compile_signature") << bad;
    }
    EXPECT_EQ(code, QEL_ERR_INCONSISTENT) << bad;
    set(type, "504B", bad, 0, 1);
    // The signature is valid this time, so the error can only come from the mask.
    EXPECT_EQ(thrown_code([&] { (void)type.matches_bytes(head_of("PK")); }), QEL_ERR_INCONSISTENT) << bad;
  }
}

TEST(BinaryFileTypes, AChangedSignatureIsCompiledAgain) {
  QxBvBinaryFileTypeOptions type, other;
  set(type, "504B", "FFFF", 0, 1);
  set(other, "7F454C46", "FFFFFFFF", 0, 1);
  EXPECT_TRUE(type.matches_bytes(head_of("PK")));
  // The first test compiles the signature and keeps the entry; without one in place, the drop
  // checked after assign would prove nothing.
  EXPECT_TRUE(type.is_compiled());
  type.assign(other);
  EXPECT_FALSE(type.is_compiled());
  EXPECT_FALSE(type.matches_bytes(head_of("PK")));
  // The literal is split because E is a hexadecimal digit and would otherwise be taken into the \x
  // escape.
  EXPECT_TRUE(type.matches_bytes(head_of("\x7F" "ELF")));
  // Reading a different signature drops the entry too.
  const std::string text = saved_object(other, false);
  QxBvBinaryFileTypeOptions read;
  set(read, "504B", "FFFF", 0, 1);
  // This match leaves a compiled entry for 504B behind, so the refusal after loading shows that
  // the old entry is no longer used.
  EXPECT_TRUE(read.matches_bytes(head_of("PK")));
  ASSERT_EQ(loaded_object(read, text), QEL_OK);
  EXPECT_FALSE(read.matches_bytes(head_of("PK")));
}

// A script writes the signature's members in place: the next test compiles
// what it wrote, not the entry of the old signature.
TEST(BinaryFileTypes, ASignatureWrittenByAScriptIsCompiledAgain) {
  QxBvBinaryFileTypeOptions type;
  set(type, "504B", "FFFF", 0, 1);
  ASSERT_TRUE(type.matches_bytes(head_of("PK")));
  vfs_test::Interpreter interpreter;
  QelVariant value;
  // The object is built over the type's own record and member table, so a script assignment lands
  // in the type's fields without passing through set_signature.
  value.set_object(new QelInterpreter::StructuredObject(interpreter.stack(), type.get_record(), type.get_member_table()));
  int32_t code = 0;
  static_cast<QelInterpretObject*>(interpreter.instance().get_global_object())
      ->define_member(code, SQelMemberName::from_text(QEL_STR(u"t")), value, 0);
  // Without the global t the scripts below would have nothing to write to.
  ASSERT_EQ(code, 0);
  // The trailing 'set' is the script's result, so comparing it shows that both assignments ran
  // through.
  EXPECT_EQ(vfs_test::run_script(interpreter.instance(),
                                 "t['signature.signature'] = '7F454C46'; t['signature.mask'] = 'FFFFFFFF'; 'set'"),
            "set");
  // No setter was called, yet the entry must no longer count as compiled.
  EXPECT_FALSE(type.is_compiled());
  EXPECT_FALSE(type.matches_bytes(head_of("PK")));
  EXPECT_TRUE(type.matches_bytes(head_of("\x7F" "ELF")));
  // The offsets too: from 1 on, a head with the bytes at 0 is no match.
  EXPECT_EQ(vfs_test::run_script(interpreter.instance(), "t['signature.start'] = 1; t['signature.end'] = 2; 'set'"),
            "set");
  EXPECT_FALSE(type.matches_bytes(head_of("\x7F" "ELF")));
  // The leading space moves 7F to offset 1, the only one tried with start 1 and end 2.
  EXPECT_TRUE(type.matches_bytes(head_of(" \x7F" "ELF")));
  // Hexadecimal that is none, written in place, throws at the next test.
  EXPECT_EQ(vfs_test::run_script(interpreter.instance(), "t['signature.mask'] = 'FFFFFFFG'; 'set'"), "set");
  EXPECT_EQ(thrown_code([&] { (void)type.matches_bytes(head_of(" \x7F" "ELF")); }), QEL_ERR_INCONSISTENT);
}

TEST(BinaryFileTypes, XmlFormOfTheTypeAndItsFields) {
  QxBvBinaryFileTypeOptions type;
  set(type, "89504E47", "FFFFFFFF", 0, 1);
  type.dynamic_fields_script = s8("return [];");
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions::SField> crc(new QxBvBinaryFileTypeOptions::SField);
  crc->name = s8("CRC");
  crc->role = s8("checksum");
  crc->start = 29;
  crc->length = 4;
  crc->dynamic = true;
  QelSerializableSmartPtr<QxBvBinaryFileTypeOptions::SField> plain(new QxBvBinaryFileTypeOptions::SField);
  // This field leaves role, start and dynamic at their defaults; the XPath checks below rely on
  // that to find neither role nor dynamic written for it.
  plain->name = s8("header");
  plain->length = 8;
  type.fields->set_member_by_number(0, crc.get());
  type.fields->set_member_by_number(1, plain.get());

  const std::string text = saved_object(type, false);
  QxBvBinaryFileTypeOptions read;
  // A value that must be overwritten: were the script in the XML skipped on reading, is_equal
  // would fail.
  read.dynamic_fields_script = s8("stale");
  ASSERT_EQ(loaded_object(read, text), QEL_OK) << text;
  EXPECT_TRUE(read.is_equal(type)) << text;
  EXPECT_TRUE(read.is_equivalent(type, 5));
  if (xml_test::have_tool("xmllint")) {
    EXPECT_EQ(xpath(text, "string(/o/signature/@signature)"), "89504E47") << text;
    EXPECT_EQ(xpath(text, "string(/o/signature/@end)"), "1");
    EXPECT_EQ(xpath(text, "count(/o/fields//*[@name=\"header\"])"), "1");
    EXPECT_EQ(xpath(text, "count(/o/fields//*[@name=\"header\"]/@role)"), "0");
    EXPECT_EQ(xpath(text, "count(/o/fields//*[@name=\"header\"]/@dynamic)"), "0");
    EXPECT_EQ(xpath(text, "string(/o/fields//*[@name=\"CRC\"]/@dynamic)"), "yes") << text;
    xml_test::ScratchFolder folder;
    // Formatting puts white space between the elements. Reading has to ignore it, so that saving
    // again gives the unformatted text character for character.
    const std::string formatted = xml_test::run("xmllint --format " + folder.write("o.xml", text));
    QxBvBinaryFileTypeOptions again;
    ASSERT_EQ(loaded_object(again, formatted), QEL_OK);
    EXPECT_EQ(saved_object(again, false), text);
  }
  // The script is optional (kept), the fields emptied and optional, the
  // signature mandatory.
  QxBvBinaryFileTypeOptions kept;
  kept.dynamic_fields_script = s8("kept");
  // A field is put in first so that the count of 0 after loading shows the collection was emptied,
  // not just left untouched.
  kept.fields->set_member_by_number(0, plain.get());
  ASSERT_EQ(loaded_object(kept, "<o><signature mask='' signature='' start='0' end='1'/></o>"), QEL_OK);
  EXPECT_EQ(kept.dynamic_fields_script.compare(s8("kept")), 0);
  EXPECT_EQ(kept.fields->count(), 0u);
  for (const char* missing : {"mask", "signature", "start", "end"}) {
    // The x renames the attribute, so the XML stays well-formed and only the expected name is
    // missing. Searching with the equals sign finds the signature attribute, not the element of
    // the same name.
    std::string broken = replaced_once(text, std::string(missing) + "=", "x" + std::string(missing) + "=");
    QxBvBinaryFileTypeOptions r;
    EXPECT_EQ(loaded_object(r, broken), QEL_ERR_BAD_FORMAT) << missing;
  }
  QxBvBinaryFileTypeOptions r;
  EXPECT_EQ(loaded_object(r, "<o/>"), QEL_ERR_BAD_FORMAT);
  // A field at its defaults has neither role nor dynamic and reads back equal.
  QxBvBinaryFileTypeOptions::SField field, field_read;
  const std::string field_text = saved_object(field, false);
  EXPECT_EQ(field_text.find("role"), std::string::npos) << field_text;
  EXPECT_EQ(field_text.find("dynamic"), std::string::npos);
  // Both members start away from their defaults, so equality after loading proves that an absent
  // attribute resets them.
  field_read.role = s8("x");
  field_read.dynamic = true;
  ASSERT_EQ(loaded_object(field_read, field_text), QEL_OK);
  EXPECT_TRUE(field_read.is_equal(field));
  // Start and length are given but the name is not, and a field without a name is refused.
  EXPECT_EQ(loaded_object(field_read, "<o start='1' length='2'/>"), QEL_ERR_BAD_FORMAT);
  QxBvBinaryDiffOptions options;
  // Against an object of another class is_equivalent just answers false, while assign and is_equal
  // throw a type error.
  EXPECT_FALSE(field.is_equivalent(options, 0));
  EXPECT_EQ(thrown_code([&] { field.assign(options); }), QEL_ERR_TYPE);
  EXPECT_EQ(thrown_code([&] { (void)type.is_equal(options); }), QEL_ERR_TYPE);
  EXPECT_EQ(type.get_document_type_key().compare(QEL_STR(u"binaries")), 0);
  for (const wxChar* name : {wxT("QxBvBinaryFileTypeOptions"), wxT("QxBvBinaryFileTypeOptions::SField")}) {
    // wxWidgets returns null for a class name it has no registration for, so this checks that both
    // types can be created by name. The caller owns the new object.
    wxObject* made = wxCreateDynamicObject(name);
    EXPECT_NE(made, nullptr) << name;
    delete made;
  }
}

}  // namespace
