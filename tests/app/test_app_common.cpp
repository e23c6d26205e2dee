// The common unit: quoting read back by a real command-line splitter, the
// encoding labels and their order, distinct roles, the platform package
// and the update request read back by a real query parser.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/app_browser.h"
#include "app/app_common.h"
#include "common/command_output.h"
#include "foundation/core/qel_encoding.h"

namespace {

std::string utf8(const QelDescStr& text) { return text.to_wx_string().utf8_string(); }
QelDescStr text(const char* utf8_text) { return QelDescStr(wxString::FromUTF8(utf8_text), QelEncoding::utf16); }

// A file holding the bytes, for a python program to read.
std::string write_temp(const std::string& bytes) {
  char name[] = "/tmp/bivane-common-XXXXXX";
  const int fd = ::mkstemp(name);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
  return name;
}

}  // namespace

TEST(AppCommon, QuotedNamesSplitBackIntoOneArgument) {
  const char* names[] = {"plain", "with blank", "quote\"inside", "back\\slash", "dollar $HOME", "it's",
                         "-leading", "\\\"both\\", "trailing\\", ""};
  // One line per quoted name; python answers each line's argument count
  // and first argument.
  std::string lines, expected;
  for (const char* name : names) {
    const QelDescStr quoted = quote_argument(text(name));
    lines += utf8(quoted) + "\n";
    expected += std::string("1 ") + name + "\n";
    // Our own splitter reads it back too.
    EXPECT_EQ(split_unix_command_line(quoted.to_wx_string()), std::vector<std::string>{name}) << name;
  }
  const std::string file = write_temp(lines);
  const std::string out = command_output(
      "python3 -c 'import shlex,sys\nfor l in open(sys.argv[1]).read().splitlines():\n a=shlex.split(l); "
      "print(len(a), a[0])' " +
      file);
  ::unlink(file.c_str());
  EXPECT_EQ(out, expected) << lines;
}

TEST(AppCommon, EncodingLabelsAndOrder) {
  EXPECT_EQ(utf8(make_encoding_label(QelEncoding::utf8, true)), "Unicode 8 bits (UTF-8)");
  EXPECT_EQ(utf8(make_encoding_label(QelEncoding::utf8, false)), "Unicode 8 bits (UTF-8) - without signature");
  // A single-byte page has one label in both forms.
  EXPECT_EQ(make_encoding_label(1252, false).to_wx_string(), make_encoding_label(1252, true).to_wx_string());
  EXPECT_FALSE(make_encoding_label(1252, true).is_empty());
  EXPECT_TRUE(make_encoding_label(1, true).is_empty());
  EXPECT_EQ(utf8(make_system_default_encoding_label()).rfind("System default (", 0), 0u);
  // The system default comes first whatever its label; then natural order.
  EXPECT_EQ(compare_encoding_entries("zz", kSystemDefaultEncodingEntry, "aa", 1252), -1);
  EXPECT_EQ(compare_encoding_entries("aa", 1252, "zz", kSystemDefaultEncodingEntry), 1);
  EXPECT_LT(compare_encoding_entries("ISO-8859-2", 28592, "ISO-8859-10", 28600), 0);
  EXPECT_EQ(compare_encoding_entries("x (y)", 1252, "x (y)", 1252 | kEncodingWithoutSignatureBit), 0);
}

TEST(AppCommon, DistinctRoles) {
  const uint8_t left_right[4] = {1, 1, 0, 0};
  const uint8_t left_only[4] = {1, 0, 0, 0};
  struct Case {
    int32_t a, b;
    const uint8_t* presence;
    bool ok;
    int32_t want_a, want_b;
  } cases[] = {
      {0, 0, left_right, true, 0, 1},  // the second moves to the first free present role
      {1, 1, left_right, true, 1, 0},
      {2, 0, left_right, true, 1, 0},  // absent ancestor reassigned
      {0, 0, left_only, false, 0, 0},  // not enough roles: nothing written back
      {3, 7, nullptr, true, 3, 0},     // out of range, all present
  };
  for (const Case& c : cases) {
    int32_t a = c.a, b = c.b;
    EXPECT_EQ(make_two_roles_distinct(a, b, c.presence), c.ok) << c.a << "," << c.b;
    EXPECT_EQ(a, c.want_a);
    EXPECT_EQ(b, c.want_b);
  }
  // Advance moves the cursor past each assignment; the order table is
  // followed.
  int32_t values[3] = {-1, -1, -1};
  const int32_t order[4] = {3, 2, 1, 0};
  ASSERT_TRUE(assign_distinct_roles(values, 3, nullptr, 4, true, order));
  EXPECT_EQ(values[0], 3);
  EXPECT_EQ(values[1], 2);
  EXPECT_EQ(values[2], 1);
}

TEST(AppCommon, UpdateRequestAndPackaging) {
  char name[] = "/tmp/bivane-pkg-XXXXXX";
  const std::string folder = ::mkdtemp(name);
  const QelDescStr program_folder = text(folder.c_str());
  EXPECT_EQ(utf8(get_platform_package(program_folder).packaging), "tbz");
  std::ofstream(folder + "/rpm.packaging") << "";
  EXPECT_EQ(utf8(get_platform_package(program_folder).packaging), "rpm");
  std::ofstream(folder + "/debian.packaging") << "";
  const SQxPlatformPackage package = get_platform_package(program_folder);
  EXPECT_EQ(utf8(package.packaging), "deb");
  EXPECT_EQ(utf8(package.platform), "LINGTK2");
  EXPECT_GT(package.os_major, 0);
  ::mkdir((folder + "/sub").c_str(), 0700);
  ::unlink((folder + "/debian.packaging").c_str());
  ::mkdir((folder + "/debian.packaging").c_str(), 0700);  // a folder is no marker
  EXPECT_EQ(utf8(get_platform_package(program_folder).packaging), "rpm");

  set_soft_updates_base_address(text("http://127.0.0.1:9/"));
  const std::string url = utf8(build_soft_updates_url(text("BIV"), 2, 5, 1234, text("{ABC}"), QelDateTime(),
                                                      text("fr"), false, program_folder));
  set_soft_updates_base_address(QelDescStr());  // no address set: the maker's
  EXPECT_EQ(utf8(get_soft_updates_base_address()), "https://www.quenmoor.com");
  EXPECT_EQ(url.rfind("http://127.0.0.1:9/Support/soft_updates.asp?SID=BIV&", 0), 0u) << url;
  const std::string file = write_temp(url);
  const std::string out = command_output(
      "python3 -c 'import sys,urllib.parse as u; q=u.urlsplit(open(sys.argv[1]).read()).query; "
      "print(\"|\".join(k+\"=\"+v for k,v in u.parse_qsl(q, keep_blank_values=True)))' " +
      file);
  ::unlink(file.c_str());
  const std::string expected = "SID=BIV|vma=2|vmi=5|b=1234|GUID={ABC}|install=|lg=fr|PID=LINGTK2|PVer=" +
                               std::to_string(package.os_major) + "." + std::to_string(package.os_minor) +
                               "|TKVer=|in_future=no|packaging=rpm\n";
  EXPECT_EQ(out, expected);
  const std::string future = utf8(build_soft_updates_url(text("BIV"), 2, 5, 1, text("g"), QelDateTime(45000.5),
                                                         text("en"), true, program_folder));
  EXPECT_NE(future.find("&install=2023-03-15 "), std::string::npos) << future;
  EXPECT_NE(future.find("&in_future=yes&"), std::string::npos);
  std::system(("rm -rf " + folder).c_str());
}
