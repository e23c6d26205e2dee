#pragma once
// The lists all document types share: the user file types and the pair of
// converter lists (loading and saving). One record is application-wide;
// every option set keeps its own copy, which follows the application's
// lists unless its isolation record says otherwise.
//
// XML, in the element its owner names:
//   file_types_options   the file-type list (optional: absent, empty)
//   filters              the pair, children "loading" and "saving"
//                        (mandatory: absent, QEL_ERR_BAD_FORMAT)
#include <cstdint>

#include "options/filetypes/options_file_types.h"
#include "options/records/options_load_save_pair.h"
#include "xml/xml_members.h"

struct SQelTypeDescription;

// wx class "SQxBivaneSharedDocumentsOptions", creatable by name. Scripts
// see "file_types" (the list) and "filters" (with "loading" and "saving").
class SQxBivaneSharedDocumentsOptions : public QxCountedObject<IQxConfigurationObject> {
 public:
  // Three new empty lists.
  SQxBivaneSharedDocumentsOptions();
  // The read-only flag, then three new lists assigned from the other's.
  SQxBivaneSharedDocumentsOptions(const SQxBivaneSharedDocumentsOptions& other);
  SQxBivaneSharedDocumentsOptions& operator=(const SQxBivaneSharedDocumentsOptions&) = delete;
  // Releases the file types, then the saving and the loading list.
  ~SQxBivaneSharedDocumentsOptions() override = default;

  const SQelTypeDescription* get_member_table() const override;
  void* get_record() override { return this; }

  // write_shared_documents_options / read_shared_documents_options.
  int32_t save(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent,
               bool force) override;
  int32_t load(XmlSerializer& serializer, const QelDescStr& element_name, XmlSerializer::Node* parent) override;

  // Each of the three lists assigned from the other's, the record keeping
  // its own list objects. Another class: QelError QEL_ERR_TYPE.
  void assign(const IQxConfigurationObject& source) override;
  void transfer(const IQxConfigurationObject& source) override { assign(source); }
  void assign(const SQxBivaneSharedDocumentsOptions& other);
  // Each list full-equal to the other's. Another class: QEL_ERR_TYPE.
  bool is_equal(const IQxConfigurationObject& other) const override;
  // Mode 1: each list compared in mode 1 (file types without their active
  // flags, filters without their activations); other modes: is_equal.
  bool compare(const SQxBivaneSharedDocumentsOptions& other, int32_t mode) const;
  // From another record: assigned from it, then its lists cleared.
  void take(SQxBivaneSharedDocumentsOptions& other);
  void clear();
  // Merges the other's lists into these by name (file types by label,
  // filters by name), entries brought in marked inactive; the flag is the
  // merge's transient mark.
  void merge_from(SQxBivaneSharedDocumentsOptions& other, bool mark_transient);
  // The isolation an option set holding these lists has against the
  // application's: a flag is true unless its lists compare equal in mode 1.
  void compute_isolation(const SQxBivaneSharedDocumentsOptions& application,
                         SQxBivaneSharedOptionsIsolation& isolation) const;

  SQxBivaneLoadSavePair filters;
  QelSerializableSmartPtr<QxFileTypeList> file_types;

 private:
  wxDECLARE_DYNAMIC_CLASS(SQxBivaneSharedDocumentsOptions);
};

// Held as a member of a described record, the options take another's
// lists into their own (they are not assigned) and compare by is_equal.
template <>
struct xml_members::Assign<SQxBivaneSharedDocumentsOptions> {
  static void to(SQxBivaneSharedDocumentsOptions& options, const SQxBivaneSharedDocumentsOptions& other) {
    options.assign(other);
  }
};
template <>
struct xml_members::Same<SQxBivaneSharedDocumentsOptions> {
  static bool of(const SQxBivaneSharedDocumentsOptions& a, const SQxBivaneSharedDocumentsOptions& b) {
    return a.is_equal(b);
  }
};

// Begins the element, writes "file_types_options" and "filters", ends it;
// the first failing code.
int32_t write_shared_documents_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                       const QelDescStr& element_name, SQxBivaneSharedDocumentsOptions& options,
                                       bool force);
// Opens the element; reads "file_types_options" (absent: empty list) and
// then "filters" (absent: QEL_ERR_BAD_FORMAT, the thread's description
// cleared). Other children are ignored.
int32_t read_shared_documents_options(XmlSerializer& serializer, XmlSerializer::Node* parent,
                                      const QelDescStr& element_name, SQxBivaneSharedDocumentsOptions& options);

// The script type of a file-type list held by a counted pointer; the option
// sets show their shared list with it.
extern const SQelTypeDescription qx_type_file_type_list;

// Brings an option set's shared lists in line with the application's: a
// list the isolation does not keep becomes a copy of the application's,
// each entry then taking the active flag (activation, for converters) of
// the set's former entry with the same GUID.
void apply_shared_options_isolation(SQxBivaneSharedDocumentsOptions& set_options,
                                    const SQxBivaneSharedOptionsIsolation& isolation,
                                    const SQxBivaneSharedDocumentsOptions& application);
