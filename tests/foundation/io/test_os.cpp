// The operating-system services over a real temporary tree: attributes and
// times checked with stat, folders made at all levels, moves, recursive
// removal beside links, listings, and names that are not valid UTF-8.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include <wx/cmdline.h>
#include <wx/string.h>

#include "foundation/core/qel_error_codes.h"
#include "foundation/io/qel_file.h"
#include "foundation/io/qel_os.h"
#include "platform/os_services.h"
#include "platform/process.h"

namespace {

// EXPECT rather than ASSERT, since an ASSERT can only return from a void function. When the
// conversion fails, the test is marked as failed and still goes on with whatever the string holds.
std::string bytes_of(const QelDescStr& path) {
  std::string bytes;
  EXPECT_EQ(qel_native_path_bytes(path, bytes), 0);
  return bytes;
}

// The way back from bytes_of. Bytes that are not valid UTF-8 survive the trip, so a path can be
// built from any name the tests put on disk.
QelDescStr path_of(const std::string& bytes) { return qel_path_from_native_bytes(bytes); }

std::string utf8_of(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// The text belongs to the calling thread's last recorded error, so the tests read it straight
// after the failing call, before another service can replace it.
std::string description_text() { return utf8_of(QelError::get_thread_description().text); }

// The temporary stream is closed at the end of the statement, so the content is written before the
// function returns. An existing file is truncated. A failed open is not reported here and shows
// only in later checks.
void write_file(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

// lstat looks at the entry itself, so a symbolic link counts as present even when its target is
// gone.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A fresh folder made by the services themselves, removed with its content.
struct Tree {
  std::string root;
  Tree() : root(bytes_of(qel_create_temp_directory())) {}
  ~Tree() { static_cast<void>(platform::remove_tree(root)); }  // clean-up only
  // Joins the text as it stands: the name may hold several levels ("a/b/c") or a trailing slash
  // ("dir/"), and neither is normalised before it reaches the service under test.
  std::string operator/(const std::string& name) const { return root + "/" + name; }
  QelDescStr at(const std::string& name) const { return path_of(*this / name); }
};

TEST(NativeNames, PathsRoundTripThroughUtf16) {
  // A backslash is an ordinary character in a Unix name and must not turn into a separator.
  EXPECT_EQ(bytes_of(QEL_STR(u"/tmp/a b\\c")), "/tmp/a b\\c");
  EXPECT_EQ(bytes_of(QEL_STR(u8"/tmp/\u00e9t\u00e9")), "/tmp/\xC3\xA9t\xC3\xA9");
  // 0xE9 opens a three-byte UTF-8 sequence that never follows, so the byte cannot be decoded. It
  // must come back as the same single byte, not as a replacement character.
  EXPECT_EQ(bytes_of(path_of("/tmp/caf\xE9")), "/tmp/caf\xE9");
  // The same nine bytes, but declared as code page 1252. Here 0xE9 is a real character, so the
  // native path holds its UTF-8 form C3 A9 instead of the raw byte.
  QelDescStr latin1(reinterpret_cast<const uint8_t*>("/tmp/caf\xE9"), 9, 1252);
  EXPECT_EQ(bytes_of(latin1), "/tmp/caf\xC3\xA9");
  std::string out;
  // A high surrogate without its partner is neither a character nor one of the 0xDC80 to 0xDCFF
  // units that stand for raw bytes, so there is no native form and the conversion must report an
  // error.
  const char16_t lone[] = {u'/', 0xD800};
  EXPECT_EQ(qel_native_path_bytes(QelDescStr(lone, 2), out), QEL_ERR_INVALID_CHAR);
  EXPECT_EQ(path_of("a\x80").get_encoding(), 65563u);
}

TEST(FileSystem, AttributesOfFilesAndFolders) {
  Tree t;
  write_file(t / ".hidden", "abc");
  ASSERT_EQ(::chmod((t / ".hidden").c_str(), 0444), 0);
  ASSERT_EQ(::mkdir((t / "dir").c_str(), 0755), 0);

  uint32_t attributes = 0;
  ASSERT_EQ(QelFileSystem::get_attributes(t.at(".hidden"), attributes).code(), 0);
  // The comparison is exact: the leading dot gives the hidden bit, and mode 0444 shows only as the
  // absence of the writable bit, as there is no separate read-only bit.
  EXPECT_EQ(attributes, QEL_ATTR_HIDDEN | QEL_ATTR_FILE);
  ASSERT_EQ(QelFileSystem::get_attributes(t.at("dir"), attributes).code(), 0);
  EXPECT_EQ(attributes, QEL_ATTR_DIRECTORY | QEL_ATTR_WRITABLE);
  ASSERT_EQ(QelFileSystem::get_attributes(t.at("dir/"), attributes).code(), 0);
  EXPECT_EQ(attributes, QEL_ATTR_DIRECTORY | QEL_ATTR_WRITABLE);

  ALFindFileData info;
  ASSERT_EQ(QelFileSystem::get_file_info(t.at(".hidden"), info).code(), 0);
  EXPECT_EQ(info.size, 3u);
  // get_file_info gives back the whole path in name, while the find handle further down gives the
  // bare entry name.
  EXPECT_EQ(utf8_of(info.name), t / ".hidden");
  // Starts as the opposite of the expected answer, so a call that succeeds without setting it
  // would be noticed.
  bool is_dir = true;
  ASSERT_EQ(QelFileSystem::is_directory(t.at(".hidden"), is_dir).code(), 0);
  EXPECT_FALSE(is_dir);
  uint64_t size = 0;
  ASSERT_EQ(QelFileSystem::get_file_size(t.at(".hidden"), size).code(), 0);
  EXPECT_EQ(size, 3u);

  EXPECT_EQ(QelFileSystem::is_directory(t.at("missing"), is_dir).code(), QEL_ERR_NOT_FOUND);
  EXPECT_NE(description_text().find(t / "missing"), std::string::npos);
  // The path goes on below a regular file, which is reported differently from a name that is
  // simply missing.
  EXPECT_EQ(QelFileSystem::get_attributes(t.at(".hidden/x"), attributes).code(), QEL_ERR_INCOMPLETE_PATH);
}

TEST(FileSystem, SetAttributesChangesTheWriteBits) {
  Tree t;
  write_file(t / "f", "x");
  // The mode is set explicitly because the one given at creation depends on the umask of the
  // process.
  ASSERT_EQ(::chmod((t / "f").c_str(), 0664), 0);
  struct stat st;
  // The second argument selects the bits to change and the third gives their new values. Clearing
  // the writable bit takes write permission from owner and group alike: 0664 becomes 0444.
  ASSERT_EQ(QelFileSystem::set_attributes(t.at("f"), QEL_ATTR_WRITABLE, 0).code(), 0);
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  uint32_t attributes = 0;
  ASSERT_EQ(QelFileSystem::get_attributes(t.at("f"), attributes).code(), 0);
  EXPECT_EQ(attributes, QEL_ATTR_FILE);

  ASSERT_EQ(QelFileSystem::make_writable(t.at("f")).code(), 0);
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  // Only the owner gets write permission back: 0444 becomes 0644, not the 0664 from before.
  // Clearing and setting the bit is therefore not a round trip.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // A breaker is never asked: there is no compression to wait for.
  struct Refusing final : CQELIODesc::Breaker {
    bool keep_going() override { return false; }
  } refusing;
  EXPECT_EQ(QelFileSystem::set_attributes(t.at("f"), QEL_ATTR_COMPRESSED, QEL_ATTR_COMPRESSED, &refusing).code(), 0);

  // Bits without meaning are accepted and change nothing.
  uint32_t meaningless = QEL_ATTR_SYSTEM | QEL_ATTR_ARCHIVE | QEL_ATTR_COMPRESSED | QEL_ATTR_OFFLINE;
  EXPECT_EQ(QelFileSystem::set_attributes(t.at("f"), meaningless, meaningless).code(), 0);
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Hidden comes from the name: asking for another answer is refused.
  EXPECT_EQ(QelFileSystem::set_attributes(t.at("f"), QEL_ATTR_HIDDEN, QEL_ATTR_HIDDEN).code(), QEL_ERR_NOT_SUPPORTED);
  // "f" has no leading dot and so is already not hidden; a request that agrees with the name
  // succeeds.
  EXPECT_EQ(QelFileSystem::set_attributes(t.at("f"), QEL_ATTR_HIDDEN, 0).code(), 0);
  EXPECT_EQ(QelFileSystem::set_attributes(t.at("missing"), QEL_ATTR_WRITABLE, 0).code(), QEL_ERR_NOT_FOUND);
  EXPECT_EQ(QelFileSystem::get_settable_attributes(), QEL_ATTR_WRITABLE);
}

TEST(FileSystem, FileTimesAreWrittenAndRead) {
  Tree t;
  write_file(t / "f", "x");
  QelDateTime modified, accessed;
  modified.set(1200000000, true);
  // The value counts days, so 1.5 / 86400 is one and a half seconds. The access time becomes
  // 1200000001 seconds and 500000000 nanoseconds, which checks that the fraction is carried into
  // the file.
  accessed = QelDateTime(modified.value + 1.5 / 86400.0);
  ASSERT_EQ(QelFileSystem::set_file_times(t.at("f"), nullptr, &modified, &accessed).code(), 0);
  struct stat st;
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(st.st_atim.tv_sec, 1200000001);
  EXPECT_EQ(st.st_atim.tv_nsec, 500000000);

  // One time alone leaves the other.
  QelDateTime later(modified.value + 10.0);
  // Ten days are 864000 seconds. The null access time means "leave it", so the earlier 1200000001
  // must still be there afterwards.
  ASSERT_EQ(QelFileSystem::set_file_times(t.at("f"), &later, &later, nullptr).code(), 0);
  ASSERT_EQ(::stat((t / "f").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000 + 864000);
  EXPECT_EQ(st.st_atim.tv_sec, 1200000001);

  ALFindFileData info;
  ASSERT_EQ(QelFileSystem::get_file_info(t.at("f"), info).code(), 0);
  EXPECT_EQ(info.last_write_time.get_ticks(true), 1200000000 + 864000);
  // The tolerance is in days: 1e-9 of a day is about 86 microseconds.
  EXPECT_NEAR(info.last_access_time.value, accessed.value, 1e-9);

  // A time that was never set is an error, unlike a null pointer, which skips that time.
  QelDateTime none;
  EXPECT_EQ(QelFileSystem::set_file_times(t.at("f"), nullptr, &none, nullptr).code(), QEL_ERR_INVALID_PARAMETER);
  EXPECT_EQ(QelFileSystem::set_file_times(t.at("missing"), nullptr, &later, nullptr).code(), QEL_ERR_NOT_FOUND);
}

TEST(FileSystem, CreateDirectoriesAtAllLevels) {
  Tree t;
  // The first flag allows missing parents to be made. Without it only the last level may be new,
  // and here "a" does not exist.
  EXPECT_EQ(QelFileSystem::create_directories(t.at("a/b/c"), false, false).code(), QEL_ERR_NOT_FOUND);
  ASSERT_EQ(QelFileSystem::create_directories(t.at("a/b/c"), true, false).code(), 0);
  struct stat st;
  ASSERT_EQ(::stat((t / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(QelFileSystem::create_directories(t.at("a/b/c"), true, false).code(), QEL_ERR_EXISTS);
  // The second flag accepts a folder that is already there; the same call without it gave
  // QEL_ERR_EXISTS.
  EXPECT_EQ(QelFileSystem::create_directories(t.at("a/b/c"), true, true).code(), 0);
  EXPECT_EQ(QelFileSystem::create_directories(t.at("a/b/c/"), false, true).code(), 0);

  write_file(t / "file", "");
  EXPECT_EQ(QelFileSystem::create_directories(t.at("file/x/y"), true, true).code(), QEL_ERR_NOT_A_DIRECTORY);
  EXPECT_NE(description_text().find(t / "file"), std::string::npos);
  // Accepting what exists covers folders only: a regular file of that name is still an error.
  EXPECT_EQ(QelFileSystem::create_directories(t.at("file"), false, true).code(), QEL_ERR_EXISTS);
}

TEST(FileSystem, MoveAcrossFoldersAndOntoExistingFiles) {
  Tree t;
  ASSERT_EQ(QelFileSystem::create_directories(t.at("x/inner"), true, false).code(), 0);
  ASSERT_EQ(QelFileSystem::create_directories(t.at("y"), true, false).code(), 0);
  write_file(t / "x/inner/f", "F");
  write_file(t / "y/g", "G");

  ASSERT_EQ(QelFileSystem::move(t.at("x/inner"), t.at("y/moved"), false).code(), 0);
  EXPECT_FALSE(exists(t / "x/inner"));
  EXPECT_TRUE(exists(t / "y/moved/f"));

  QelError e = QelFileSystem::move(t.at("y/moved/f"), t.at("y/g"), false);
  EXPECT_EQ(e.code(), QEL_ERR_EXISTS);
  // Fetched before the next service call. The text must name both paths and the reason, so a
  // failed move can be understood from the message alone.
  std::string text = description_text();
  EXPECT_EQ(text, "Move of " + (t / "y/moved/f") + " to " + (t / "y/g") +
                      " failed because of system error (File or folder already exists).");
  EXPECT_TRUE(exists(t / "y/moved/f"));

  ASSERT_EQ(QelFileSystem::move(t.at("y/moved/f"), t.at("y/g"), true).code(), 0);
  std::ifstream in(t / "y/g");
  std::string content((std::istreambuf_iterator<char>(in)), {});
  // "F" shows that the moved file took the place of the old one, whose content was "G".
  EXPECT_EQ(content, "F");

  EXPECT_EQ(QelFileSystem::move(t.at("nothing"), t.at("y/h"), false).code(), QEL_ERR_NOT_FOUND);
  EXPECT_NE(description_text().find("Move of"), std::string::npos);
}

TEST(FileSystem, RecursiveRemoveKeepsWhatLinksPointTo) {
  // Declared before t and so destroyed after it: the folder the links point to outlives the tree
  // that holds them.
  Tree outside;
  write_file(outside / "keep", "kept");
  Tree t;
  ASSERT_EQ(QelFileSystem::create_directories(t.at("d/e"), true, false).code(), 0);
  write_file(t / "d/e/f", "x");
  // Removing a file needs write permission on its folder, not on the file, so a read-only file
  // must not stop the recursive removal.
  ASSERT_EQ(::chmod((t / "d/e/f").c_str(), 0444), 0);
  ASSERT_EQ(::symlink(outside.root.c_str(), (t / "d/link").c_str()), 0);

  // A link reads as its target; a linked folder is a folder to the caller.
  bool is_dir = false;
  ASSERT_EQ(QelFileSystem::is_directory(t.at("d/link"), is_dir).code(), 0);
  EXPECT_TRUE(is_dir);
  ALFindFileData info;
  ASSERT_EQ(QelFileSystem::get_file_info(t.at("d/link"), info).code(), 0);
  EXPECT_TRUE(info.is_link);

  EXPECT_NE(QelFileSystem::remove(t.at("d"), true, false).code(), 0);  // not empty
  ASSERT_EQ(QelFileSystem::remove(t.at("d"), true, true).code(), 0);
  EXPECT_FALSE(exists(t / "d"));
  EXPECT_TRUE(exists(outside / "keep"));

  // A linked folder removed as a folder: the link goes, the target stays.
  ASSERT_EQ(::symlink(outside.root.c_str(), (t / "l2").c_str()), 0);
  ASSERT_EQ(QelFileSystem::remove(t.at("l2"), true, false).code(), 0);
  EXPECT_FALSE(exists(t / "l2"));
  EXPECT_TRUE(exists(outside / "keep"));

  write_file(t / "plain", "");
  // Asking for a folder removal on a regular file must fail and leave the file in place; the next
  // line depends on it still being there.
  EXPECT_NE(QelFileSystem::remove(t.at("plain"), true, false).code(), 0);
  ASSERT_EQ(QelFileSystem::remove(t.at("plain"), false, false).code(), 0);
  EXPECT_EQ(QelFileSystem::remove(t.at("plain"), false, false).code(), QEL_ERR_NOT_FOUND);
}

TEST(FindHandle, ListsAnEntryWhoseNameIsNotUtf8) {
  Tree t;
  const std::string odd = "caf\xE9 \x80\\x.txt";  // Latin-1 byte, stray byte, backslash
  write_file(t / odd, "odd");
  write_file(t / "plain.txt", "plain");
  ASSERT_EQ(::mkdir((t / "sub").c_str(), 0755), 0);

  QelFindHandle find;
  ALFindFileData entry;
  // Keyed by the UTF-16 units as listed, so that a name with lone surrogates can be compared
  // without any conversion.
  std::map<std::u16string, ALFindFileData> seen;
  QelError e = find.find_first(path_of(t / "*"), entry);
  ASSERT_EQ(e.code(), 0);
  // The entry from find_first is already a result, so it is stored before find_next overwrites it.
  // The loop ends on any error, which is why the code is checked afterwards: only
  // QEL_ERR_NO_MORE_FILES means a complete listing.
  while (e.code() == 0) {
    QelDescStr name(entry.name);
    seen[std::u16string(name.wc_str(), static_cast<size_t>(name.length()))] = entry;
    e = find.find_next(entry);
  }
  EXPECT_EQ(e.code(), QEL_ERR_NO_MORE_FILES);
  // The two files, "sub", and the entries "." and "..", which the listing does not filter out.
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_TRUE(seen.count(u"."));
  EXPECT_TRUE(seen.count(u".."));
  EXPECT_TRUE(seen[u"sub"].is_directory());
  // Each undecodable byte becomes 0xDC00 plus its value: 0xE9 gives 0xDCE9 and 0x80 gives 0xDC80.
  // The backslash stays as it is.
  std::u16string escaped = u"caf\xDCE9 \xDC80\\x.txt";
  // Must stop the test on failure: seen[escaped] below would otherwise insert an empty entry and
  // hide the missing name.
  ASSERT_TRUE(seen.count(escaped));
  EXPECT_EQ(seen[escaped].size, 3u);
  EXPECT_EQ(seen[escaped].attributes, QEL_ATTR_FILE | QEL_ATTR_WRITABLE);

  // Open it by the name the listing gave, then remove it.
  std::string full = bytes_of(path_of(t.root + "/") + seen[escaped].name);
  EXPECT_EQ(full, t / odd);
  int fd = ::open(full.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  char buffer[8] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 3);
  ::close(fd);
  EXPECT_EQ(std::string(buffer), "odd");
  // The foundation's own file opens it by that name too.
  CQELFile file(path_of(t.root + "/") + seen[escaped].name);
  ASSERT_EQ(file.open(545).code(), 0);
  char content[8] = {};
  uint64_t got = 0;
  ASSERT_EQ(file.Read(content, sizeof content, &got).code(), 0);
  EXPECT_EQ(std::string(content, got), "odd");
  ASSERT_EQ(file.Close().code(), 0);
  QelDescStr as_found = path_of(t.root + "/") + seen[escaped].name;
  ASSERT_EQ(QelFileSystem::remove(as_found, false, false).code(), 0);
  EXPECT_FALSE(exists(t / odd));

  // Patterns and single entries.
  ASSERT_EQ(find.find_first(path_of(t / "*.txt"), entry).code(), 0);
  EXPECT_EQ(utf8_of(entry.name), "plain.txt");
  EXPECT_EQ(find.find_next(entry).code(), QEL_ERR_NO_MORE_FILES);
  ASSERT_EQ(find.find_first(t.at("sub"), entry).code(), 0);
  EXPECT_EQ(utf8_of(entry.name), "sub");
  EXPECT_EQ(find.find_next(entry).code(), QEL_ERR_NO_MORE_FILES);
  EXPECT_EQ(find.find_first(path_of(t / "nothing/*"), entry).code(), QEL_ERR_NOT_FOUND);
  find.close();
  // A closed handle answers differently from an exhausted one, so a caller can tell misuse from
  // the end of a listing.
  EXPECT_EQ(find.find_next(entry).code(), QEL_ERR_NOT_HANDLED);
}

TEST(FileSystem, FullPathsAndDrives) {
  // Worked out on the text: "." is dropped and ".." takes "b" with it, leaving "/a/c". The test
  // creates none of these folders.
  QelDescStr path = QEL_STR(u"/a/./b/../c");
  ASSERT_EQ(QelFileSystem::get_full_path(path).code(), 0);
  EXPECT_EQ(utf8_of(path), "/a/c");
  path = QEL_STR(u"rel");
  ASSERT_EQ(QelFileSystem::get_full_path(path).code(), 0);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(utf8_of(path), std::string(cwd) + "/rel");
  // A name in the Windows short form has no meaning here, so it comes back unchanged and need not
  // exist.
  QelDescStr tilde = QEL_STR(u"/no/such/PROGRA~1/x");
  ASSERT_EQ(QelFileSystem::get_long_path(tilde).code(), 0);
  EXPECT_EQ(utf8_of(tilde), "/no/such/PROGRA~1/x");
  CQELList<QelDescStr> roots;
  ASSERT_EQ(QelFileSystem::get_logical_drives(roots, true, true, true).code(), 0);
  ASSERT_EQ(roots.count(), 1u);
  EXPECT_EQ(utf8_of(*roots.begin()), "/");
}

TEST(TempFiles, AreCreatedInTheTemporaryFolder) {
  Tree t;
  const char* old = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the pointer from getenv. The pointer itself is used later
  // only to tell an unset variable from an empty one.
  std::string saved = old ? old : "";
  setenv("TMPDIR", t.root.c_str(), 1);
  EXPECT_EQ(utf8_of(qel_get_temp_directory()), t.root);
  std::string file = bytes_of(qel_create_temp_file_name());
  std::string dir = bytes_of(qel_create_temp_directory());
  // The environment is shared by the whole process, so it is restored before the checks below: a
  // failing ASSERT returns at once and would leave later tests with a folder that no longer
  // exists.
  if (old) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  // Searching backwards from position 0 can only match at the start, so this is a prefix test.
  EXPECT_EQ(file.rfind(t.root + "/qel", 0), 0u);
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // Nothing else was left behind.
  QelFindHandle find;
  ALFindFileData entry;
  int entries = 0;
  for (QelError e = find.find_first(path_of(t / "*"), entry); e.code() == 0; e = find.find_next(entry)) ++entries;
  // The file and the folder just made, plus "." and "..".
  EXPECT_EQ(entries, 4);
}

TEST(System, VersionNameAndEnvironment) {
  int32_t kind = -1, major = -1, minor = -1;
  ASSERT_EQ(qel_get_windows_version(kind, major, minor), 0);
  EXPECT_EQ(kind, 2);
  EXPECT_GE(major, 3);
  QelDescStr text;
  ASSERT_EQ(qel_get_os_description(text, false), 0);
  EXPECT_EQ(utf8_of(text), "Linux");
  ASSERT_EQ(qel_get_computer_name(text), 0);
  EXPECT_FALSE(text.is_empty());

  setenv("QEL_TEST_VARIABLE", "value \xE9", 1);
  QelDescStr value;
  ASSERT_EQ(qel_get_environment_variable(QEL_STR(u"QEL_TEST_VARIABLE"), value), 0);
  EXPECT_EQ(bytes_of(value), "value \xE9");
  unsetenv("QEL_TEST_VARIABLE");
  EXPECT_EQ(qel_get_environment_variable(QEL_STR(u"QEL_TEST_VARIABLE"), value), QEL_ERR_NOT_FOUND);
  // Tied to the name of the test program: renaming that build target breaks this check.
  EXPECT_NE(utf8_of(qel_get_executable_path()).find("foundation_tests"), std::string::npos);
  EXPECT_EQ(qel_native_separator(), uint32_t{'/'});
}

TEST(System, ComputerNameIsTheHostName) {
  FILE* p = popen("hostname", "r");
  ASSERT_NE(p, nullptr);
  char line[256] = {};
  bool read = fgets(line, sizeof line, p) != nullptr;
  pclose(p);
  // popen succeeds even when the shell cannot find the command; the sign of that is empty output,
  // and the test is then skipped instead of failed.
  if (!read) GTEST_SKIP() << "no hostname command";
  std::string expected(line);
  while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r')) expected.pop_back();
  QelDescStr name;
  ASSERT_EQ(qel_get_computer_name(name), 0);
  EXPECT_EQ(utf8_of(name), expected);
}

TEST(HandleHolder, ClosesWhatItHolds) {
  int a = ::open("/dev/null", O_RDONLY);
  int b = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  {
    QelHandleHolder holder(a);
    holder = b;  // closes a
    // fcntl fails on a closed descriptor. This holds only while nothing else is opened in between,
    // since open hands out the lowest free number; c is opened after the last of these checks for
    // that reason.
    EXPECT_EQ(::fcntl(a, F_GETFD), -1);
    EXPECT_EQ(holder.get(), b);
  }
  EXPECT_EQ(::fcntl(b, F_GETFD), -1);
  int c = ::open("/dev/null", O_RDONLY);
  QelHandleHolder keep(c);
  // release gives the descriptor back to the caller and leaves -1 in the holder, so the holder's
  // destructor will not close c and the test has to.
  EXPECT_EQ(keep.release(), c);
  EXPECT_EQ(keep.get(), -1);
  EXPECT_NE(::fcntl(c, F_GETFD), -1);
  ::close(c);
}

TEST(Attributes, WindowsTableConversions) {
  // Read-only hidden file; writable folder.
  EXPECT_EQ(qel_portable_from_windows_attributes(0x1 | 0x2), QEL_ATTR_HIDDEN | QEL_ATTR_FILE);
  EXPECT_EQ(qel_portable_from_windows_attributes(0x10), QEL_ATTR_DIRECTORY | QEL_ATTR_WRITABLE);
  EXPECT_EQ(qel_windows_from_portable_attributes(QEL_ATTR_FILE | QEL_ATTR_WRITABLE), 0u);
  // The sense is inverted between the two sets: no writable bit means read-only, so a plain folder
  // gives 0x10 | 0x1.
  EXPECT_EQ(qel_windows_from_portable_attributes(QEL_ATTR_DIRECTORY), 0x11u);
  // A mask says which bits are meant, not their values, so nothing is inverted here: writable
  // selects 0x1 and compressed 0x800.
  EXPECT_EQ(qel_windows_mask_from_portable(QEL_ATTR_WRITABLE | QEL_ATTR_COMPRESSED), 0x801u);
}

}  // namespace

// The quoting and the one splitter of command templates agree with each
// other and with the toolkit's Unix rule.
TEST(System, QuotedArgumentsSplitBackWhole) {
  const char* const names[] = {"a b", "say \"hi\"", "back\\slash", "end\\", "\\\"", "$HOME", "it's",
                               "-leading", "", "tab\there", "line\nend", "caf\xc3\xa9 \xe2\x82\xac"};
  std::string line;
  std::vector<std::string> expected;
  for (const char* name : names) {
    const QelDescStr quoted = qel_quote_argument(QelDescStr(wxString::FromUTF8(name), QelEncoding::utf16));
    // Each quoted name must come back as exactly one argument, also the empty one, which would
    // vanish if it were not quoted.
    EXPECT_EQ(platform::split_command_line(utf8_of(quoted)), std::vector<std::string>{name}) << name;
    line += utf8_of(quoted) + " ";
    expected.push_back(name);
  }
  // The inner quote gets a backslash, and the final backslash is doubled; left single, it would
  // escape the closing quote and the argument would run on.
  EXPECT_EQ(utf8_of(qel_quote_argument(QEL_STR(u"a \"b\\"))), "\"a \\\"b\\\\\"");
  EXPECT_EQ(platform::split_command_line(line), expected);
}

TEST(System, CommandSplitterIsTheToolkitsUnixRule) {
  std::vector<std::string> lines = {"",         " a  b\t c ",   "\"x y\" 'z w'", "a\\ b",      "'\\''",
                                    "\"\\\"\"",   "x \"\" '' y", "tail\\",      "\"open",       "a\nb\rc",
                                    "'a\"b' \"c'd\"", "p\"q r\"s",  "\\\\ \\\"",   "\t\t",         "m\xc3\xa9 \"\xe2\x82\xac\""};
  // And some random lines over the characters that matter.
  const char alphabet[] = {' ', '\t', '"', '\'', '\\', 'a', 'b', '\n'};
  // A fixed seed gives the same lines on every run, so a failure can be repeated.
  unsigned state = 12345;
  for (int n = 0; n < 400; ++n) {
    std::string line;
    // Lengths run from 0 to 12, so empty and very short lines come up again and again.
    const int length = n % 13;
    for (int i = 0; i < length; ++i) {
      state = state * 1103515245u + 12345u;
      // The low bits of such a generator repeat after a few steps, so the higher ones are used.
      // The alphabet is an array of single characters without a terminator, so its sizeof is the
      // number of choices, 8.
      line += alphabet[(state >> 16) % sizeof alphabet];
    }
    lines.push_back(line);
  }
  for (const std::string& line : lines) {
    std::vector<std::string> toolkit;
    for (const wxString& arg : wxCmdLineParser::ConvertStringToArgs(wxString::FromUTF8(line), wxCMD_LINE_SPLIT_UNIX))
      toolkit.push_back(arg.utf8_string());
    // The toolkit's own result is the expected value, and the brackets make leading and trailing
    // blanks visible in a failure message.
    EXPECT_EQ(platform::split_command_line(line), toolkit) << "[" << line << "]";
  }
}
