// Zip archives unpacked into a folder, judged against unzip and diff.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "extractor/extractor_archive.h"
#include "extractor_runs.h"

namespace {

using extractor_test::cligraspel;
using extractor_test::python;
using extractor_test::ProcessRun;
using extractor_test::Sandbox;

// Nested folders, empty file and folder entries, UTF-8 names, stored and
// deflated entries, a MiB of random bytes.
const char* const kMixedArchive = R"(
with zipfile.ZipFile('a.zip', 'w') as z:
    z.writestr('docs/a.txt', 'hello\n')
    z.writestr('docs/b.txt', 'b' * 5000, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('docs/deeper/c.txt', 'c')
    z.writestr('empty.txt', '')
    z.writestr('empty folder/', '')
    z.writestr('\u00fcn\u00ef/\u00e7\u00e3o \u6f22.txt', 'utf8 name')
    z.writestr('big.bin', os.urandom(1 << 20), compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('stored.bin', os.urandom(70000), compress_type=zipfile.ZIP_STORED)
)";

class ZipUnpack : public ::testing::Test {
 protected:
  Sandbox box;
  // Paths are listed relative to the folder, so listings of two different folders can be compared
  // as strings. LC_ALL=C sorts by byte value, which keeps the order the same under any locale.
  std::string listing(const std::string& folder) const {
    return box.shell("cd " + shell_quoted(folder) + " && find . | LC_ALL=C sort").out;
  }
};

TEST_F(ZipUnpack, UnpacksAsUnzipDoes) {
  ASSERT_TRUE(python(box, kMixedArchive));
  const ProcessRun run = cligraspel(box, "-f folder --to out a.zip");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // The unzip tree is the reference for both comparisons below, so the test stops here if it
  // cannot be made.
  ASSERT_EQ(box.shell("unzip -q -d ref a.zip").status, 0);
  const ProcessRun diff = box.shell("diff -r out ref");
  EXPECT_EQ(diff.status, 0) << diff.out;
  EXPECT_EQ(listing(box.file("out")), listing(box.file("ref")));
  struct stat info {};
  ASSERT_EQ(::stat(box.file("out/empty.txt").c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 0);

  // A second run fails at the first file without force, replaces with it.
  EXPECT_EQ(cligraspel(box, "-q -f folder --to out a.zip").status, 1);
  // The file is altered between the runs, so finding "hello\n" again proves that the forced run
  // wrote it and did not merely leave it alone.
  box.put("out/docs/a.txt", "changed");
  EXPECT_EQ(cligraspel(box, "-F -f folder --to out a.zip").status, 0);
  EXPECT_EQ(box.get("out/docs/a.txt"), "hello\n");
}

// Info-ZIP's own archives: a tree with a link kept as a link (-y), and an
// entry streamed from standard input (sizes in a data descriptor after it).
TEST_F(ZipUnpack, ArchivesOfInfoZip) {
  if (!program_sandbox::have("zip")) GTEST_SKIP() << "zip is not installed";
  box.put("tree/a b.txt", "hi\n");
  box.put("tree/s/y", std::string(100000, 'y'));
  // The link's target is relative to the link's own folder, so tree/s/l leads to tree/a b.txt.
  ASSERT_EQ(::symlink("../a b.txt", box.file("tree/s/l").c_str()), 0);
  ASSERT_EQ(box.shell("cd tree && zip -qry ../t.zip . && cd .. && printf 'streamed\\n' | zip -q s.zip -").status, 0);
  EXPECT_EQ(cligraspel(box, "-f folder --to out t.zip").status, 0);
  // The link is left out because diff follows it in the tree: it would compare the unpacked text
  // "../a b.txt" with the target's content "hi\n" and report a difference.
  EXPECT_EQ(box.shell("diff -r --exclude=l out tree").status, 0);
  struct stat info {};
  // lstat looks at the entry itself. With stat, a link to a regular file would pass the S_ISREG
  // check as well.
  ASSERT_EQ(::lstat(box.file("out/s/l").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(box.get("out/s/l"), "../a b.txt");
  // Given - as its input, zip names the entry - too, which is why the unpacked file is streamed/-.
  EXPECT_EQ(cligraspel(box, "-f folder --to streamed s.zip").status, 0);
  EXPECT_EQ(box.get("streamed/-"), "streamed\n");
}

// Info-ZIP's -y keeps a link to a folder outside as a link entry; an entry
// under the link's name then comes after it. The link becomes a file, so
// the later entry finds no folder there and nothing reaches outside.
TEST_F(ZipUnpack, NothingGoesThroughALinkEntry) {
  if (!program_sandbox::have("zip")) GTEST_SKIP() << "zip is not installed";
  std::filesystem::create_directories(box.file("outside"));
  std::filesystem::create_directories(box.file("src"));
  ASSERT_EQ(::symlink("../outside", box.file("src/l").c_str()), 0);
  // The archive is made in two steps: l is first stored as a link, then replaced on disk by a real
  // folder, and l/x is added behind it. The order matters, since the link must already be unpacked
  // when l/x is reached.
  ASSERT_EQ(box.shell("cd src && zip -qy ../a.zip l && rm l && mkdir l && echo pwn > l/x && zip -q ../a.zip l/x")
                .status,
            0);
  // Both passes use the same out folder. The first starts without it, while the forced one finds
  // the out/l left by the first; both must end with the same error and the same tree.
  for (const char* force : {"", "-F "}) {
    const ProcessRun run = cligraspel(box, std::string(force) + "-f folder --to out a.zip");
    EXPECT_EQ(run.status, 1) << force;
    EXPECT_NE(run.err.find("File or folder already exists"), std::string::npos) << run.err;
    // The listing covers outside as well as out, so an x written through the link would appear as
    // a fourth line.
    EXPECT_EQ(box.shell("find outside out | LC_ALL=C sort").out, "out\nout/l\noutside\n") << force;
    EXPECT_EQ(box.get("out/l"), "../outside");
  }
}

TEST_F(ZipUnpack, OfficeDocumentsAreZipArchives) {
  if (!program_sandbox::have("soffice")) GTEST_SKIP() << "LibreOffice is not installed";
  box.put("doc.txt", "A line of text\n");
  ASSERT_EQ(box.shell("soffice --headless --convert-to odt doc.txt >/dev/null 2>&1").status, 0);
  // The document's name ends in .odt, so the run names the archive format with -A instead of
  // leaving it to the extension.
  EXPECT_EQ(cligraspel(box, "-A .zip -f folder --to out doc.odt").status, 0);
  ASSERT_EQ(box.shell("unzip -q -d ref doc.odt").status, 0);
  EXPECT_EQ(box.shell("diff -r out ref").status, 0);
}

TEST_F(ZipUnpack, EntriesReachingOutsideAreSkipped) {
  // The raw string hands both backslashes to Python, which reads them as one, so the entry is
  // named ..\e2.txt. Names are judged by where they end: sub/../../e3.txt goes down one and up two
  // and is outside, while sub/../ok.txt comes back to the folder and is kept. The sibling outx
  // begins with the letters of out, so comparing bare path prefixes would let e5 through. The link
  // entry carries its Unix mode in the upper 16 bits of external_attr.
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('evil.zip', 'w') as z:
    z.writestr('../e1.txt', 'x')
    z.writestr('..\\e2.txt', 'x')
    z.writestr('sub/../../e3.txt', 'x')
    z.writestr('../../../../../../../../../../../../e4.txt', 'x')
    z.writestr('../outx/e5.txt', 'x')
    z.writestr('sub/../ok.txt', 'ok')
    z.writestr('/abs/x', 'abs')
    z.writestr('win\\sub\\w.txt', 'w')
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = (stat.S_IFLNK | 0o777) << 16
    z.writestr(link, '/etc/passwd')
)"));
  // An absolute folder: the climb of e4 passes the root.
  const ProcessRun run = cligraspel(box, "-f folder --to " + shell_quoted(box.file("out")) + " evil.zip");
  // Skipping entries is not a failure: the status stays 0 and the remaining entries are unpacked.
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err,
            "Entry ../e1.txt skipped, tryng to reach outside target directory\n"
            "Entry ..\\e2.txt skipped, tryng to reach outside target directory\n"
            "Entry sub/../../e3.txt skipped, tryng to reach outside target directory\n"
            "Entry ../../../../../../../../../../../../e4.txt skipped, tryng to reach outside target directory\n"
            "Entry ../outx/e5.txt skipped, tryng to reach outside target directory\n");
  // Nothing beside the folder or above it.
  EXPECT_EQ(box.shell("find " + shell_quoted(box.root) + " -name 'e[1-5].txt'").out, "");
  // The search above covers only the sandbox, so the file system root, where e4 would land, is
  // checked by itself.
  EXPECT_FALSE(program_sandbox::exists("/e4.txt"));
  // The leading slash of /abs/x is dropped and the backslashes of win\sub\w.txt separate folders,
  // so both end up below out.
  EXPECT_EQ(listing(box.file("out")), ".\n./abs\n./abs/x\n./link\n./ok.txt\n./win\n./win/sub\n./win/sub/w.txt\n");
  EXPECT_EQ(box.get("out/ok.txt"), "ok");
  EXPECT_EQ(box.get("out/abs/x"), "abs");
  // A link entry is a file holding the link's text.
  struct stat info {};
  ASSERT_EQ(::lstat(box.file("out/link").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(box.get("out/link"), "/etc/passwd");
}

TEST_F(ZipUnpack, ForceReplacesALinkWithoutFollowingIt) {
  ASSERT_TRUE(python(box, "with zipfile.ZipFile('a.zip', 'w') as z: z.writestr('f.txt', 'from the archive')\n"));
  box.put("target.txt", "keep me");
  std::filesystem::create_directories(box.file("out"));
  // The file to be replaced is a link to target.txt. Writing through it would change target.txt,
  // whose content is therefore checked after the refused run and after the forced one.
  ASSERT_EQ(::symlink(box.file("target.txt").c_str(), box.file("out/f.txt").c_str()), 0);
  // Without force the link counts as an existing file.
  const ProcessRun refused = cligraspel(box, "-f folder --to out a.zip");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("File or folder already exists"), std::string::npos) << refused.err;
  EXPECT_EQ(box.get("target.txt"), "keep me");
  EXPECT_EQ(cligraspel(box, "-F -f folder --to out a.zip").status, 0);
  struct stat info {};
  ASSERT_EQ(::lstat(box.file("out/f.txt").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(box.get("out/f.txt"), "from the archive");
  EXPECT_EQ(box.get("target.txt"), "keep me");
}

// What cannot be read as a zip archive fails; what was written before a
// damaged entry stays, the damaged entry's file does not.
TEST_F(ZipUnpack, UnreadableInputsFail) {
  // cut.zip keeps only the first half and so loses the central directory at the end. For
  // damaged.zip, a local header is 30 fixed bytes followed by the name and the extra field, which
  // gives the start of the data of last.txt; the bytes inside it are overwritten while the headers
  // stay intact. The two names in twice.zip differ as strings but lead to one file.
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('good.zip', 'w') as z:
    z.writestr('first.txt', 'first\n')
    z.writestr('second.txt', 'second\n' * 1000, compress_type=zipfile.ZIP_DEFLATED)
    z.writestr('last.txt', 'the last entry ' * 200, compress_type=zipfile.ZIP_DEFLATED)
data = bytearray(open('good.zip', 'rb').read())
open('cut.zip', 'wb').write(data[:len(data) // 2])
with zipfile.ZipFile('good.zip') as z:
    info = z.getinfo('last.txt')
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
for i in range(start + 4, start + info.compress_size - 2):
    data[i] = 0x55
open('damaged.zip', 'wb').write(bytes(data))
with zipfile.ZipFile('twice.zip', 'w') as z:
    z.writestr('d/same.txt', '1')
    z.writestr('d/./same.txt', '2')
open('x.zip', 'w').write('plain text, not an archive\n')
open('empty.zip', 'w').close()
os.mkdir('dir.zip')
)"));
  struct Case {
    const char* input;
    // A part of the expected error output, searched for rather than compared whole, so a case can
    // leave out details such as the item's path.
    const char* message;
  };
  const Case cases[] = {
      {"missing.zip", "for item missing.zip\nError class: File system item not found\n"},
      {"x.zip", "x.zip is not a zip archive, or it is damaged\nError class: The data format was not recognized\n"},
      {"empty.zip", "empty.zip is not a zip archive, or it is damaged\n"},
      {"cut.zip", "cut.zip is not a zip archive, or it is damaged\n"},
      {"damaged.zip", "Entry last.txt of the archive is damaged\nError class: The data format was not recognized\n"},
      {"twice.zip", "System error (File or folder already exists) for item "},
      {"dir.zip", "for item dir.zip\nError class:"},
  };
  for (const Case& c : cases) {
    // Each archive gets its own folder, named after it, so one case cannot disturb another and the
    // checks after the loop can look into out_damaged.zip and out_twice.zip.
    const std::string folder = std::string("out_") + c.input;
    const ProcessRun run = cligraspel(box, "-f folder --to " + folder + " " + c.input);
    EXPECT_EQ(run.status, 1) << c.input;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.input << ": " << run.err;
  }
  EXPECT_EQ(box.get("out_damaged.zip/first.txt"), "first\n");
  // The line "second\n" has 7 bytes and is repeated 1000 times, so 7000 bytes mean the entry
  // before the damaged one is complete.
  EXPECT_EQ(box.get("out_damaged.zip/second.txt").size(), 7000u);
  EXPECT_FALSE(program_sandbox::exists(box.file("out_damaged.zip/last.txt")));
  // Without force the second entry of the name is the one that fails, so the content of the first
  // remains.
  EXPECT_EQ(box.get("out_twice.zip/d/same.txt"), "1");
  // Forced, the later entry of a name wins, as with unzip -o.
  EXPECT_EQ(cligraspel(box, "-F -f folder --to out_twice.zip twice.zip").status, 0);
  EXPECT_EQ(box.get("out_twice.zip/d/same.txt"), "2");
}

// A file entry that climbs up to the folder itself cannot be a file there;
// a folder entry there is the folder.
TEST_F(ZipUnpack, EntryNamingTheFolderItself) {
  // Both names resolve to the destination itself; the trailing slash alone makes the first a
  // folder entry. The entry kept.txt follows it to show that unpacking goes on afterwards.
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('dir.zip', 'w') as z:
    z.writestr('sub/../', '')
    z.writestr('kept.txt', 'k')
with zipfile.ZipFile('file.zip', 'w') as z:
    z.writestr('sub/..', 'x')
)"));
  EXPECT_EQ(cligraspel(box, "-f folder --to out dir.zip").status, 0);
  EXPECT_EQ(box.get("out/kept.txt"), "k");
  EXPECT_EQ(cligraspel(box, "-q -f folder --to out2 file.zip").status, 1);
}

TEST_F(ZipUnpack, ZipBombLimits) {
  ASSERT_TRUE(python(box, R"(
with zipfile.ZipFile('bomb.zip', 'w') as z:
    z.writestr('small.txt', 'ok')
    z.writestr('zeros.bin', bytes(3 << 20), compress_type=zipfile.ZIP_DEFLATED)
with zipfile.ZipFile('many.zip', 'w') as z:
    for i in range(5):
        z.writestr('f%d' % i, '')
)"));
  // The extractor is called directly here, not through the program, so that small limits can be
  // set on it.
  WxArchiveFormatExtractor extractor;
  WxArchiveFormatExtractor::Limits limits;
  // The limit is 1048576 bytes. In bomb.zip, small.txt takes 2 of them and zeros.bin would need
  // 3145728, though it is tiny when compressed. With two entries that archive stays below the
  // entry limit, so only the byte limit can stop it.
  limits.max_total_bytes = 1 << 20;
  limits.max_entries = 4;
  extractor.set_limits(limits);
  const auto unpack = [&](const char* input, const char* folder) {
    return extractor.extract(CQELFileName(QelDescStr(wxString(box.file(input)))),
                             CQELFileName(QelDescStr(wxString(box.file(folder)))), false, format_folder);
  };
  EXPECT_EQ(unpack("bomb.zip", "bomb"), QEL_ERR_BAD_FORMAT);
  // The error is built from the code alone, yet the text expected names this extraction's limit,
  // so the check comes directly after the failing call and before the next unpack.
  EXPECT_EQ(QelSavedError(QelError(QEL_ERR_BAD_FORMAT)).get_message().to_wx_string(),
            wxString("The archive unpacks to more than 1048576 bytes"));
  // The entry finished before the limit was reached stays, while the one that broke it leaves no
  // file behind.
  EXPECT_EQ(box.get("bomb/small.txt"), "ok");
  EXPECT_FALSE(program_sandbox::exists(box.file("bomb/zeros.bin")));
  EXPECT_EQ(unpack("many.zip", "many"), QEL_ERR_BAD_FORMAT);
  // The archive has five empty entries, f0 to f4, against a limit of four, so f4 is the one too
  // many. Being empty, they cannot touch the byte limit.
  EXPECT_FALSE(program_sandbox::exists(box.file("many/f4")));
  // The defaults take it.
  WxArchiveFormatExtractor defaults;
  EXPECT_EQ(defaults.extract(CQELFileName(QelDescStr(wxString(box.file("bomb.zip")))),
                             CQELFileName(QelDescStr(wxString(box.file("bomb2")))), false, format_folder),
            QEL_OK);
}

TEST_F(ZipUnpack, FolderThatCannotBeMadeFails) {
  ASSERT_TRUE(python(box, "with zipfile.ZipFile('a.zip', 'w') as z: z.writestr('d/f.txt', 'x')\n"));
  // A plain file stands in the way at two levels: first in place of the destination itself, then
  // in place of the folder d that the entry d/f.txt needs.
  box.put("plain", "a file where the folder should be");
  EXPECT_EQ(cligraspel(box, "-q -f folder --to plain a.zip").status, 1);
  box.put("out/d", "a file where an entry's folder should be");
  EXPECT_EQ(cligraspel(box, "-q -f folder --to out a.zip").status, 1);
  // The file in the way must keep its content: a failed run may not replace it with a folder.
  EXPECT_EQ(box.get("out/d"), "a file where an entry's folder should be");
  const ProcessRun no_folder = cligraspel(box, "-f folder a.zip");
  EXPECT_EQ(no_folder.status, 1);
  EXPECT_EQ(no_folder.err, "No destination folder given (--to)\nError class: Invalid parameter\n");
}

}  // namespace
