// Awkward real-world pairs and triples through the main program: every
// byte of a source kept in a patch (GNU patch turns the old file into the
// new one, compared with cmp) and in a merged result (the bytes git
// merge-file writes, where both merge cleanly), or an error exit that
// writes nothing. Encodings guessed and mixed, Windows-1252's 0x80-0x9F,
// line ends, a missing final line end, empty sides, NUL bytes, long lines.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "program_sandbox.h"

namespace {

using program_sandbox::exists;
using program_sandbox::have;
using program_sandbox::ProcessRun;
using program_sandbox::Sandbox;

// The 27 characters Windows-1252 defines in 0x80-0x9F.
std::string defined_1252() {
  std::string bytes;
  for (int byte = 0x80; byte <= 0x9F; ++byte)
    if (byte != 0x81 && byte != 0x8D && byte != 0x8F && byte != 0x90 && byte != 0x9D) bytes += char(byte);
  return bytes;
}

// ASCII lines past the part of a file its type is told from.
std::string past_the_sample() {
  std::string text;
  while (text.size() < 70000) text += "a line of plain text to fill the start of the file\n";
  return text;
}

std::string repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

// The lines of a text, each with its line end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    lines.push_back(text.substr(start, end - start));
    start = end;
  }
  return lines;
}

// Each line of the merged text is, byte for byte, a line of one of the
// sources (its line end included, or the merged text's last line without
// one): what a merge may write without changing a source's bytes.
bool only_source_lines(const std::string& merged, const std::vector<std::string>& sources) {
  for (const std::string& line : lines_of(merged)) {
    bool found = false;
    for (const std::string& source : sources)
      for (const std::string& candidate : lines_of(source))
        found = found || candidate == line || (line.back() != '\n' && candidate.rfind(line, 0) == 0);
    if (!found) return false;
  }
  return true;
}

TEST(BytesKept, EveryPatchTurnsTheOldFileIntoTheNewOneByteForByte) {
  if (!have("patch") || !have("cmp")) GTEST_SKIP() << "GNU patch or cmp is missing";
  Sandbox box;
  const std::string filler = past_the_sample();
  const std::string long_line = repeated("na\xc3\xafve ", 60000);
  const struct {
    const char* name;
    std::string old_text, new_text;
    const char* options;
  } pairs[] = {
      {"UTF-8 against UTF-8 with one stray byte", "na\xc3\xafve\nline\n", "na\xc3\xafve\nline\n\xff end\n", ""},
      {"the stray byte on the old side", "na\xc3\xafve\nline\n\xff end\n", "na\xc3\xafve\nline\n", ""},
      {"a stray byte in a changed line", "caf\xc3\xa9 one\nsame\n", "caf\xc3\xa9 two \xe9\nsame\n", ""},
      {"Latin-1 against UTF-8", "caf\xe9\nna\xefve\nend\n", "caf\xc3\xa9\nna\xc3\xafve\nend\n", ""},
      {"UTF-8 against Latin-1", "caf\xc3\xa9\nsame\n", "caf\xe9\nsame\n", ""},
      {"Windows-1252 0x80-0x9F against UTF-8", "10\x80\n\x91quoted\x92\n" + defined_1252() + "\n",
       "10\xe2\x82\xac\n\xe2\x80\x98quoted\xe2\x80\x99\n" + defined_1252() + "\n", ""},
      {"Windows-1252 0x80-0x9F on both sides", defined_1252() + "\none\n", defined_1252() + "\ntwo\n", ""},
      {"the five bytes Windows-1252 leaves undefined, past the sample",
       filler + "x\x81\x8d\x8f\x90\x9dx\nend\n", filler + "y\x81\x8d\x8f\x90\x9dy\nend\n", ""},
      {"the five undefined bytes at the start", "line\n", "line\x81\x8d\x8f\x90\x9d\n", ""},
      {"a stray byte in UTF-8 whose characters hold 0x9D", "\xe2\x80\x9cq\xe2\x80\x9d\n",
       "\xe2\x80\x9cq\xe2\x80\x9d\n\xff\n", ""},
      {"CR LF against LF, line ends counted", "one\r\ntwo\r\n", "one\ntwo\n", "--ignore-eol-"},
      {"CR LF on both sides", "one\r\ntwo\r\nthree\r\n", "one\r\nTWO \xe9\r\nthree\r\n", ""},
      {"one CR LF line among LF ones, line ends counted", "one\ntwo\nthree\n", "one\ntwo\r\nthree\n",
       "--ignore-eol-"},
      {"no final line end, a line added", "a\nb", "a\nb\nc \xe9\n", ""},
      {"no final line end, the line end removed", "a\nb\n", "a\nb", "--ignore-eol-"},
      {"no final line end on both sides", "a\nb", "a\nB\xe9", ""},
      {"an empty old side", "", "caf\xe9\n", ""},
      {"an empty new side", "na\xc3\xafve\n", "", ""},
      {"a long line with one stray byte", long_line + "\ntail\n", long_line + "\xff\ntail\n", ""},
      {"a long Latin-1 line against UTF-8", repeated("caf\xe9 ", 50000) + "\n",
       repeated("caf\xc3\xa9 ", 50000) + "\n", ""},
  };
  for (const auto& pair : pairs) {
    box.put("old", pair.old_text);
    box.put("new", pair.new_text);
    ::unlink(box.file("p").c_str());
    const ProcessRun run = box.bivane(std::string("-q -u ") + pair.options + " -O p old new");
    EXPECT_EQ(run.status, 1) << pair.name << ": " << run.err;
    ::unlink(box.file("patched").c_str());
    const ProcessRun applied = box.shell("patch -s -o patched old p");
    EXPECT_EQ(applied.status, 0) << pair.name << ": " << applied.out << applied.err;
    EXPECT_EQ(box.shell("cmp patched new").status, 0) << pair.name << "\n" << box.get("p").substr(0, 2000);
  }
}

// Files the program does not read as text: a NUL in the part of a file its
// type is told from, as GNU diff finds it. They are compared as cmp compares
// them, and the patch says what GNU diff says of them. A NUL further on, or
// one that the sample's reading takes for half a UTF-16 character (the file
// is read as UTF-8 all the same), is found when the text is read: an error,
// and no patch.
TEST(BytesKept, FilesThatAreNoTextsAreComparedWholeOrRefused) {
  Sandbox box;
  const struct {
    const char* name;
    std::string old_text, new_text;
  } binaries[] = {
      {"a NUL on one side", "line\n", std::string("a\0b\nline\n", 9)},
      {"a NUL on both sides", std::string("x\0\n", 3), std::string("y\0\n", 3)},
  };
  for (const auto& pair : binaries) {
    box.put("old", pair.old_text);
    box.put("new", pair.new_text);
    const ProcessRun run = box.bivane("-q -u -O p old new");
    EXPECT_EQ(run.status, 1) << pair.name << ": " << run.err;
    // GNU diff's words, the names as the program shows them.
    const std::string told = box.get("p");
    EXPECT_EQ(told.rfind("Binary files ", 0), 0u) << pair.name << ": " << told;
    EXPECT_NE(told.find("old and "), std::string::npos) << pair.name << ": " << told;
    EXPECT_EQ(told.find("new differ\n"), told.size() - 11) << pair.name << ": " << told;
    EXPECT_EQ(box.shell("diff -u old new").out.rfind("Binary files old and new differ", 0), 0u) << pair.name;
    EXPECT_EQ(box.get("old"), pair.old_text) << pair.name;
    EXPECT_EQ(box.get("new"), pair.new_text) << pair.name;
  }
  const std::string filler = past_the_sample();
  const struct {
    const char* name;
    std::string old_text, new_text;
  } refused[] = {
      {"a NUL past the sample", filler + "end\n", filler + std::string("a\0b\nend\n", 8)},
      {"NUL bytes read as UTF-16 in the sample", std::string("a\0b\n", 4), std::string("a\0c\n", 4)},
  };
  for (const auto& pair : refused) {
    box.put("old", pair.old_text);
    box.put("new", pair.new_text);
    ::unlink(box.file("p").c_str());
    const ProcessRun run = box.bivane("-u -O p old new");
    EXPECT_EQ(run.status, 255) << pair.name << ": " << run.err;
    EXPECT_NE(run.err.find("binary characters"), std::string::npos) << pair.name << ": " << run.err;
    EXPECT_FALSE(exists(box.file("p"))) << pair.name;
  }
}

// A marked UTF-16 or UTF-32 text whose last bytes make no whole unit: the
// reading keeps whole units only, so those bytes would be missing from the
// comparison and from every line written. The run ends with the error,
// writing nothing, for a patch and a merge alike.
TEST(BytesKept, AUnicodeTextCutInsideACharacterIsRefused) {
  Sandbox box;
  const std::string lines("x\0\n\0y\0\n\0", 8);  // "x\ny\n", UTF-16LE
  const struct {
    const char* name;
    std::string text;
    const char* tail_count;
  } cut[] = {
      {"UTF-16LE and one byte", "\xff\xfe" + lines + "Z", "1 of"},
      {"UTF-16BE and one byte", std::string("\xfe\xff\0x\0\n\0y\0\n", 10) + "Z", "1 of"},
      {"UTF-32LE and three bytes", std::string("\xff\xfe\0\0x\0\0\0\n\0\0\0", 12) + "ZZZ", "3 of"},
  };
  box.put("plain", "x\ny\n");
  for (const auto& c : cut) {
    box.put("cut", c.text);
    ::unlink(box.file("p").c_str());
    ProcessRun run = box.bivane("-q -u -O p plain cut");
    EXPECT_EQ(run.status, 255) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find("cut ends inside a character"), std::string::npos) << c.name << ": " << run.err;
    EXPECT_NE(run.err.find(c.tail_count), std::string::npos) << c.name << ": " << run.err;
    EXPECT_FALSE(exists(box.file("p"))) << c.name;
    ::unlink(box.file("out").c_str());
    run = box.bivane("-q plain plain cut -o out");
    EXPECT_EQ(run.status, 255) << c.name << ": " << run.err;
    EXPECT_FALSE(exists(box.file("out"))) << c.name;
  }
  // Whole, the same text compares equal to its UTF-8 reading.
  box.put("whole", "\xff\xfe" + lines);
  EXPECT_EQ(box.bivane("-q -u -O p plain whole").status, 0);
}

// A source with a byte-order mark keeps its encoding: the unmarked source
// that is not UTF-8 would have its bytes converted, which is refused, naming
// it, until its encoding is given; then its characters are converted, as
// those of every source whose encoding is named, strictly.
TEST(BytesKept, AGuessedSourceIsNeverConvertedToAnotherEncoding) {
  Sandbox box;
  box.put("marked", "\xef\xbb\xbf" "caf\xc3\xa9\n");
  box.put("latin", "caf\xe9\nx\n");
  ProcessRun run = box.bivane("-u -O p marked latin");
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_NE(run.err.find("latin is not valid UTF-8"), std::string::npos) << run.err;
  EXPECT_FALSE(exists(box.file("p")));
  box.put("base", "caf\xc3\xa9\n");
  run = box.bivane("-q --yes inclusive-merge base marked latin -o out");
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_FALSE(exists(box.file("out")));
  // Named, the right side's encoding is converted character for character.
  run = box.bivane("-q -u --encoding2 cp1252 -O p marked latin");
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(box.get("p").find("\n caf\xc3\xa9\n+x\n"), std::string::npos) << box.get("p");
  // A merge of sources in the encodings named: written in the result's
  // encoding where every line converts, else refused.
  box.put("base", "base\n");
  box.put("left", "caf\xe9\nbase\n");
  box.put("right", "base\n\xc4\x80\n");
  const std::string named = "-q --encoding0 cp1252 --encoding1 cp1252 --encoding2 utf-8 base left right -o out";
  ::unlink(box.file("out").c_str());
  run = box.bivane(named + " --to-encoding cp1252");
  EXPECT_EQ(run.status, 255) << run.err;
  EXPECT_FALSE(exists(box.file("out")));
  run = box.bivane(named);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(box.get("out"), "caf\xc3\xa9\nbase\n\xc4\x80\n");
  // A merge of sources that agree on UTF-8 is written in the encoding the
  // command line names.
  box.put("base", "caf\xc3\xa9\n");
  box.put("left", "caf\xc3\xa9\nl\n");
  box.put("right", "r\ncaf\xc3\xa9\n");
  run = box.bivane("-q base left right -o out --to-encoding cp1252");
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(box.get("out"), "r\ncaf\xe9\nl\n");
}

// Guessed 8-bit sources beside a marked UTF-8 one: the merged result is
// written in UTF-8, which the guessed sources' lines holding a byte above
// 0x7F may not reach; it is checked line by line, so a result none of whose
// lines is one of them is written.
TEST(BytesKept, AMergedResultIsRefusedOnlyForTheLinesItWouldChange) {
  Sandbox box;
  const struct {
    const char* name;
    std::string right;
    int status;
    const char* merged;
  } cases[] = {
      {"the Latin-1 line deleted, an ASCII line added", "x\xe9\none\ntwo\nthree\n", 0, "one\ntwo\nthree\n"},
      {"a Latin-1 line added", "x\xe9\none\ntwo\nthr\xe9\n", 255, nullptr},
  };
  for (const auto& c : cases) {
    box.put("base", "x\xe9\none\ntwo\n");
    box.put("left", "\xef\xbb\xbfone\ntwo\n");
    box.put("right", c.right);
    ::unlink(box.file("out").c_str());
    const ProcessRun run = box.bivane("-q base left right -o out");
    EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
    if (c.merged)
      EXPECT_EQ(box.get("out"), c.merged) << c.name;
    else
      EXPECT_FALSE(exists(box.file("out"))) << c.name;
  }
}

TEST(BytesKept, CleanMergesKeepEverySourcesBytesAsGitMergeFileDoes) {
  if (!have("git")) GTEST_SKIP() << "git is missing";
  Sandbox box;
  const std::string long_line = repeated("na\xc3\xafve ", 60000);
  // How the program's rules differ from git's, where they do.
  enum Expect { kAsGit, kOursClean, kBothConflict, kBothRefuse };
  const struct {
    const char* name;
    std::string base, left, right;
    const char* options;
    Expect expect;
  } triples[] = {
      {"UTF-8 left, a stray byte on the right", "base\n", "na\xc3\xafve\nbase\n", "base\n\xff end\n", "", kAsGit},
      {"UTF-8 left, Latin-1 right", "one\ntwo\nthree\nfour\n", "one \xc3\xa9\ntwo\nthree\nfour\n",
       "one\ntwo\nthree\nfour \xe9\n", "", kAsGit},
      {"Latin-1 base and left, UTF-8 right", "caf\xe9\ntwo\nthree\nfour\n", "caf\xe9\nTWO\nthree\nfour\n",
       "caf\xe9\ntwo\nthree\nfour \xc3\xa9\n", "", kAsGit},
      {"Windows-1252 0x80-0x9F", defined_1252() + "\na\nb\nc\n", defined_1252() + "\nA\x80\nb\nc\n",
       defined_1252() + "\na\nb\nC\x93\n", "", kAsGit},
      {"CR LF everywhere", "one\r\ntwo\r\nthree\r\n", "ONE\r\ntwo\r\nthree\r\n", "one\r\ntwo\r\nTHREE\xe9\r\n", "",
       kAsGit},
      // By default line ends are ignored: lines that differ only there are
      // equal, and the merge keeps the base's and the left's.
      {"CR LF on the right only", "one\ntwo\nthree\n", "ONE\ntwo\nthree\n", "one\r\ntwo\r\nTHREE\r\n", "",
       kOursClean},
      {"CR LF on the right only, line ends counted", "one\ntwo\nthree\n", "ONE\ntwo\nthree\n",
       "one\r\ntwo\r\nTHREE\r\n", "--ignore-eol-", kBothConflict},
      {"no final line end", "a\nb\nc", "A\nb\nc", "a\nb\nC\xe9", "", kAsGit},
      {"an empty base", "", "x \xe9\n", "", "", kAsGit},
      {"an empty side", "a\nb\n", "a\nb\nc\n", "", "", kBothConflict},
      {"a long line and a stray byte", long_line + "\nx\ny\nz\n", long_line + "\xff\nx\ny\nz\n",
       long_line + "\nx\ny\nZ\xe9\n", "", kAsGit},
      {"NUL bytes", std::string("a\0b\n", 4), std::string("a\0b\nx\n", 6), std::string("y\na\0b\n", 6), "",
       kBothRefuse},
  };
  for (const auto& triple : triples) {
    box.put("base", triple.base);
    box.put("left", triple.left);
    box.put("right", triple.right);
    const ProcessRun git = box.shell("git merge-file -p left base right > git.out");
    ::unlink(box.file("out").c_str());
    const ProcessRun run = box.bivane(std::string("-q ") + triple.options + " base left right -o out");
    switch (triple.expect) {
      case kAsGit:
        ASSERT_EQ(git.status, 0) << triple.name << ": " << git.err;
        EXPECT_EQ(run.status, 0) << triple.name << ": " << run.err;
        EXPECT_EQ(box.shell("cmp out git.out").status, 0) << triple.name << "\n" << box.get("out").substr(0, 500);
        break;
      case kOursClean:
        EXPECT_NE(git.status, 0) << triple.name;
        EXPECT_EQ(run.status, 0) << triple.name << ": " << run.err;
        EXPECT_TRUE(only_source_lines(box.get("out"), {triple.base, triple.left, triple.right}))
            << triple.name << "\n" << box.get("out");
        break;
      case kBothConflict:
        EXPECT_EQ(git.status, 1) << triple.name;
        EXPECT_EQ(run.status, 1) << triple.name << ": " << run.err;
        EXPECT_FALSE(exists(box.file("out"))) << triple.name;
        break;
      case kBothRefuse:
        EXPECT_EQ(git.status, 255) << triple.name;
        EXPECT_EQ(run.status, 255) << triple.name << ": " << run.err;
        EXPECT_FALSE(exists(box.file("out"))) << triple.name;
        break;
    }
    EXPECT_EQ(box.get("base"), triple.base) << triple.name;
    EXPECT_EQ(box.get("left"), triple.left) << triple.name;
    EXPECT_EQ(box.get("right"), triple.right) << triple.name;
  }
}

}  // namespace
