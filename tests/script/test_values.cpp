// Script values: member keys, ownership of payloads and the conversions.
#include <gtest/gtest.h>

#include <cmath>

#include "script/qel_script_errors.h"
#include "script_test_util.h"

namespace {

// Each test of this fixture gets an interpreter made in SetUp and destroyed in TearDown, so no
// value, pending exception or global object carries over to the next test. A failed assertion in
// SetUp keeps the test body from running, though gtest still calls TearDown. Tests of plain
// variants, member keys and message tables use TEST instead, as they need no runtime or stack.
class ScriptValues : public ::testing::Test {
 protected:
  void SetUp() override {
    instance = set_up_test_interpreter();
    ASSERT_NE(instance, nullptr);
  }
  void TearDown() override { qel_destroy_thread_interpreter(); }

  QelInterpretRuntime& runtime() { return instance->runtime(); }
  QelInterpretStack& stack() { return instance->stack(); }

  // Borrowed: TearDown ends the interpreter through qel_destroy_thread_interpreter, not through
  // this pointer, so a test must neither delete it nor keep it.
  QelInterpreterInstance* instance = nullptr;
};

QelVariant string_value(const char16_t* text) {
  QelVariant v;
  v.assign_string(QelDescStr(text));
  return v;
}

}  // namespace

TEST(ScriptMemberName, FromText) {
  struct Case {
    const char16_t* text;
    // The key's 32 bits read as signed. An index is canonical decimal text up to 4294967294, so
    // that largest one shows up as 4294967294 - 4294967296 = -2. The value -1 marks a name, which
    // is why 4294967295, whose bits would also read -1, has to be a name. Leading zeros, signs and
    // trailing letters make names too.
    int32_t index;
  } cases[] = {{u"0", 0}, {u"42", 42}, {u"4294967294", -2}, {u"00", -1}, {u"042", -1}, {u"4294967295", -1},
               {u"-1", -1}, {u"1a", -1}, {u"99999999999", -1}, {u"x", -1}};
  for (const Case& c : cases) {
    SQelMemberName key = SQelMemberName::from_text(QelDescStr(c.text));
    EXPECT_EQ(key.index(), c.index) << utf8(QelDescStr(c.text));
    // Holds for both kinds of key: an index is printed back as unsigned decimal, so -2 has to come
    // out as "4294967294", not "-2".
    EXPECT_EQ(utf8(key.to_text()), utf8(QelDescStr(c.text)));
    if (c.index == -1) {
      EXPECT_EQ(utf8(key.name()), utf8(QelDescStr(c.text)));
    }
  }
  // "00" is a name of its own, not index 0.
  EXPECT_NE(SQelMemberName::from_text(u16(u"00")), SQelMemberName::from_text(u16(u"0")));
  // Interned names are equal by identity, whatever the text's encoding.
  EXPECT_EQ(SQelMemberName::from_text(QelDescStr("abc", -1, QelEncoding::utf8)), SQelMemberName::from_text(u16(u"abc")));
  EXPECT_TRUE(SQelMemberName::from_text(u16(u"")).is_empty());
}

TEST(ScriptMemberName, Order) {
  SQelMemberName zero = SQelMemberName::from_index(0), ten = SQelMemberName::from_index(10);
  // Stored as -2, so a signed comparison would put it before zero and ten. It is built from text
  // because the value does not fit the signed 32-bit form.
  SQelMemberName big = SQelMemberName::from_text(u16(u"4294967294"));
  SQelMemberName name = SQelMemberName::from_name(u16(u"a"));
  EXPECT_LT(SQelMemberName::compare(zero, ten), 0);
  EXPECT_LT(SQelMemberName::compare(ten, big), 0);  // unsigned order
  EXPECT_LT(SQelMemberName::compare(big, name), 0);  // names after every index
  EXPECT_EQ(SQelMemberName::compare(name, SQelMemberName::from_name(u16(u"a"))), 0);
}

TEST(ScriptVariant, OwnershipAndSetters) {
  QelVariant a = string_value(u"text");
  a = a;  // self-assignment keeps the text
  EXPECT_EQ(utf8(a.string()), "text");
  // The argument comes from the variant being overwritten, so the setter must not drop the old
  // text before it has the new one.
  a.assign_string(a.string());
  EXPECT_EQ(utf8(a.string()), "text");
  QelVariant b;
  // take moves: b gets the text and a is left with the empty tag. The copy made next is different,
  // since c keeps "text" after b turns into an integer.
  b.take(a);
  EXPECT_EQ(a.tag(), QelVariant::tag_empty);
  EXPECT_EQ(utf8(b.string()), "text");
  QelVariant c(b);
  b.set_int32(5);
  EXPECT_EQ(utf8(c.string()), "text");
  QelVariant::swap_values(b, c);
  EXPECT_EQ(b.tag(), QelVariant::tag_string);
  EXPECT_EQ(c.integer(), 5);
  // From here one variant goes through several kinds in a row, so each setter also has to release
  // or replace what the previous kind held. The index -1 says that the key is the name "x".
  c.set_reference(nullptr, u16(u"x"), -1);
  EXPECT_EQ(utf8(c.reference().key.name()), "x");
  // Changing only the tag must not leave the reference's payload to be read as text; the new
  // string starts out empty.
  c.set_tag(QelVariant::tag_string);
  EXPECT_TRUE(c.string().is_empty());
  // The tristate maps 0 to false, 1 to true and 2 to undefined.
  c.set_tristate(2);
  EXPECT_TRUE(c.is_undefined());
  c.set_tristate(1);
  EXPECT_TRUE(c.boolean());
  c.set_tristate(0);
  EXPECT_FALSE(c.boolean());
  c.set_null();
  EXPECT_TRUE(c.is_null());
  QelInterpretObject* object = nullptr;
  // A variant that holds no object answers false, so callers can use this as a type test before
  // they touch the pointer.
  EXPECT_FALSE(c.get_object_of_class(object));
}

// ToInt32 and ToUint32 are exact modulo 2^32 for every finite value, also
// past 2^63 where no integer cast holds the truncated value.
TEST_F(ScriptValues, ToInt32AndToUint32WrapExactly) {
  // The fraction is cut toward zero first, then the result is taken modulo 2^32. For -2147483649
  // that gives 4294967296 - 2147483649 = 2147483647, which fits both forms; 4294967295.9 becomes
  // 4294967295, or -1 when signed. NaN and the infinities give 0.
  struct Case {
    double value;
    int32_t int32;
    uint32_t uint32;
  } cases[] = {{1e20, 1661992960, 1661992960u},
               {-1e20, -1661992960, 2632974336u},
               {9007199254740994.0, 2, 2u},  // 2^53 + 2
               {18446744073709551616.0, 0, 0u},  // 2^64
               {4294967296.5, 0, 0u},
               {-0.5, 0, 0u},
               {NAN, 0, 0u},
               {INFINITY, 0, 0u},
               {-INFINITY, 0, 0u},
               {1e19, -1981284352, 2313682944u},
               {-9223372036854775808.0, 0, 0u},
               {1.7976931348623157e308, 0, 0u},
               {-2147483649.0, 2147483647, 2147483647u},
               {4294967295.9, -1, 4294967295u}};
  for (const Case& c : cases) {
    QelVariant v;
    v.assign_double(c.value);
    // The outputs start at 99, a result that no case expects, so a conversion that reports success
    // without writing its output fails the test.
    int32_t code = 0, int32 = 99;
    uint32_t uint32 = 99;
    runtime().to_int32(code, stack(), v, int32);
    EXPECT_EQ(code, 0);
    runtime().to_uint32(code, stack(), v, uint32);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(int32, c.int32) << c.value;
    EXPECT_EQ(uint32, c.uint32) << c.value;
    // The free function must agree with the runtime's conversion, which takes the same number out
    // of a variant.
    EXPECT_EQ(qel_number_to_uint32_wrapped(c.value), c.uint32) << c.value;
  }
  // The 64-bit form wraps the same way.
  EXPECT_EQ(qel_number_to_uint64_wrapped(1e20), 7766279631452241920ull);
  EXPECT_EQ(qel_number_to_uint64_wrapped(-1.0), ~0ull);
  EXPECT_EQ(qel_number_to_uint64_wrapped(18446744073709551616.0), 0ull);
  EXPECT_EQ(qel_number_to_uint64_wrapped(NAN), 0ull);
}

TEST_F(ScriptValues, Conversions) {
  int32_t code = 0;
  // Unlike the table above, this one checks the signed result only. 2^31 wraps to the smallest
  // int32, spelled -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit int.
  struct IntCase {
    double value;
    int32_t expected;
  } ints[] = {{-1.5, -1}, {4294967296.0, 0}, {2147483648.0, -2147483647 - 1}, {NAN, 0}, {INFINITY, 0},
              {-INFINITY, 0}, {1e19, -1981284352}, {4294967295.0, -1}, {-0.0, 0}};
  for (const IntCase& c : ints) {
    QelVariant v;
    v.assign_double(c.value);
    int32_t out = 99;
    runtime().to_int32(code, stack(), v, out);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(out, c.expected) << c.value;
  }
  QelVariant v;
  v.set_int32(-7);
  EXPECT_EQ(text_of(*instance, v), "-7");
  // The sign of negative zero is lost in text. 1e21, next, is where number text changes from plain
  // digits to the exponent form, as in ECMAScript.
  v.assign_double(-0.0);
  EXPECT_EQ(text_of(*instance, v), "0");
  v.assign_double(1e21);
  EXPECT_EQ(text_of(*instance, v), "1e+21");
  v.set_boolean(true);
  EXPECT_EQ(text_of(*instance, v), "true");
  v.set_null();
  EXPECT_EQ(text_of(*instance, v), "null");
  v.reset();
  EXPECT_EQ(text_of(*instance, v), "undefined");

  // The empty tag: no boolean (2014), NaN, "undefined".
  QelVariant empty;
  // Starts true, but only the code is checked: the conversion fails and gives no boolean to
  // compare. The to_number call after it has to set code back to 0 itself.
  bool flag = true;
  runtime().to_boolean(code, stack(), empty, flag);
  EXPECT_EQ(code, QEL_SCRIPT_BAD_HEAP);
  double number = 0;
  runtime().to_number(code, stack(), empty, number);
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::isnan(number));
  EXPECT_EQ(text_of(*instance, empty), "undefined");
  QelVariant converted;
  // 8 is not accepted as a target type, and the call fails with the same code as the empty tag
  // above instead of leaving the value unconverted in silence.
  runtime().convert_to(code, stack(), v, 8, converted);
  EXPECT_EQ(code, QEL_SCRIPT_BAD_HEAP);
  // Blanks around the number are skipped and a comma is read as the decimal point, so " 1,5 "
  // gives 1.5.
  runtime().convert_to(code, stack(), string_value(u" 1,5 "), QelVariant::tag_number, converted);
  EXPECT_EQ(converted.number(), 1.5);
  runtime().convert_to(code, stack(), string_value(u""), QelVariant::tag_boolean, converted);
  EXPECT_FALSE(converted.boolean());

  // Source form: quoted with escapes.
  QelDescStr text;
  // The last argument asks for the source form. The four characters a, quote, b and newline become
  // eight: two enclosing quotes, a, b, and two escapes of two characters each.
  runtime().to_string(code, stack(), string_value(u"a'b\n"), text, true);
  EXPECT_EQ(utf8(text), "'a\\'b\\n'");
  runtime().to_string(code, stack(), string_value(u""), text, true);
  EXPECT_EQ(utf8(text), "''");
}

TEST_F(ScriptValues, ReferencesWithoutBase) {
  QelVariant reference;
  reference.set_reference(nullptr, u16(u"x"), -1);
  int32_t code = 0;
  // An unresolved name is false as a boolean and raises nothing, while the same reference read as
  // a number raises a ReferenceError that names the variable. Starting from true proves that false
  // was written.
  bool flag = true;
  runtime().to_boolean(code, stack(), reference, flag);
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(flag);
  double number = 0;
  runtime().to_number(code, stack(), reference, number);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_REFERENCE_ERROR);
  EXPECT_EQ(pending_message(*instance), "unknown variable: x");
  // The exception stays pending on the stack until it is cleared, and the calls below should start
  // without one.
  stack().clear_exception();

  // The this-value of a call through a reference without base, or through
  // an activation object, is the global object.
  QelIGCVariant self(stack());
  runtime().this_of_reference(code, stack(), reference, self);
  EXPECT_EQ(self.object(), instance->get_global_object());
  auto* activation = new QelInterpretObject(runtime());
  // This flag makes the difference: the reference does have a base object now, yet the base is
  // passed over and the global object is used.
  activation->set_activation(true);
  reference.set_reference(activation, u16(u"f"), -1);
  QelIGCVariant keep(stack(), QelVariant(reference));
  runtime().this_of_reference(code, stack(), reference, self);
  EXPECT_EQ(self.object(), instance->get_global_object());
  // A variant that is not a reference has no this-value to give, so this is an error and not
  // another fall-back to the global object.
  runtime().this_of_reference(code, stack(), QelVariant(), self);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_REFERENCE_ERROR);
}

TEST_F(ScriptValues, ToObjectAndDefaultValue) {
  int32_t code = 0;
  QelIGCVariant value(stack());
  value.assign_double(2.5);
  // Converts in place: the variant that held 2.5 holds a Number object afterwards, which wraps the
  // same value.
  runtime().to_object(code, stack(), value);
  ASSERT_EQ(code, 0);
  QelJavaScriptNumber* number = nullptr;
  // The class looked for is taken from the pointer's type, and the pointer is filled on success.
  // This one is an assertion because the next lines dereference it.
  ASSERT_TRUE(value.get_object_of_class(number));
  EXPECT_EQ(number->value(), 2.5);
  EXPECT_EQ(utf8(number->get_class_name()), "Number");
  value.assign_string(u16(u"s"));
  runtime().to_object(code, stack(), value);
  QelJavaScriptString* string = nullptr;
  EXPECT_TRUE(value.get_object_of_class(string));
  value.set_null();
  runtime().to_object(code, stack(), value);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_TYPE_ERROR);
  stack().clear_exception();

  // An error object converts through its toString member.
  QelIGCVariant error(stack());
  // The null conversion left an exception code here, and the assertion after the call should see
  // the outcome of make_error_object alone.
  code = 0;
  instance->make_error_object(code, QEL_SCRIPT_TYPE_ERROR, u16(u"bad"), error);
  ASSERT_EQ(code, 0);
  EXPECT_EQ(text_of(*instance, error), "229: bad");
  // The source form quotes strings only: not the text an object converts
  // to, but a string read through a reference.
  QelDescStr source;
  runtime().to_string(code, stack(), error, source, true);
  EXPECT_EQ(utf8(source), "229: bad");
  QelVariant reference;
  reference.set_reference(error.object(), runtime().key(QelRuntimeKey::message));
  runtime().to_string(code, stack(), reference, source, true);
  EXPECT_EQ(utf8(source), "'bad'");
  // An object without valueOf or toString raises a TypeError.
  QelIGCVariant plain(stack());
  runtime().new_object(code, plain);
  QelDescStr text;
  runtime().to_string(code, stack(), plain, text);
  EXPECT_EQ(code, QEL_SCRIPT_EXCEPTION);
  EXPECT_EQ(pending_class(*instance), QEL_SCRIPT_TYPE_ERROR);
}

// The two tables share one range of numbers but keep apart: 2017 is known to the runtime table
// only and 2018 to the syntax table only, and each answers the other's number with empty text.
// Placeholders such as $0 come back unfilled. The lookups through QelError follow the
// registration, which makes codes of both tables available there.
TEST(ScriptErrors, Tables) {
  EXPECT_EQ(utf8(runtime_error_message(2007)), "Stack overflow");
  EXPECT_EQ(utf8(runtime_error_message(2017)), "Error: exception not handled");
  EXPECT_EQ(utf8(syntax_error_message(2018)), "Unexpected token $0 found");
  EXPECT_EQ(utf8(syntax_error_message(2035)), "Internal error: Reference to undefined label");
  EXPECT_TRUE(runtime_error_message(2018).is_empty());
  EXPECT_TRUE(syntax_error_message(2017).is_empty());
  EXPECT_EQ(qel_register_script_error_codes(), 0);
  EXPECT_EQ(qel_register_script_error_codes(), 0);  // repeats are accepted
  EXPECT_EQ(utf8(QelError::get_code_message(2014)), "Internal error: Heap in invalid state");
  EXPECT_EQ(utf8(QelError::get_code_message(2025)), "Token does not correspond to any possible token in language");
}
