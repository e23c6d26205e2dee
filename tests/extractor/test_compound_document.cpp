// The compound-file reader: hand-made files from tests/extractor/cfb_writer.py
// (each valid one also opened by python3-olefile), damaged ones that must
// fail promptly with their codes, and Word documents LibreOffice writes,
// whose listing and stream bytes tools/ole_dump must give as olefile does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "extractor/ole/compound_document.h"
#include "extractor_runs.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/io/qel_byte_stream.h"

namespace {

using extractor_test::ProcessRun;
using extractor_test::Sandbox;
using Qel::OLE::CompoundDocument;

// Debian's Python, which has python3-olefile (a python3 earlier in PATH may not).
const std::string kPython = "/usr/bin/python3";

// Runs a Python program in the box with cfb_writer, olefile, os and struct
// imported; true when it ended well.
bool make(const Sandbox& box, const std::string& program) {
  // The file and program names are relative to the box, which the shell run uses as its working
  // directory. A second call on the same box replaces make.py but keeps the files the first one
  // made.
  const std::string path = box.root + "/make.py";
  // The path entry has to come before the second import, because cfb_writer lies in the source
  // tree. These three lines come first in make.py, so line numbers in a Python traceback are
  // shifted against the program text passed in.
  program_sandbox::write_file(path, "import sys, os, struct\nsys.path.insert(0, " +
                                        shell_quoted(std::string(BIVANE_SOURCE_DIR) + "/tests/extractor") +
                                        ")\nimport cfb_writer, olefile\n" + program);
  const ProcessRun run = box.shell(kPython + " " + shell_quoted(path));
  // An EXPECT rather than an ASSERT, since a fatal assertion can't be used in a function that
  // returns a value. The caller has to act on the result.
  EXPECT_EQ(run.status, 0) << run.err;
  return run.status == 0;
}

// A file opened as a compound document.
struct Opened {
  // Leaves the first failure in code: the document is opened only when the file itself opened, so
  // a missing file shows the file's code and not the reader's. Check code before using document.
  explicit Opened(const std::string& path) {
    code = input.open_file(QelDescStr(path.data(), static_cast<int64_t>(path.size()), QelEncoding::utf8), 545).code();
    if (code == QEL_OK) code = document.open(&input);
  }
  // The stream's bytes from an offset, or the code that stopped the read.
  int32_t read(const std::string& name, std::string* bytes, int64_t from = 0) {
    // open_stream hands over a raw pointer that the caller must delete. The unique_ptr takes it at
    // once, so the returns below can't leak the stream. When the open fails, bytes is left as the
    // caller passed it.
    CompoundDocument::StreamIO* raw = nullptr;
    const int32_t opened = document.open_stream(QelDescStr(name.data(), static_cast<int64_t>(name.size()), QelEncoding::utf8), &raw);
    if (opened != QEL_OK) return opened;
    std::unique_ptr<CompoundDocument::StreamIO> stream(raw);
    bytes->clear();
    if (const QelError moved = stream->Seek(from, 0); moved.code() != QEL_OK) return moved.code();
    // The size isn't a multiple of the 512-byte sector, so reads of long streams begin and end in
    // the middle of sectors: the first ends 272 bytes into the twentieth. The 8 MB stream takes at
    // least 839 reads.
    char buffer[10000];
    for (;;) {
      uint64_t got = 0;
      // The end of a stream is reported with code 1 and no bytes, which isn't an error here, so
      // the loop stops on got being 0 and turns that into QEL_OK. On a real error, bytes keeps
      // what earlier reads delivered, without anything from the failing read.
      const QelError result = stream->Read(buffer, sizeof buffer, &got);
      if (qel_is_error(result.code())) return result.code();
      if (got == 0) return QEL_OK;
      bytes->append(buffer, got);
    }
  }
  // Declared before document, which is given its address: members are destroyed in reverse order,
  // so the byte stream outlives the document that reads from it.
  QelByteStream input;
  CompoundDocument document;
  int32_t code = QEL_OK;
};

class CompoundFiles : public ::testing::Test {
 protected:
  // Runs once for the suite, so the 8 MB stream is built a single time. The tests share the box,
  // and one that adds files must not reuse the names good.* or old.cfb, because the other tests
  // compare against them.
  static void SetUpTestSuite() {
    shared = new Sandbox;
    // Streams around the mini-stream cutoff, an 8 MB stream whose FAT
    // needs the DIFAT, storages; olefile reads every one back.
    ok = make(*shared, R"(
streams = {'WordDocument': os.urandom(5000), '1Table': b'a' * 4095, 'Data': b'b' * 4096, 'Small': b'tiny',
           'Dir/Inner': b'inner bytes', 'Dir/Deep/More': os.urandom(70000), 'Big': os.urandom(8 * 1024 * 1024)}
data, layout = cfb_writer.build(streams)
assert layout.difat_sectors, 'the FAT fits the header'
open('good.cfb', 'wb').write(data)
for name, content in streams.items():
    open('good.' + name.replace('/', '_'), 'wb').write(content)
data, layout = cfb_writer.build(streams, old_signature=True)
open('old.cfb', 'wb').write(data)
ole = olefile.OleFileIO('good.cfb')
for name, content in streams.items():
    assert ole.openstream(name).read() == content, name
)");
  }
  static void TearDownTestSuite() {
    delete shared;
    shared = nullptr;
  }
  // The suite setup can't stop the tests by itself, so its result is checked here. A fatal failure
  // in SetUp keeps the test body from running on files that were not made.
  void SetUp() override { ASSERT_TRUE(ok); }
  static inline Sandbox* shared = nullptr;
  static inline bool ok = false;
};

TEST_F(CompoundFiles, StreamsOfEverySizeReadBack) {
  // old.cfb holds the same streams under the old signature, so both files are checked against the
  // one set of good.* copies.
  for (const char* file : {"good.cfb", "old.cfb"}) {
    Opened opened(shared->file(file));
    ASSERT_EQ(opened.code, QEL_OK) << file;
    for (const char* name : {"WordDocument", "1Table", "Data", "Small", "Dir/Inner", "Dir\\Deep\\More", "Big"}) {
      std::string bytes;
      std::string on_disk = name;
      // Follows the naming in the setup program, where a path's separators became underscores:
      // Dir\Deep\More is compared with good.Dir_Deep_More. The backslash in that name also checks
      // that the reader takes either separator.
      for (char& c : on_disk)
        if (c == '/' || c == '\\') c = '_';
      EXPECT_EQ(opened.read(name, &bytes), QEL_OK) << file << " " << name;
      // Compared inside EXPECT_TRUE so that a mismatch prints the length and not megabytes of
      // random bytes.
      EXPECT_TRUE(bytes == shared->get("good." + on_disk)) << file << " " << name << " " << bytes.size();
    }
  }
  // The cutoff: 4095 bytes in the mini stream, 4096 in sectors.
  Opened opened(shared->file("good.cfb"));
  EXPECT_EQ(opened.document.mini_stream_cutoff(), 4096u);
}

TEST_F(CompoundFiles, LookupsListingsAndStreamDescriptors) {
  Opened opened(shared->file("good.cfb"));
  ASSERT_EQ(opened.code, QEL_OK);
  std::string bytes;
  struct Case {
    const char* name;
    int32_t code;
  };
  // In order: names are matched with their case, a missing child of a real storage, a path that
  // goes on below a stream, a storage opened as a stream, and an empty name.
  for (const Case& c : {Case{"worddocument", QEL_ERR_NOT_FOUND}, Case{"Dir/Missing", QEL_ERR_NOT_FOUND},
                        Case{"WordDocument/x", QEL_ERR_NOT_A_DIRECTORY}, Case{"Dir", QEL_ERR_INVALID_PARAMETER},
                        Case{"", QEL_ERR_INVALID_PARAMETER}})
    EXPECT_EQ(opened.read(c.name, &bytes), c.code) << c.name;

  // The root's entries in the tree's order: by name length, then code units.
  CombStorage<CompoundDocument::SEntry> entries;
  // An empty path lists the root. Only direct children come back, so Inner and Deep are absent
  // from the names below. Big precedes Dir because both have three letters and B sorts before D.
  ASSERT_EQ(opened.document.list_storage(QelDescStr(), entries), QEL_OK);
  std::vector<std::u16string> names;
  for (uint32_t i = 0; i < entries.count(); ++i) names.push_back(entries.get(i)->name());
  EXPECT_EQ(names, (std::vector<std::u16string>{u"Big", u"Dir", u"Data", u"Small", u"1Table", u"WordDocument"}));
  EXPECT_EQ(opened.document.list_storage(QelDescStr("Small", -1, QelEncoding::us_ascii), entries),
            QEL_ERR_NOT_A_DIRECTORY);

  // Seeks, positioned reads and the refused write.
  CompoundDocument::StreamIO* raw = nullptr;
  ASSERT_EQ(opened.document.open_stream(QelDescStr("1Table", -1, QelEncoding::us_ascii), &raw), QEL_OK);
  std::unique_ptr<CompoundDocument::StreamIO> stream(raw);
  EXPECT_EQ(stream->Length(), 4095u);
  uint64_t position = 0;
  // Origin 2 counts from the end, so the position becomes 4095 - 5 = 4090. The next read asks for
  // 16 bytes, gets the 5 that are left and still succeeds; only the read after it, with nothing to
  // give, returns 1.
  EXPECT_EQ(stream->Seek(-5, 2, &position).code(), QEL_OK);
  EXPECT_EQ(position, 4090u);
  char buffer[16] = {};
  uint64_t got = 0;
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got).code(), QEL_OK);
  EXPECT_EQ(got, 5u);
  EXPECT_EQ(stream->Read(buffer, sizeof buffer, &got).code(), 1) << "nothing left";
  EXPECT_EQ(got, 0u);
  // Origin 3 is not a known origin, and an offset of 2^32 no longer fits in 32 bits; each is
  // refused with its own code.
  EXPECT_EQ(stream->Seek(0, 3).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(stream->Seek(int64_t(1) << 32, 0).code(), QEL_ERR_MALFORMED);
  EXPECT_EQ(stream->Write("x", 1).code(), QEL_ERR_NOT_SUPPORTED);
  // ReadAt takes its own offset, so it delivers bytes although the sequential reads above have
  // reached the end.
  EXPECT_EQ(stream->ReadAt(100, buffer, 3, &got).code(), QEL_OK);
  EXPECT_EQ(std::string(buffer, 3), "aaa");
}

// Damaged and foreign files: each fails with its code, promptly.
TEST_F(CompoundFiles, DamagedFilesFailWithTheirCodes) {
  // Each damaged file is a fresh copy of the same good image with one structure patched, so a
  // failure points at one check. For chain-loop.cfb the recorded size is raised as well: with the
  // true 20000 bytes a read would be satisfied by the chain's 40 sectors and would not follow the
  // link back to the first.
  ASSERT_TRUE(make(*shared, R"(
streams = {'Long': os.urandom(20000), 'Short': os.urandom(3000), 'Dir/In': b'x' * 100, 'Big': os.urandom(8 * 1024 * 1024)}
def save(name, data):
    open(name, 'wb').write(data)
def patch32(data, offset, value):
    data[offset:offset + 4] = struct.pack('<I', value)
data, layout = cfb_writer.build(streams, major=4, sector_shift=12)
save('v4.cfb', data)
v4 = olefile.OleFileIO('v4.cfb')
assert v4.openstream('Dir/In').read() == streams['Dir/In'] and v4.openstream('Long').read() == streams['Long']
data, layout = cfb_writer.build(streams)
save('t511.cfb', data[:511])
save('text.cfb', (b'plain text, no compound file\n' * 30)[:600])
# A chain shorter than its size: the second sector of Long ends the chain.
cut = bytearray(data)
patch32(cut, layout.fat_offset(layout.chain('Long')[1]), cfb_writer.END)
save('cut.cfb', cut)
# A mini chain cut the same way: Short's first mini sector ends its chain.
mini = bytearray(data)
patch32(mini, layout.minifat_offset(layout.start('Short')), cfb_writer.END)
save('mini-cut.cfb', mini)
# Siblings that point back at their ancestor: Dir and its child In point at
# each other.
loop = bytearray(data)
for at, to in (('Dir/In', 'Dir'), ('Dir', 'Dir/In')):
    patch32(loop, layout.entry_offset(layout.entry(at)) + 68, layout.entry(to))
    patch32(loop, layout.entry_offset(layout.entry(at)) + 72, layout.entry(to))
save('tree-loop.cfb', loop)
# A storage whose tree of children holds itself.
child = bytearray(data)
patch32(child, layout.entry_offset(layout.entry('Dir')) + 76, layout.entry('Dir'))
save('child-loop.cfb', child)
# The DIFAT chain loops onto itself, and Big's chain jumps to a sector whose
# FAT entry lies beyond every DIFAT sector there is.
difat = bytearray(data)
last = layout.difat_sectors[-1]
patch32(difat, layout.sector_offset(last) + layout.sector_size - 4, last)
patch32(difat, layout.fat_offset(layout.chain('Big')[0]), 0x00FFFFF0)
save('difat-loop.cfb', difat)
# A stream's chain that loops: its last sector points at its first.
chain = bytearray(data)
patch32(chain, layout.fat_offset(layout.chain('Long')[-1]), layout.chain('Long')[0])
struct.pack_into('<I', chain, layout.entry_offset(layout.entry('Long')) + 120, 0xFFFFFF00)
save('chain-loop.cfb', chain)
for shift in (0, 5, 40):
    bad = bytearray(data)
    struct.pack_into('<H', bad, 0x1E, shift)
    save('shift%d.cfb' % shift, bad)
bad = bytearray(data)
struct.pack_into('<H', bad, 0x20, 21)
save('mini21.cfb', bad)
bad = bytearray(data)
struct.pack_into('<H', bad, 0x1C, 0xFEFF)
save('order.cfb', bad)
)"));
  struct Case {
    const char* file;
    int32_t open;
    const char* stream;  // read after a successful open
    int32_t read;
    size_t bytes;  // read before the end (for a read that succeeds)
    // Where the read starts. For difat-loop.cfb, 5000 lies in Big's tenth sector (5000 / 512 = 9
    // and a rest), so the seek or read must follow the chain, whose first link is already the bad
    // one.
    int64_t from = 0;
  };
  // t511.cfb is one byte short of the 512-byte header and so asks for more, while text.cfb has 600
  // bytes, enough for a header, and is judged by its content. cut.cfb yields 2 * 512 = 1024 of its
  // 20000 bytes.
  const Case cases[] = {
      {"v4.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"t511.cfb", QEL_ERR_NEED_MORE, nullptr, 0, 0},
      {"text.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"shift0.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"shift5.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"shift40.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"mini21.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      {"order.cfb", QEL_ERR_BAD_FORMAT, nullptr, 0, 0},
      // The chain ends after two sectors: the read ends early, successfully.
      {"cut.cfb", QEL_OK, "Long", QEL_OK, 1024},
      // A mini chain that ends early: the next read fails.
      {"mini-cut.cfb", QEL_OK, "Short", QEL_ERR_BAD_STATE, 0},
      {"tree-loop.cfb", QEL_OK, "Dir/Missing", QEL_ERR_BAD_FORMAT, 0},
      // A read past the first two sectors walks the FAT without reading them.
      {"difat-loop.cfb", QEL_OK, "Big", QEL_ERR_BAD_FORMAT, 0, 5000},
      {"chain-loop.cfb", QEL_OK, "Long", QEL_ERR_BAD_FORMAT, 0},
  };
  for (const Case& c : cases) {
    // Taken before the open, so the limit below covers opening, seeking and reading together,
    // separately for each file.
    const auto start = std::chrono::steady_clock::now();
    Opened opened(shared->file(c.file));
    EXPECT_EQ(opened.code, c.open) << c.file;
    if (c.stream && opened.code == QEL_OK) {
      std::string bytes;
      EXPECT_EQ(opened.read(c.stream, &bytes, c.from), c.read) << c.file;
      // The length matters only for a read that succeeds; after an error, bytes may hold part of
      // the stream.
      if (c.read == QEL_OK) {
        EXPECT_EQ(bytes.size(), c.bytes) << c.file;
      }
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << c.file;
  }
  // A listing of a storage whose tree loops ends too.
  Opened looped(shared->file("tree-loop.cfb"));
  CombStorage<CompoundDocument::SEntry> entries;
  // Dir's child In names Dir as its sibling and Dir names In, so a walk without a check for
  // repeats would go round forever.
  EXPECT_EQ(looped.document.list_storage(QelDescStr("Dir", -1, QelEncoding::us_ascii), entries), QEL_ERR_BAD_FORMAT);
  // ole_dump's walk through the storages ends on a storage that holds
  // itself.
  const ProcessRun dump =
      shared->shell("timeout 10 " + std::string(BIVANE_PROGRAM_DIR) + "/../tools/ole_dump child-loop.cfb");
  // timeout exits with 124 when it has to stop the program, so a status of 1 shows that the tool
  // gave up by itself.
  EXPECT_EQ(dump.status, 1);
  EXPECT_NE(dump.err.find("1090"), std::string::npos) << dump.err;
}

// A channel that serves its bytes once, in order, and cannot seek.
class PipeDesc final : public CQELIODesc {
 public:
  explicit PipeDesc(std::string bytes) : m_bytes(std::move(bytes)) {}
  bool IsSeekable() const override { return false; }
  QelError Read(void* buffer, uint64_t count, uint64_t* read) override {
    // m_at never passes the end, so the subtraction can't wrap. With 600 bytes, two reads of 512
    // give 512 and then 88, and a third gives nothing and returns 1, the code the compound streams
    // also use for their end.
    const uint64_t n = std::min<uint64_t>(count, m_bytes.size() - m_at);
    std::memcpy(buffer, m_bytes.data() + m_at, n);
    m_at += n;
    if (read) *read = n;
    return QelError(n ? QEL_OK : 1);
  }

 private:
  std::string m_bytes;
  size_t m_at = 0;
};

// A stream that cannot seek is refused before its header is judged: a
// compound file and a text file alike throw 1003.
TEST_F(CompoundFiles, AStreamThatCannotSeekThrows) {
  for (const std::string& bytes : {shared->get("good.cfb"), std::string(600, 'x')}) {
    // A local declared before the stream that points to it, so it is destroyed after that stream.
    PipeDesc pipe(bytes);
    QelByteStream stream(&pipe, false);
    CompoundDocument document;
    // Stays 0 if open returns a code instead of throwing, and the check below then fails.
    int32_t thrown = 0;
    try {
      (void)document.open(&stream);
    } catch (const QelError& error) {
      thrown = error.code();
    }
    EXPECT_EQ(thrown, QEL_ERR_INCONSISTENT) << bytes.size();
  }
}

// Word documents LibreOffice writes, one with a picture so that streams of
// several sizes exist: ole_dump lists what olefile lists, and every stream's
// bytes are olefile's.
TEST(CompoundFilesOfLibreOffice, OleDumpAgreesWithOlefile) {
  if (!program_sandbox::have("soffice")) GTEST_SKIP() << "soffice is not installed (scripts/install-deps)";
  Sandbox box;
  // The picture's pixels are random, so zlib can hardly shrink them: 120 * 90 * 3 = 32400 bytes
  // stay about that size, which gives the second document a large amount of picture data.
  ASSERT_TRUE(make(box, R"(
import base64, zlib
def png(width, height):
    raw = b''.join(b'\0' + os.urandom(width * 3) for _ in range(height))
    chunk = lambda kind, body: struct.pack('>I', len(body)) + kind + body + struct.pack('>I', zlib.crc32(kind + body))
    return b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0)) + chunk(b'IDAT', zlib.compress(raw)) + chunk(b'IEND', b'')
ns = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink"')
def fodt(name, body):
    open(name, 'w', encoding='utf-8').write('<?xml version="1.0" encoding="UTF-8"?><office:document %s office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text"><office:body><office:text>%s</office:text></office:body></office:document>' % (ns, body))
fodt('plain.fodt', '<text:h>Alpha</text:h><text:p>First paragraph \u00e9 \u20ac \u041f\u0440\u0438\u0432\u0435\u0442 \u4e2d\u6587.</text:p>' * 40)
picture = base64.b64encode(png(120, 90)).decode()
fodt('picture.fodt', '<text:p>Before the picture.</text:p><text:p><draw:frame draw:name="P" svg:width="3cm" svg:height="2cm"><draw:image><office:binary-data>%s</office:binary-data></draw:image></draw:frame></text:p><text:p>After.</text:p>' % picture)
)"));
  // A profile of its own keeps this run apart from any LibreOffice already running for the user,
  // which could otherwise take over the request.
  const std::string profile = "-env:UserInstallation=file://" + box.root + "/lo-profile";
  const ProcessRun converted =
      box.shell("soffice --headless " + profile + " --convert-to doc --outdir . plain.fodt picture.fodt");
  // Success is judged by the two documents being there, not by the exit status.
  ASSERT_TRUE(program_sandbox::exists(box.file("plain.doc")) && program_sandbox::exists(box.file("picture.doc")))
      << converted.out << converted.err;
  const std::string tool = std::string(BIVANE_PROGRAM_DIR) + "/../tools/ole_dump";
  for (const char* file : {"plain.doc", "picture.doc"}) {
    // Both listings are sorted, so they may walk the tree in different orders and still be
    // compared as whole texts.
    const ProcessRun ours = box.shell(tool + " " + file + " | sort");
    ASSERT_EQ(ours.status, 0) << ours.err;
    // Besides listing, this program saves each stream as peer.<path> for the comparison below, so
    // it must run before the loop. The second document may overwrite the first one's files, which
    // have been compared by then.
    const ProcessRun peer = box.shell(kPython + " -c " + shell_quoted(std::string(R"(import olefile, sys
ole = olefile.OleFileIO(sys.argv[1])
for entry in ole.listdir(streams=True, storages=True):
    path = '/'.join(entry)
    kind = ole.get_type(path)
    print('%s\t%s\t%d' % (path, 'storage' if kind == 1 else 'stream', ole.get_size(path) if kind == 2 else 0))
    if kind == 2:
        open('peer.' + path.replace('/', '_'), 'wb').write(ole.openstream(path).read())
)")) + " " + file + " | sort");
    ASSERT_EQ(peer.status, 0) << peer.err;
    EXPECT_EQ(ours.out, peer.out) << file;
    EXPECT_NE(ours.out.find("WordDocument\tstream\t"), std::string::npos) << ours.out;
    // Every stream's bytes.
    std::vector<std::string> sizes;
    // Goes through the listing line by line. The step to end + 1 relies on every line ending in a
    // newline, the last one too, which sort sees to.
    size_t at = 0;
    int streams = 0;
    while (at < ours.out.size()) {
      const size_t end = ours.out.find('\n', at);
      const std::string line = ours.out.substr(at, end - at);
      at = end + 1;
      const size_t tab = line.find('\t');
      const std::string path = line.substr(0, tab);
      // Storages have no bytes to compare.
      if (line.find("\tstream\t") == std::string::npos) continue;
      // Must flatten the path as the Python program did: A/B is looked for in peer.A_B.
      std::string flat = path;
      for (char& c : flat)
        if (c == '/') c = '_';
      // Given a path as well, the tool writes that stream's bytes to standard output. cmp succeeds
      // only if content and length both agree. The names are quoted because those in Word files
      // can start with a control character.
      const ProcessRun cmp =
          box.shell(tool + " " + file + " " + shell_quoted(path) + " | cmp - " + shell_quoted("peer." + flat));
      EXPECT_EQ(cmp.status, 0) << file << " " << path << cmp.out << cmp.err;
      ++streams;
    }
    // Guards against a listing in which the loop found little or nothing to compare.
    EXPECT_GE(streams, 4) << ours.out;
  }
}

}  // namespace
