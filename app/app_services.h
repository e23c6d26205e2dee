#pragma once
// Services of the application that other parts of the program share: the
// file-type entries of the choices that list file types and option-set
// defaults (FileTypeNamer, their order), the scoped switches of a user
// interface's message and question flags, and showing a message given as a
// foundation string.
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include <wx/string.h>

#include "foundation/core/qel_desc_str.h"
#include "foundation/text/qel_codecs.h"
#include "xml/xml_config.h"

class QxBivaneDocumentType;
class VqUserInterface;

// The identifier of nothing: all four 32-bit words -1.
QelGuid qx_no_guid();
bool qx_is_no_guid(const QelGuid& guid);

// One entry of a file-type choice.
struct SQxFileTypeEntry {
  QelDescStr type_key;  // the document type's key
  QelGuid item;         // the file type's identifier; no GUID for the defaults of a type
  QelGuid options_set;  // the option set's identifier; no GUID for none
  QelDescStr label;
};
using QxFileTypeEntries = std::deque<SQxFileTypeEntry>;

// Lists the entries of a keyed store: a file type (of the filter's
// document type, when one is set) gives "$0 ($1)", its label and its
// document type's label; a key naming a registered document type gives,
// unless the filter differs, the type is not listed and unlisted types are
// not wanted, or the type has no file-type options, "$0 - defaults ($1)",
// the set's name and the type's label. New entries go to the head. The
// walk always goes on.
class FileTypeNamer : public QxConfig::Doer {
 public:
  FileTypeNamer(QxFileTypeEntries* entries, const QelDescStr* set_name, const QelGuid& set_identifier,
                bool include_unlisted_types, const QxBivaneDocumentType* type_filter)
      : m_entries(entries),
        m_set_name(set_name),
        m_set_identifier(set_identifier),
        m_include_unlisted_types(include_unlisted_types),
        m_type_filter(type_filter) {}

  bool visit(QxConfig& store, const QelDescStr& key, QxConfig::ObjectRef& object) override;

 private:
  QxFileTypeEntries* m_entries;
  const QelDescStr* m_set_name;
  QelGuid m_set_identifier;
  bool m_include_unlisted_types;
  const QxBivaneDocumentType* m_type_filter;
};

// -1, 0 or 1: an entry of an option set before one of none; otherwise by
// label, ignoring case.
int32_t compare_file_type_entries(const SQxFileTypeEntry& a, const SQxFileTypeEntry& b);

// An item of a choice control: its label and its client data.
struct SQxChoiceItem {
  wxString label;
  const void* client_data = nullptr;
};
// One item per entry: its label, the entry as client data.
void make_options_set_choices(const QxFileTypeEntries& entries, std::vector<SQxChoiceItem>& items);

// The message (a foundation string) shown through show_message; its answer.
int32_t show_desc_message(VqUserInterface& ui, const QelDescStr& message, const QelDescStr& caption, int32_t style,
                          int32_t flags);

// Sets one flag of a user interface for its lifetime: the messages flag or
// the questions flag, the previous value restored by the destructor unless
// released.
class QxScopedUiFlag {
 public:
  enum class Flag { messages, questions };
  QxScopedUiFlag(VqUserInterface& ui, Flag flag, bool value);
  ~QxScopedUiFlag();
  QxScopedUiFlag(const QxScopedUiFlag&) = delete;
  QxScopedUiFlag& operator=(const QxScopedUiFlag&) = delete;
  // The flag keeps its new value.
  void release() noexcept { m_restore = false; }

 private:
  VqUserInterface& m_ui;
  Flag m_flag;
  bool m_saved;
  bool m_restore = true;
};

// Holds at most one switch: a replacement first restores and deletes the
// switch held, then makes the new one; release lets the held one go
// without restoring.
class QxScopedUiFlagHolder {
 public:
  void replace(VqUserInterface& ui, QxScopedUiFlag::Flag flag, bool value);
  void release();
  bool holds() const noexcept { return m_switch != nullptr; }

 private:
  std::unique_ptr<QxScopedUiFlag> m_switch;
};
