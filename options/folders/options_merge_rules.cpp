// The folder merge rules set: rules by state, overlaying, presets, the text
// and display forms of a rule, its XML form and its script view.
#include "options/folders/options_merge_rules.h"

#include <iterator>

#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "options/records/options_record_members.h"
#include "script/host/qel_type_description.h"
#include "script/qel_interpret_object.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"
#include "script/qel_scriptable.h"
#include "script/qel_stack.h"

// Registered under the configuration objects: creating it by name gives an
// empty set.
wxIMPLEMENT_DYNAMIC_CLASS(SQxBivaneRulesSet, IQxConfigurationObject);

namespace {

using Set = SQxBivaneRulesSet;
using Rule = SQxBivaneRulesSet::SRule;

// Indexed by MergeState, so the order must follow the enum. The first kSlotCount entries double as
// XML child names and script member names; changing one makes rules saved under the old name read
// as absent.
const char16_t* const kStateKeys[Set::kStateCount] = {
    u"always",          u"source-only", u"target-only", u"diff-non-merge-able", u"added",
    u"removed",         u"diff-merge-able", u"identical", u"absent",          u"",
    u"different",       u"orphans",     u"unknown",
};

// Indexed by MergeAction. These strings are both the "action" attribute in XML and the first part
// of the text form, so a renamed key no longer reads back.
const char16_t* const kActionKeys[Set::kActionCount] = {
    u"none", u"keep", u"copy", u"merge", u"delete", u"ignore", u"mimic", u"most-recent", u"least-recent", u"auto-merge",
};

// Display texts before translation; null: no text.
const char16_t* const kActionTexts[Set::kActionCount] = {
    nullptr, u"Keep", u"Copy $0", nullptr, u"Delete", u"Ignore", u"Mirror $0", u"Keep most recent", u"Keep least recent",
    nullptr,
};

// The one place that says which actions carry a side. The text form, its parser, the XML reader,
// the display text and is_writable all ask here, which keeps them in agreement when an action is
// added.
bool uses_source(int32_t action) { return action == Set::kCopy || action == Set::kMimic; }

// A rule that the reader takes back: a known action other than none, and
// for copy and mimic a side to take the version from. Scripts can make a
// copy or mimic rule without a source ("copy:undefined"); written, it would
// make the whole owner unreadable, so it is saved as no rule.
bool is_writable(const Rule& rule) {
  if (rule.action <= Set::kNone || rule.action >= static_cast<int32_t>(Set::kActionCount)) return false;
  // A range test, so it relies on the roles from left to result being numbered without a gap.
  return !uses_source(rule.action) || (rule.source >= QelRole::left && rule.source <= QelRole::result);
}

// A function-local static is built on the first call, so the name does not depend on the
// initialization order of other translation units.
const QelDescStr& action_attribute() {
  static const QelDescStr name = QEL_STR(u"action");
  return name;
}
const QelDescStr& source_attribute() {
  static const QelDescStr name = QEL_STR(u"source");
  return name;
}

// --- script view: the nine state keys in state order ------------------------------

bool parse_rule_at(const QelDescStr& text, void* address) {
  return Set::parse_merge_rule(text, *static_cast<Rule*>(address));
}
QelDescStr format_rule_at(const void* address) { return Set::format_merge_rule(*static_cast<const Rule*>(address)); }

// A script assignment goes through parse_merge_rule, so "copy:right" stores kCopy with the right
// role, while a text such as "copy" without a side is refused by the parser.
int32_t set_rule(QelInterpretStack& stack, void* address, const QelVariant& value, void*, const QelDescStr&) {
  return set_member_by_parser(stack, address, value, &parse_rule_at);
}
int32_t get_rule(QelInterpretStack& stack, void* address, QelVariant& out, void*, const QelDescStr&) {
  return get_member_by_address_formatter(stack, address, out, &format_rule_at);
}

const SQelTypeDescription kRuleType = {&set_rule, &get_rule};

// Hands out the address inside the record's own array, so a script write lands directly in the
// set. There is no bounds check here: lookup_slot must pass a slot below kSlotCount.
void take_slot(void* record, uint32_t slot, SQelTypeLookup& out) {
  out.address = &static_cast<Set*>(record)->rules[slot];
  out.type = &kRuleType;
  out.leaf = true;
  out.storage_missing = false;
  out.name = QelDescStr(kStateKeys[slot]);
  out.name_found = true;
}

// The slots as members, walked in state order (not in name order).
bool lookup_slot(const SQelTypeDescription&, void* record, const QelDescStr& name, int32_t step, SQelTypeLookup& out) {
  out.name_found = false;
  // The first and last steps start a walk and ignore the name.
  if (step == QEL_STEP_FIRST || step == QEL_STEP_LAST) {
    take_slot(record, step == QEL_STEP_FIRST ? 0 : Set::kSlotCount - 1, out);
    return true;
  }
  // The search stops at kSlotCount, so the preset groups "different" and "orphans" and the state
  // "unknown" are not script members although they have keys.
  int32_t found = -1;
  for (uint32_t slot = 0; slot < Set::kSlotCount; ++slot)
    if (name.compare(QelDescStr(kStateKeys[slot])) == 0) found = static_cast<int32_t>(slot);
  if (found < 0) return false;
  // Any step other than next or previous addresses the named slot itself.
  const int32_t target = found + (step == QEL_STEP_NEXT ? 1 : step == QEL_STEP_PREVIOUS ? -1 : 0);
  // Stepping off either end fails with name_found true, which tells the end of a walk from an
  // unknown name. From "absent" (slot 8) the next target is 9, equal to kSlotCount, so the walk
  // ends.
  if (target < 0 || target >= static_cast<int32_t>(Set::kSlotCount)) {
    out.name_found = true;
    return false;
  }
  take_slot(record, static_cast<uint32_t>(target), out);
  return true;
}

const SQelTypeDescription kSetType = {nullptr, nullptr, &lookup_slot};

}  // namespace

SQxBivaneRulesSet::SQxBivaneRulesSet() { set_record(this, &kSetType); }

// The base is default-constructed instead of copied, and the record is set to this object's own
// address; a record pointer taken from the other set would lead scripts to the wrong rules.
SQxBivaneRulesSet::SQxBivaneRulesSet(const SQxBivaneRulesSet& other) : QxCountedObject<IQxConfigurationObject>() {
  assign_rules(other);
  set_record(this, &kSetType);
  // The read-only flag is not among the visited members, so assign_rules does not carry it and it
  // is copied separately.
  set_read_only(other.is_read_only(), false);
}

// Detaches the record while the rules still exist, since the destructor body runs before members
// and bases are destroyed.
SQxBivaneRulesSet::~SQxBivaneRulesSet() { set_record(nullptr, nullptr); }

QelDescStr SQxBivaneRulesSet::get_class_name() const { return QEL_STR(u"FolderDocument.MergeRulesSet"); }

void SQxBivaneRulesSet::clear() {
  for (SRule& rule : rules) rule = SRule();
}

// Copying walks visit_members, as equals does, so a field added to the class takes part in both
// only once it is visited there.
void SQxBivaneRulesSet::assign_rules(const SQxBivaneRulesSet& other) { xml_members::copy(*this, other); }

// Looks at the actions alone: a slot with action none counts as unset even if it has a source.
bool SQxBivaneRulesSet::is_empty() const {
  for (const SRule& rule : rules)
    if (rule.action != kNone) return false;
  return true;
}

const SQxBivaneRulesSet::SRule& SQxBivaneRulesSet::rule_for_state(int32_t state) const {
  // A rule for all states wins even over a per-state slot that is also set, so such slots can hold
  // values that have no effect.
  if (rules[kAlways].action != kNone) return rules[kAlways];
  // At this point slot 0 has action none, so a state without a slot, such as kUnknown (12), gets
  // "no rule" instead of an out-of-range read.
  if (state < 0 || state >= static_cast<int32_t>(kSlotCount)) return rules[kAlways];
  return rules[state];
}

// The result is a live slot. Writing through it changes the rule for every state when it refers to
// slot 0, which happens when that rule is set or the state has no slot.
SQxBivaneRulesSet::SRule& SQxBivaneRulesSet::rule_for_state(int32_t state) {
  return const_cast<SRule&>(static_cast<const SQxBivaneRulesSet*>(this)->rule_for_state(state));
}

void SQxBivaneRulesSet::merge_from(const SQxBivaneRulesSet& other) {
  if (other.is_empty()) {
    clear();
    return;
  }
  // Keeps this set's rule in force for states the other does not mention. With "keep" for all here
  // and "copy:left" for source-only there, slots 1 to 8 become keep, slot 0 is emptied, then slot
  // 1 becomes copy:left. Left in place, slot 0 would hide the new rule.
  if (other.rules[kAlways].action == kNone && rules[kAlways].action != kNone) {
    for (uint32_t i = 1; i < kSlotCount; ++i) rules[i] = rules[kAlways];
    rules[kAlways] = SRule();
  }
  // Per-state slots already stored here are not cleared by an incoming rule for all states; they
  // stay in the array, hidden by it, and still count in equals.
  if (other.rules[kAlways].action != kNone) rules[kAlways] = other.rules[kAlways];
  for (uint32_t i = 1; i < kSlotCount; ++i)
    if (other.rules[i].action != kNone) rules[i] = other.rules[i];
}

// Tries the overlay on a scratch set and compares stored slots, not effective rules. Overlaying
// source-only "keep" on a set with "keep" for all states reports a change, because the rule moves
// from slot 0 into slots 1 to 8.
bool SQxBivaneRulesSet::would_change(const SQxBivaneRulesSet& other) const {
  SQxBivaneRulesSet copy;
  copy.assign_rules(*this);
  copy.merge_from(other);
  return !copy.equals(*this);
}

bool SQxBivaneRulesSet::equals(const SQxBivaneRulesSet& other) const { return xml_members::equal(*this, other); }

bool SQxBivaneRulesSet::differs_from_rule(const SRule& rule) const {
  // Once slot 0 is the rule, the other slots are hidden and need no look. A rule with action none
  // cannot hide anything, so it falls through to the comparison of all nine slots.
  if (rules[kAlways] == rule && rule.action != kNone) return false;
  for (const SRule& own : rules)
    if (own != rule) return true;
  return false;
}

QelSerializableSmartPtr<SQxBivaneRulesSet> SQxBivaneRulesSet::make_preset(int32_t state, const SRule& rule) {
  QelSerializableSmartPtr<SQxBivaneRulesSet> set(new SQxBivaneRulesSet);
  // The groups have no slot of their own: their values 10 and 11 lie beyond kSlotCount, so they
  // must be expanded here or the last branch would drop them.
  if (state == kDifferent) {
    set->rules[kDiffNonMergeable] = rule;
    set->rules[kDiffMergeable] = rule;
  } else if (state == kOrphans) {
    set->rules[kSourceOnly] = rule;
    set->rules[kTargetOnly] = rule;
    set->rules[kAdded] = rule;
    set->rules[kRemoved] = rule;
  } else if (state >= 0 && state < static_cast<int32_t>(kSlotCount)) {
    set->rules[state] = rule;
  }
  return set;
}

// --- texts ---------------------------------------------------------------------------

QelDescStr SQxBivaneRulesSet::merge_state_key(int32_t state) {
  if (state < 0 || state >= static_cast<int32_t>(kStateCount)) return QelDescStr();
  return QelDescStr(kStateKeys[state]);
}

QelDescStr SQxBivaneRulesSet::merge_action_key(int32_t action) {
  if (action < 0 || action >= static_cast<int32_t>(kActionCount)) return QelDescStr();
  return QelDescStr(kActionKeys[action]);
}

// Searches all 13 keys, unlike the script member lookup, so the result may be a group or "unknown"
// and is not necessarily a valid index into rules. On failure state is left untouched.
bool SQxBivaneRulesSet::find_merge_state(const QelDescStr& text, int32_t& state) {
  for (uint32_t i = 0; i < kStateCount; ++i)
    if (text.compare(QelDescStr(kStateKeys[i])) == 0) {
      state = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

bool SQxBivaneRulesSet::find_merge_action(const QelDescStr& text, int32_t& action) {
  for (uint32_t i = 0; i < kActionCount; ++i)
    if (text.compare(QelDescStr(kActionKeys[i])) == 0) {
      action = static_cast<int32_t>(i);
      return true;
    }
  return false;
}

QelDescStr SQxBivaneRulesSet::merge_rule_display_text(const SRule& rule) {
  if (rule.action < 0 || rule.action >= static_cast<int32_t>(kActionCount) || !kActionTexts[rule.action])
    return QelDescStr();
  // The text is translated with "$0" still in it and filled afterwards, so one translation serves
  // every side and can place the side's name where its language needs it.
  const QelDescStr text = qel_translate(kActionTexts[rule.action]);
  if (!uses_source(rule.action)) return text;
  QelDescStr filled;
  text.parameterize_args(filled, 1, qel_get_role_display_name(rule.source));
  return filled;
}

// Gives "keep" for kKeep and "copy:right" for kCopy with the right role. A copy without a side
// becomes "copy:undefined", which parse_merge_rule takes back but the XML reader refuses.
QelDescStr SQxBivaneRulesSet::format_merge_rule(const SRule& rule) {
  QelDescStr text = merge_action_key(rule.action);
  if (!uses_source(rule.action)) return text;
  text += QEL_STR(u":");
  text += qel_get_role_key(rule.source);
  return text;
}

// For "copy:right" the colon is at 4: the part before it is looked up as an action, and the part
// from 5 on as a role key.
bool SQxBivaneRulesSet::parse_merge_rule(const QelDescStr& text, SRule& rule) {
  int64_t colon = -1;
  const bool has_colon = text.find_char(':', &colon);
  QelDescStr action_text = text;
  if (has_colon) action_text.assign_left(text, colon);
  int32_t action = kNone;
  if (!find_merge_action(action_text, action)) return false;
  // Rejects both mismatches: "keep:left", which has a side it cannot use, and "copy", which lacks
  // one.
  if (has_colon != uses_source(action)) return false;
  int32_t source = QelRole::undefined;
  if (has_colon) {
    QelDescStr role_text;
    role_text.assign_right(text, colon + 1);
    if (!qel_parse_role_key(role_text, source)) return false;
  }
  // Assigned only after every check has passed, so a failed parse leaves the caller's rule as it
  // was.
  rule.action = static_cast<MergeAction>(action);
  rule.source = source;
  return true;
}

// --- XML -------------------------------------------------------------------------------

int32_t SQxBivaneRulesSet::write_merge_action_rule(const SRule& rule, XmlSerializer& serializer,
                                                   XmlSerializer::Node* parent, const QelDescStr& name, bool force) {
  // Tested before begin_element, so a rule that is left out leaves no empty child behind.
  if (!is_writable(rule)) return QEL_OK;
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.begin_element(parent, name, &element);
  if (qel_is_error(result)) return result;
  result = serializer.write_string(element, action_attribute(), merge_action_key(rule.action), force);
  if (qel_is_error(result)) return result;
  if (rule.source != QelRole::undefined) {
    result = serializer.write_string(element, source_attribute(), qel_get_role_key(rule.source), force);
    if (qel_is_error(result)) return result;
  }
  return options_records::end_record(serializer, name, element);
}

int32_t SQxBivaneRulesSet::read_merge_action_rule(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                                  const QelDescStr& name, SRule& rule) {
  XmlSerializer::Node* element = nullptr;
  int32_t result = serializer.open_element(parent, name, &element);
  // An absent child is the normal form of an unset rule, not a failure. The thread's error
  // description is cleared so that the success returned here does not leave a stale message.
  if (result == QEL_ERR_XML_NODE) {
    QelError::clear_thread_description();
    rule = SRule();
    return QEL_OK;
  }
  if (qel_is_error(result)) return result;
  QelDescStr text;
  result = options_records::mandatory(serializer.read_string(element, action_attribute(), text));
  if (qel_is_error(result)) return result;
  int32_t action = kNone;
  // The key "none" is accepted here although the writer leaves such rules out; it gives the same
  // result as an absent child.
  if (!find_merge_action(text, action)) return QEL_ERR_BAD_FORMAT;
  int32_t source = QelRole::undefined;
  // For the remaining actions a "source" attribute is not even looked at.
  if (uses_source(action)) {
    result = options_records::mandatory(serializer.read_string(element, source_attribute(), text));
    if (qel_is_error(result)) return result;
    // Stricter than the text form: "undefined" is a role key that parses, but a copy or mimic from
    // the file needs a real side.
    if (!qel_parse_role_key(text, source) || source == QelRole::undefined) return QEL_ERR_BAD_FORMAT;
  }
  rule.action = static_cast<MergeAction>(action);
  rule.source = source;
  return QEL_OK;
}

bool SQxBivaneRulesSet::is_equal(const IQxConfigurationObject& other) const {
  return equals(require_class<SQxBivaneRulesSet>(other));
}

void SQxBivaneRulesSet::assign(const IQxConfigurationObject& source) {
  assign_rules(require_class<SQxBivaneRulesSet>(source));
}

int32_t SQxBivaneRulesSet::save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                                bool force) {
  // Omitting the element is what load turns back into an empty set.
  if (is_empty()) return QEL_OK;
  return xml_members::write_record(serializer, parent, element_name, *this, force ? 1 : 0);
}

int32_t SQxBivaneRulesSet::load(XmlSerializer& serializer, const QelDescStr& element_name,
                                XmlSerializer::Node* parent) {
  const int32_t result = xml_members::read_record(serializer, parent, element_name, *this);
  // Just the absent-element code is turned into an empty set; success and other errors pass
  // through unchanged.
  if (result != QEL_ERR_XML_NODE) return result;
  QelError::clear_thread_description();
  clear();
  return QEL_OK;
}

int32_t SQxBivaneRulesSet::read_slot(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t slot) {
  // Read into a local, so a failing child leaves the slot's earlier value in place.
  SRule rule;
  const int32_t result = read_merge_action_rule(serializer, element, QelDescStr(kStateKeys[slot]), rule);
  if (qel_is_error(result)) return result;
  // Under a rule for all states, a per-state rule that is not given keeps
  // its value.
  if (slot != kAlways && rules[kAlways].action != kNone && rule.action == kNone) return QEL_OK;
  // Slot 0 comes first in visit_members and is stored even when absent, so the test above sees the
  // rule for all states from this file, not one left from before the load. Visiting in another
  // order would break that.
  rules[slot] = rule;
  return QEL_OK;
}

int32_t SQxBivaneRulesSet::write_slot(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t slot,
                                      uint32_t mode) const {
  // The rule for all states stands for every state (one that is left out
  // is no rule for all states).
  if (slot != kAlways && is_writable(rules[kAlways])) return QEL_OK;
  return write_merge_action_rule(rules[slot], serializer, element, QelDescStr(kStateKeys[slot]), mode != 0);
}

// The same table that the constructors register with set_record, so both routes to the members
// agree.
const SQelTypeDescription* SQxBivaneRulesSet::get_member_table() const { return &kSetType; }

// --- script classes ----------------------------------------------------------------------

namespace {

const QelScriptClassDescriptor kClasses[] = {
    {QEL_STR(u"FolderDocument.MergeRulesSet"), QEL_STR(u"ConfigurationObject"), wxCLASSINFO(QelInterpretObject),
     nullptr, 0},
};

}  // namespace

int32_t install_folder_option_classes(QelInterpreterInstance& instance, QelInterpretObject* target) {
  const SQelScriptRegistration registration{nullptr, 0, kClasses, std::size(kClasses)};
  return instance.register_classes(registration, target);
}

// --- the script constructor ----------------------------------------------------------------------

namespace {

// An action alone (copy and mimic too, their source then undefined), or
// the rule's text form.
bool constructor_rule(const QelDescStr& text, SQxBivaneRulesSet::SRule& rule) {
  int32_t action = 0;
  // Tried before the text form because parse_merge_rule refuses "copy" and "mimic" without a
  // colon. A text such as "copy:right" matches no action key and goes on to the parser.
  if (SQxBivaneRulesSet::find_merge_action(text, action)) {
    rule.action = static_cast<SQxBivaneRulesSet::MergeAction>(action);
    rule.source = QelRole::undefined;
    return true;
  }
  return SQxBivaneRulesSet::parse_merge_rule(text, rule);
}

}  // namespace

// Builds the set in three ways: no argument gives an empty one, a valid text gives a preset for
// all states, and other text raises a script error whose code is returned without storing a
// result.
int32_t qx_merge_rules_set_constructor(int32_t& code, QelScriptableObject*, int32_t argument_count,
                                       QelInterpretStack& stack, QelVariant& result, int32_t, bool) {
  code = 0;
  const QelVariant& argument = stack.get_argument(0, argument_count);
  QelSerializableSmartPtr<SQxBivaneRulesSet> made;
  if (argument.is_undefined()) {
    made = QelSerializableSmartPtr<SQxBivaneRulesSet>(new SQxBivaneRulesSet);
  } else {
    QelDescStr text;
    // Conversion to text can itself fail in the script; that error is passed on before the text is
    // used.
    stack.runtime()->to_string(code, stack, argument, text);
    if (code) return code;
    SQxBivaneRulesSet::SRule rule;
    if (!constructor_rule(text, rule)) {
      stack.raise_error_with_parameters(code, QEL_SCRIPT_ERROR, QEL_STR(u"invalid value '$0'"), text);
      return code;
    }
    // The text "none" is valid here and yields a set that is_empty reports as empty.
    made = SQxBivaneRulesSet::make_preset(SQxBivaneRulesSet::kAlways, rule);
  }
  stack.runtime()->store_object(result, made.get());
  return code;
}

// The constructor is entered twice because a plain call and a call with new both go to it.
const SQelScriptMemberEntry qx_merge_rules_set_constructor_row = {
    QEL_STR(u"MergeRulesSet"), 0, 0, &qx_merge_rules_set_constructor, &qx_merge_rules_set_constructor, 1,
    QEL_STR(u"FolderDocument.MergeRulesSet")};
