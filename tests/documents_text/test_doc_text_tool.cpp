// The text tool judged by outside tools: line changes of system headers with
// scripted edits counted as GNU diff counts them (also ignoring case and
// trailing carriage returns), three-way merges of real files byte for byte
// as git merge-file writes them (read from files and through memory files),
// an overlapping edit as the one conflict
// diff3 -m shows, and merges that give back the bytes of texts in every
// encoding and line-end form.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#ifdef BIVANE_TEXT_MERGE

namespace {

namespace fs = std::filesystem;

struct ToolRun {
  int status = -1;
  std::string out;
};

// Runs the shell command; its standard output and exit status.
ToolRun run(const std::string& command) {
  ToolRun r;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) r.out.append(buffer, got);
  const int status = ::pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& line : lines) out += line + "\n";
  return out;
}

std::string tool() { return BIVANE_TEXT_MERGE; }

bool has_carriage_return(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return bytes.find('\r') != std::string::npos;
}

// Up to count system headers of some size, in name order.
std::vector<fs::path> headers(size_t count) {
  std::vector<fs::path> all;
  for (const auto& entry : fs::directory_iterator("/usr/include")) {
    if (!entry.is_regular_file() || entry.path().extension() != ".h") continue;
    if (entry.file_size() < 3000 || entry.file_size() > 60000) continue;
    // Only files of LF line ends: a carriage return is a line end to the
    // tool (CR LF and a lone CR alike) and a byte to GNU diff and patch,
    // and the edits below add lines that end in LF alone.
    if (has_carriage_return(entry.path())) continue;
    all.push_back(entry.path());
  }
  std::sort(all.begin(), all.end());
  if (all.size() > count) all.resize(count);
  return all;
}

// Edits at lines spread by the step from the offset: kind 0 deletes the
// line, 1 changes it, 2 inserts one before it, 3 upper-cases it, 4 gives
// it a carriage return. The last line is never touched.
std::vector<std::string> edited(const std::vector<std::string>& lines, size_t offset, size_t step,
                                const std::vector<int>& kinds) {
  std::vector<std::string> out;
  size_t n = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i + 1 < lines.size() && i >= offset && (i - offset) % step == 0) {
      switch (kinds[n++ % kinds.size()]) {
        case 0:
          continue;
        case 1:
          out.push_back(lines[i] + " /* edited " + std::to_string(i) + " */");
          continue;
        case 2:
          out.push_back("/* inserted " + std::to_string(i) + " */");
          break;
        case 3: {
          std::string upper = lines[i];
          for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
          out.push_back(upper);
          continue;
        }
        case 4:
          out.push_back(lines[i] + "\r");
          continue;
      }
    }
    out.push_back(lines[i]);
  }
  return out;
}

// The deleted and inserted line counts of GNU diff and of the tool.
std::pair<int, int> diff_counts(const std::string& output) {
  int deleted = 0, inserted = 0;
  for (const std::string& line : lines_of(output)) {
    if (line.rfind("< ", 0) == 0 || line == "<") ++deleted;
    if (line.rfind("> ", 0) == 0 || line == ">") ++inserted;
  }
  return {deleted, inserted};
}
std::pair<int, int> tool_counts(const std::string& output) {
  int deleted = -1, inserted = -1;
  for (const std::string& line : lines_of(output))
    if (std::sscanf(line.c_str(), "deleted %d inserted %d", &deleted, &inserted) == 2) break;
  return {deleted, inserted};
}

class TextTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("bivane_texttool_" + std::to_string(::getpid()) + "_" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  fs::path dir;
};

TEST_F(TextTool, ChangedLineCountsEqualGnuDiff) {
  const auto files = headers(4);
  ASSERT_GE(files.size(), 4u);
  const struct {
    const char* name;
    std::vector<int> kinds;
    const char* diff_switches;
    const char* our_switches;
  } cases[] = {
      {"plain", {0, 1, 2}, "", ""},
      {"case", {3, 1, 0}, "-i", "-i"},
      {"cr", {4, 2, 0}, "--strip-trailing-cr", ""},
      {"cr kept", {4, 1}, "", "--match-line-endings"},
  };
  for (const auto& c : cases) {
    for (size_t f = 0; f < files.size(); ++f) {
      SCOPED_TRACE(std::string(c.name) + " " + files[f].string());
      const std::vector<std::string> lines = lines_of(read(files[f]));
      write(path("a"), join(lines));
      write(path("b"), join(edited(lines, 3 + f, 17 + f, c.kinds)));
      const ToolRun gnu = run("diff " + std::string(c.diff_switches) + " " + path("a") + " " + path("b"));
      const ToolRun ours = run(tool() + " compare " + c.our_switches + " " + path("a") + " " + path("b"));
      ASSERT_EQ(gnu.status, ours.status) << ours.out;
      EXPECT_EQ(diff_counts(gnu.out), tool_counts(ours.out));
    }
  }
}

TEST_F(TextTool, ThreeWayMergesEqualGitMergeFile) {
  const auto files = headers(15);
  ASSERT_GE(files.size(), 10u);
  int clean = 0, equal = 0;
  std::vector<std::string> different;
  for (size_t f = 0; f < files.size(); ++f) {
    const std::vector<std::string> lines = lines_of(read(files[f]));
    write(path("base"), join(lines));
    // The two sides edit lines far apart from one another.
    write(path("left"), join(edited(lines, 2 + f % 5, 40, {1, 0, 2})));
    write(path("right"), join(edited(lines, 22 + f % 5, 40, {2, 1, 0})));
    const ToolRun git = run("git merge-file -p " + path("left") + " " + path("base") + " " + path("right"));
    if (git.status != 0) continue;
    ++clean;
    const std::string sources = " " + path("left") + " " + path("base") + " " + path("right");
    const ToolRun ours = run(tool() + " merge3" + sources + " -o " + path("out"));
    // The same triple read through memory URLs, the result written into a
    // memory file and from there to standard output (or, for the first,
    // to a file).
    const bool to_file = f == 0;
    const ToolRun memory = run(tool() + " merge3 --memory" + sources + (to_file ? " -o " + path("mout") : ""));
    const std::string memory_bytes = to_file ? read(path("mout")) : memory.out;
    if (ours.status == 0 && read(path("out")) == git.out && memory.status == 0 && memory_bytes == git.out)
      ++equal;
    else
      different.push_back(files[f].string() + (memory_bytes == git.out ? "" : " (through memory)"));
  }
  ASSERT_GE(clean, 8);
  std::string listed;
  for (const std::string& name : different) listed += name + "\n";
  EXPECT_GE(equal * 100, clean * 99) << "different from git merge-file:\n" << listed;
  // A memory file nobody wrote is no source: an error, and nothing written.
  const ToolRun missing =
      run(tool() + " merge3 memory://nothing " + path("base") + " " + path("right") + " -o " + path("none") + " 2>&1");
  EXPECT_EQ(missing.status, 255) << missing.out;
  EXPECT_NE(missing.out.find("left: error"), std::string::npos) << missing.out;
  EXPECT_FALSE(fs::exists(path("none")));
}

TEST_F(TextTool, XmlIsReformattedUnlessTheConvertersAreOff) {
  // Indented XML, merged cleanly: git's bytes with the converters off.
  const std::string head = "<?xml version=\"1.0\"?>\n<r>\n  <a>1</a>\n  <b>2</b>\n  <c>3</c>\n  <d>4</d>\n";
  write(path("base.xml"), head + "</r>\n");
  write(path("left.xml"), "<?xml version=\"1.0\"?>\n<r>\n  <a>one</a>\n  <b>2</b>\n  <c>3</c>\n  <d>4</d>\n</r>\n");
  write(path("right.xml"), head + "  <e>5</e>\n</r>\n");
  std::string sources = path("left.xml") + " " + path("base.xml") + " " + path("right.xml");
  const ToolRun git = run("git merge-file -p " + sources);
  ASSERT_EQ(git.status, 0);
  const ToolRun exact = run(tool() + " merge3 --no-converters " + sources);
  EXPECT_EQ(exact.status, 0);
  EXPECT_EQ(exact.out, git.out);

  // XML on one line: for git and for the converters turned off one
  // conflicting line; pretty-printed as read, two edits on lines of their
  // own merge cleanly, and the result is written compact.
  const std::string declaration = "<?xml version=\"1.0\"?>";
  write(path("base1.xml"), declaration + "<r><a>1</a><b>2</b><c>3</c><d>4</d></r>");
  write(path("left1.xml"), declaration + "<r><a>one</a><b>2</b><c>3</c><d>4</d></r>");
  write(path("right1.xml"), declaration + "<r><a>1</a><b>2</b><c>3</c><d>4</d><e>5</e></r>");
  sources = path("left1.xml") + " " + path("base1.xml") + " " + path("right1.xml");
  EXPECT_EQ(run("git merge-file -p " + sources).status, 1);
  EXPECT_EQ(run(tool() + " merge3 --no-converters " + sources).status, 1);
  const ToolRun reformatted = run(tool() + " merge3 " + sources + " -o " + path("out.xml"));
  EXPECT_EQ(reformatted.status, 0);
  EXPECT_EQ(read(path("out.xml")), declaration + "<r><a>one</a><b>2</b><c>3</c><d>4</d><e>5</e></r>");
  EXPECT_EQ(run("xmllint --noout --nonet " + path("out.xml") + " 2>&1").status, 0);
}

TEST_F(TextTool, AnOverlappingEditIsTheOneConflictDiff3Shows) {
  write(path("base"), "one\ntwo\nthree\nfour\nfive\nsix\n");
  write(path("left"), "one\nTWO\nthree\nfour\nfive\nsix\n");
  write(path("right"), "one\n2\nthree\nfour\nfive\nSIX\n");
  const ToolRun diff3 = run("diff3 -m " + path("left") + " " + path("base") + " " + path("right"));
  EXPECT_EQ(diff3.status, 1);
  const auto count = [](const std::string& text, const std::string& marker) {
    int n = 0;
    for (const std::string& line : lines_of(text)) n += line.rfind(marker, 0) == 0;
    return n;
  };
  EXPECT_EQ(count(diff3.out, "<<<<<<<"), 1);
  const ToolRun ours = run(tool() + " merge3 " + path("left") + " " + path("base") + " " + path("right"));
  EXPECT_EQ(ours.status, 1);
  EXPECT_EQ(count(ours.out, "<<<<<<<"), 1) << ours.out;
  EXPECT_NE(ours.out.find("TWO\n"), std::string::npos);
  EXPECT_NE(ours.out.find("\n2\n"), std::string::npos);
  EXPECT_NE(ours.out.find("SIX\n"), std::string::npos);  // the clean edit merged
  // Conflicts refused: nothing written, exit 1.
  const ToolRun refused = run(tool() + " merge3 --no-conflicts " + path("left") + " " + path("base") + " " +
                          path("right") + " -o " + path("refused") + " 2>/dev/null");
  EXPECT_EQ(refused.status, 1);
  EXPECT_FALSE(fs::exists(path("refused")));
}

TEST_F(TextTool, ACleanMergeOverTheLeftGivesTheRightBytesInEveryEncoding) {
  // printf and iconv make the fixtures: left (= ancestor), right.
  const struct {
    const char* name;
    const char* left;
    const char* right;
  } cases[] = {
      {"utf8", "printf 'one\\ntwo\\nthree\\n'", "printf 'one\\ntwo 2\\nthree\\nfour'"},
      {"utf8 multi-byte", "printf 'caf\\303\\251\\nzwei\\n'", "printf 'caf\\303\\251\\nzwei \\342\\202\\254\\n'"},
      {"utf8 bom", "printf '\\357\\273\\277caf\\303\\251\\ntwo\\n'", "printf '\\357\\273\\277caf\\303\\251\\nzwei\\n'"},
      {"cp1252", "printf 'caf\\351\\nna\\357ve\\n'", "printf 'caf\\351\\nna\\357ve\\nd\\351j\\340\\n'"},
      {"crlf", "printf 'a\\r\\nb\\r\\n'", "printf 'a\\r\\nB\\r\\nc'"},
      {"lone cr", "printf 'a\\rb\\r'", "printf 'a\\rbb\\r'"},
      {"mixed", "printf 'a\\nb\\r\\nc\\rd'", "printf 'a\\nb\\r\\nC\\rd'"},
      {"utf16le", "(printf '\\377\\376'; printf 'one\\ntw\\303\\266\\n' | iconv -f UTF-8 -t UTF-16LE)",
       "(printf '\\377\\376'; printf 'one\\nTW\\303\\226\\n' | iconv -f UTF-8 -t UTF-16LE)"},
      {"utf16be", "(printf '\\376\\377'; printf 'one\\ntwo\\n' | iconv -f UTF-8 -t UTF-16BE)",
       "(printf '\\376\\377'; printf 'one\\ntwo\\nthree' | iconv -f UTF-8 -t UTF-16BE)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(std::string(c.left) + " > " + path("left")).status, 0);
    ASSERT_EQ(run(std::string(c.right) + " > " + path("right")).status, 0);
    const ToolRun ours =
        run(tool() + " merge3 " + path("left") + " " + path("left") + " " + path("right") + " -o " + path("out"));
    EXPECT_EQ(ours.status, 0);
    EXPECT_EQ(run("cmp " + path("out") + " " + path("right")).status, 0);
    // Through memory files: the marks and the bytes survive the memory streams.
    const ToolRun memory = run(tool() + " merge3 --memory " + path("left") + " " + path("left") + " " +
                               path("right") + " -o " + path("mout"));
    EXPECT_EQ(memory.status, 0);
    EXPECT_EQ(run("cmp " + path("mout") + " " + path("right")).status, 0);
  }
}

TEST_F(TextTool, APatchFromGnuDiffGivesTheChangedFileAsGnuPatchDoes) {
  std::string base, changed;
  for (int i = 0; i < 300; ++i) {
    base += "line " + std::to_string(i) + "\n";
    changed += i % 50 == 7 ? "changed " + std::to_string(i) + "\n" : "line " + std::to_string(i) + "\n";
  }
  write(path("base"), base);
  write(path("new"), changed);
  (void)run("diff -u " + path("base") + " " + path("new") + " > " + path("p.diff"));
  (void)run("patch -s -f -o " + path("gnu") + " " + path("base") + " " + path("p.diff"));
  const ToolRun ours = run(tool() + " patch " + path("base") + " " + path("p.diff") + " -o " + path("out"));
  EXPECT_EQ(ours.status, 0);
  EXPECT_EQ(read(path("out")), read(path("gnu")));
  EXPECT_EQ(read(path("out")), changed);
  // A hunk of other lines is rejected and shown; the others apply.
  write(path("bad.diff"), read(path("p.diff")) + "@@ -299,1 +299,1 @@\n-nowhere\n+x\n");
  const ToolRun rejected = run(tool() + " patch " + path("base") + " " + path("bad.diff") + " -o " + path("out") +
                               " 2>&1");
  EXPECT_EQ(rejected.status, 1);
  EXPECT_NE(rejected.out.find("-nowhere"), std::string::npos) << rejected.out;
  EXPECT_EQ(read(path("out")), changed);
}

TEST_F(TextTool, UnmarkedLatin1) {
  write(path("a"), "caf\xe9\nna\xefve\nend\n");
  write(path("b"), "caf\xe9\nna\xefve!\nend\n");
  const ToolRun compared = run(tool() + " compare " + path("a") + " " + path("b"));
  EXPECT_EQ(compared.status, 1);
  EXPECT_EQ(compared.out, "1,1 1,1\ndeleted 1 inserted 1\n");
  // Every byte but NUL merged with itself comes back whole.
  std::string all;
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  write(path("all"), all);
  EXPECT_EQ(run(tool() + " merge3 " + path("all") + " " + path("all") + " " + path("all") + " -o " + path("out"))
                .status,
            0);
  EXPECT_EQ(read(path("out")), all);
  // Latin-1 sides over an ASCII ancestor stay Latin-1, without a mark.
  write(path("ascii"), "x\ny\nz\n");
  write(path("l"), "x\xe9\ny\nz\n");
  write(path("r"), "x\ny\nz\xe8\n");
  EXPECT_EQ(run(tool() + " merge3 " + path("l") + " " + path("ascii") + " " + path("r") + " -o " + path("out"))
                .status,
            0);
  EXPECT_EQ(read(path("out")), "x\xe9\ny\nz\xe8\n");
  // UTF-8 given: the bytes do not fit it.
  const ToolRun given = run(tool() + " compare --encoding 65001 " + path("a") + " " + path("b") + " 2>&1 >/dev/null");
  EXPECT_EQ(given.status, 255);
  EXPECT_NE(given.out.find("error 1098"), std::string::npos) << given.out;
  // NUL: binary characters, compared as empty.
  write(path("nul"), std::string("a\0b\n", 4));
  const ToolRun binary = run(tool() + " compare " + path("nul") + " " + path("b") + " 2>&1");
  EXPECT_EQ(binary.status, 255);
  EXPECT_NE(binary.out.find("left: error 1023: The text contains binary characters"), std::string::npos)
      << binary.out;
  EXPECT_NE(binary.out.find("deleted 0 inserted 3\n"), std::string::npos) << binary.out;
}

// -o saves as a batch merge does, through realize and without asking: a
// clean merge is written, a conflict writes nothing (1088, exit 1) unless
// question 5 is answered yes in advance, and the old file's backup is gone
// after the save.
TEST_F(TextTool, SavingWithOutputGoesThroughRealize) {
  write(path("base"), "one\ntwo\nthree\nfour\nfive\nsix\n");
  write(path("left"), "one\nTWO\nthree\nfour\nfive\nsix\n");
  write(path("right"), "one\n2\nthree\nfour\nfive\nSIX\n");
  write(path("clean"), "one\ntwo\nthree\nfour\nfive\nSIX\n");
  const std::string conflict = " " + path("left") + " " + path("base") + " " + path("right");
  write(path("out"), "old\n");
  write(path("old"), "old\n");
  const ToolRun refused = run(tool() + " merge3" + conflict + " -o " + path("out") + " 2>&1");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.out.find("error 1088"), std::string::npos) << refused.out;
  EXPECT_EQ(run("cmp " + path("out") + " " + path("old")).status, 0);
  // Answered yes: written with the conflict between markers.
  const ToolRun inclusive = run(tool() + " merge3 --inclusive-merge" + conflict + " -o " + path("out"));
  EXPECT_EQ(inclusive.status, 1);
  const std::string written = read(path("out"));
  EXPECT_NE(written.find("<<<<<<<"), std::string::npos) << written;
  EXPECT_NE(written.find("TWO\n"), std::string::npos) << written;
  EXPECT_NE(written.find("SIX\n"), std::string::npos) << written;
  // Clean over an existing file.
  const ToolRun clean = run(tool() + " merge3 " + path("left") + " " + path("base") + " " + path("clean") + " -o " +
                            path("out"));
  EXPECT_EQ(clean.status, 0);
  EXPECT_EQ(read(path("out")), "one\nTWO\nthree\nfour\nfive\nSIX\n");
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().string().find(".vqbak"), std::string::npos) << entry.path();
}

// Merged and saved over the right side, once per form: the unchanged lines
// keep their bytes (cmp against printf and iconv), and the saved file
// compares equal to the expectation when read again.
TEST_F(TextTool, AMergeSavedOverASideKeepsItsForm) {
  const std::string utf16 = " | iconv -f UTF-8 -t UTF-16LE)";
  const struct {
    const char* name;
    std::string ancestor, left, right, expected;
  } cases[] = {
      {"utf16le bom", "(printf '\\377\\376'; printf 'one\\ntw\\303\\266\\nthree\\n'" + utf16,
       "(printf '\\377\\376'; printf 'ONE\\ntw\\303\\266\\nthree\\n'" + utf16,
       "(printf '\\377\\376'; printf 'one\\ntw\\303\\266\\nTHREE\\n'" + utf16,
       "(printf '\\377\\376'; printf 'ONE\\ntw\\303\\266\\nTHREE\\n'" + utf16},
      {"cp1252", "printf 'caf\\351\\nna\\357ve\\nend\\n'", "printf 'CAF\\311\\nna\\357ve\\nend\\n'",
       "printf 'caf\\351\\nna\\357ve\\nEND \\200\\n'", "printf 'CAF\\311\\nna\\357ve\\nEND \\200\\n'"},
      {"utf8 crlf", "printf 'a\\r\\nb\\r\\nc\\r\\n'", "printf 'A\\r\\nb\\r\\nc\\r\\n'", "printf 'a\\r\\nb\\r\\nC\\r\\n'",
       "printf 'A\\r\\nb\\r\\nC\\r\\n'"},
      {"lone cr", "printf 'a\\rb\\rc\\r'", "printf 'A\\rb\\rc\\r'", "printf 'a\\rb\\rC\\r'", "printf 'A\\rb\\rC\\r'"},
      {"no final newline", "printf 'a\\nb\\nc\\nd'", "printf 'A\\nb\\nc\\nd'", "printf 'a\\nb\\nC\\nd'",
       "printf 'A\\nb\\nC\\nd'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(run(c.ancestor + " > " + path("base")).status, 0);
    ASSERT_EQ(run(c.left + " > " + path("left")).status, 0);
    ASSERT_EQ(run(c.right + " > " + path("right")).status, 0);
    ASSERT_EQ(run(c.expected + " > " + path("expected")).status, 0);
    const ToolRun saved =
        run(tool() + " merge3 " + path("left") + " " + path("base") + " " + path("right") + " -o " + path("right"));
    EXPECT_EQ(saved.status, 0);
    EXPECT_EQ(run("cmp " + path("right") + " " + path("expected")).status, 0)
        << read(path("right"));
    EXPECT_EQ(run(tool() + " compare " + path("right") + " " + path("expected")).status, 0);
    for (const auto& entry : fs::directory_iterator(dir))
      EXPECT_EQ(entry.path().string().find(".vqbak"), std::string::npos) << entry.path();
  }
}

}  // namespace

#endif
