// The POSIX layer under the file system: file-name bytes, listings, moves
// across file systems, recursive removal beside links.
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/os_services.h"

namespace {

// ASSERT macros need a function that returns void, so a failure here is recorded with EXPECT and
// the caller goes on with whatever path was left.
std::string make_temp_dir(const std::string& base = std::string()) {
  std::string path;
  EXPECT_EQ(platform::create_temp_directory(base, "qeltest", path), 0);
  return path;
}

// The temporary stream is destroyed at the end of the statement, so the content has been flushed
// and the file closed before the caller looks at it. An existing file is truncated first.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// A file that cannot be opened reads as an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Uses lstat so that a link counts as present by itself, even when its target is gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Owns a temporary folder for the length of a scope. Where a test holds two trees, the one
// declared last is removed first.
struct TempTree {
  std::string root;
  explicit TempTree(const std::string& base = std::string()) : root(make_temp_dir(base)) {}
  ~TempTree() {
    // The root is empty when no folder was created; then there is nothing to remove.
    if (!root.empty()) static_cast<void>(platform::remove_tree(root));  // clean-up only
  }
  // Plain joining: a trailing slash in the name is kept, which the tests on trailing separators
  // rely on.
  std::string operator/(const std::string& name) const { return root + "/" + name; }
};

std::u16string decode(const std::string& bytes) {
  std::u16string out;
  platform::decode_file_name(bytes.data(), bytes.size(), out);
  return out;
}

TEST(FileNameBytes, DecodesValidUtf8AndEscapesEveryOtherByte) {
  struct Case {
    std::string bytes;
    std::u16string units;
  } cases[] = {
      {"abc", u"abc"},
      {"a\\b", u"a\\b"},  // a backslash is a name character
      {"\xC3\xA9", u"\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xFF", u"\xDCFF"},
      {"a\x80z", u"a\xDC80z"},
      {"\xC0\x80", u"\xDCC0\xDC80"},              // overlong NUL
      {"\xE0\x80\xAF", u"\xDCE0\xDC80\xDCAF"},     // overlong slash
      {"\xED\xB2\x80", u"\xDCED\xDCB2\xDC80"},     // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},  // above U+10FFFF
      {"\xE2\x82", u"\xDCE2\xDC82"},               // truncated at the end
      {"\xE2(", u"\xDCE2("},
      {"caf\xE9", u"caf\xDCE9"},                   // Latin-1 name
  };
  // Encoding the decoded units has to give back the exact input bytes, for the invalid names as
  // well as the valid ones.
  for (const Case& c : cases) {
    EXPECT_EQ(decode(c.bytes), c.units) << c.bytes;
    std::string back;
    ASSERT_TRUE(platform::encode_file_name(c.units.data(), c.units.size(), back));
    EXPECT_EQ(back, c.bytes);
  }
}

TEST(FileNameBytes, EveryByteStringSurvivesTheRoundTrip) {
  // The fixed seed gives the same names in each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int round = 0; round < 5000; ++round) {
    // Lengths run from 0 to 11, so the empty name is covered too.
    std::string bytes(rng() % 12, '\0');
    // Values run from 1 to 255. Zero is left out because a file name cannot hold it and the
    // encoder refuses it.
    for (char& b : bytes) b = static_cast<char>(1 + rng() % 255);
    std::u16string units = decode(bytes);
    std::string back;
    ASSERT_TRUE(platform::encode_file_name(units.data(), units.size(), back));
    ASSERT_EQ(back, bytes);
  }
}

TEST(FileNameBytes, RefusesUnitsNoNameCanHold) {
  std::string out;
  // A high surrogate must be followed by a low one; here a plain letter follows.
  const char16_t lone_high[] = {u'a', 0xD800, u'b'};
  EXPECT_FALSE(platform::encode_file_name(lone_high, 3, out));
  // This would stand for the byte 0x10, which is valid ASCII and so is decoded as itself. Escapes
  // start at 0xDC80; accepting lower ones would give two spellings of one name.
  const char16_t low_not_escape[] = {0xDC10};
  EXPECT_FALSE(platform::encode_file_name(low_not_escape, 1, out));
  // A zero would end the name early in a system call that takes a C string.
  const char16_t nul[] = {u'a', 0};
  EXPECT_FALSE(platform::encode_file_name(nul, 2, out));
}

// A question mark takes exactly one character and a star takes a run that may be empty. The
// pattern has to use up the whole name, which is why "*.txt" does not match "a.txt.bak".
TEST(Wildcards, MatchWholeNames) {
  EXPECT_TRUE(platform::wildcard_match("abc", "a?c"));
  EXPECT_FALSE(platform::wildcard_match("ac", "a?c"));
  // A star may have to give way to a later match: the first takes "a" and the second "bx", or the
  // first takes "axb" and the second nothing.
  EXPECT_TRUE(platform::wildcard_match("axbxy", "*x*y"));
  EXPECT_TRUE(platform::wildcard_match("", "*"));
  EXPECT_TRUE(platform::wildcard_match("a.txt", "*.txt"));
  EXPECT_FALSE(platform::wildcard_match("a.txt.bak", "*.txt"));
  EXPECT_TRUE(platform::wildcard_match("[x]", "[x]"));  // brackets are plain characters
  EXPECT_TRUE(platform::wildcard_match("a\\b", "a\\b"));
}

// Dot components are worked out on the text alone, so the paths need not exist. Going above the
// root stays at the root, repeated slashes become one, and a slash at the end is kept: "//a///b/"
// gives "/a/b/".
TEST(FullPath, ResolvesLexically) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/..", "/"}, {"/../a", "/a"}, {"//a///b/", "/a/b/"},
      {"/", "/"},              {"/a/b/..", "/a"}, {"/a\\b", "/a\\b"},
  };
  for (const Case& c : cases) {
    std::string out;
    ASSERT_EQ(platform::full_path(c.in, out), 0);
    EXPECT_EQ(out, c.out) << c.in;
  }
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  std::string out;
  ASSERT_EQ(platform::full_path("x/../y", out), 0);
  // A relative path is resolved against the current folder. When that is the root it adds nothing
  // here, so that "/y" is expected and not "//y".
  EXPECT_EQ(out, std::string(cwd == std::string("/") ? "" : cwd) + "/y");
  EXPECT_NE(platform::full_path("", out), 0);
}

// A successful open already delivers the first entry and next gives the following ones, so the
// loops here handle an entry before they ask for another.
TEST(Listing, ListsMatchingEntriesAndEndsWithEndOfListing) {
  TempTree t;
  write_file(t / "a.txt", "1");
  write_file(t / "b.doc", "22");
  ASSERT_EQ(::mkdir((t / "sub").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);

  platform::Listing listing;
  platform::DirEntry e;
  std::map<std::string, platform::FileInfo> seen;
  ASSERT_EQ(listing.open(t / "*", e), 0);
  int r = 0;
  do {
    seen[e.name] = e.info;
  } while ((r = listing.next(e)) == 0);
  EXPECT_EQ(r, platform::kEndOfListing);
  EXPECT_EQ(seen.size(), 6u);  // ".", "..", 3 entries and the link
  EXPECT_TRUE(seen.count("."));
  EXPECT_EQ(seen["b.doc"].size, 2u);
  EXPECT_TRUE(platform::is_directory_mode(seen["sub"].mode));
  // The link has no target to describe, so the entry carries the data of the link itself,
  // including its mode.
  EXPECT_TRUE(seen["dangling"].is_link);
  EXPECT_TRUE(S_ISLNK(seen["dangling"].mode));

  // The same object is opened again after its first listing ended; the new pattern replaces the
  // old one.
  ASSERT_EQ(listing.open(t / "*.txt", e), 0);
  EXPECT_EQ(e.name, "a.txt");
  EXPECT_EQ(listing.next(e), platform::kEndOfListing);

  // A pattern without a match is an error at open and leaves no listing behind, so next answers
  // EBADF rather than the end of a listing.
  EXPECT_EQ(listing.open(t / "*.none", e), ENOENT);
  EXPECT_EQ(listing.next(e), EBADF);

  // A path without wildcards is the entry itself.
  ASSERT_EQ(listing.open(t / "sub/", e), 0);
  // The name is reported without the separator that was given in the path.
  EXPECT_EQ(e.name, "sub");
  EXPECT_EQ(listing.next(e), platform::kEndOfListing);
  EXPECT_EQ(listing.open(t / "missing", e), ENOENT);
}

TEST(Listing, LongFoldersAndListingsOpenTogether) {
  // More entries than one read of the folder holds, and two listings open
  // at once on one thread, each with its own entries.
  TempTree t;
  ASSERT_EQ(::mkdir((t / "big").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "small").c_str(), 0755), 0);
  std::set<std::string> big;
  for (int i = 0; i < 1500; ++i) {
    const std::string name = "entry-with-a-rather-long-name-" + std::to_string(i);
    write_file(t / ("big/" + name), "");
    big.insert(name);
  }
  write_file(t / "small/one", "1");
  write_file(t / "small/two", "22");

  platform::Listing outer;
  platform::Listing inner;
  platform::DirEntry e;
  platform::DirEntry f;
  std::set<std::string> seen;
  std::multiset<std::string> small_seen;
  ASSERT_EQ(outer.open_folder(t / "big", e), 0);
  int r = 0;
  int listed = 0;
  do {
    // The insertion fails for a name already seen, so an entry delivered twice is caught here; the
    // comparison of the sets below catches lost ones.
    EXPECT_TRUE(seen.insert(e.name).second) << e.name;
    // Runs at entries 500, 1000 and 1500, so the small folder is listed three times while the
    // outer listing is still open. That gives each of its two names a count of 3, and 6 in all.
    if (++listed % 500 == 0) {
      ASSERT_EQ(inner.open_folder(t / "small", f), 0);
      int q = 0;
      do {
        small_seen.insert(f.name);
      } while ((q = inner.next(f)) == 0);
      EXPECT_EQ(q, platform::kEndOfListing);
    }
  } while ((r = outer.next(e)) == 0);
  EXPECT_EQ(r, platform::kEndOfListing);
  EXPECT_EQ(seen, big);
  EXPECT_EQ(small_seen.count("one"), 3u);
  EXPECT_EQ(small_seen.count("two"), 3u);
  EXPECT_EQ(small_seen.size(), 6u);
}

TEST(Listing, FolderListingLeavesOutTheDotEntries) {
  TempTree t;
  ASSERT_EQ(::mkdir((t / "empty").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "full").c_str(), 0755), 0);
  write_file(t / "full/.hidden", "1");
  // Only the exact names "." and ".." are left out. A filter that looked at the first character,
  // or the first two, would lose these files.
  write_file(t / "full/..x", "22");
  ASSERT_EQ(::symlink("nowhere", (t / "full/dangling").c_str()), 0);

  platform::Listing listing;
  platform::DirEntry e;
  std::map<std::string, platform::FileInfo> seen;
  ASSERT_EQ(listing.open_folder(t / "full", e), 0);
  int r = 0;
  do {
    seen[e.name] = e.info;
  } while ((r = listing.next(e)) == 0);
  EXPECT_EQ(r, platform::kEndOfListing);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen["..x"].size, 2u);
  EXPECT_TRUE(seen.count(".hidden"));
  EXPECT_TRUE(seen["dangling"].is_link);

  // With the dot entries left out, an empty folder has no first entry. The end is therefore
  // reported by the open itself, and the listing is closed at once.
  EXPECT_EQ(listing.open_folder(t / "empty", e), platform::kEndOfListing);
  EXPECT_FALSE(listing.is_open());
  EXPECT_EQ(listing.open_folder(t / "missing", e), ENOENT);
  EXPECT_EQ(listing.open_folder(t / "full/..x", e), ENOTDIR);
  // A later pattern listing gives the dot entries again.
  ASSERT_EQ(listing.open(t / "empty/*", e), 0);
  // The order of a folder's entries is not fixed, so the first may be "." or ".."; only the
  // leading dot is checked.
  EXPECT_EQ(e.name.substr(0, 1), ".");
}

// Mode and size come from the target of a link, while is_link tells that the path named a link. A
// trailing separator demands a folder, so "file/" gives ENOTDIR. For "to_dir/" the link must still
// be reported, although lstat follows a link when the path ends in a slash.
TEST(FileInfo, FollowsLinksAndHonoursATrailingSeparator) {
  TempTree t;
  write_file(t / "file", "abc");
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);
  ASSERT_EQ(::symlink("file", (t / "to_file").c_str()), 0);
  ASSERT_EQ(::symlink("dir", (t / "to_dir").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", (t / "dangling").c_str()), 0);
  struct Case {
    const char* name;
    int result;
    bool directory;
    bool link;
    uint64_t size;  // checked for files
  } cases[] = {
      {"file", 0, false, false, 3},     {"file/", ENOTDIR, false, false, 0}, {"dir", 0, true, false, 0},
      {"dir/", 0, true, false, 0},      {"to_file", 0, false, true, 3},      {"to_dir", 0, true, true, 0},
      {"to_dir/", 0, true, true, 0},    {"dangling", ENOENT, false, false, 0}, {"missing", ENOENT, false, false, 0},
  };
  for (const Case& c : cases) {
    platform::FileInfo info;
    ASSERT_EQ(platform::get_file_info(t / c.name, info), c.result) << c.name;
    if (c.result != 0) continue;
    EXPECT_EQ(platform::is_directory_mode(info.mode), c.directory) << c.name;
    EXPECT_EQ(info.is_link, c.link) << c.name;
    // The size of a folder depends on the file system, so it is not compared.
    if (!c.directory) {
      EXPECT_EQ(info.size, c.size) << c.name;
    }
  }
}

TEST(RemoveTree, RemovesLinksAsLinksAndKeepsTheirTargets) {
  // Lies outside the tree that is removed and is reached only through links, so a removal that
  // follows a link would show as the loss of keep.txt.
  TempTree outside;
  write_file(outside / "keep.txt", "kept");
  TempTree t;
  ASSERT_EQ(::mkdir((t / "d").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "d/e").c_str(), 0755), 0);
  write_file(t / "d/e/f", "x");
  ASSERT_EQ(::symlink(outside.root.c_str(), (t / "d/link").c_str()), 0);
  // A read-only file must not stop the removal: unlinking needs write permission on the folder,
  // not on the file.
  ASSERT_EQ(::chmod((t / "d/e/f").c_str(), 0444), 0);

  EXPECT_EQ(platform::remove_tree(t / "d"), 0);
  EXPECT_FALSE(exists(t / "d"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");

  // A link given as the tree itself, even with a trailing separator.
  ASSERT_EQ(::symlink(outside.root.c_str(), (t / "top").c_str()), 0);
  // Left in place, the trailing slash would make the system resolve the link and reach the outside
  // folder. The link itself has to go instead.
  EXPECT_EQ(platform::remove_tree(t / "top/"), 0);
  EXPECT_FALSE(exists(t / "top"));
  EXPECT_EQ(read_file(outside / "keep.txt"), "kept");
  EXPECT_EQ(platform::remove_tree(t / "top"), ENOENT);
}

TEST(Move, RenamesAndRefusesAnExistingDestinationWithoutReplace) {
  TempTree t;
  ASSERT_EQ(::mkdir((t / "x").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((t / "y").c_str(), 0755), 0);
  write_file(t / "x/a", "A");
  write_file(t / "y/b", "B");
  // A plain rename replaces an existing file without notice, so without the replace flag the move
  // has to refuse by itself and leave both files as they were.
  EXPECT_EQ(platform::move_path(t / "x/a", t / "y/b", false), EEXIST);
  EXPECT_EQ(read_file(t / "y/b"), "B");
  EXPECT_EQ(platform::move_path(t / "x/a", t / "y/b", true), 0);
  EXPECT_EQ(read_file(t / "y/b"), "A");
  EXPECT_FALSE(exists(t / "x/a"));
}

TEST(Move, CopiesAcrossFileSystems) {
  struct stat a, b;
  TempTree here;
  // A rename cannot cross file systems, so there the move has to copy and then delete. With equal
  // device numbers a plain rename would do and the copy would go untested, hence the skip.
  if (::stat("/dev/shm", &b) != 0 || ::stat(here.root.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system";
  TempTree there("/dev/shm");
  ASSERT_EQ(::mkdir((here / "tree").c_str(), 0750), 0);
  ASSERT_EQ(::mkdir((here / "tree/sub").c_str(), 0755), 0);
  write_file(here / "tree/sub/f", "content");
  ASSERT_EQ(::chmod((here / "tree/sub/f").c_str(), 0640), 0);
  // The access time comes first and the modification time second. The check below compares the
  // whole seconds of the second one only.
  timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  // Set after the content is written, because writing would move the modification time to the
  // present.
  ASSERT_EQ(::utimensat(AT_FDCWD, (here / "tree/sub/f").c_str(), times, 0), 0);
  // The target is relative to the link's own folder. The copy must make a link again rather than a
  // second file with the content of sub/f.
  ASSERT_EQ(::symlink("sub/f", (here / "tree/ln").c_str()), 0);

  EXPECT_EQ(platform::move_path(here / "tree", there / "moved", false), 0);
  EXPECT_FALSE(exists(here / "tree"));
  EXPECT_EQ(read_file(there / "moved/sub/f"), "content");
  struct stat st;
  ASSERT_EQ(::stat((there / "moved/sub/f").c_str(), &st), 0);
  // The mask keeps the permission bits with the set-id and sticky bits, and drops the file type.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  ASSERT_EQ(::lstat((there / "moved/ln").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::stat((there / "moved").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);

  // A file onto an existing one on the other side.
  write_file(here / "g", "new");
  write_file(there / "g", "old");
  // A refused move across file systems must touch neither side: the old destination and the source
  // are both checked.
  EXPECT_EQ(platform::move_path(here / "g", there / "g", false), EEXIST);
  EXPECT_EQ(read_file(there / "g"), "old");
  EXPECT_TRUE(exists(here / "g"));
  EXPECT_EQ(platform::move_path(here / "g", there / "g", true), 0);
  EXPECT_EQ(read_file(there / "g"), "new");
  EXPECT_FALSE(exists(here / "g"));
}

// The names come back with the file or folder already made, which keeps another caller from taking
// the same name in between.
TEST(TempNames, CreateTheFileOrFolder) {
  TempTree t;
  std::string file, dir;
  ASSERT_EQ(platform::create_temp_file(t.root, "qel", file), 0);
  ASSERT_EQ(platform::create_temp_directory(t.root, "qel", dir), 0);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_size, 0);
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Searching backwards from position 0 can match only at the start, so this tests that the path
  // begins with the folder and the prefix.
  EXPECT_EQ(file.rfind(t.root + "/qel", 0), 0u);
  EXPECT_NE(file, dir);
}

TEST(System, KernelVersionAndHostName) {
  // Negative start values make the range checks below fail if a number was never filled in.
  int major = -1, minor = -1;
  ASSERT_EQ(platform::kernel_version(major, minor), 0);
  EXPECT_GE(major, 2);
  EXPECT_GE(minor, 0);
  std::string host, description;
  ASSERT_EQ(platform::host_name(host), 0);
  EXPECT_FALSE(host.empty());
  ASSERT_EQ(platform::os_description(false, description), 0);
  // The flag adds more after the system's name; without it the bare name is returned.
  EXPECT_EQ(description, "Linux");
  ASSERT_EQ(platform::os_description(true, description), 0);
  EXPECT_EQ(description.rfind("Linux ", 0), 0u);
  std::string exe;
  ASSERT_EQ(platform::executable_path(exe), 0);
  // Ties the test to the name of its executable: renaming the test binary means changing this
  // text.
  EXPECT_NE(exe.find("platform_tests"), std::string::npos);
}

// The processors a thread may run on: the machine's at most, and one once
// its affinity is narrowed to one (as taskset -c 0 narrows a process).
TEST(ProcessorCount, FollowsTheAffinity) {
  const unsigned usable = platform::usable_processor_count();
  EXPECT_GE(usable, 1u);
  // The library may answer 0 when it does not know the count, and then there is no upper bound to
  // compare with.
  if (std::thread::hardware_concurrency() > 0) {
    EXPECT_LE(usable, std::thread::hardware_concurrency());
  }
  unsigned narrowed = 0;
  bool set = false;
  // Affinity set for id 0 applies to the calling thread only. A thread of its own keeps the
  // narrowing away from the test runner and ends with it.
  std::thread([&] {
    cpu_set_t mask;
    CPU_ZERO(&mask);
    if (::sched_getaffinity(0, sizeof mask, &mask) != 0) return;
    // Looks for the first processor already allowed, because processor 0 may be outside the mask
    // this process was given.
    int first = 0;
    while (first < CPU_SETSIZE && !CPU_ISSET(first, &mask)) ++first;
    CPU_ZERO(&mask);
    CPU_SET(first, &mask);
    set = ::sched_setaffinity(0, sizeof mask, &mask) == 0;
    narrowed = platform::usable_processor_count();
  }).join();
  // Where the mask could not be read or narrowed, there is nothing to check.
  if (set) {
    EXPECT_EQ(narrowed, 1u);
  }
}

// The processors a CPU quota allows, from the texts of the process's
// /proc/self/cgroup and of the files under /sys/fs/cgroup (absent: cannot
// be read); 0 is no quota.
TEST(ProcessorCount, CgroupQuotaTable) {
  using Files = std::map<std::string, std::string>;
  const std::string v2 = "/sys/fs/cgroup/";
  const std::string v1 = "/sys/fs/cgroup/cpu,cpuacct/";
  // One cgroup text with the readable files and the expected count. The count is quota divided by
  // period, rounded up: 150000 / 100000 is 1.5 and gives 2, and 5000 / 100000 gives 1. Where
  // several limits apply the smallest wins: levels of 1, 4 and 8 processors give 1, and a v1 limit
  // of 3 beside a v2 limit of 2 gives 2. Unusable numbers count as no quota.
  struct Case {
    const char* name;
    std::string self;
    Files files;
    unsigned quota;
  } cases[] = {
      {"v2, two processors", "0::/\n", {{v2 + "cpu.max", "200000 100000\n"}}, 2},
      {"v2, a part rounds up", "0::/\n", {{v2 + "cpu.max", "150000 100000\n"}}, 2},
      {"v2, less than one is one", "0::/\n", {{v2 + "cpu.max", "5000 100000"}}, 1},
      {"v2, no limit", "0::/\n", {{v2 + "cpu.max", "max 100000\n"}}, 0},
      {"v2, a limit on an ancestor", "0::/a/b\n",
       {{v2 + "a/b/cpu.max", "max 100000\n"}, {v2 + "a/cpu.max", "300000 100000\n"}}, 3},
      {"v2, the tightest level", "0::/a/b\n",
       {{v2 + "a/b/cpu.max", "100000 100000\n"}, {v2 + "a/cpu.max", "400000 100000\n"},
        {v2 + "cpu.max", "800000 100000\n"}},
       1},
      {"v2, files missing", "0::/a\n", {}, 0},
      {"v1, two processors", "12:pids:/x\n4:cpu,cpuacct:/docker/x\n3:cpuset:/x\n",
       {{v1 + "docker/x/cpu.cfs_quota_us", "200000\n"}, {v1 + "docker/x/cpu.cfs_period_us", "100000\n"}}, 2},
      {"v1, no limit", "4:cpu,cpuacct:/\n", {{v1 + "cpu.cfs_quota_us", "-1\n"}, {v1 + "cpu.cfs_period_us", "100000\n"}},
       0},
      // A container sees the host's path of its group and its own group as
      // the root of the mount.
      {"v1, the group mounted as the root", "4:cpu,cpuacct:/docker/0123\n",
       {{v1 + "cpu.cfs_quota_us", "350000\n"}, {v1 + "cpu.cfs_period_us", "100000\n"}}, 4},
      {"v1, under the controller's own name", "1:cpu:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}}, 1},
      {"v1, the period missing", "4:cpu,cpuacct:/\n", {{v1 + "cpu.cfs_quota_us", "200000\n"}}, 0},
      {"v1, another controller's limit", "2:cpuacct:/\n5:cpuset:/\n",
       {{"/sys/fs/cgroup/cpuacct/cpu.cfs_quota_us", "100000"}, {"/sys/fs/cgroup/cpuacct/cpu.cfs_period_us", "100000"}},
       0},
      {"v1 and v2 both limit", "4:cpu,cpuacct:/\n0::/\n",
       {{v1 + "cpu.cfs_quota_us", "300000\n"}, {v1 + "cpu.cfs_period_us", "100000\n"},
        {v2 + "cpu.max", "200000 100000\n"}},
       2},
      {"garbage quota", "0::/\n", {{v2 + "cpu.max", "lots 100000\n"}}, 0},
      {"garbage: one number", "0::/\n", {{v2 + "cpu.max", "200000\n"}}, 0},
      {"garbage: three numbers", "0::/\n", {{v2 + "cpu.max", "200000 100000 1\n"}}, 0},
      {"garbage: period zero", "0::/\n", {{v2 + "cpu.max", "200000 0\n"}}, 0},
      {"garbage: quota zero", "0::/\n", {{v2 + "cpu.max", "0 100000\n"}}, 0},
      {"garbage: a sign", "0::/\n", {{v2 + "cpu.max", "+200000 100000\n"}}, 0},
      {"garbage: too large", "0::/\n", {{v2 + "cpu.max", "99999999999999999999999 100000\n"}}, 0},
      {"garbage: v1 negative", "4:cpu:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-5"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}}, 0},
      {"garbage: v1 period", "4:cpu:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "x"}}, 0},
      {"garbage: own cgroup", "nonsense\n", {{v2 + "cpu.max", "200000 100000\n"}}, 0},
      {"garbage: a relative path", "0::a/b\n", {{v2 + "cpu.max", "200000 100000\n"}}, 0},
      {"garbage: a path that climbs", "0::/../..\n", {{v2 + "cpu.max", "200000 100000\n"}}, 0},
      {"garbage: controllers that climb", "4:cpu,/../..:/\n",
       {{"/sys/fs/cgroup/cpu/cpu.cfs_quota_us", "100000"}, {"/sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000"}}, 1},
      {"no own cgroup", "", {{v2 + "cpu.max", "200000 100000\n"}}, 0},
  };
  for (const Case& c : cases) {
    // Keeps each path requested, also those that have no file, so that the checks below see failed
    // reads as well.
    std::set<std::string> asked;
    // Answers from the table in place of the real files, so the result does not depend on the
    // machine's own cgroups. False means the file cannot be read.
    const auto read = [&](const std::string& path, std::string& text) {
      asked.insert(path);
      const auto found = c.files.find(path);
      if (found == c.files.end()) return false;
      text = found->second;
      return true;
    };
    EXPECT_EQ(platform::cgroup_processor_quota(c.self, read), c.quota) << c.name;
    // Whatever the cgroup text holds, reads must stay below the cgroup mount. The second check
    // rejects a component that starts with a dot, so "/../.." in a group path or a controller list
    // must never reach the reader.
    for (const std::string& path : asked) {
      EXPECT_EQ(path.rfind("/sys/fs/cgroup/", 0), 0u) << c.name << ": " << path;
      EXPECT_EQ(path.find("/."), std::string::npos) << c.name << ": " << path;
    }
  }
}

}  // namespace
