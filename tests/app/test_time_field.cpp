// The time control's field editing without a window: fields by caret
// position, digits within the field's range, steps with wrap-around, the
// marker, Tab and the arrows, and the text every apply announces.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/app_time_field.h"

namespace {

struct Field {
  explicit Field(const char* text, int position, bool twelve = true) : field(twelve) {
    field.set_text(text);
    field.set_position(position);
    field.set_listener([this](const wxString& whole) { announced.push_back(whole.utf8_string()); });
  }
  bool key(EQxTimeKey key, wxChar digit = 0, bool shift = false) { return field.key(key, digit, shift); }
  std::string text() const { return field.text().utf8_string(); }
  QxTimeField field;
  std::vector<std::string> announced;
};

}  // namespace

TEST(TimeField, FieldsByCaretPosition) {
  struct Case {
    int position, from, minimum, maximum;
  };
  // The marker keeps the range of the field before it.
  const Case cases[] = {{0, 0, 1, 12}, {2, 0, 1, 12}, {3, 3, 0, 59}, {5, 3, 0, 59},
                        {6, 6, 0, 59}, {8, 6, 0, 59}, {9, 9, 0, 59}, {11, 9, 0, 59}};
  Field f("10:20:30 AM", 0);
  for (const Case& c : cases) {
    f.field.set_position(c.position);
    f.field.select_field();
    EXPECT_EQ(f.field.selection_from(), c.from) << c.position;
    EXPECT_EQ(f.field.selection_to(), c.from + 2) << c.position;
    EXPECT_EQ(f.field.minimum(), c.minimum) << c.position;
    EXPECT_EQ(f.field.maximum(), c.maximum) << c.position;
  }
  Field day("10:20:30", 1, false);
  day.field.select_field();
  EXPECT_EQ(day.field.minimum(), 0);
  EXPECT_EQ(day.field.maximum(), 23);
}

TEST(TimeField, DigitsOverwriteWithinTheRange) {
  Field f("10:00:30 AM", 4);
  EXPECT_FALSE(f.key(EQxTimeKey::digit, '7'));
  EXPECT_EQ(f.text(), "10:07:30 AM");
  // 75 is out of range: the digit alone.
  f.key(EQxTimeKey::digit, '5');
  EXPECT_EQ(f.text(), "10:05:30 AM");
  f.key(EQxTimeKey::digit, '9');
  EXPECT_EQ(f.text(), "10:59:30 AM");
  EXPECT_EQ(f.announced, (std::vector<std::string>{"10:07:30 AM", "10:05:30 AM", "10:59:30 AM"}));
  // Hours of a twelve-hour clock: 0 and 13 are out, 1 to 12 in.
  Field h("12:00:00 PM", 0);
  h.key(EQxTimeKey::digit, '0');
  EXPECT_EQ(h.text(), "00:00:00 PM") << "20 is out of range, so 0 alone";
  h.key(EQxTimeKey::digit, '1');
  EXPECT_EQ(h.text(), "01:00:00 PM");
  h.key(EQxTimeKey::digit, '2');
  EXPECT_EQ(h.text(), "12:00:00 PM");
  // A digit in the marker changes nothing and announces nothing.
  Field m("12:00:00 PM", 10);
  m.key(EQxTimeKey::digit, '3');
  EXPECT_EQ(m.text(), "12:00:00 PM");
  EXPECT_TRUE(m.announced.empty());
}

TEST(TimeField, StepsWrapAndTheMarkerToggles) {
  Field f("12:00:00 am", 3);
  f.key(EQxTimeKey::down);
  EXPECT_EQ(f.text(), "12:59:00 am");
  f.key(EQxTimeKey::up);
  EXPECT_EQ(f.text(), "12:00:00 am");
  f.field.set_position(0);
  f.key(EQxTimeKey::up);
  EXPECT_EQ(f.text(), "01:00:00 am");
  f.key(EQxTimeKey::down);
  EXPECT_EQ(f.text(), "12:00:00 am");
  f.field.set_position(9);
  f.key(EQxTimeKey::up);
  EXPECT_EQ(f.text(), "12:00:00 PM");
  f.key(EQxTimeKey::down);
  EXPECT_EQ(f.text(), "12:00:00 AM");
  f.key(EQxTimeKey::letter_p);
  EXPECT_EQ(f.text(), "12:00:00 PM");
  f.key(EQxTimeKey::letter_a);
  EXPECT_EQ(f.text(), "12:00:00 AM");
  Field day("23:00:00", 0, false);
  day.key(EQxTimeKey::up);
  EXPECT_EQ(day.text(), "00:00:00");
}

TEST(TimeField, TabAndArrowsMoveBetweenFields) {
  Field f("10:20:30 AM", 1);
  EXPECT_FALSE(f.key(EQxTimeKey::tab));
  EXPECT_EQ(f.field.position(), 4);
  EXPECT_EQ(f.field.selection_from(), 3);
  EXPECT_FALSE(f.key(EQxTimeKey::tab));
  EXPECT_FALSE(f.key(EQxTimeKey::tab));
  EXPECT_EQ(f.field.selection_from(), 9);
  // Out of the last field: passed on.
  EXPECT_TRUE(f.key(EQxTimeKey::tab));
  // Shift+Tab out of the first: taken, the selection stays.
  Field g("10:20:30 AM", 1);
  EXPECT_FALSE(g.key(EQxTimeKey::tab, 0, true));
  EXPECT_EQ(g.field.selection_from(), 0);
  // The arrows stop at the ends.
  Field a("10:20:30 AM", 1);
  a.key(EQxTimeKey::left);
  EXPECT_EQ(a.field.position(), 0);
  for (int i = 0; i < 5; ++i) a.key(EQxTimeKey::right);
  EXPECT_EQ(a.field.position(), 11);
  EXPECT_EQ(a.field.selection_from(), 9);
  // Other keys change nothing and announce nothing.
  Field o("10:20:30 AM", 4);
  o.key(EQxTimeKey::other);
  EXPECT_EQ(o.text(), "10:20:30 AM");
  EXPECT_TRUE(o.announced.empty());
  EXPECT_EQ(o.field.selection_from(), 3);
}

TEST(TimeField, ShortOrForeignTextsAreEditedWithoutReadingPastTheirEnd) {
  const char* texts[] = {"", "1", "12:3", "ab:cd:ef XY", "12:00:00"};
  const EQxTimeKey keys[] = {EQxTimeKey::digit, EQxTimeKey::up, EQxTimeKey::down, EQxTimeKey::letter_a,
                             EQxTimeKey::right, EQxTimeKey::tab,  EQxTimeKey::left};
  for (const char* start : texts)
    for (int position : {0, 4, 7, 11}) {
      Field f(start, position);
      for (EQxTimeKey key : keys) f.key(key, '5');
      EXPECT_LE(f.field.selection_to(), 11) << start;
      EXPECT_LE(f.text().size(), std::string(start).size() + 8) << start;
    }
  // A field that is no number steps from 0.
  Field foreign("ab:cd:ef XY", 4);
  foreign.key(EQxTimeKey::up);
  EXPECT_EQ(foreign.text(), "ab:01:ef XY");
}
