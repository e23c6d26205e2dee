// File names: splitting, roots, normalising, common parts and comparison,
// with "/" as the only separator and "\" an ordinary name character.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/string.h>

#include "foundation/core/qel_error.h"
#include "foundation/io/qel_file_name.h"

namespace {

// Runs tables of paths through CQELFileName and compares the parts, positions and outcomes it
// gives with expected ones. path() builds an object from a UTF-8 literal and u8() turns a result
// back into UTF-8, so one set of literals can serve several encodings. Where a table of literals
// would not reach far enough, two routes to the same answer are compared instead: a plain backward
// loop for the separator search, a "./" prefix that steers normalize off its short way, and the
// full compare for the UTF-16 ordering shortcut. The tests share no state, so they can run in any
// order.
std::string u8(const QelDescStr& s) { return std::string(s.to_wx_string().utf8_str()); }

// Just a pointer goes in, with -1 for the length, so the text ends at its terminating zero. A path
// with a NUL inside cannot be made this way.
CQELFileName path(const char* utf8) {
  return CQELFileName(QelDescStr(utf8, -1, QelEncoding::utf8));
}

TEST(FileName, SplitsFolderNameAndExtensions) {
  // dir and dir_sep differ by more than a trailing slash: for "/" the first is empty and the
  // second is "/", so the root shows in the second alone. A leading dot counts for ext but not for
  // full_ext: ".profile" has the extension "profile", an empty name_no_ext and an empty full_ext,
  // while ".bashrc.bak" has the full extension "bak".
  struct Case {
    const char* path;
    const char* dir;
    const char* dir_sep;
    const char* name;
    const char* name_no_ext;
    const char* ext;
    const char* ext_dot;
    const char* full_ext;
  } cases[] = {
      {"/dir/file.tar.gz", "/dir", "/dir/", "file.tar.gz", "file.tar", "gz", ".gz", "tar.gz"},
      {".profile", "", "", ".profile", "", "profile", ".profile", ""},
      {"/home/.bashrc.bak", "/home", "/home/", ".bashrc.bak", ".bashrc", "bak", ".bak", "bak"},
      {"dir.d/file", "dir.d", "dir.d/", "file", "file", "", "", ""},
      {"a\\b.txt", "", "", "a\\b.txt", "a\\b", "txt", ".txt", "txt"},  // no separator in it
      {"C:\\dir\\file.txt", "", "", "C:\\dir\\file.txt", "C:\\dir\\file", "txt", ".txt", "txt"},
      {"/", "", "/", "", "", "", "", ""},
      {"dir/", "dir", "dir/", "", "", "", "", ""},
      {"", "", "", "", "", "", "", ""},
  };
  // The same in the wide encodings, where the separator is sought unit by
  // unit (a character beyond the BMP is a surrogate pair in UTF-16).
  for (const uint32_t encoding : {QelEncoding::utf8, QelEncoding::utf16, QelEncoding::utf32}) {
    // The four bytes F0 9F 98 80 are one character, U+1F600. The second "/" is therefore at index
    // 6 in UTF-8, 4 in UTF-16 and 3 in UTF-32, and an index carried over from one encoding to
    // another would cut the text in the wrong place.
    const Case wide[] = {{"/d\xF0\x9F\x98\x80/f\xF0\x9F\x98\x80.x", "/d\xF0\x9F\x98\x80",
                          "/d\xF0\x9F\x98\x80/", "f\xF0\x9F\x98\x80.x", "f\xF0\x9F\x98\x80", "x", ".x", "x"}};
    for (const Case& c : wide) {
      const CQELFileName p(QelDescStr(wxString::FromUTF8(c.path), encoding));
      // Shows that the row really runs in the encoding of this pass; the checks below go through
      // UTF-8 and would not notice a different one.
      EXPECT_EQ(p.get_path().get_encoding(), encoding);
      EXPECT_EQ(u8(p.get_directory(false)), c.dir) << encoding;
      EXPECT_EQ(u8(p.get_directory(true)), c.dir_sep) << encoding;
      EXPECT_EQ(u8(p.get_name(true)), c.name) << encoding;
      EXPECT_EQ(u8(p.get_name(false)), c.name_no_ext) << encoding;
    }
    for (const Case& c : cases) {
      const CQELFileName p(QelDescStr(wxString::FromUTF8(c.path), encoding));
      EXPECT_EQ(u8(p.get_directory(true)), c.dir_sep) << c.path << " " << encoding;
      EXPECT_EQ(u8(p.get_name(true)), c.name) << c.path << " " << encoding;
    }
  }
  for (const Case& c : cases) {
    CQELFileName p = path(c.path);
    EXPECT_EQ(u8(p.get_directory(false)), c.dir) << c.path;
    EXPECT_EQ(u8(p.get_directory(true)), c.dir_sep) << c.path;
    EXPECT_EQ(u8(p.get_name(true)), c.name) << c.path;
    EXPECT_EQ(u8(p.get_name(false)), c.name_no_ext) << c.path;
    EXPECT_EQ(u8(p.get_extension(false)), c.ext) << c.path;
    EXPECT_EQ(u8(p.get_extension(true)), c.ext_dot) << c.path;
    EXPECT_EQ(u8(p.get_full_extension(false)), c.full_ext) << c.path;
  }
  CQELFileName p = path("/dir/file.tar.gz");
  EXPECT_EQ(u8(p.get_full_extension(true)), ".tar.gz");
  EXPECT_EQ(p.last_separator(), 4);
  // "/dir/" fills 0 to 4, "file" 5 to 8, the first dot is at 9, "tar" at 10 to 12 and the last dot
  // at 13. The last dot is the one reported, though the full extension starts at 9.
  EXPECT_EQ(p.extension_dot(), 13);
  // Parts share the path's buffer and keep its encoding.
  QelDescStr name = p.get_name(true);
  EXPECT_EQ(name.get_encoding(), 65001u);
  int64_t offset = -1;
  // is_inside compares buffers, not characters, so an equal copy of the name would not do. The
  // offset starts at -1 to show that it gets written; 5 is the last separator's index plus one.
  EXPECT_TRUE(name.is_inside(p.get_path(), &offset));
  EXPECT_EQ(offset, 5);
  CQELFileName cleared = p;
  // The positions must go together with the text: 4 and 13 would otherwise point past the end of
  // an empty path.
  cleared.clear();
  EXPECT_EQ(cleared.last_separator(), -1);
  EXPECT_EQ(cleared.extension_dot(), -1);
}

// Wide text a caller attached at any address (the units need not be
// aligned), and with a stray byte after its last whole unit.
TEST(FileName, WidePathsAtAnyAddress) {
  const std::u16string utf16 = u"/d/e\\x/f";
  const std::u32string utf32 = U"/d/e\\x/f";
  // The alignment of the array makes shift the exact misalignment of the text. Eight UTF-32 units
  // at shift 3 end at byte 35, well inside the 64.
  alignas(8) unsigned char bytes[64] = {};
  for (const size_t shift : {size_t(0), size_t(1), size_t(3)}) {
    // Copied as bytes, because writing char16_t values through a pointer to an odd address is
    // undefined.
    std::memcpy(bytes + shift, utf16.data(), utf16.size() * 2);
    const CQELFileName p16(QelDescStr::attached(bytes + shift, static_cast<int64_t>(utf16.size()), QelEncoding::utf16));
    EXPECT_EQ(p16.last_separator(), 6) << shift;
    EXPECT_EQ(u8(p16.get_name(true)), "f") << shift;
    // Overwrites the bytes p16 was attached to, so the checks on p16 have to come before this
    // copy.
    std::memcpy(bytes + shift, utf32.data(), utf32.size() * 4);
    const CQELFileName p32(QelDescStr::attached(bytes + shift, static_cast<int64_t>(utf32.size()), QelEncoding::utf32));
    EXPECT_EQ(p32.last_separator(), 6) << shift;
    EXPECT_EQ(u8(p32.get_directory(false)), "/d/e\\x") << shift;
  }
  // Wide text whose bytes end inside a unit: the separator is the one the
  // text's own search finds.
  const unsigned char odd[] = {'a', 0, '/', 0, 'b', 0, 'c', 0, 0, 0, 0};
  for (const uint32_t encoding : {QelEncoding::utf16, QelEncoding::utf32}) {
    // With 3 bytes of UTF-16 the text is the unit "a" and half a unit whose one byte is that of
    // "/"; with 5 bytes the "/" is whole, at index 1. In UTF-32 the first four bytes make a single
    // unit that is not "/".
    for (const uint32_t size : {3u, 5u, 7u, 9u, 10u}) {
      // The byte range gives the length in bytes, where attached() above takes units; that is what
      // lets the text end inside a unit.
      const QelDescStr text(QelByteRange{odd, size}, encoding);
      int64_t index = -1;
      // index is read only after a successful search; -1 is what last_separator gives when there
      // is no separator.
      const int32_t found = text.rfind_char('/', &index) ? static_cast<int32_t>(index) : -1;
      EXPECT_EQ(CQELFileName(text).last_separator(), found) << encoding << " " << size;
    }
  }
}

// Units that hold the byte of "/" without being "/" (U+012F, U+2F00,
// U+2F2F; in UTF-32 U+2F2F and U+1002F too) are never taken for it, before
// or after the real one, at any address and in short and long paths.
TEST(FileName, WideUnitsHoldingTheSeparatorsByte) {
  // The order of the units matters too. In little-endian bytes U+2F00 U+0100 is 00 2F 00 01, and
  // the middle pair reads as "/" to a search that does not keep to unit borders. The last two
  // cases, of 41 and 79 units, are the long paths.
  const std::u16string utf16_cases[] = {u"\u012F", u"a\u2F00b", u"\u2F2F\u012F", u"d/\u2F00", u"/\u012F\u2F00\u2F2F",
                                       u"x\u2F2F/y\u012F", u"//\u2F00", u"\u2F00/", u"a\u2F00/\u2F00/\u012Fz",
                                       u"\u2F00\u0100", u"/\u2F00\u0100\u2F2F", u"/" + std::u16string(40, u'\u2F2F'),
                                       std::u16string(37, u'\u012F') + u"/" + std::u16string(41, u'\u2F00')};
  // The simplest possible search, from the end and by whole units, gives the expected index, so
  // the long cases need no hand-counted positions.
  const auto reference = [](const auto& text) {
    for (size_t i = text.size(); i > 0; --i)
      if (text[i - 1] == '/') return static_cast<int32_t>(i - 1);
    return CQELFileName::kNone;
  };
  // The longest case has 79 units, 316 bytes in UTF-32, which fits at shift 3 as well.
  alignas(8) unsigned char bytes[512] = {};
  for (const std::u16string& utf16 : utf16_cases) {
    // Widening unit by unit gives real UTF-32 because none of the cases holds a surrogate.
    std::u32string utf32(utf16.begin(), utf16.end());
    // The low 16 bits of U+1002F are exactly "/", so a UTF-32 search that looked at half a unit
    // would be caught here.
    for (char32_t& c : utf32)
      if (c == 0x012F) c = 0x1002F;
    // Four shifts cover the possible misalignments of a four-byte unit; for UTF-16 they give two
    // even and two odd addresses.
    for (const size_t shift : {size_t(0), size_t(1), size_t(2), size_t(3)}) {
      std::memcpy(bytes + shift, utf16.data(), utf16.size() * 2);
      const CQELFileName p16(QelDescStr::attached(bytes + shift, static_cast<int64_t>(utf16.size()), QelEncoding::utf16));
      EXPECT_EQ(p16.last_separator(), reference(utf16)) << u8(p16.get_path()) << " " << shift;
      std::memcpy(bytes + shift, utf32.data(), utf32.size() * 4);
      const CQELFileName p32(QelDescStr::attached(bytes + shift, static_cast<int64_t>(utf32.size()), QelEncoding::utf32));
      EXPECT_EQ(p32.last_separator(), reference(utf32)) << u8(p16.get_path()) << " " << shift;
    }
  }
}

TEST(FileName, ComponentsAndRoots) {
  CQELFileName p = path("a/b/c/d");
  EXPECT_EQ(p.count_components(), 4);
  EXPECT_EQ(path("").count_components(), 0);
  // The count is the number of separators plus one, except that an empty path has none. "/" thus
  // counts as two empty components.
  EXPECT_EQ(path("/").count_components(), 2);
  EXPECT_EQ(path("a\\b").count_components(), 1);
  // The arguments say how many components to drop from the front and from the back: 1 and 1 leave
  // "b/c" of "a/b/c/d". Dropping as many as there are, or asking for 4 of 4, gives an empty text
  // and no error.
  EXPECT_EQ(u8(p.get_components(1, 1)), "b/c");
  EXPECT_EQ(u8(p.get_components(0, 0)), "a/b/c/d");
  EXPECT_EQ(u8(p.get_components(0, 3)), "a");
  EXPECT_EQ(u8(p.get_components(3, 0)), "d");
  EXPECT_EQ(u8(p.get_components(4, 0)), "");
  EXPECT_EQ(u8(p.get_components(0, 4)), "");
  // The argument is a character index, not a component number: index 2 is the "b" and index 6 the
  // "d". The last component has no separator after it, so asking for one still gives "d".
  EXPECT_EQ(u8(p.component_at(2, false)), "b");
  EXPECT_EQ(u8(p.component_at(2, true)), "b/");
  EXPECT_EQ(u8(p.component_at(6, true)), "d");
  EXPECT_EQ(u8(p.without_first_component()), "b/c/d");
  EXPECT_EQ(u8(path("abc").without_first_component()), "abc");
  EXPECT_EQ(u8(p.left(3)), "a/b");
  int64_t index = 0;
  // index receives the position after the separator: searching "a/b/c/d" from 2 finds the "/" at 3
  // and returns 4. From 6 there is none left.
  ASSERT_TRUE(p.find_next_separator(2, index));
  EXPECT_EQ(index, 4);
  EXPECT_FALSE(p.find_next_separator(6, index));

  // without and with are the root's length without and with its separator. The root is at most the
  // first "/", so "///a" and "//server/share/x" both give 1 and what follows belongs to the path.
  struct Root {
    const char* path;
    int64_t without, with;
  } roots[] = {
      {"/a/b", 0, 1}, {"a/b", 0, 0}, {"/", 0, 1}, {"", 0, 0},
      // Drive letters and network shares have no form here: names and paths.
      {"C:\\dir", 0, 0}, {"C:/dir", 0, 0}, {"//server/share/x", 0, 1}, {"\\\\server\\share\\x", 0, 0},
      {"///a", 0, 1},
  };
  for (const Root& r : roots) {
    EXPECT_EQ(path(r.path).get_root_length(false), r.without) << r.path;
    EXPECT_EQ(path(r.path).get_root_length(true), r.with) << r.path;
    EXPECT_EQ(path(r.path).get_slash_root_length(true), r.with) << r.path;
  }
  EXPECT_EQ(path("http://host/path/x").get_url_root_length(), 12);
  EXPECT_EQ(path("http://host").get_url_root_length(), 11);
  EXPECT_EQ(path("/local").get_url_root_length(), 1);
  EXPECT_EQ(path("local").get_url_root_length(), 0);
}

TEST(FileName, AppendAndTrailingSeparators) {
  // A separator goes in only between two non-empty texts, and only if the path does not end in "/"
  // already. "a\" therefore still gets one, and appending an empty component leaves "a" without a
  // trailing "/".
  struct Append {
    const char* path;
    const char* component;
    const char* result;
  } appends[] = {
      {"/", "x", "/x"}, {"a", "x", "a/x"}, {"", "x", "x"}, {"a/", "x", "a/x"}, {"C:", "x", "C:/x"},
      {"a", "", "a"},   {"a\\", "x", "a\\/x"},
  };
  for (const Append& a : appends) {
    CQELFileName p = path(a.path);
    ASSERT_TRUE(p.append_component(QelDescStr(a.component, -1, QelEncoding::utf8)));
    EXPECT_EQ(u8(p), a.result) << a.path;
  }
  // The component is converted to the path's encoding; an empty path of no
  // encoding takes the component's.
  CQELFileName wide(QEL_STR(u"/dir"));
  ASSERT_TRUE(wide.append_component(QEL_STR(u8"\u00e9t\u00e9")));
  EXPECT_EQ(wide.get_path().get_encoding(), 65563u);
  EXPECT_EQ(u8(wide), "/dir/\u00e9t\u00e9");
  EXPECT_EQ(u8(wide.get_name(true)), "\u00e9t\u00e9");  // positions recomputed
  CQELFileName none;
  ASSERT_TRUE(none.append_component(QEL_STR(u8"x")));
  EXPECT_EQ(none.get_path().get_encoding(), 65001u);
  CQELFileName with_other(QEL_STR(u"a"));
  // The separator to insert can be given by the caller, even one that this class does not
  // recognise when it splits a path.
  ASSERT_TRUE(with_other.append_component(QEL_STR(u"b"), '\\'));
  EXPECT_EQ(u8(with_other), "a\\b");

  struct Trailing {
    const char* path;
    const char* result;
  } trailing[] = {{"/", "/"}, {"/dir/", "/dir"}, {"dir//", "dir/"}, {"dir", "dir"}, {"dir\\", "dir\\"}, {"", ""}};
  // One call takes off one separator, so "dir//" becomes "dir/". The "/" that is the root stays,
  // as removing it would turn an absolute path into an empty one.
  for (const Trailing& t : trailing) EXPECT_EQ(u8(path(t.path).without_trailing_separator()), t.result) << t.path;
  // With a root length of 0 given, nothing protects the "/" and it goes like any trailing
  // separator.
  EXPECT_EQ(u8(path("/").without_trailing_separator(0)), "");

  CQELFileName s = path("/a/b\\c/d");
  // The change cannot be undone: afterwards the converted separators look the same as the "\" that
  // was part of the name "b\c". The path has no "/" left, so the last separator becomes -1.
  ASSERT_TRUE(s.set_separators('\\'));
  EXPECT_EQ(u8(s), "\\a\\b\\c\\d");
  EXPECT_EQ(s.last_separator(), -1);
  ASSERT_TRUE(s.set_separators('/'));
  EXPECT_EQ(u8(s), "\\a\\b\\c\\d");  // "\" is no separator to turn back
}

TEST(FileName, Normalize) {
  // The relative text is put after the path even when it starts with "/", then empty parts and "."
  // are dropped and ".." removes the name before it. climbing decides what happens when no name is
  // left to remove: without it the call fails, with it the ".." stays. "a" with "../../.." uses
  // one ".." on "a" and keeps two, "../..".
  struct Case {
    const char* path;
    const char* relative;
    bool climbing;
    const char* result;  // null: fails
  } cases[] = {
      {"/a/./b/../c", "", false, "/a/c"},
      {"/../a", "", false, nullptr},
      {"/../a", "", true, "/../a"},
      {"/a/b", "../x", false, "/a/x"},
      {"/a", "..", false, "/"},
      {"/", "", false, "/"},
      {"//a//b/", "", false, "/a/b"},
      {"/a/b/", "c", false, "/a/b/c"},
      {"a/b", "../..", false, ""},
      {"a", "../..", false, nullptr},
      {"a", "../..", true, ".."},
      {"a", "../../..", true, "../.."},
      {"C:\\a", "..", false, ""},  // one name, not a drive and a folder
      {"/x\\y/z", "..", false, "/x\\y"},
      {"", "a/./b", false, "a/b"},
      // one plain name: appended to a path already joined, else joined whole
      {"/a/b", "c", false, "/a/b/c"},
      {"/", "c", false, "/c"},
      {"a", "b", false, "a/b"},
      {"", "c", false, "c"},
      {"/a/./b", "c", false, "/a/b/c"},
      {"/a//b", "c", false, "/a/b/c"},
      {"/a/..", "c", false, "/c"},
      {"/a/b/.", "c", false, "/a/b/c"},
      {"/..", "c", false, nullptr},
      {"/a/.b", "..c", false, "/a/.b/..c"},
      {"/a/b", ".", false, "/a/b"},
      // plain names joined: appended the same way
      {"/a/b", "c/d", false, "/a/b/c/d"},
      {"/", "c/d", false, "/c/d"},
      {"/a//b", "c/d", false, "/a/b/c/d"},
      {"/a", "c//d", false, "/a/c/d"},
      {"/a", "c/./d", false, "/a/c/d"},
      {"/a", "c/d/", false, "/a/c/d"},
      {"/a", "/c/d", false, "/a/c/d"},
      {"/a", "c/../d", false, "/a/d"},
      {"/a", "c/..", false, "/a"},
      // one level up: the text before the last separator of a joined path
      {"/a/b/c", "..", false, "/a/b"},
      {"/a", "..", false, "/"},
      {"a/b", "..", false, "a"},
      {"a", "..", false, ""},
      {"/", "..", false, nullptr},
      {"/", "..", true, "/.."},
      {"/a/b/", "..", false, "/a"},
      {"/a//b", "..", false, "/a"},
      {"/a/./b", "..", false, "/a"},
      {"/a/b/..", "..", false, "/"},
      {"/a/..b", "..", false, "/a"},
      {"/a/b.", "..", false, "/a"},
  };
  for (const Case& c : cases) {
    CQELFileName p = path(c.path);
    // -1 and 0 stand in the places where the URL case below passes its own root length and
    // separator.
    bool ok = p.normalize(QelDescStr(c.relative, -1, QelEncoding::utf8), -1, 0, c.climbing);
    if (!c.result) {
      EXPECT_FALSE(ok) << c.path << " + " << c.relative;
      // A failed call must leave the path as it was, not half joined.
      EXPECT_EQ(u8(p), c.path);
    } else {
      ASSERT_TRUE(ok) << c.path << " + " << c.relative;
      EXPECT_EQ(u8(p), c.result) << c.path << " + " << c.relative;
    }
  }
  // A UTF-16 path and a wide name (as a folder's child is made): the name
  // is converted into the path's encoding.
  CQELFileName wide(QEL_STR(u"/t\u00e9/m"));
  ASSERT_TRUE(wide.normalize(QEL_STR(u"\u00e9\U0001F600").to_wide()));
  EXPECT_EQ(wide.get_path().get_encoding(), QEL_STR(u"x").get_encoding());
  EXPECT_EQ(u8(wide), "/t\xC3\xA9/m/\xC3\xA9\xF0\x9F\x98\x80");
  // A caller's root and separator, as for URL-like paths.
  CQELFileName url = path("http://host/a/b");
  ASSERT_TRUE(url.normalize(QEL_STR(u"../c"), url.get_url_root_length(), '/', false));
  EXPECT_EQ(u8(url), "http://host/a/c");
  CQELFileName p = path("/a/b");
  ASSERT_TRUE(p.normalize(QEL_STR(u".."), -1, 0, false));
  // The last separator moves from 2 to 0 when "/a/b" becomes "/a"; a position left from the old
  // text would give the wrong name.
  EXPECT_EQ(u8(p.get_name(true)), "a");
}

// Going up one level and joining a plain name take a short way for paths
// already in joined form; "./.." and "./nm" mean the same and go the
// general way. Every path of up to five
// units over separators, dots, a letter and units that begin or continue a
// longer character (cut sequences and stray bytes in UTF-8, a lone
// surrogate in UTF-16), with and without climbing and with a caller's
// root: the same answer, text and encoding both ways.
TEST(FileName, OneLevelUpIsTheGeneralWaysAnswer) {
  // unit is the size in bytes of one code unit, and alphabet holds code unit values, not
  // characters, so sequences that are not valid text come up as well.
  struct Form {
    uint32_t encoding;
    size_t unit;
    std::vector<uint32_t> alphabet;
  } forms[] = {
      {QelEncoding::utf8, 1, {'/', '.', 'a', 0xC3, 0xA9, 0xE2}},
      {QelEncoding::cp1252, 1, {'/', '.', 'a', 0xE9}},
      {QelEncoding::utf16, 2, {'/', '.', 'a', 0xE9, 0xD83D}},
      {QelEncoding::utf32, 4, {'/', '.', 'a', 0x1F600}},
  };
  const auto encode = [](const Form& form, const std::vector<uint32_t>& units) {
    std::string bytes;
    // Takes the first bytes of the 32-bit value, which are its low ones on a little-endian
    // machine.
    for (uint32_t unit : units) bytes.append(reinterpret_cast<const char*>(&unit), form.unit);
    return bytes;
  };
  // Compares raw bytes, since a decoded comparison could fail on cut sequences or take different
  // ones for equal. The zero length is tested first so that memcmp is not handed the pointer of an
  // empty text.
  const auto same = [](const CQELFileName& a, const CQELFileName& b) {
    const QelDescStr& x = a.get_path();
    const QelDescStr& y = b.get_path();
    return x.get_encoding() == y.get_encoding() && x.byte_length() == y.byte_length() &&
           (x.byte_length() == 0 || std::memcmp(x.get_data(), y.get_data(), x.byte_length()) == 0);
  };
  size_t compared = 0;
  for (const Form& form : forms) {
    const QelDescStr up(encode(form, {'.', '.'}).data(), static_cast<int64_t>(2 * form.unit), form.encoding);
    const QelDescStr general(encode(form, {'.', '/', '.', '.'}).data(), static_cast<int64_t>(4 * form.unit),
                             form.encoding);
    const QelDescStr plain(encode(form, {'n', 'm'}).data(), static_cast<int64_t>(2 * form.unit), form.encoding);
    const QelDescStr general_name(encode(form, {'.', '/', 'n', 'm'}).data(), static_cast<int64_t>(4 * form.unit),
                                  form.encoding);
    // One index into the alphabet for each unit of the path, counted up like the digits of a
    // number. UTF-8, with six letters, gives 1 + 6 + 36 + 216 + 1296 + 7776 = 9331 paths, and six
    // runs for each.
    std::vector<size_t> digits;
    for (size_t length = 0; length <= 5; ++length) {
      digits.assign(length, 0);
      for (;;) {
        std::vector<uint32_t> units;
        for (size_t digit : digits) units.push_back(form.alphabet[digit]);
        const std::string bytes = encode(form, units);
        const QelDescStr text(bytes.data(), static_cast<int64_t>(bytes.size()), form.encoding);
        // -1 gives no root, 0 an empty one. 2 may fall inside a longer UTF-8 character, or past
        // the end of a path of no or one unit.
        for (int64_t root : {int64_t{-1}, int64_t{0}, int64_t{2}}) {
          for (bool climbing : {false, true}) {
            // normalize changes its object in place, so both ways need a fresh path in each round.
            CQELFileName a(text), b(text);
            // A text the encoding cannot read throws the same both ways.
            const auto run = [&](CQELFileName& name, const QelDescStr& relative) {
              try {
                return name.normalize(relative, root, 0, climbing) ? 1 : 0;
              } catch (const QelError& error) {
                // The offset keeps errors apart from plain outcomes: an error with code 1 gives
                // 101, not the 1 of success.
                return 100 + static_cast<int>(error.code());
              }
            };
            // A plain name joined the short way, and behind "./" the general
            // way.
            CQELFileName c(text), d(text);
            const int c_ok = run(c, plain);
            const int d_ok = run(d, general_name);
            ASSERT_EQ(c_ok, d_ok) << form.encoding << " " << testing::PrintToString(bytes) << " root " << root;
            // The text is compared after a failure or an exception as well, so both ways must also
            // leave the same path behind.
            ASSERT_TRUE(same(c, d)) << form.encoding << " " << testing::PrintToString(bytes) << " root " << root;
            const int a_ok = run(a, up);
            const int b_ok = run(b, general);
            ASSERT_EQ(a_ok, b_ok) << form.encoding << " " << testing::PrintToString(bytes) << " root " << root;
            ASSERT_TRUE(same(a, b)) << form.encoding << " " << testing::PrintToString(bytes) << " root " << root
                                    << ": " << testing::PrintToString(std::string(
                                                   reinterpret_cast<const char*>(a.get_path().get_data()),
                                                   a.get_path().byte_length()))
                                    << " against "
                                    << testing::PrintToString(
                                           std::string(reinterpret_cast<const char*>(b.get_path().get_data()),
                                                       b.get_path().byte_length()));
            ++compared;
          }
        }
        // Adds one with carry, first digit lowest. With six letters {5,0} becomes {0,1}, and {5,5}
        // resets both digits and carries out of the end, which finishes this length. At length 0
        // it stops at once, after the empty path has been compared.
        size_t at = 0;
        while (at < length && ++digits[at] == form.alphabet.size()) digits[at++] = 0;
        if (at == length) break;
      }
    }
  }
  // Guards against loops that never reach a comparison and so pass without testing anything.
  EXPECT_GT(compared, 0u);
}

// Names of every kind (a lone surrogate of either half, a pair, units that
// hold the byte of "/", a NUL unit, "\", dots that are plain names, a
// relative path) joined onto paths of three encodings, the name in the
// path's encoding or another: the short way gives the general way's answer
// ("./" before the name), text, encoding and outcome alike.
TEST(FileName, PlainNamesOfAnyKindJoinAsTheGeneralWay) {
  const std::u16string names[] = {u"nm",         u"\xD83D",   u"\xDE00x",        u"\xD83D\xDE00", u"c/d",
                                  u"\u012F\u2F00", u"\\",     u".a",             u"a.",           u"...",
                                  std::u16string(u"a\0b", 3), u"\u2F2F/\u012F"};
  const char* const paths[] = {"", "/", "a", "/a/b", "a/b/", "/x\xC3\xA9", "a//b", "./a", "/a/.."};
  const uint32_t encodings[] = {QelEncoding::utf16, QelEncoding::utf8, QelEncoding::utf32};
  // Returns false when the name cannot be written in the encoding, and out is then left alone.
  const auto in = [](const std::u16string& units, uint32_t encoding, QelDescStr* out) {
    if (encoding == QelEncoding::utf16) {
      *out = QelDescStr(reinterpret_cast<const uint8_t*>(units.data()), static_cast<int64_t>(2 * units.size()),
                        encoding);
      return true;
    }
    if (encoding == QelEncoding::utf32) {
      // Units are widened one by one, so a surrogate pair becomes two surrogate values in UTF-32,
      // not the one character it stands for.
      const std::u32string wide(units.begin(), units.end());
      *out = QelDescStr(reinterpret_cast<const uint8_t*>(wide.data()), static_cast<int64_t>(4 * wide.size()),
                        encoding);
      return true;
    }
    std::string bytes;
    for (const char16_t unit : units) {
      // Units are looked at singly, so a proper pair is refused along with the lone halves.
      if (unit >= 0xD800 && unit < 0xE000) return false;  // no UTF-8 form
      if (unit < 0x80) {
        bytes += static_cast<char>(unit);
      } else if (unit < 0x800) {
        bytes += static_cast<char>(0xC0 | (unit >> 6));
        bytes += static_cast<char>(0x80 | (unit & 0x3F));
      } else {
        // For U+2F00 the three bytes are E2, BC and 80; U+012F takes the two-byte form C4 AF.
        // Neither contains the byte of "/" any more.
        bytes += static_cast<char>(0xE0 | (unit >> 12));
        bytes += static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (unit & 0x3F));
      }
    }
    *out = QelDescStr(bytes.data(), static_cast<int64_t>(bytes.size()), encoding);
    return true;
  };
  const auto run = [](CQELFileName& name, const QelDescStr& relative) {
    try {
      return name.normalize(relative, -1, 0, false) ? 1 : 0;
    } catch (const QelError& error) {
      return 100 + static_cast<int>(error.code());
    }
  };
  const auto bytes_of = [](const CQELFileName& name) {
    const QelDescStr& text = name.get_path();
    // The encoding goes in front, so equal bytes in different encodings do not count as the same
    // result.
    return std::to_string(text.get_encoding()) + ":" +
           (text.byte_length() ? std::string(reinterpret_cast<const char*>(text.get_data()), text.byte_length())
                               : std::string());
  };
  for (const char* utf8_path : paths) {
    for (const uint32_t path_encoding : encodings) {
      QelDescStr path_text = QelDescStr(utf8_path, -1, QelEncoding::utf8).get_converted(path_encoding, 0);
      // An empty path without an encoding takes that of the text joined to it, so the encoding of
      // this row is set by hand.
      if (path_text.is_empty()) path_text.set_encoding(path_encoding);
      for (const std::u16string& name : names) {
        for (const uint32_t name_encoding : encodings) {
          QelDescStr relative, general;
          // Skips the three names with surrogates when the name's encoding is UTF-8; the other two
          // encodings still run them.
          if (!in(name, name_encoding, &relative) || !in(u"./" + name, name_encoding, &general)) continue;
          CQELFileName a(path_text), b(path_text);
          const int a_ok = run(a, relative);
          const int b_ok = run(b, general);
          SCOPED_TRACE(testing::Message() << utf8_path << " in " << path_encoding << ", name "
                                          << testing::PrintToString(bytes_of(CQELFileName(relative))));
          EXPECT_EQ(a_ok, b_ok);
          EXPECT_EQ(testing::PrintToString(bytes_of(a)), testing::PrintToString(bytes_of(b)));
        }
      }
    }
  }
}

TEST(FileName, CommonPartAndCompare) {
  // in_a and in_b are the lengths of the shared part in each path. It ends at a component border,
  // not at the last equal character: "/dir/abc" and "/dir/abd" agree for 7 characters, yet the
  // answer is 4, "/dir" without its separator. "/dir" and "/dir/sub" give 4 too, as the whole
  // shorter path is shared.
  struct Case {
    const char* a;
    const char* b;
    int32_t case_mode;
    int64_t in_a, in_b;
  } cases[] = {
      {"/dir/abc", "/dir/abd", 0, 4, 4},
      {"/dir", "/dir/sub", 0, 4, 4},
      {"/dir/sub", "/dir", 0, 4, 4},
      {"/DIR/x", "/dir/x", 1, 6, 6},
      {"/DIR/x", "/dir/x", 3, 0, 0},  // the default is case-sensitive here
      {"/dir\\abc", "/dir\\abd", 0, 0, 0},
      {"/a/b", "/a/b", 0, 4, 4},
      {"", "/a", 0, 0, 0},
      {"rel/x", "rel/y", 0, 3, 3},
  };
  for (const Case& c : cases) {
    // Starts at -1 so that the rows expecting 0 prove the value is written even when nothing is
    // shared.
    int64_t in_b = -1;
    EXPECT_EQ(path(c.a).CommonPart(path(c.b), c.case_mode, &in_b), c.in_a) << c.a << " ~ " << c.b;
    EXPECT_EQ(in_b, c.in_b) << c.a << " ~ " << c.b;
  }
  // Different encodings that read alike.
  int64_t in_b = -1;
  EXPECT_EQ(CQELFileName(QEL_STR(u"/dir/x")).CommonPart(path("/dir/y"), 0, &in_b), 4);
  QelDescStr latin1(reinterpret_cast<const uint8_t*>("/dir"), 4, 1252);
  // The four bytes are ASCII and the same in both encodings, but the pair of encodings alone is
  // enough for the refusal. UTF-16 against UTF-8, just above, is accepted.
  EXPECT_THROW(CQELFileName(latin1).CommonPart(path("/dir"), 0), QelError);

  int64_t position = -1;
  EXPECT_EQ(path("/dir/a").compare(path("/dir/b"), 0, 0, &position), -1);
  // The index of the first difference: "/dir/" covers 0 to 4, so "a" and "b" meet at 5.
  EXPECT_EQ(position, 5);
  EXPECT_EQ(path("/dir/b").compare(path("/dir/a"), 0), 1);
  EXPECT_EQ(path("/dir/a").compare(path("/dir/a"), 0), 0);
  EXPECT_EQ(path("/dir/a/b").compare(path("/dir/a"), 0, 1), 0);  // flags: a prefix is equal
  EXPECT_EQ(path("/dir/a/b").compare(path("/dir/a"), 0, 0), 1);
  EXPECT_EQ(path("/Dir/a").compare(path("/dir/a"), 1), 0);
  EXPECT_NE(path("/Dir/a").compare(path("/dir/a"), 3), 0);

  // The plain UTF-16 shortcut orders names as the default case mode does;
  // a surrogate, or another encoding, leaves them to the full comparison.
  const char16_t* names[] = {u"a", u"b", u"ab", u"a/b", u"a//b", u"a/", u"", u"\u00e9", u"e\u0301", u"Z", u"\\x"};
  for (const char16_t* x : names) {
    for (const char16_t* y : names) {
      const QelDescStr a(x), b(y);
      // 7 is not a possible order, so a call that returns true without setting the value fails the
      // comparison below.
      int32_t order = 7;
      ASSERT_TRUE(qel_plain_utf16_order(a, b, order));
      const int32_t full = CQELFileName(a).compare(CQELFileName(b), 3);
      // The full result is reduced to its sign, because the shortcut is expected to give -1, 0 or
      // 1.
      EXPECT_EQ(order, full < 0 ? -1 : (full > 0 ? 1 : 0)) << u8(a) << " ~ " << u8(b);
    }
  }
  // When the shortcut declines, it must leave the order alone; the 7 is checked after the three
  // calls, which put the surrogate on either side and then mix encodings.
  int32_t untouched = 7;
  const char16_t lone[] = {u'a', 0xDC80, 0};
  EXPECT_FALSE(qel_plain_utf16_order(QelDescStr(lone), QelDescStr(u"a"), untouched));
  EXPECT_FALSE(qel_plain_utf16_order(QelDescStr(u"a"), QelDescStr(lone), untouched));
  EXPECT_FALSE(qel_plain_utf16_order(QelDescStr(u"a"), path("a").get_path(), untouched));
  EXPECT_EQ(untouched, 7);

  CQELList<QelDescStr> list;
  list.push_back(QEL_STR(u8"/a/b/c.txt"));
  list.push_back(QEL_STR(u8"/a/b/d.txt"));
  list.push_back(QEL_STR(u8"/a/bx"));
  // "/a/b" is a common start of the three texts, but "bx" is another name than "b", so the result
  // goes back to "/a".
  EXPECT_EQ(u8(qel_common_path_of_list(list, false, 0)), "/a");
  EXPECT_EQ(u8(qel_common_path_of_list(list, true, 0)), "/a");
  list.push_back(QEL_STR(u8"other"));
  // One relative path among absolute ones leaves nothing in common, not even the root.
  EXPECT_EQ(u8(qel_common_path_of_list(list, false, 0)), "");
  EXPECT_EQ(u8(qel_common_path_of_list(CQELList<QelDescStr>(), false, 0)), "");
}

TEST(FileName, NativeEncoding) {
  CQELFileName p = path("/dir/\xC3\xA9.txt");
  EXPECT_EQ(p.extension_dot(), 7);
  ASSERT_EQ(p.to_native_encoding(), 0);
  EXPECT_EQ(p.get_path().get_encoding(), 65563u);
  // "é" takes two bytes in UTF-8 and one unit after the conversion, so the dot moves from 7 to 6;
  // the position has to follow the new text.
  EXPECT_EQ(p.extension_dot(), 6);
  CQELFileName bad(QelDescStr(reinterpret_cast<const uint8_t*>("/\xFF"), 2, QelEncoding::utf8));
  // 0xFF occurs nowhere in UTF-8. The failure comes back as a code of 1000 or more and not as an
  // exception, so callers have to look at the result.
  EXPECT_GE(bad.to_native_encoding(), 1000);
  p.to_native_separators();
  EXPECT_EQ(u8(p), "/dir/\u00e9.txt");
  EXPECT_TRUE(qel_is_path_separator('/'));
  EXPECT_FALSE(qel_is_path_separator('\\'));
}

}  // namespace
