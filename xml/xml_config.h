#pragma once
// Keyed collections of configuration objects (wx class "QxConfig",
// abstract; scripts see the class "Configuration").
//
// One implementation serves two shapes: a keyed collection (records under
// names, some declared in advance with the class to make on demand) and an
// array-like one with automatic keys "0", "1", ... whose counter is its
// length. Every entry can carry a GUID that survives renaming and
// reordering; a GUID index finds entries by it. Keys are held in UTF-16:
// every key given to an operation is converted first.
//
// XML form: the collection's element holds one "item" per saved entry with
// the key attribute ("key") and "guid" when the entry has one; an entry's
// object is the value element ("value"; an empty name means "item" itself)
// with "class" (the object's wx class name) and the object's own members.
// Reading fills in missing keys (automatic collections), classes (the
// declared class of the key, else the exact item class) and GUIDs (when
// they are kept) in the document it reads, then reads every item. A
// collection with an item class makes only objects of that class or of a
// class derived from it (any other class: QEL_ERR_BAD_FORMAT, as an unknown
// one), so that its typed accessors never cast an object of another class.
//
// The collection takes no lock; objects are shared by reference and the
// collection's read-only flag is given to every object it stores.
#include <cstdint>
#include <functional>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_list.h"
#include "foundation/core/qel_smart_ptr.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_serializable.h"

// The GUID with all 128 bits set: no GUID.
QelGuid qx_null_guid() noexcept;
bool qx_is_null_guid(const QelGuid& guid) noexcept;

class QxConfig : public IQxConfigurationObject {
 public:
  using ObjectRef = QelSerializableSmartPtr<IQxConfigurationObject>;
  using KeyList = std::vector<QelDescStr>;

  // One entry.
  struct SMember {
    wxClassInfo* declared_class = nullptr;  // the class made on demand, or none
    ObjectRef object;                        // may be empty
    QelGuid guid = qx_null_guid();           // all bits set: none
    uint8_t transient = 0;                   // left out when saved
  };

  // The visitor of the collection: false stops the walk.
  class Doer {
   public:
    virtual ~Doer() = default;
    virtual bool visit(QxConfig& collection, const QelDescStr& key, ObjectRef& object) = 0;
  };
  // The text that identifies an entry (import_from and the two visitors);
  // the object may be empty.
  using NameFunction = std::function<QelDescStr(QxConfig& collection, const QelDescStr& key,
                                                IQxConfigurationObject* object)>;
  // Appends the name of every entry visited to names.
  class FENoteKeys : public Doer {
   public:
    explicit FENoteKeys(NameFunction name_of) : m_name_of(std::move(name_of)) {}
    bool visit(QxConfig& collection, const QelDescStr& key, ObjectRef& object) override;
    CQELList<QelDescStr> names;

   private:
    NameFunction m_name_of;
  };
  // Maps the name of every entry visited (UTF-16) to its key; a later
  // entry of the same name replaces the earlier.
  class FEIndexByKeys : public Doer {
   public:
    explicit FEIndexByKeys(NameFunction name_of) : m_name_of(std::move(name_of)) {}
    bool visit(QxConfig& collection, const QelDescStr& key, ObjectRef& object) override;
    CQELDictionary<QelDescStr, QelDescStr> index{11};

   private:
    NameFunction m_name_of;
  };

  using EntryPredicate = std::function<bool(const SMember& entry, IQxConfigurationObject* object)>;
  using KeyPredicate = std::function<bool(const QelDescStr& key, IQxConfigurationObject* object)>;

  // Keyed, no GUIDs.
  QxConfig();
  QxConfig(bool automatic_keys, bool keep_guids);
  // An empty collection assigned from the other: names, flags, item class,
  // counter and entries (their objects cloned) all come from it.
  QxConfig(const QxConfig& other);
  QxConfig& operator=(const QxConfig&) = delete;
  ~QxConfig() override;

  // --- script object ---
  // "Configuration".
  QelDescStr get_class_name() const override;
  bool next_index(int32_t index, int32_t& found, bool backwards) override;
  bool can_put(const SQelMemberName& key, QelInterpretStack& stack) override;
  bool delete_member(const SQelMemberName& key, QelInterpretStack& stack) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // --- serialisable and configuration object ---
  void add_reference() const override { m_count.add(); }
  void release() const override {
    if (m_count.drop()) delete this;
  }
  int32_t reference_count() const override { return m_count.load(); }
  // One "item" per entry that is not transient, in key order: forced, the
  // keys in text order, otherwise as get_keys lists them; never in the
  // dictionary's order, so that what was read writes back the same. The
  // start tag of the element it begins is flushed first, so that a streamed
  // document writes each item as it ends.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;
  // The entries as members: each key resolves to its entry.
  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }
  // The flag, and with recursive every object held now (objects made
  // later take the collection's flag when they are made).
  void set_read_only(bool flag, bool recursive) override;
  void transfer(const IQxConfigurationObject& source) override;
  bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const override;
  bool is_equal(const IQxConfigurationObject& other) const override;
  void assign(const IQxConfigurationObject& source) override;
  // When the flag differs from the collection's: set_read_only(flag, true)
  // on every object held, then the flag is stored.
  virtual void set_members_read_only(bool flag);

  // --- names and flags ---
  const QelDescStr& key_attribute_name() const noexcept { return m_key_name; }
  void set_key_attribute_name(const QelDescStr& name) { m_key_name = name; }
  const QelDescStr& value_element_name() const noexcept { return m_value_name; }
  void set_value_element_name(const QelDescStr& name) { m_value_name = name; }
  wxClassInfo* item_class() const noexcept { return m_item_class; }
  bool is_exact_class() const noexcept { return m_exact != 0; }
  void set_item_class(wxClassInfo* item_class, bool exact) noexcept {
    m_item_class = item_class;
    m_exact = exact ? 1 : 0;
  }
  bool has_automatic_keys() const noexcept { return m_automatic != 0; }
  bool keeps_guids() const noexcept { return m_keep_guids != 0; }
  // With automatic keys the length: one more than the largest numeric key
  // stored.
  uint32_t counter() const noexcept { return m_counter; }
  uint32_t count() const noexcept { return m_members.count(); }

  // --- entries ---
  // The script object's [[Get]] stays visible beside the entry lookup.
  using IQxConfigurationObject::get_member;
  // Without create a lookup. With create the entry is added when missing
  // and ensure_member_object applied; a key with neither a declared class
  // nor an exact item class stays as an entry without object.
  ObjectRef get_member(const QelDescStr& key, bool create = false);
  ObjectRef find_by_number(uint32_t n) { return get_member(number_key(n), false); }
  // The entry of the key (absent: false) gets an object when it has none:
  // of its declared class, else of the exact item class; a new GUID when
  // GUIDs are kept and it has none; the collection's read-only flag.
  // Whether it has an object now.
  bool ensure_member_object(const QelDescStr& key);
  // The entry (added when missing) shares the object. With automatic keys a
  // numeric key at or above the counter raises it to the key plus one.
  // With GUIDs kept the entry takes the given GUID, else its own, else a
  // new one, and the index maps it to the key.
  void set_member(const QelDescStr& key, IQxConfigurationObject* object, const QelGuid& guid = qx_null_guid());
  void set_member_by_number(uint32_t n, IQxConfigurationObject* object, const QelGuid& guid = qx_null_guid()) {
    set_member(number_key(n), object, guid);
  }
  QelGuid get_member_guid(const QelDescStr& key) const;
  QelGuid get_member_guid_by_number(uint32_t n) const { return get_member_guid(number_key(n)); }
  // The entry (added when missing) takes the GUID; the index maps it.
  void set_member_guid(const QelDescStr& key, const QelGuid& guid);
  ObjectRef find_member_by_guid(const QelGuid& guid);
  // The key, or an empty text.
  QelDescStr get_key_by_guid(const QelGuid& guid) const;
  // The numeric key of the first entry (dictionary order) holding exactly
  // that object, or -1.
  int64_t index_of(const IQxConfigurationObject* object) const;
  void declare_member_class(const QelDescStr& key, wxClassInfo* declared_class);
  // QelError QEL_ERR_INCONSISTENT when the key is absent.
  void set_transient(const QelDescStr& key, bool flag);
  bool is_transient(const QelDescStr& key) const;
  // Removes the entry and its GUID's index entry; nothing else moves and
  // the counter stays.
  void remove_member(const QelDescStr& key);
  void remove_member_at(uint32_t n) { remove_member(number_key(n)); }
  // Every entry and index entry; counter 0.
  void clear();
  // Automatic keys: clear. Keyed: every object released, the entries
  // (keys, declared classes, GUIDs, flags) kept.
  void reset();
  // Objects released, entries kept, whatever the key mode.
  void release_members();

  // --- array operations (decimal positions) ---
  // The entries from position on move up by one (objects and GUIDs); the
  // object goes to position with the GUID (none given: a new one when GUIDs
  // are kept).
  void insert_at(uint32_t position, IQxConfigurationObject* object, const QelGuid& guid = qx_null_guid());
  // The entries after the range move down over it (GUIDs stay with the
  // positions); the counter drops by the entries removed. A range running
  // past the end truncates at first; one starting at or after the counter
  // removes nothing.
  void remove_range(uint32_t first, uint32_t count);
  void truncate(uint32_t n);
  // Entries with objects renumbered 0, 1, ... in order with their GUIDs;
  // the counter becomes their number.
  void compact();
  // Both obtained with create; objects and GUIDs exchanged.
  void swap_members(const QelDescStr& a, const QelDescStr& b);
  void swap_members(uint32_t a, uint32_t b) { swap_members(number_key(a), number_key(b)); }
  // The object and GUID move to the new key.
  void rename_member(const QelDescStr& old_key, const QelDescStr& new_key);
  void rename_members(const std::vector<std::pair<QelDescStr, QelDescStr>>& pairs);

  // --- listing and visiting ---
  // Keys in dictionary order, of the entries the predicate selects (all
  // without one).
  void collect_members(KeyList& list, const EntryPredicate& predicate = nullptr) const;
  // The same, sorted: with automatic keys numbers first in numeric order,
  // then other keys in text order; keyed in text order.
  void get_keys(KeyList& list, const EntryPredicate& predicate = nullptr) const;
  // The doer on every entry in dictionary order; false when a visit
  // stopped the walk.
  bool visit(Doer& doer);

  // --- whole-collection operations ---
  // The entries of the source that the predicate selects replace those of
  // this collection it selects (automatic keys: renumbered after the kept
  // ones, as clones; keyed: the source's objects shared).
  void merge_from(QxConfig& source, const KeyPredicate& predicate);

  using MakeObject = std::function<ObjectRef(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object)>;
  using Rename = std::function<void(QxConfig& collection, const QelDescStr& key, IQxConfigurationObject* object,
                                    const QelDescStr& new_name)>;
  using Accept = std::function<bool(QxConfig& source, const QelDescStr& key, IQxConfigurationObject* object)>;
  // Merges the entries of another collection matched by name: an entry
  // equivalent to this collection's entry of that name is already here (the
  // source takes its GUID); a new name is imported under it (automatic
  // keys: at the end; keyed, a key another entry holds is never replaced:
  // the name is then treated as a clash); a clashing one that accept lets in is imported under
  // a unique name (automatic keys: right after the clashing entry), and the
  // inserted entry and the source entry are both renamed to it. Without make_object a clone is inserted;
  // without name_of the key is the name; without accept every clash is
  // accepted.
  void import_from(QxConfig& source, bool mark_transient, const MakeObject& make_object, const NameFunction& name_of,
                   const Rename& rename, const Accept& accept, int32_t mode);
  // With a key only that entry (made on demand), without "guid"; with an
  // empty key save.
  int32_t save_entry(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                     bool force, const QelDescStr& key);

  // The decimal text of a position (UTF-16).
  static QelDescStr number_key(uint32_t n);
  // The number of an unsigned decimal key below 4294967295.
  static bool key_number(const QelDescStr& key, uint32_t& n);

  // The script entry member of the table (internal to the script view).
  struct EntryAccess;

 protected:
  using Members = CQELDictionary<QelDescStr, SMember>;
  using Cell = Members::Cell;

  Cell* find_cell(const QelDescStr& utf16_key) const { return m_members.find(utf16_key); }
  Cell* find_or_add(const QelDescStr& utf16_key, bool* existed = nullptr);

 private:
  friend struct EntryAccess;

  void raise_counter_for(const QelDescStr& key);
  bool ensure_object(Cell& cell);
  // The index maps the GUID to the key, dropping the entry's old mapping.
  void index_guid(Cell& cell, const QelGuid& guid);
  void unindex(const Cell& cell);
  void store_object(SMember& entry, IQxConfigurationObject* object);
  bool accepts_item(const IQxConfigurationObject* object) const;
  // Writes the entry as one "item" below element.
  int32_t save_item(XmlSerializer& serializer, XmlSerializer::Node* element, const QelDescStr& key,
                    const SMember& entry, bool with_guid, bool force);

  mutable Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
  QelDescStr m_key_name;
  QelDescStr m_value_name;
  wxClassInfo* m_item_class = nullptr;
  uint8_t m_exact = 0;
  uint8_t m_automatic = 0;
  uint8_t m_keep_guids = 0;
  uint32_t m_counter = 0;
  Members m_members{11};
  CQELDictionary<QelGuid, QelDescStr> m_guid_index{11};

  wxDECLARE_ABSTRACT_CLASS(QxConfig);
};

// The typed collection: a QxConfig whose item class is T (exactly, when
// exact). It reports QxConfig's class information; its accessors only cast.
template <class T>
class QxConstrainedConfig : public QxConfig {
 public:
  QxConstrainedConfig(bool exact, bool automatic_keys, bool keep_guids) : QxConfig(automatic_keys, keep_guids) {
    set_item_class(wxCLASSINFO(T), exact);
  }
  wxClassInfo* GetClassInfo() const override { return wxCLASSINFO(QxConfig); }

  QelSerializableSmartPtr<T> get(const QelDescStr& key, bool create = false) {
    return QelSerializableSmartPtr<T>(static_cast<T*>(get_member(key, create).get()));
  }
  QelSerializableSmartPtr<T> at(uint32_t n) { return QelSerializableSmartPtr<T>(static_cast<T*>(find_by_number(n).get())); }
};

// The script class "Configuration" (base "ConfigurationObject"), which
// install_serialization_classes registers with the other two.
struct QelScriptClassDescriptor;
const QelScriptClassDescriptor& qx_configuration_script_class();
