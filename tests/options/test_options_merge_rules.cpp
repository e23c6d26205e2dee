// The folder merge rules set: rules by state, overlaying, presets and
// uniformity, its XML form (an empty set writes nothing; under a rule for
// all states the per-state rules are neither written nor replaced), the
// rule's text and display forms, and the script view.
#include "options/folders/options_merge_rules.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "foundation/core/qel_error.h"
#include "options_test_xml.h"
#include "script/host/qel_structured_object.h"
#include "script/qel_runtime.h"
#include "vfs/vfs_test_interpreter.h"
#include "xml/xml_serializable_script.h"

namespace {

using Set = SQxBivaneRulesSet;
using Rule = SQxBivaneRulesSet::SRule;
using options_test::bytes;
using options_test::ParsedDocument;
using options_test::utf8;

// Leaving the source out gives QelRole::undefined, the form that actions other than copy and mimic
// have in a set. Comparisons in these tests cover the action and the source, so rule(Set::kKeep)
// does not match a keep that carries a side.
Rule rule(Set::MergeAction action, int32_t source = QelRole::undefined) { return Rule{action, source}; }

std::string text_of(const Rule& r) { return bytes(Set::format_merge_rule(r)); }

// The nine slots as "slot=text" for the set of rules that are set.
std::string slots(const Set& set) {
  // A slot is listed when either half of its rule is set, so a stray source left beside the action
  // none would also show up in a comparison. An empty set gives an empty string.
  std::string out;
  for (uint32_t i = 0; i < Set::kSlotCount; ++i)
    if (set.rules[i].action != Set::kNone || set.rules[i].source != QelRole::undefined)
      out += (out.empty() ? "" : " ") + std::to_string(i) + "=" + text_of(set.rules[i]);
  return out;
}

// The set is saved below an owner element so that a set which writes nothing still leaves text to
// compare, namely "<owner/>". The checks are EXPECT rather than ASSERT because a fatal assertion
// cannot be used in a function that returns a value.
std::string saved(Set& set) {
  XmlSerializer serializer;
  XmlSerializer::Node* root = nullptr;
  EXPECT_EQ(serializer.begin_element(nullptr, QEL_STR(u"owner"), &root), QEL_OK);
  EXPECT_EQ(set.save(serializer, QEL_STR(u"rules"), root, false), QEL_OK);
  return bytes(serializer.to_text());
}

}  // namespace

TEST(MergeRules, RuleForStateMergeFromAndPresets) {
  Set set;
  EXPECT_TRUE(set.is_empty());
  // The unknown state has no slot of its own, so its answer comes from slot 0, which is still none
  // here.
  EXPECT_EQ(set.rule_for_state(Set::kUnknown), rule(Set::kNone));
  set.rules[Set::kIdentical] = rule(Set::kKeep);
  EXPECT_EQ(set.rule_for_state(Set::kIdentical), rule(Set::kKeep));
  // Slot 7 now holds keep, yet the unknown state stays at none: a rule for one state does not leak
  // into states without a slot.
  EXPECT_EQ(set.rule_for_state(Set::kUnknown), rule(Set::kNone)) << "unknown reads slot 0";
  set.rules[Set::kAlways] = rule(Set::kMimic, QelRole::left);
  // A rule in slot 0 wins over every per-state rule, so state 7 (identical) no longer answers
  // keep. The literal 0 is the role left, and 12 is the unknown state, which lies beyond the
  // slots.
  for (int32_t state : {0, 1, 5, 7, 8, 12}) EXPECT_EQ(set.rule_for_state(state), rule(Set::kMimic, 0)) << state;

  // Overlaying a set with only "identical" onto a uniform delete spreads the
  // delete over the states first.
  Set target;
  target.rules[Set::kAlways] = rule(Set::kDelete);
  Set identical_only;
  identical_only.rules[Set::kIdentical] = rule(Set::kMimic, QelRole::right);
  // This must be asked before the merge, since it compares the target as it stands with what the
  // overlay would make of it.
  EXPECT_TRUE(target.would_change(identical_only));
  target.merge_from(identical_only);
  // Slot 0 must end up cleared, because a delete left there would hide the new rule for identical.
  // The delete goes to slots 1 to 8, slot 0 becomes none, and then slot 7 is overwritten with
  // mimic:right.
  EXPECT_EQ(slots(target), "1=delete 2=delete 3=delete 4=delete 5=delete 6=delete 7=mimic:right 8=delete");

  // A rule for all states replaces slot 0 and keeps the per-state rules.
  Set uniform;
  uniform.rules[Set::kAlways] = rule(Set::kKeep);
  target.merge_from(uniform);
  EXPECT_EQ(target.rules[0], rule(Set::kKeep));
  // The rule in slot 7 is kept but hidden: while slot 0 holds keep, lookups by state answer keep.
  EXPECT_EQ(target.rules[7], rule(Set::kMimic, QelRole::right));

  // An empty set empties the target; would_change says so exactly when the
  // target is not empty.
  const Set empty;
  EXPECT_TRUE(target.would_change(empty));
  EXPECT_FALSE(Set().would_change(empty));
  target.merge_from(empty);
  EXPECT_TRUE(target.is_empty());
  // Overlaying a set on itself is no change, even though the set is not empty.
  EXPECT_FALSE(identical_only.would_change(identical_only));

  // One preset may fill several slots: orphans covers source-only (1), target-only (2), added (4)
  // and removed (5), while different covers the two diff states, 3 and 6. The preset for all
  // states fills slot 0 alone and does not spread over the others.
  EXPECT_EQ(slots(*Set::make_preset(Set::kOrphans, rule(Set::kKeep))), "1=keep 2=keep 4=keep 5=keep");
  EXPECT_EQ(slots(*Set::make_preset(Set::kDifferent, rule(Set::kMostRecent))), "3=most-recent 6=most-recent");
  EXPECT_EQ(slots(*Set::make_preset(Set::kAlways, rule(Set::kMimic, 2))), "0=mimic:ancestor");
  EXPECT_EQ(slots(*Set::make_preset(Set::kAbsent, rule(Set::kIgnore))), "8=ignore");
  EXPECT_TRUE(Set::make_preset(Set::kNoState, rule(Set::kKeep))->is_empty());

  // Uniformity: slot 0 set to the rule, or every slot the rule.
  const Rule del = rule(Set::kDelete);
  EXPECT_FALSE(Set::make_preset(Set::kAlways, del)->differs_from_rule(del));
  // The orphans preset leaves slots 3, 6, 7 and 8 at none, so the set is not uniformly delete.
  EXPECT_TRUE(Set::make_preset(Set::kOrphans, del)->differs_from_rule(del));
  Set all;
  for (Rule& r : all.rules) r = del;
  EXPECT_FALSE(all.differs_from_rule(del));
  // An empty set counts as uniform for the rule none, since each slot equals it.
  EXPECT_FALSE(Set().differs_from_rule(rule(Set::kNone)));
  EXPECT_TRUE(Set().differs_from_rule(del));
}

TEST(MergeRules, EqualityCopiesAndOtherClasses) {
  Set a;
  a.rules[3] = rule(Set::kCopy, QelRole::left);
  // The copy has slots of its own; changing the source in b below leaves a as it was, which is why
  // assigning a afterwards makes them equal again.
  Set b(a);
  EXPECT_TRUE(b.equals(a));
  EXPECT_TRUE(b.is_equal(a));
  b.rules[3].source = QelRole::right;
  EXPECT_TRUE(b.differs(a)) << "the source is part of the rule";
  b.assign(a);
  EXPECT_TRUE(b.equals(a));
  // Created by class name: an empty set.
  wxObject* made = wxCreateDynamicObject("SQxBivaneRulesSet");
  // wxCreateDynamicObject returns null for a class name that is not registered, so the test stops
  // here before the cast. The object belongs to the caller, who deletes it.
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(static_cast<Set*>(made)->is_empty());
  delete made;

  // A configuration object that shares only the interface with the set. Its methods are stubs that
  // make the class concrete; the calls below must fail on its type before any of its contents
  // matter.
  struct Other : QxCountedObject<IQxConfigurationObject> {
    bool is_equal(const IQxConfigurationObject&) const override { return false; }
    void assign(const IQxConfigurationObject&) override {}
    int32_t save(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*, bool) override { return 0; }
    int32_t load(XmlSerializer&, const QelDescStr&, XmlSerializer::Node*) override { return 0; }
  };
  QelSerializableSmartPtr<Other> other(new Other);
  // Each pass makes one call, so a throw from is_equal cannot keep assign from being tried. The
  // failure line is reached only when the call returned normally.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      if (pass == 0) (void)a.is_equal(*other);
      if (pass == 1) a.assign(*other);
      ADD_FAILURE() << "no QelError, pass " << pass;
    } catch (const QelError& error) {
      EXPECT_EQ(error.code(), QEL_ERR_TYPE);
    }
  }
}

TEST(MergeRules, TextAndDisplayForms) {
  struct Case {
    const char* text;
    bool parses;
    const char* formatted;  // the parsed rule formatted back
  };
  // Copy and mimic need a colon and a role name, and "undefined" counts as one, while the other
  // actions accept no source at all. Names match by exact case, so "copy:Left" and "Keep" are
  // refused, and so is a second colon.
  const Case cases[] = {
      {"copy:right", true, "copy:right"},
      {"mimic:ancestor", true, "mimic:ancestor"},
      {"copy:undefined", true, "copy:undefined"},
      {"keep", true, "keep"},
      {"auto-merge", true, "auto-merge"},
      {"none", true, "none"},
      {"keep:left", false, ""},
      {"copy", false, ""},
      {"copy:-unused-", false, ""},
      {"copy:Left", false, ""},
      {"Keep", false, ""},
      {"copy:right:left", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // The result starts as ignore, an action that no accepted row produces, so a refused text that
    // still wrote to it would be noticed.
    Rule parsed = rule(Set::kIgnore);
    EXPECT_EQ(Set::parse_merge_rule(QelDescStr(c.text, -1, QelEncoding::utf8), parsed), c.parses) << c.text;
    if (c.parses)
      EXPECT_EQ(text_of(parsed), c.formatted) << c.text;
    else
      EXPECT_EQ(parsed, rule(Set::kIgnore)) << "a refused text changes nothing: " << c.text;
  }
  // A copy rule without a source still shows its colon.
  EXPECT_EQ(text_of(rule(Set::kCopy)), "copy:undefined");

  // The role part is taken from qel_get_role_display_name, so the test fixes only the verb and the
  // space. Mimic is shown as "Mirror", which differs from its name in the text form.
  EXPECT_EQ(bytes(Set::merge_rule_display_text(rule(Set::kMimic, QelRole::right))),
            "Mirror " + bytes(qel_get_role_display_name(QelRole::right)));
  EXPECT_EQ(bytes(Set::merge_rule_display_text(rule(Set::kCopy, QelRole::left))),
            "Copy " + bytes(qel_get_role_display_name(QelRole::left)));
  EXPECT_EQ(bytes(Set::merge_rule_display_text(rule(Set::kLeastRecent))), "Keep least recent");
  // These actions have no display text, so callers get an empty string rather than a name.
  for (Set::MergeAction silent : {Set::kNone, Set::kMerge, Set::kAutoMerge})
    EXPECT_TRUE(Set::merge_rule_display_text(rule(silent)).is_empty()) << silent;

  int32_t found = -1;
  EXPECT_TRUE(Set::find_merge_state(QEL_STR(u"diff-non-merge-able"), found));
  EXPECT_EQ(found, 3);
  // A default-constructed text is found too, as state 9. Like 12 for "unknown", that number lies
  // past the slots 0 to 8, so a successful search does not prove that the result can index the
  // rules.
  EXPECT_TRUE(Set::find_merge_state(QelDescStr(), found));
  EXPECT_EQ(found, 9);
  EXPECT_TRUE(Set::find_merge_state(QEL_STR(u"unknown"), found));
  EXPECT_EQ(found, 12);
  EXPECT_FALSE(Set::find_merge_state(QEL_STR(u"Identical"), found));
  EXPECT_TRUE(Set::find_merge_action(QEL_STR(u"least-recent"), found));
  EXPECT_EQ(found, 8);
  // State names and action names are looked up separately: "always" is a state and is not found
  // among the actions.
  EXPECT_FALSE(Set::find_merge_action(QEL_STR(u"always"), found));
}

TEST(MergeRules, XmlForm) {
  // An empty set writes no element; a missing element reads as empty.
  Set empty;
  EXPECT_EQ(saved(empty), "<owner/>");
  {
    ParsedDocument document("<owner/>");
    Set read;
    // Slot 4 is filled beforehand so that the load has something to clear. A missing element is
    // reported as success, not as a node error.
    read.rules[4] = rule(Set::kKeep);
    EXPECT_EQ(read.load(document.serializer(), QEL_STR(u"rules"), document.top()), QEL_OK);
    EXPECT_TRUE(read.is_empty());
  }

  // Under a rule for all states only "always" is written...
  Set uniform;
  uniform.rules[Set::kAlways] = rule(Set::kMimic, QelRole::left);
  // The rule for identical is set only to show that it is left out of the text: slot 0 already
  // decides for that state.
  uniform.rules[Set::kIdentical] = rule(Set::kKeep);
  const std::string written = saved(uniform);
  EXPECT_EQ(written, "<owner><rules><always action=\"mimic\" source=\"left\" /></rules></owner>");
  // ...and reading it keeps the per-state rules the set already has.
  {
    ParsedDocument document(written);
    Set read;
    // Slots 4 and 5 are filled before the load and survive it, because the text holds a rule for
    // all states. They stay hidden, so state 4 answers mimic:left and not copy:right until slot 0
    // is cleared.
    read.rules[Set::kRemoved] = rule(Set::kDelete);
    read.rules[Set::kAdded] = rule(Set::kCopy, QelRole::right);
    EXPECT_EQ(read.load(document.serializer(), QEL_STR(u"rules"), document.top()), QEL_OK);
    EXPECT_EQ(slots(read), "0=mimic:left 4=copy:right 5=delete");
    for (int32_t state : {1, 4, 5, 8, 12}) EXPECT_EQ(read.rule_for_state(state), rule(Set::kMimic, 0));
  }

  // A copy or mimic rule without a side (scripts can set "copy:undefined")
  // is saved as no rule, so the element still loads: a rule for all states
  // left out lets the per-state rules be written.
  {
    // Slots 0 and 4 hold rules without a side and slot 7 holds keep. Slot 0 is dropped and so does
    // not suppress the others, slot 4 is dropped as well, and only identical is written.
    Set sourceless;
    sourceless.rules[Set::kAlways] = rule(Set::kCopy);
    sourceless.rules[Set::kAdded] = rule(Set::kMimic);
    sourceless.rules[Set::kIdentical] = rule(Set::kKeep);
    const std::string text = saved(sourceless);
    EXPECT_EQ(text, "<owner><rules><identical action=\"keep\" /></rules></owner>");
    ParsedDocument document(text);
    Set read;
    EXPECT_EQ(read.load(document.serializer(), QEL_STR(u"rules"), document.top()), QEL_OK);
    EXPECT_EQ(slots(read), "7=keep");
    Set only;
    // The source "unused" is treated like an undefined one. The set is not empty, so its element
    // is still written, just without children.
    only.rules[Set::kRemoved] = rule(Set::kMimic, QelRole::unused);
    EXPECT_EQ(saved(only), "<owner><rules/></owner>");
  }

  struct Case {
    const char* body;
    int32_t code;
    const char* slots;  // after the load, from a set holding 2=keep
  };
  const Case cases[] = {
      // Other actions read with the source undefined.
      {"<identical action='keep' source='left'/>", QEL_OK, "7=keep"},
      {"<source-only action='copy' source='right'/><absent action='ignore'/>", QEL_OK, "1=copy:right 8=ignore"},
      {"<source-only action='copy'/>", QEL_ERR_BAD_FORMAT, "2=keep"},
      {"<source-only action='copy' source='undefined'/>", QEL_ERR_BAD_FORMAT, "2=keep"},
      {"<source-only action='mimic' source='-unused-'/>", QEL_ERR_BAD_FORMAT, "2=keep"},
      // The slots before the failing one were read (absent: none) and stored.
      {"<identical action='keeps'/>", QEL_ERR_BAD_FORMAT, ""},
      {"<identical source='left'/>", QEL_ERR_BAD_FORMAT, ""},
      // Unknown children and attributes are ignored.
      {"<other action='x'/><added action='keep' extra='1'/>", QEL_OK, "4=keep"},
  };
  // Slots are read in order and stored one at a time, with no rollback. A failure at source-only
  // (slot 1) comes before slot 2 is touched, so 2=keep remains; a failure at identical (slot 7)
  // comes after slot 2 was read as absent and cleared, so nothing remains.
  for (const Case& c : cases) {
    ParsedDocument document(std::string("<owner><rules>") + c.body + "</rules></owner>");
    Set read;
    read.rules[2] = rule(Set::kKeep);
    EXPECT_EQ(read.load(document.serializer(), QEL_STR(u"rules"), document.top()), c.code) << c.body;
    EXPECT_EQ(slots(read), c.slots) << c.body;
  }

  // The item records' single rule.
  XmlSerializer serializer;
  XmlSerializer::Node* root = nullptr;
  ASSERT_EQ(serializer.begin_element(nullptr, QEL_STR(u"item"), &root), QEL_OK);
  ASSERT_EQ(Set::write_merge_action_rule(rule(Set::kCopy, QelRole::ancestor), serializer, root,
                                         QEL_STR(u"result-action"), false),
            QEL_OK);
  ASSERT_EQ(Set::write_merge_action_rule(rule(Set::kKeep), serializer, root, QEL_STR(u"resolution-action"), true),
            QEL_OK);
  // A copy without a side returns QEL_OK and writes no element, as the expected text below shows.
  // Callers cannot tell from the code that the rule was left out.
  ASSERT_EQ(Set::write_merge_action_rule(rule(Set::kCopy), serializer, root, QEL_STR(u"sourceless"), true), QEL_OK);
  EXPECT_EQ(bytes(serializer.to_text()),
            "<item><result-action action=\"copy\" source=\"ancestor\" /><resolution-action action=\"keep\" /></item>");
  Rule back;
  ASSERT_EQ(Set::read_merge_action_rule(serializer, root, QEL_STR(u"result-action"), back), QEL_OK);
  EXPECT_EQ(back, rule(Set::kCopy, QelRole::ancestor));
  // The rule is preset to keep so that the check proves the reader resets it to none when the
  // element is absent, and does not merely leave it alone.
  back = rule(Set::kKeep);
  EXPECT_EQ(Set::read_merge_action_rule(serializer, root, QEL_STR(u"absent"), back), QEL_OK);
  EXPECT_EQ(back, rule(Set::kNone));
}

// --- script view ---------------------------------------------------------------------------

namespace {

class MergeRulesScripts : public ::testing::Test {
 protected:
  // The script classes are installed before the set is wrapped as a script value and stored as the
  // global s. A failed assertion in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(install_serialization_classes(interpreter.instance(), nullptr), 0);
    ASSERT_EQ(install_folder_option_classes(interpreter.instance(), nullptr), 0);
    QelIGCVariant value(interpreter.stack());
    interpreter.instance().runtime().store_object(value, set.get());
    int32_t code = 0;
    interpreter.instance().get_global_object()->put_member(code, SQelMemberName::from_text(QEL_STR(u"s")),
                                                           interpreter.stack(), value);
    ASSERT_EQ(code, 0);
  }
  std::string run(const std::string& script) { return vfs_test::run_script(interpreter.instance(), script); }

  vfs_test::Interpreter interpreter;
  // The script's s refers to this same object, so the tests can change it from a script and check
  // its slots directly, and the other way round.
  QelSerializableSmartPtr<Set> set{new Set};
};

}  // namespace

TEST_F(MergeRulesScripts, StateKeysReadAndWriteTheTextForm) {
  // The object lists its members in state order (a script's for-in sorts
  // them its own way).
  std::string order;
  QelInterpreter::StructuredObject::for_each_member(set.get(), *set->get_member_table(),
                                                    [&](const SQelTypeResolution& member) {
                                                      order += (order.empty() ? "" : ",") + bytes(member.path);
                                                      return true;
                                                    });
  // A member's position in this list is its slot number: source-only is 1 and absent is 8.
  EXPECT_EQ(order, "always,source-only,target-only,diff-non-merge-able,added,removed,diff-merge-able,identical,absent");
  EXPECT_EQ(run("var names = []; for (var k in s) names.push(k); names.length"), "9");
  // Keys with a hyphen need the bracket form, since s.source-only would be read as a subtraction.
  // The assigned text is parsed into a rule, and reading the key formats that rule again.
  EXPECT_EQ(run("s['source-only'] = 'copy:right'; s['source-only']"), "copy:right");
  EXPECT_EQ(set->rules[Set::kSourceOnly], rule(Set::kCopy, QelRole::right));
  EXPECT_EQ(run("s.identical = 'copy:undefined'; s.identical"), "copy:undefined");
  EXPECT_EQ(run("s.absent"), "none");
  for (const char* refused : {"keep:left", "copy"}) {
    // The script gives 'none' if the assignment does not throw. A refused text raises an error
    // that quotes it, and the slot keeps its earlier copy:right.
    EXPECT_EQ(run(std::string("try { s['source-only'] = '") + refused + "'; 'none' } catch (x) { x.message }"),
              std::string("invalid value '") + refused + "'");
    EXPECT_EQ(set->rules[Set::kSourceOnly], rule(Set::kCopy, QelRole::right)) << refused;
  }
  // The sourceless copy stays in the set but is not saved (it could not be
  // read back).
  EXPECT_EQ(run("s.as_xml()"), "<object><source-only action=\"copy\" source=\"right\" /></object>");
  EXPECT_EQ(set->rules[Set::kIdentical], rule(Set::kCopy));

  set->set_read_only(true, false);
  // The read-only flag stops the assignment before slot 0 changes, even though 'keep' is a valid
  // text.
  EXPECT_EQ(run("try { s.always = 'keep'; 'none' } catch (x) { x.message }"), "trying to modify read-only object");
  EXPECT_EQ(set->rules[Set::kAlways], rule(Set::kNone));
}

TEST_F(MergeRulesScripts, TheConstructorMakesAnEmptySetOrOneRuleForAllStates) {
  // As the folder document type nests it under "FolderDocument".
  const SQelScriptMemberEntry globals[] = {
      {QEL_STR(u"FolderDocument"), 0, 0, nullptr, nullptr, 0, QEL_STR(u"FolderDocument"), nullptr,
       &qx_merge_rules_set_constructor_row, 1},
  };
  const SQelScriptRegistration registration{globals, std::size(globals), nullptr, 0};
  ASSERT_EQ(interpreter.instance().register_classes(registration, nullptr), 0);
  // The constructor also works without new, as the calls below show. No argument and undefined
  // both give an empty set, whose as_xml is an empty string.
  EXPECT_EQ(run("var e = new FolderDocument.MergeRulesSet(); e.always + ' ' + e.identical"), "none none");
  EXPECT_EQ(run("FolderDocument.MergeRulesSet(undefined).as_xml()"), "");
  EXPECT_EQ(run("var k = new FolderDocument.MergeRulesSet('keep'); k.always + ' ' + k.absent"), "keep none");
  EXPECT_EQ(run("FolderDocument.MergeRulesSet('copy:left').always"), "copy:left");
  // The constructor accepts a bare 'mimic' and fills in the undefined source, whereas assigning a
  // bare 'copy' to a state key is refused. The two entry points do not share the same strictness.
  EXPECT_EQ(run("FolderDocument.MergeRulesSet('mimic').always"), "mimic:undefined");
  EXPECT_EQ(run("FolderDocument.MergeRulesSet('auto-merge').as_xml()"),
            "<object><always action=\"auto-merge\" /></object>");
  // An empty string is refused, unlike undefined: only a left-out argument means an empty set.
  for (const char* refused : {"keeping", "keep:left", "copy:nowhere", ""}) {
    EXPECT_EQ(run(std::string("try { FolderDocument.MergeRulesSet('") + refused + "'); 'made' } catch (x) { x.message }"),
              std::string("invalid value '") + refused + "'")
        << refused;
  }
}
