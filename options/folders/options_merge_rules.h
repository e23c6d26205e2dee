#pragma once
// A folder merge rules set: for every comparison state a folder item can be
// in, what a folder merge does with it (leave it unresolved, keep it, copy
// or mirror one side's version, delete or ignore it, keep the most or the
// least recent version, merge it, or resolve it with the standard three-way
// algorithm). Nine rules, one per stored state; the first one, when set,
// applies to every state.
//
// XML form, in the element its owner names: nothing at all for an empty
// set; otherwise one child per rule that is set, named by the state key,
// with "action" (the action key) and, for a source other than undefined,
// "source" (the role key). Once the rule for all states ("always") is set,
// the per-state rules are neither written nor replaced when read.
//
// Scripts see the set as "FolderDocument.MergeRulesSet" with the nine state
// keys as members, in state order; each reads and writes the rule's text
// form ("keep", "copy:right", ...).
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_roles.h"
#include "xml/xml_members.h"
#include "xml/xml_serializable.h"
#include "xml/xml_serializer.h"

class QelInterpreterInstance;
class QelInterpretObject;
class QelInterpretStack;
class QelScriptableObject;
class QelVariant;
struct SQelScriptMemberEntry;

class SQxBivaneRulesSet : public QxCountedObject<IQxConfigurationObject> {
 public:
  enum MergeAction : int32_t {
    kNone = 0,
    kKeep = 1,
    kCopy = 2,
    kMerge = 3,
    kDelete = 4,
    kIgnore = 5,
    kMimic = 6,
    kMostRecent = 7,
    kLeastRecent = 8,
    kAutoMerge = 9,
  };
  static constexpr uint32_t kActionCount = 10;

  enum MergeState : int32_t {
    kAlways = 0,
    kSourceOnly = 1,
    kTargetOnly = 2,
    kDiffNonMergeable = 3,
    kAdded = 4,
    kRemoved = 5,
    kDiffMergeable = 6,
    kIdentical = 7,
    kAbsent = 8,
    kNoState = 9,
    kDifferent = 10,  // preset group: slots 3 and 6
    kOrphans = 11,    // preset group: slots 1, 2, 4 and 5
    kUnknown = 12,    // reads slot 0
  };
  static constexpr uint32_t kStateCount = 13;
  static constexpr uint32_t kSlotCount = 9;

  struct SRule {
    MergeAction action = kNone;
    int32_t source = QelRole::undefined;  // a role index; only copy and mimic use it
    bool operator==(const SRule& other) const { return action == other.action && source == other.source; }
    bool operator!=(const SRule& other) const { return !(*this == other); }
  };

  // An empty set: every rule (none, undefined).
  SQxBivaneRulesSet();
  // The nine rules and the other's read-only flag.
  SQxBivaneRulesSet(const SQxBivaneRulesSet& other);
  ~SQxBivaneRulesSet() override;
  SQxBivaneRulesSet& operator=(const SQxBivaneRulesSet&) = delete;

  // "FolderDocument.MergeRulesSet".
  QelDescStr get_class_name() const override;

  void clear();
  // Copies the nine rules.
  void assign_rules(const SQxBivaneRulesSet& other);
  // Every action none.
  bool is_empty() const;

  // The rule for all states when it is set; otherwise the state's own
  // slot. "unknown", and every value that names no slot (9 to 11, or
  // outside the table), reads slot 0.
  SRule& rule_for_state(int32_t state);
  const SRule& rule_for_state(int32_t state) const;
  SRule& slot(uint32_t index) { return rules[index]; }
  const SRule& slot(uint32_t index) const { return rules[index]; }

  // Overlays the other set: an empty one empties this set; without a rule
  // for all states there, this set's own (when set) is spread over slots 1
  // to 8 first; then the other's rule for all states (when set) and its
  // per-state rules that are set are copied.
  void merge_from(const SQxBivaneRulesSet& other);
  // merge_from of that set would change a copy of this one.
  bool would_change(const SQxBivaneRulesSet& other) const;
  bool equals(const SQxBivaneRulesSet& other) const;
  bool differs(const SQxBivaneRulesSet& other) const { return !equals(other); }
  // False when the set is uniformly the rule: slot 0 is it (and it is set),
  // or all nine slots are it.
  bool differs_from_rule(const SRule& rule) const;
  // An empty set with the rule in the state's slot, in slots 3 and 6 for
  // "different", in slots 1, 2, 4 and 5 for "orphans"; a state outside
  // those gives an empty set. The pointer holds the caller's reference.
  static QelSerializableSmartPtr<SQxBivaneRulesSet> make_preset(int32_t state, const SRule& rule);

  // The translated display text of the rule's action, "$0" filled with the
  // source side's translated name for copy and mimic; empty for none,
  // merge and auto-merge.
  static QelDescStr merge_rule_display_text(const SRule& rule);
  // The action key, "key:role" for copy and mimic.
  static QelDescStr format_merge_rule(const SRule& rule);
  // The text form back: a colon exactly for copy and mimic, the part after
  // it a role key ("undefined" accepted). False, rule unchanged, otherwise.
  [[nodiscard]] static bool parse_merge_rule(const QelDescStr& text, SRule& rule);
  // Exact lookups in the state table (13 keys, "" is 9) and the action
  // table (10 keys).
  [[nodiscard]] static bool find_merge_state(const QelDescStr& text, int32_t& state);
  [[nodiscard]] static bool find_merge_action(const QelDescStr& text, int32_t& action);
  static QelDescStr merge_state_key(int32_t state);
  static QelDescStr merge_action_key(int32_t action);

  // One rule as the child element of that name: "action" always, "source"
  // unless undefined. force changes nothing (no member has a default).
  // A rule the reader would refuse (no action, or copy or mimic without a
  // side as source, as scripts can make) writes nothing: it reads back as
  // (none, undefined) instead of failing its owner's load.
  static int32_t write_merge_action_rule(const SRule& rule, XmlSerializer& serializer, XmlSerializer::Node* parent,
                                         const QelDescStr& name, bool force);
  // An absent child reads as (none, undefined) with 0. A missing or unknown
  // action, or for copy and mimic a source that is missing, no role key or
  // "undefined", gives QEL_ERR_BAD_FORMAT; rule is then unchanged. Other
  // actions get the source undefined.
  static int32_t read_merge_action_rule(XmlSerializer& serializer, XmlSerializer::Node* parent, const QelDescStr& name,
                                        SRule& rule);

  // Another object must be a rules set, else QelError QEL_ERR_TYPE.
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;
  // Nothing for an empty set; otherwise the element and its children (a
  // rule that write_merge_action_rule leaves out is no rule for all states:
  // the per-state rules are written then).
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  // An absent element empties the set (0). The first failing rule's code
  // ends the load; the slots read before it keep their new values.
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // The nine rules in slot order, each the child element of its state key
  // (read_merge_action_rule, write_merge_action_rule). Once the rule for
  // all states is set (read before the others), the per-state rules are
  // not written, and one that is not given keeps its value when read.
  // Equality and copy are derived from it.
  template <class V>
  void visit_members(V& v) {
    for (uint32_t slot = 0; slot < kSlotCount; ++slot) {
      v.custom(
          rules[slot],
          [this, slot](XmlSerializer& serializer, XmlSerializer::Node* element) {
            return read_slot(serializer, element, slot);
          },
          [this, slot](XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t mode) {
            return write_slot(serializer, element, slot, mode);
          });
    }
  }

  SRule rules[kSlotCount];

 private:
  int32_t read_slot(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t slot);
  int32_t write_slot(XmlSerializer& serializer, XmlSerializer::Node* element, uint32_t slot, uint32_t mode) const;

  wxDECLARE_DYNAMIC_CLASS(SQxBivaneRulesSet);
};

// A set held as a member takes another's rules into itself (sets are not
// assigned).
template <>
struct xml_members::Assign<SQxBivaneRulesSet> {
  static void to(SQxBivaneRulesSet& set, const SQxBivaneRulesSet& other) { set.assign_rules(other); }
};

// The script classes of the folder option records ("FolderDocument.
// MergeRulesSet" under "ConfigurationObject"), installed after the
// serialisation classes; the first failing code.
int32_t install_folder_option_classes(QelInterpreterInstance& instance, QelInterpretObject* target);

// The rules-set constructor scripts call (or use with new) as
// "FolderDocument.MergeRulesSet": without argument (or undefined) an empty
// set; with one, its text names an action ("keep", ..., "copy" and "mimic"
// with ":" and a role key or alone, the source then undefined) and the set
// has that rule for all states (make_preset); any other text raises Error
// "invalid value '$0'". Its row, for the "FolderDocument" global to nest.
int32_t qx_merge_rules_set_constructor(int32_t& code, QelScriptableObject* self, int32_t argument_count,
                                       QelInterpretStack& stack, QelVariant& result, int32_t member_id,
                                       bool construct);
extern const SQelScriptMemberEntry qx_merge_rules_set_constructor_row;
