// Amended strings: amendment values and widths, reading through the
// iterator, copy on write between a string and its substrings.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/core/qel_error_codes.h"
#include "foundation/desc_str_text.h"
#include "foundation/text/qel_amended_str.h"
#include "foundation/qel_test_thrown.h"

namespace {

std::vector<uint32_t> visit(const QelAmendedStr& s) {
  std::vector<uint32_t> out;
  for (auto it = s.begin(); !it.at_end(); ++it) out.push_back(*it);
  return out;
}

std::vector<uint32_t> cps(std::u32string_view text) { return {text.begin(), text.end()}; }

}  // namespace

TEST(AmendedStr, WithoutAmendmentsTheStringIsShared) {
  QelDescStr text = QEL_STR(u8"héllo");
  QelAmendedStr s(text);
  EXPECT_FALSE(s.has_amendments());
  EXPECT_EQ(s.get_amended_text().get_data(), text.get_data());
  for (int64_t i = 0; i < text.length(); ++i) EXPECT_EQ(s.next_kept(i, false), i);
  EXPECT_EQ(s.next_kept(text.length(), false), -1);
  // Setting the value 0 creates no amendments.
  s.set_amendment(1, 0);
  s.fill_amendment(0, 3, 0);
  EXPECT_FALSE(s.has_amendments());
  EXPECT_EQ(s.get_amendment(2), 0u);
}

TEST(AmendedStr, RemovedCharacterIsSkipped) {
  QelAmendedStr s(QEL_STR(u"a b"));
  s.remove(1, 1);
  EXPECT_EQ(units_of(s.get_amended_text()), u"ab");
  EXPECT_EQ(visit(s), cps(U"ab"));
  EXPECT_EQ(s.next_kept(0, true), 2);
  EXPECT_EQ(s.next_kept(1, false), 2);
  EXPECT_EQ(s.previous_kept(1), 0);
  EXPECT_EQ(s.get_amended_size(), 4u);
  // Going back from the end stops on kept characters only.
  auto it = s.end();
  --it;
  EXPECT_EQ(*it, uint32_t('b'));
  --it;
  EXPECT_EQ(*it, uint32_t('a'));
  EXPECT_EQ(it.index(), 0u);
}

// A UTF-16 text of an odd byte count, in a block of exactly its size: the
// last byte is no unit, and no step reads a unit from it.
TEST(AmendedStr, OddTrailingByteIsNoUnit) {
  std::unique_ptr<uint8_t[]> bytes(new uint8_t[5]{'a', 0, 'b', 0, 'c'});
  QelDescStr text;
  text.attach(reinterpret_cast<const char*>(bytes.get()), 5, QelEncoding::utf16);
  QelAmendedStr s(text);
  EXPECT_EQ(s.next_kept(0, true), 1);
  EXPECT_EQ(s.next_kept(1, true), -1);
  s.remove(0, 1);
  EXPECT_EQ(s.next_kept(0, false), 1);
  EXPECT_EQ(s.next_kept(1, true), -1);
  EXPECT_EQ(visit(s), cps(U"b"));
}

TEST(AmendedStr, LeadingAndTrailingRemovals) {
  QelAmendedStr s(QEL_STR(u"xaby"));
  s.remove(0, 1);
  s.remove(3, 1);
  EXPECT_EQ(*s.begin(), uint32_t('a'));  // a removed first character reads as the next kept one
  EXPECT_EQ(visit(s), cps(U"ab"));
  EXPECT_EQ(s.previous_kept(0), -1);
  EXPECT_EQ(s.next_kept(3, false), -1);
  s.remove(0, 4);
  EXPECT_TRUE(s.get_amended_text().is_empty());
  EXPECT_EQ(*s.begin(), 0u);
}

TEST(AmendedStr, MappingsAndExtendedAmendments) {
  QelAmendedStr s(QEL_STR(u"Ab\tÉé\n"));
  s.set_amendment(0, QelAmendedStr::kLower);
  s.set_amendment(1, QelAmendedStr::kUpper);
  s.define_amendment_type(QelAmendedStr::kToSpace, {QelAmendedStr::kReplace, 32});
  s.define_amendment_type(QelAmendedStr::kToLineFeed, {QelAmendedStr::kReplace, 10});
  s.set_amendment(2, QelAmendedStr::kToSpace);
  s.set_amendment(3, QelAmendedStr::kSearchKey);
  s.set_amendment(4, QelAmendedStr::kToLineFeed);
  EXPECT_EQ(units_of(s.get_amended_text()), u"aB e\n\n");
  EXPECT_EQ(s.get_amendment(2), 6u);
  // Title case is not provided by the tabulated properties.
  s.set_amendment(0, QelAmendedStr::kTitle);
  EXPECT_EQ(qel_thrown_code([&] { (void)*s.begin(); }), QEL_ERR_NOT_IMPLEMENTED);
}

TEST(AmendedStr, InvalidExtendedTypeIsReported) {
  QelAmendedStr s(QEL_STR(u"ab"));
  s.define_amendment_type(9, {7, 0});
  s.set_amendment(1, 9);
  auto it = s.begin();
  EXPECT_EQ(*it, uint32_t('a'));
  ++it;
  EXPECT_EQ(qel_thrown_code([&] { (void)*it; }), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(thread_text(), u"inconsistency in QelAmendedStr::ConstIterator, invalid amemdment type");
  EXPECT_EQ(qel_thrown_code([&] { (void)s.get_amended_text(); }), QEL_ERR_INCONSISTENT);
  // An extended amendment never defined reads as unchanged.
  s.set_amendment(0, 20);
  EXPECT_EQ(*s.begin(), uint32_t('a'));
}

TEST(AmendedStr, AmendmentWidths) {
  struct Case {
    uint32_t width;
    uint32_t bytes_per_value;
    uint32_t stored_300;
  };
  for (const Case& c : {Case{8, 1, 300 & 0xFF}, Case{9, 2, 300}, Case{16, 2, 300}, Case{32, 4, 300},
                        Case{33, 0, 0}, Case{0, 0, 0}}) {
    SCOPED_TRACE(c.width);
    QelAmendedStr s(QEL_STR(u"abcde"));
    s.set_amendment_width(c.width);
    ASSERT_TRUE(s.has_amendments());
    EXPECT_EQ(QelAmendedStr::Amendments::value_size(c.width), c.bytes_per_value);
    EXPECT_EQ(s.get_amendments()->value_count(), c.bytes_per_value ? 5u : 0u);
    s.set_amendment(4, 300);
    EXPECT_EQ(s.get_amendment(4), c.stored_300);
    s.set_amendment(0, 0xFFFFFFFFu);
    EXPECT_EQ(s.get_amendment(3), 0u);
  }
  // Widening keeps what was stored.
  QelAmendedStr s(QEL_STR(u"abc"));
  s.set_amendment(2, 5);
  s.set_amendment_width(16);
  EXPECT_EQ(s.get_amendment(2), 5u);
  s.set_amendment(1, 1000);
  EXPECT_EQ(s.get_amendment(1), 1000u);
}

TEST(AmendedStr, SubstringsShareUntilOneChanges) {
  QelAmendedStr parent(QEL_STR(u"abcdef"));
  parent.set_amendment(3, QelAmendedStr::kUpper);
  QelAmendedStr child;
  child.mid(parent, 2, 3);  // "cde"
  EXPECT_EQ(child.get_first_index(), 2u);
  EXPECT_EQ(child.get_amendments(), parent.get_amendments());
  EXPECT_EQ(child.get_amendment(1), uint32_t(QelAmendedStr::kUpper));
  EXPECT_EQ(units_of(child.get_amended_text()), u"cDe");

  // The child's change copies its own characters only, indexed from its start.
  child.set_amendment(0, QelAmendedStr::kUpper);
  child.remove(2, 5);  // the count is cut at the child's end
  EXPECT_NE(child.get_amendments(), parent.get_amendments());
  EXPECT_EQ(child.get_first_index(), 0u);
  EXPECT_EQ(child.get_amendments()->value_count(), 3u);
  EXPECT_EQ(units_of(child.get_amended_text()), u"CD");
  EXPECT_EQ(units_of(parent.get_amended_text()), u"abcDef");
  EXPECT_EQ(parent.get_amendment(2), 0u);
  EXPECT_EQ(parent.get_amendments()->get_reference_count(), 1);

  // A substring of a substring, and a substring outliving its parent.
  QelAmendedStr grandchild;
  grandchild.mid(child, 1, 2);
  EXPECT_EQ(grandchild.get_first_index(), 1u);
  child.assign(QEL_STR(u"zz"));
  EXPECT_EQ(grandchild.get_amendments()->get_reference_count(), 1);
  grandchild.set_amendment(1, QelAmendedStr::kKeep);  // sole owner, but indexed from the parent's start
  EXPECT_EQ(grandchild.get_first_index(), 0u);
  EXPECT_EQ(grandchild.get_amendments()->value_count(), 2u);
  EXPECT_EQ(units_of(grandchild.get_amended_text()), u"De");
}

TEST(AmendedStr, ParentChangeLeavesSubstringAlone) {
  QelAmendedStr parent(QEL_STR(u"abcd"));
  parent.set_amendment(1, QelAmendedStr::kRemove);
  QelAmendedStr child;
  child.mid(parent, 1, -1);
  parent.set_amendment(1, QelAmendedStr::kKeep);
  EXPECT_EQ(units_of(parent.get_amended_text()), u"abcd");
  EXPECT_EQ(units_of(child.get_amended_text()), u"cd");
}

TEST(AmendedStr, MultiUnitCodePoints) {
  // UTF-8: amended sizes follow the new code points; indexes are byte indexes.
  QelDescStr text = QEL_STR(U"é😀z").get_converted(QelEncoding::utf8, 1);
  QelAmendedStr s(text);
  s.define_amendment_type(6, {QelAmendedStr::kReplace, 'e'});
  s.set_amendment(0, 6);
  EXPECT_EQ(s.get_amended_size(), 1u + 4u + 1u);
  EXPECT_EQ(bytes_of(s.get_amended_text()), "e\xF0\x9F\x98\x80z");
  EXPECT_EQ(s.next_kept(0, true), 2);
  s.remove(2, 1);
  EXPECT_EQ(visit(s), cps(U"ez"));
  EXPECT_EQ(s.previous_kept(6), 6);
  EXPECT_EQ(s.previous_kept(2), 0);

  // UTF-16 with a surrogate pair, walked both ways.
  QelAmendedStr w(QEL_STR(u"a😀b"));
  w.set_amendment(3, QelAmendedStr::kUpper);
  EXPECT_EQ(visit(w), cps(U"a😀B"));
  auto it = w.end();
  --it;
  EXPECT_EQ(*it, uint32_t('B'));
  --it;
  EXPECT_EQ(*it, 0x1F600u);
  EXPECT_EQ(it.index(), 1u);
}

TEST(AmendedStr, TruncatedCodePointAtTheEndIsNotReadPastTheString) {
  static const char bytes[] = {'a', '\xE2', '\x82'};  // a cut three-byte sequence
  QelAmendedStr s(QelDescStr::attached(bytes, 3, QelEncoding::utf8));
  s.set_amendment(0, QelAmendedStr::kUpper);
  EXPECT_EQ(visit(s), cps(U"A"));
  EXPECT_EQ(bytes_of(s.get_amended_text()), "A");
}
