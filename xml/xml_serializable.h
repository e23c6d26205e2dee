#pragma once
// The two abstract bases of every record kept in XML and shown to scripts.
//
// IQxSerializableObject (wx class "IQxSerializableObject", abstract) is a
// structured script object over a native record that writes itself into,
// and reads itself from, an XML element. Its script members are the fields
// that get_member_table describes in the record at get_record; both are
// cached when a script runtime first sees the object (gc_notify 0), which
// also takes one reference on the object, released when the runtime lets
// go of it (gc_notify 1). Reference counting is the concrete class's
// (QxCountedObject gives the usual interlocked one); holders use
// QelSerializableSmartPtr.
//
// IQxConfigurationObject (wx class "IQxConfigurationObject", abstract) adds
// what the options model needs: a read-only flag that script writes
// respect and that set_read_only carries into sub-records, assignment,
// transfer, two kinds of equality, and cloning by class.
//
// Record members whose value is a configuration object are held as
// QxSubRecord<T> and described by qx_type_record_member: scripts read the
// sub-object itself and a write assigns another configuration object into
// it (the sub-object keeps its identity).
//
// These objects take no lock; the counts are interlocked, so references may
// be taken and dropped on any thread.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_ref_count.h"
#include "foundation/core/qel_smart_ptr.h"
#include "script/host/qel_structured_object.h"
#include "script/host/qel_type_description.h"
#include "xml/xml_serializer.h"

class IQxSerializableObject : public QelInterpreter::StructuredObject {
 public:
  // Clears the cached record and table, the runtime mark, the prototype
  // and the low four flag bits of the script object.
  IQxSerializableObject();
  ~IQxSerializableObject() override = default;

  // "SerializableObject".
  QelDescStr get_class_name() const override;
  // A registry that caches the object keeps it from collection.
  bool keep_alive_in_registry() override { return true; }
  // 0 from a runtime other than the recorded one: that runtime is recorded,
  // one reference taken, the record and its table cached and, without a
  // prototype, the one registered under get_class_name in the calling
  // thread's interpreter taken. 1: the mark and the prototype (which
  // belongs to that runtime) are cleared and the reference released, which
  // may delete the object. Other events are ignored.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  virtual void add_reference() const = 0;
  virtual void release() const = 0;
  virtual int32_t reference_count() const = 0;

  // Writes the object as the element of that name below parent (empty name:
  // into parent itself), leaving out members equal to their defaults unless
  // forced; 0 or a QelError code.
  virtual int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
                       bool force) = 0;
  // Reads the object from the element of that name below parent (empty
  // name: parent itself); 0 or a QelError code.
  virtual int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) = 0;
  // The description of the record's members; none by default.
  virtual const SQelTypeDescription* get_member_table() const { return nullptr; }
  // The record that the table describes; none by default (records answer
  // themselves).
  virtual void* get_record() { return nullptr; }

  // The runtime that sees the object now, or null.
  QelInterpretRuntime* runtime_mark() const noexcept { return m_runtime; }

 private:
  QelInterpretRuntime* m_runtime = nullptr;

  wxDECLARE_ABSTRACT_CLASS(IQxSerializableObject);
};

class IQxConfigurationObject : public IQxSerializableObject {
 public:
  IQxConfigurationObject() = default;
  ~IQxConfigurationObject() override = default;

  // "ConfigurationObject".
  QelDescStr get_class_name() const override;
  // While read-only, every write raises Error (224) "trying to modify
  // read-only object" and changes nothing; otherwise the structured write.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;

  // Nothing when the flag already has that value (recursion stops there
  // too). Otherwise the flag is stored and, when recursive, every member
  // of the record (get_member_table, get_record) whose value is a
  // configuration object is given set_read_only(flag, true).
  virtual void set_read_only(bool flag, bool recursive);
  // By default assign. A class may keep, for instance, what the source
  // lacks.
  virtual void transfer(const IQxConfigurationObject& source) { assign(source); }
  // Equality under a comparison mode that the record classes define; false
  // by default.
  virtual bool is_equivalent(const IQxConfigurationObject& other, int32_t mode) const;
  virtual bool is_equal(const IQxConfigurationObject& other) const = 0;
  // Makes this object a copy of the source; a source of another class
  // (require_class) throws QelError QEL_ERR_TYPE.
  virtual void assign(const IQxConfigurationObject& source) = 0;

  bool is_read_only() const noexcept { return m_read_only != 0; }

  // A new object of the same wx class, assigned from the object (by
  // transfer when by_transfer); the pointer holds the caller's one
  // reference. A class that cannot be created by name throws QelError
  // QEL_ERR_NOT_SUPPORTED "$0 cannot be cloned" with its class name.
  static QelSerializableSmartPtr<IQxConfigurationObject> clone(const IQxConfigurationObject& object,
                                                                bool by_transfer = false);

 protected:
  // The other object as a T when it is one (or derives from T); otherwise
  // the thread's description is cleared and QelError QEL_ERR_TYPE thrown.
  template <class T>
  static const T& require_class(const IQxConfigurationObject& other) {
    if (!other.IsKindOf(wxCLASSINFO(T))) throw_wrong_class();
    return static_cast<const T&>(other);
  }
  [[noreturn]] static void throw_wrong_class();

 private:
  uint8_t m_read_only = 0;

  wxDECLARE_ABSTRACT_CLASS(IQxConfigurationObject);
};

// The interlocked count of a concrete class: starts at 0, the first holder
// takes the first reference, the release that brings it to 0 deletes the
// object.
template <class Base>
class QxCountedObject : public Base {
 public:
  using Base::Base;

  void add_reference() const override { m_count.add(); }
  void release() const override {
    if (m_count.drop()) delete this;
  }
  int32_t reference_count() const override { return m_count.load(); }

 private:
  mutable Qel::RefCount<Qel::RefForm::atomic, 0> m_count;
};

// A record member that holds a configuration object (or none): the form
// that qx_type_record_member reads and writes.
class QxSubRecordBase {
 public:
  IQxConfigurationObject* object() const noexcept { return m_object.get(); }

 protected:
  QelSerializableSmartPtr<IQxConfigurationObject> m_object;
};

template <class T>
class QxSubRecord : public QxSubRecordBase {
 public:
  QxSubRecord() = default;
  explicit QxSubRecord(T* object) { m_object = object; }

  T* get() const noexcept { return static_cast<T*>(m_object.get()); }
  T* operator->() const noexcept { return get(); }
  T& operator*() const noexcept { return *get(); }
  explicit operator bool() const noexcept { return m_object.get() != nullptr; }
  // Holds the object (one reference taken) instead of the previous one.
  void reset(T* object = nullptr) { m_object = object; }
};

// The type of a QxSubRecord member. The getter gives the sub-object itself
// (null when there is none); the setter takes only a configuration object,
// which it assigns into the existing sub-object (a read-only sub-object
// refuses with "trying to modify read-only object"); any other value, or
// a member without a sub-object, raises TypeError (229) without message.
extern const SQelTypeDescription qx_type_record_member;
