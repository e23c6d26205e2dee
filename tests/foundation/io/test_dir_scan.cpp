// Directory scans over a generated tree, judged by find(1) where the two
// agree; the differences that are meant (only "*" and "?" are wildcards,
// names compare case-sensitively, a kind with only exclude patterns rejects
// everything of that kind, directories pass while no directory pattern is
// given, a folder that was not descended is listed as itself) are tested
// on their own. Also the wildcard matcher, the size filter, folder copies
// checked with cmp, and file-time comparison.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <wx/string.h>

#include "common/child_process.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_directory_scan.h"
#include "foundation/io_test_util.h"

namespace {

using io_test::TempDir;
using io_test::write_file;

std::string bytes_of(const QelDescStr& path) {
  std::string bytes;
  EXPECT_EQ(qel_native_path_bytes(path, bytes), 0);
  return bytes;
}

QelDescStr path_of(const std::string& bytes) { return qel_path_from_native_bytes(bytes); }

std::string shell_quoted(const std::string& s) { return "'" + s + "'"; }

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  std::sort(out.begin(), out.end());
  return out;
}

// The tree below the root: relative paths with the kind ("d" directory,
// "f" file, "l" a link, then what it reads as) and, for files that are not
// links, the size: the form of find -printf '%P|%y|%Y|%s'.
void describe(const QelDirectoryScan::Node& node, const std::string& prefix, std::vector<std::string>& out) {
  for (auto it = node.begin_children(); it != node.end_children(); ++it) {
    const auto& child = *QelDirectoryScan::Node::of(*it);
    const ALFindFileData& r = child.item;
    const std::string path = prefix + bytes_of(r.name);
    const char target = r.is_directory() ? 'd' : S_ISLNK(r.mode) ? 'N' : 'f';  // N: a dangling link
    const char own = r.is_link ? 'l' : target;
    std::string line = path + "|" + own + "|" + target + "|";
    if (!r.is_link && !r.is_directory()) line += std::to_string(r.size);
    out.push_back(line);
    describe(child, path + "/", out);
  }
}

std::vector<std::string> scanned(QelDirectoryScan& scan, int depth) {
  scan.clear();
  EXPECT_EQ(scan.scan(depth).code(), 0);
  std::vector<std::string> out;
  describe(scan.root_node(), "", out);
  std::sort(out.begin(), out.end());
  return out;
}

// find's view of the same, with a filter expression.
std::vector<std::string> found(const std::string& root, int depth, const std::string& expression = "") {
  const std::string command = "cd " + shell_quoted(root) + " && find . -mindepth 1 -maxdepth " + std::to_string(depth) +
                              " " + expression +
                              " -printf '%P|%y|%Y|' \\( -type f -printf '%s' -o -true \\) -printf '\\n' 2>&1";
  return lines_of(io_test::run(command));
}

std::vector<std::string> collected(const QelDirectoryScan& scan) {
  CQELList<QelDescStr> paths;
  scan.collect_file_paths(paths);
  std::vector<std::string> out;
  for (auto it = paths.begin(); it != paths.end(); ++it) out.push_back(bytes_of(*it));
  std::sort(out.begin(), out.end());
  return out;
}

class ScanTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    root = dir.file("root");
    for (const char* d : {"", "/sub1", "/sub1/deep", "/sub1/deep/deeper", "/sub2", "/tmpdir", "/Sub3"})
      ASSERT_EQ(::mkdir((root + d).c_str(), 0755), 0);
    const struct {
      const char* name;
      size_t size;
    } files[] = {
        {"a.txt", 10},          {"b.bak", 20},           {"c.doc", 15},         {"big.txt", 100},
        {"UPPER.TXT", 12},      {".hidden.txt", 3},      {"with space.txt", 9}, {"caf\xC3\xA9.txt", 11},
        {"bad\xFF.txt", 13},    {"[ab].txt", 14},        {"a.txt.bak", 21},     {"sub1/x.txt", 5},
        {"sub1/y.c", 12},       {"sub1/deep/z.txt", 17}, {"sub1/deep/deeper/w.txt", 1},
        {"tmpdir/t.txt", 30},   {"Sub3/s.txt", 19},      {"empty.txt", 0},
    };
    for (const auto& f : files) write_file(root + "/" + f.name, std::string(f.size, 'x'));
    ASSERT_EQ(::symlink("sub1", (root + "/linked").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (root + "/dangling").c_str()), 0);
  }

  TempDir dir;
  std::string root;
};

TEST_F(ScanTree, PlainScansAgreeWithFindAtEachDepth) {
  QelDirectoryScan scan(path_of(root + "/"));  // the trailing separator goes
  EXPECT_EQ(bytes_of(scan.root_path()), root);
  for (int depth : {1, 2, 3, 5}) EXPECT_EQ(scanned(scan, depth), found(root, depth)) << depth;

  // Depth 0: the root's own entry.
  scan.clear();
  ASSERT_EQ(scan.scan(0).code(), 0);
  ASSERT_EQ(scan.root_node().child_count(), 1u);
  const ALFindFileData& self = QelDirectoryScan::Node::of(*scan.root_node().begin_children())->item;
  EXPECT_EQ(bytes_of(self.name), "root");
  EXPECT_TRUE(self.is_directory());
  EXPECT_EQ(collected(scan), std::vector<std::string>{root});

  // A linked folder is listed, never entered.
  scanned(scan, 3);
  bool seen = false;
  for (auto it = scan.root_node().begin_children(); it != scan.root_node().end_children(); ++it) {
    const auto& child = *QelDirectoryScan::Node::of(*it);
    if (bytes_of(child.item.name) != "linked") continue;
    seen = true;
    EXPECT_TRUE(child.item.is_link);
    EXPECT_TRUE(child.item.is_directory());
    EXPECT_EQ(child.child_count(), 0u);
  }
  EXPECT_TRUE(seen);
}

TEST_F(ScanTree, FiltersAgreeWithFindWhereTheSemanticsMeet) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, uint32_t>> file_patterns;  // pattern, exclude
    std::vector<std::pair<const char*, uint32_t>> dir_patterns;
    uint32_t size_kind;  // 0: no size filter
    uint32_t a, b;
    const char* find_expression;
  };
  const Case cases[] = {
      {"include *.txt, exclude *.bak", {{"*.txt", 0}, {"*.bak", 1}}, {}, 0, 0, 0,
       "\\( -xtype d -o \\( -name '*.txt' ! -name '*.bak' \\) \\)"},
      {"exclude first, then include", {{"a*", 1}, {"*.t?t", 0}}, {}, 0, 0, 0,
       "\\( -xtype d -o \\( -name '*.t?t' ! -name 'a*' \\) \\)"},
      {"two includes", {{"*.c", 0}, {"?.txt", 0}}, {}, 0, 0, 0,
       "\\( -xtype d -o -name '*.c' -o -name '?.txt' \\)"},
      {"size between 10 and 20", {}, {}, 4, 10, 20, "\\( -xtype d -o \\( -size +9c -size -21c \\) \\)"},
      {"size at least 15", {}, {}, 1, 15, 0, "\\( -xtype d -o -size +14c \\)"},
      {"size at most 12", {}, {}, 2, 0, 12, "\\( -xtype d -o -size -13c \\)"},
      {"size exactly 12", {}, {}, 3, 0, 12, "\\( -xtype d -o -size 12c \\)"},
      {"size and name", {{"*.txt", 0}}, {}, 4, 10, 20,
       "\\( -xtype d -o \\( -name '*.txt' -size +9c -size -21c \\) \\)"},
      {"directories named sub*", {}, {{"sub*", 0}}, 0, 0, 0, "\\( -xtype d ! -name 'sub*' -prune \\) -o"},
      {"directories other than tmp*", {}, {{"sub*", 0}, {"tmp*", 1}, {"deep*", 0}}, 0, 0, 0,
       "\\( -xtype d ! \\( \\( -name 'sub*' -o -name 'deep*' \\) ! -name 'tmp*' \\) -prune \\) -o"},
  };
  for (const Case& c : cases) {
    QelDirectoryScan scan(path_of(root));
    for (const auto& [p, e] : c.file_patterns) scan.add_pattern(QelDescStr(p, -1, QelEncoding::utf8), e, false);
    for (const auto& [p, e] : c.dir_patterns) scan.add_pattern(QelDescStr(p, -1, QelEncoding::utf8), e, true);
    if (c.size_kind) scan.set_size_filter(c.size_kind, c.a, c.b);
    for (int depth : {1, 2, 4}) EXPECT_EQ(scanned(scan, depth), found(root, depth, c.find_expression)) << c.what;
  }
}

TEST_F(ScanTree, MeantDifferencesFromFind) {
  auto names = [](QelDirectoryScan& scan) {
    std::set<std::string> out;
    for (const std::string& line : scanned(scan, 1)) out.insert(line.substr(0, line.find('|')));
    return out;
  };
  // Only "*" and "?" are wildcards: [ab] is three plain characters here,
  // a class for find.
  QelDirectoryScan brackets(path_of(root));
  brackets.add_pattern(QEL_STR(u"[ab].txt"), 0, false);
  std::set<std::string> got = names(brackets);
  EXPECT_TRUE(got.count("[ab].txt"));
  EXPECT_FALSE(got.count("a.txt"));
  EXPECT_EQ(found(root, 1, "-name '[ab].txt'"), (std::vector<std::string>{"a.txt|f|f|10"}));

  // Case-sensitive, as find -name is (and unlike -iname).
  QelDirectoryScan upper(path_of(root));
  upper.add_pattern(QEL_STR(u"*.TXT"), 0, false);
  got = names(upper);
  EXPECT_TRUE(got.count("UPPER.TXT"));
  EXPECT_FALSE(got.count("a.txt"));

  // Only exclude patterns: every file is rejected, directories still pass.
  QelDirectoryScan exclude_only(path_of(root));
  exclude_only.add_pattern(QEL_STR(u"*.bak"), 1, false);
  got = names(exclude_only);
  EXPECT_EQ(got, (std::set<std::string>{"Sub3", "linked", "sub1", "sub2", "tmpdir"}));

  // The same for directories: no directory passes, files are not filtered.
  QelDirectoryScan exclude_dirs(path_of(root));
  exclude_dirs.add_pattern(QEL_STR(u"tmp*"), 1, true);
  got = names(exclude_dirs);
  EXPECT_FALSE(got.count("sub1"));
  EXPECT_TRUE(got.count("b.bak"));
}

TEST_F(ScanTree, CollectedPathsAgreeWithFind) {
  QelDirectoryScan scan(path_of(root));
  for (int depth : {1, 2, 3}) {
    scan.clear();
    ASSERT_EQ(scan.scan(depth).code(), 0);
    // Files and links to files up to the depth; folders with nothing listed
    // below them: those at the last level, empty ones, linked ones.
    const std::string d = std::to_string(depth);
    const std::string command = "{ find " + shell_quoted(root) + " -mindepth 1 -maxdepth " + d +
                                " ! -xtype d; find " + shell_quoted(root) + " -mindepth " + d + " -maxdepth " + d +
                                " -xtype d; find " + shell_quoted(root) + " -mindepth 1 -maxdepth " +
                                std::to_string(depth - 1) + " \\( -type l -xtype d -o -type d -empty \\); }";
    EXPECT_EQ(collected(scan), lines_of(io_test::run(command))) << depth;
  }
  // An empty scan and an empty folder are listed as themselves.
  QelDirectoryScan empty(path_of(root + "/sub2"));
  ASSERT_EQ(empty.scan(1).code(), 0);
  EXPECT_EQ(collected(empty), std::vector<std::string>{root + "/sub2"});
  QelDirectoryScan nothing;
  EXPECT_EQ(collected(nothing), std::vector<std::string>{""});
}

TEST_F(ScanTree, FailuresKeepWhatWasFound) {
  QelDirectoryScan missing(path_of(root + "/no-such"));
  EXPECT_EQ(missing.scan(1).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(missing.scan(0).code(), QEL_ERR_NOT_FOUND);
  QelDirectoryScan file(path_of(root + "/a.txt"));
  EXPECT_EQ(file.scan(0).code(), 0);
  EXPECT_GE(file.scan(1).code(), QEL_ERR_FIRST);

  // An unreadable folder stops the scan with 1025, and what was found up to
  // it stays: sub1 and its entry deep (added before it is entered, empty).
  // 0 when so, else what differed.
  const auto denied_scan = [this]() -> int {
    QelDirectoryScan scan(path_of(root));
    if (scan.scan(3).code() != QEL_ERR_ACCESS_DENIED) return 10;
    const QelDirectoryScan::Node* sub1 = nullptr;
    for (auto it = scan.root_node().begin_children(); it != scan.root_node().end_children(); ++it)
      if (bytes_of(QelDirectoryScan::Node::of(*it)->item.name) == "sub1") sub1 = QelDirectoryScan::Node::of(*it);
    if (!sub1) return 11;
    for (auto it = sub1->begin_children(); it != sub1->end_children(); ++it) {
      const auto* child = QelDirectoryScan::Node::of(*it);
      if (bytes_of(child->item.name) == "deep") return child->child_count() == 0 ? 0 : 13;
    }
    return 12;
  };
  ASSERT_EQ(::chmod((root + "/sub1/deep").c_str(), 0), 0);
  if (::geteuid() != 0) {
    EXPECT_EQ(denied_scan(), 0);
    ::chmod((root + "/sub1/deep").c_str(), 0755);
    return;
  }
  // Permissions do not stop root: a child process that has become nobody
  // scans, the tree being readable to it.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // (A parent folder closed to nobody cannot be run here.)
  const int code = run_as_nobody(root, R_OK | X_OK, denied_scan);
  ::chmod((root + "/sub1/deep").c_str(), 0755);
  if (code == kCannotRunAsNobody) GTEST_SKIP() << "cannot scan as nobody here";
  EXPECT_EQ(code, 0) << "-1: the scan as nobody did not end within 10 s";
}

TEST(WildcardMatch, Table) {
  const struct {
    const char16_t* name;
    const char16_t* pattern;
    bool match;
  } cases[] = {
      {u"abc", u"a?c", true},   {u"ac", u"a?c", false},    {u"", u"*", true},         {u"anything", u"*", true},
      {u"axbxy", u"*x*y", true}, {u"axbxz", u"*x*y", false}, {u"", u"", true},          {u"a", u"", false},
      {u"", u"?", false},       {u"ba", u"*a", true},      {u"ab", u"*a", false},     {u"aaa", u"a**a", true},
      {u"a", u"a**a", false},   {u"A.TXT", u"*.txt", false}, {u"x.txt", u"*.txt", true}, {u"x.txt.bak", u"*.txt", false},
      {u"[ab].txt", u"[ab].txt", true}, {u"a.txt", u"[ab].txt", false}, {u"abcabd", u"*abd", true},
      {u"mississippi", u"*sip*", true}, {u"mississippi", u"m*iss*ppi", true}, {u"mississippi", u"m*x*i", false},
      // More than 16 stars.
      {u"abcdefghijklmnopqrstuvwxyz", u"a*b*c*d*e*f*g*h*i*j*k*l*m*n*o*p*q*r*s*t*z", true},
      {u"abcdefghijklmnopqrstuvwxy", u"a*b*c*d*e*f*g*h*i*j*k*l*m*n*o*p*q*r*s*t*z", false},
      // "?" is one UTF-16 unit: a character outside the BMP takes two.
      {u"\U0001F600", u"?", false}, {u"\U0001F600", u"??", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qel_wildcard_match(QelDescStr(c.name), QelDescStr(c.pattern)), c.match)
        << QelDescStr(c.name).to_wx_string() << " ~ " << QelDescStr(c.pattern).to_wx_string();
  // Strings of other encodings compare as UTF-16.
  EXPECT_TRUE(qel_wildcard_match(QelDescStr("caf\xC3\xA9.txt", -1, QelEncoding::utf8), QEL_STR(u"caf?.txt")));
}

TEST(DirectoryScanAccepts, SizeAndNameRules) {
  auto file = [](uint64_t size, const char16_t* name = u"f.txt") {
    ALFindFileData r;
    r.attributes = QEL_ATTR_FILE;
    r.size = size;
    r.name = QelDescStr(name);
    return r;
  };
  QelDirectoryScan scan;
  scan.set_size_filter(QelDirectoryScan::kBetween, 10, 20);
  for (uint64_t size : {9u, 10u, 15u, 20u, 21u}) EXPECT_EQ(scan.accepts(file(size)), size >= 10 && size <= 20) << size;
  scan.set_size_filter(QelDirectoryScan::kAtMost, 0, 100);
  EXPECT_FALSE(scan.accepts(file(5ull << 30)));  // 5 GiB lies above any bound
  EXPECT_TRUE(scan.accepts(file(100)));
  scan.set_size_filter(QelDirectoryScan::kAtLeast, 0xFFFFFFFFu, 0);
  EXPECT_TRUE(scan.accepts(file(5ull << 30)));
  scan.set_size_filter(QelDirectoryScan::kExactly, 0, 7);
  EXPECT_FALSE(scan.accepts(file((1ull << 32) + 7)));
  EXPECT_TRUE(scan.accepts(file(7)));

  QelDirectoryScan names;
  names.add_pattern(QEL_STR(u"*.txt"), 0, false);
  names.add_pattern(QEL_STR(u"*.bak"), 1, false);
  EXPECT_TRUE(names.accepts(file(1, u"a.txt")));
  EXPECT_FALSE(names.accepts(file(1, u"a.bak")));
  EXPECT_FALSE(names.accepts(file(1, u"a.doc")));
  ALFindFileData directory = file(0, u"a.doc");
  directory.attributes = QEL_ATTR_DIRECTORY;
  EXPECT_TRUE(names.accepts(directory));
  EXPECT_TRUE(names.filter_files_by_name);
  EXPECT_FALSE(names.filter_directories_by_name);
  // An exclude pattern later in the list still rejects a name an include
  // pattern took.
  names.add_pattern(QEL_STR(u"a*"), 1, false);
  EXPECT_FALSE(names.accepts(file(1, u"a.txt")));
  EXPECT_TRUE(names.accepts(file(1, u"b.txt")));
}

// --- Copies ---------------------------------------------------------------------------

bool same_file(const std::string& a, const std::string& b) {
  int status = 0;
  io_test::run("cmp -s " + shell_quoted(a) + " " + shell_quoted(b), &status);
  return status == 0;
}

std::string link_target(const std::string& path) {
  char buffer[4096];
  const ssize_t n = ::readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string() : std::string(buffer, static_cast<size_t>(n));
}

struct Refuse final : CQELIODesc::Breaker {
  int allowed = 0;
  bool keep_going() override { return allowed-- > 0; }
};

class CopyTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    src = dir.file("src");
    dst = dir.file("dst");
    for (const char* d : {"", "/a", "/a/b", "/empty"}) ASSERT_EQ(::mkdir((src + d).c_str(), 0755), 0);
    write_file(src + "/one.txt", io_test::pattern_bytes(5000, 1));
    write_file(src + "/a/two.bin", io_test::pattern_bytes(70000, 2));
    write_file(src + "/a/b/three", "three");
    write_file(src + "/caf\xC3\xA9", "utf-8 name");
    write_file(src + "/raw\xFF", "latin-1 name");
    ASSERT_EQ(::symlink("a", (src + "/to-a").c_str()), 0);
    ASSERT_EQ(::symlink("one.txt", (src + "/to-one").c_str()), 0);
  }

  // Every source file has its copy, equal byte for byte; links are links.
  void expect_copied() {
    const std::string listing = io_test::run("cd " + shell_quoted(src) + " && find . -mindepth 1");
    for (const std::string& rel : lines_of(listing)) {
      const std::string from = src + "/" + rel.substr(2);
      const std::string to = dst + "/" + rel.substr(2);
      struct stat s, d;
      ASSERT_EQ(::lstat(from.c_str(), &s), 0);
      ASSERT_EQ(::lstat(to.c_str(), &d), 0) << to;
      if (S_ISLNK(s.st_mode)) {
        EXPECT_TRUE(S_ISLNK(d.st_mode)) << to;
        EXPECT_EQ(link_target(to), link_target(from));
      } else if (S_ISDIR(s.st_mode)) {
        EXPECT_TRUE(S_ISDIR(d.st_mode)) << to;
      } else {
        EXPECT_TRUE(same_file(from, to)) << to;
      }
    }
  }

  TempDir dir;
  std::string src, dst;
};

TEST_F(CopyTree, MergeKeepsTheDestinationsOtherFiles) {
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((dst + "/a").c_str(), 0755), 0);
  write_file(dst + "/keep.txt", "mine");
  write_file(dst + "/a/keep2", "mine too");
  write_file(dst + "/one.txt", "old content");
  // Links in the destination are replaced, never written through.
  write_file(dir.file("outside"), "outside");
  ASSERT_EQ(::symlink(dir.file("outside").c_str(), (dst + "/a/two.bin").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("not-yet").c_str(), (dst + "/a/b").c_str()), 0);
  ASSERT_EQ(::symlink(dir.file("not-yet-2").c_str(), (dst + "/caf\xC3\xA9").c_str()), 0);
  ASSERT_EQ(QelFileSystem::copy(path_of(src), path_of(dst), true, true, 2, nullptr).code(), 0);
  expect_copied();
  EXPECT_EQ(io_test::read_file(dir.file("outside")), "outside");
  EXPECT_FALSE(io_test::exists(dir.file("not-yet")));
  EXPECT_FALSE(io_test::exists(dir.file("not-yet-2")));
  EXPECT_EQ(io_test::read_file(dst + "/keep.txt"), "mine");
  EXPECT_EQ(io_test::read_file(dst + "/a/keep2"), "mine too");
  // The linked folder was copied as a link, not as the tree it points to.
  struct stat st;
  ASSERT_EQ(::lstat((dst + "/to-a").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // Again over the result: the links are replaced as links.
  ASSERT_EQ(QelFileSystem::copy(path_of(src), path_of(dst), true, true, 2, nullptr).code(), 0);
  expect_copied();
}

TEST_F(CopyTree, ReplaceWithoutMergeStartsOver) {
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  write_file(dst + "/keep.txt", "mine");
  ASSERT_EQ(QelFileSystem::copy(path_of(src), path_of(dst), true, false, 1, nullptr).code(), 0);
  expect_copied();
  EXPECT_FALSE(io_test::exists(dst + "/keep.txt"));
  int status = 0;
  io_test::run("diff -r --no-dereference " + shell_quoted(src) + " " + shell_quoted(dst), &status);
  EXPECT_EQ(status, 0);
}

TEST_F(CopyTree, FailuresCarryTheirReason) {
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  write_file(dst + "/one.txt", "old content");
  // Without replace an existing file stays and the copy fails with what
  // wxWidgets said.
  const QelError error = QelFileSystem::copy(path_of(src), path_of(dst), false, true, 2, nullptr);
  EXPECT_EQ(error.code(), QEL_ERR_FAILED);
  EXPECT_NE(io_test::last_text().find("one.txt"), std::string::npos) << io_test::last_text();
  EXPECT_EQ(io_test::read_file(dst + "/one.txt"), "old content");

  // A single file, and a missing source.
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/a/two.bin"), path_of(dir.file("single")), false, false, 2, nullptr)
                .code(),
            0);
  EXPECT_TRUE(same_file(src + "/a/two.bin", dir.file("single")));
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/none"), path_of(dir.file("x")), true, true, 2, nullptr).code(),
            QEL_ERR_NOT_FOUND);
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/none"), path_of(dir.file("x")), true, true, 0, nullptr).code(),
            QEL_ERR_FAILED);
  EXPECT_FALSE(io_test::exists(dir.file("x")));

  // A copy that fails part way (a folder read as a file) leaves a replaced
  // file as it was and no half-written new one, nor anything beside them.
  write_file(dir.file("victim"), "kept");
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/a"), path_of(dir.file("victim")), true, false, 0, nullptr).code(),
            QEL_ERR_FAILED);
  EXPECT_EQ(io_test::read_file(dir.file("victim")), "kept");
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/a"), path_of(dir.file("fresh")), true, false, 0, nullptr).code(),
            QEL_ERR_FAILED);
  EXPECT_FALSE(io_test::exists(dir.file("fresh")));
  EXPECT_EQ(io_test::run("cd " + shell_quoted(dir.path()) + " && ls -a | grep -c '~copy'"), "0\n");
  // A replaced file takes the source's content whole.
  ASSERT_EQ(QelFileSystem::copy(path_of(src + "/a/two.bin"), path_of(dir.file("victim")), true, false, 0, nullptr)
                .code(),
            0);
  EXPECT_TRUE(same_file(src + "/a/two.bin", dir.file("victim")));

  // The breaker is asked before each entry.
  Refuse refuse;
  refuse.allowed = 2;
  EXPECT_EQ(QelFileSystem::copy(path_of(src), path_of(dir.file("stopped")), true, true, 2, &refuse).code(),
            QEL_ERR_CANCELED);
}

TEST_F(CopyTree, NeverIntoItselfNorOverItsOwnSource) {
  EXPECT_EQ(QelFileSystem::copy(path_of(src), path_of(src + "/a/inner"), true, true, 2, nullptr).code(),
            QEL_ERR_SAME_SOURCE_TARGET);
  EXPECT_FALSE(io_test::exists(src + "/a/inner"));
  EXPECT_EQ(QelFileSystem::copy(path_of(src), path_of(src + "/"), true, false, 2, nullptr).code(),
            QEL_ERR_SAME_SOURCE_TARGET);
  // Replacing the folder that holds the source would delete the source.
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/a"), path_of(src), true, false, 2, nullptr).code(),
            QEL_ERR_SAME_SOURCE_TARGET);
  EXPECT_TRUE(io_test::exists(src + "/a/b/three"));
  // Merging it there is fine.
  EXPECT_EQ(QelFileSystem::copy(path_of(src + "/a/b"), path_of(src), true, true, 2, nullptr).code(), 0);
  EXPECT_EQ(io_test::read_file(src + "/three"), "three");
}

TEST_F(CopyTree, WorkerThreadsKeepTheirMessagesApart) {
  ASSERT_EQ(::mkdir(dst.c_str(), 0755), 0);
  std::vector<std::string> texts(4);
  std::vector<int32_t> codes(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    const std::string name = "existing" + std::to_string(i);
    write_file(dst + "/" + name, "x");
    threads.emplace_back([&, i, name] {
      const QelError e =
          QelFileSystem::copy(path_of(src + "/one.txt"), path_of(dst + "/" + name), false, false, 0, nullptr);
      codes[i] = e.code();
      texts[i] = io_test::last_text();
      QelError::cleanup();
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(codes[i], QEL_ERR_FAILED);
    EXPECT_NE(texts[i].find("existing" + std::to_string(i)), std::string::npos) << texts[i];
    for (int j = 0; j < 4; ++j) {
      if (j == i) continue;
      EXPECT_EQ(texts[i].find("existing" + std::to_string(j)), std::string::npos) << texts[i];
    }
  }
}

// --- File times -------------------------------------------------------------------------

TEST(FileTimes, ModesAndTolerances) {
  const double day = 45000.5;
  const double s = 1.0 / 86400.0;
  const struct {
    double t2_offset_seconds;
    uint32_t mode;
    uint32_t period;
    int32_t off1, off2;
    bool fat;
    int expected;
  } cases[] = {
      {0, 1, 0, 0, 0, false, 0},       {2, 1, 0, 0, 0, true, 0},       {2, 1, 0, 0, 0, false, -1},
      {-2, 1, 0, 0, 0, false, 1},      {3, 1, 0, 0, 0, true, -1},      {3600, 2, 3600, 0, 0, false, 0},
      {3601, 2, 3600, 0, 0, true, 0},  {3603, 2, 3600, 0, 0, true, -1}, {3600, 3, 1800, 0, 0, false, 0},
      {5400, 3, 1800, 0, 0, false, 0}, {5000, 3, 1800, 0, 0, false, -1}, {-7200, 3, 3600, 0, 0, false, 0},
      {90000, 3, 3600, 0, 0, false, -1}, {3600, 1, 3600, 3600, 0, false, 0}, {0, 1, 0, 0, 60, false, -1},
      {3600, 2, 3600, 0, 0, false, 0},
  };
  for (const auto& c : cases) {
    const QelDateTime t1(day), t2(day + c.t2_offset_seconds * s);
    EXPECT_EQ(qel_compare_file_times(t1, t2, c.mode, c.period, c.off1, c.off2, c.fat), c.expected)
        << c.t2_offset_seconds << " mode " << c.mode << " period " << c.period;
  }
}

TEST(FileTimes, ModeNames) {
  const char* names[] = {"", "exact", "fixed-diff", "any-multiple-diff"};
  for (uint32_t mode = 0; mode < 4; ++mode) {
    EXPECT_EQ(io_test::utf8(qel_file_time_mode_name(mode)), names[mode]);
    uint32_t back = 99;
    EXPECT_TRUE(qel_file_time_mode_from_name(qel_file_time_mode_name(mode), back));
    EXPECT_EQ(back, mode);
  }
  EXPECT_TRUE(qel_file_time_mode_name(4).is_empty());
  uint32_t mode = 0;
  EXPECT_FALSE(qel_file_time_mode_from_name(QEL_STR(u"Exact"), mode));
}

}  // namespace
