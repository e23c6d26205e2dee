#pragma once
// The script objects of a document's runtime information: one for the
// document (QxBivaneDocument::RuntimeInfoScripter) and one per source slot
// (QxBivaneDocument::RuntimeSourceInfoScripter). The document makes them
// through create_runtime_info_scripter and create_source_info_scripter;
// the caller owns a new one (the script runtime adopts it), the document
// caches them in its script references and marks them for the collector.
//
// They hold the document weakly, through a passive watcher record: the
// document's destruction clears the link, and reading any member of a
// scripter whose document is gone raises the script error "document does
// not exist any more". Their class name is "Object", so names they do not
// know are looked up in the "Object" prototype. Their members are below;
// the document kinds add their own.
//
// wx class names "QxBivaneDocument::RuntimeInfoScripter" and
// "QxBivaneDocument::RuntimeSourceInfoScripter" (base
// QelPrototypedScriptableObject), not creatable by name.
#include <cstdint>

#include "documents/doc_bivane_document.h"
#include "foundation/concurrency/qel_watched.h"
#include "script/qel_scriptable.h"

// The weak link of a script object to a document: the passive record
// registered on the document (nothing for null), and the document it
// watches, null once the document went.
void qx_watch_document(QxBivaneDocument* document, QelWatcherBase& link);
QxBivaneDocument* qx_watched_document(const QelWatcherBase& link);

// What the scripters over a document share: the weak link, the class name
// and the check of every member read.
class QxDocumentScripter : public QelPrototypedScriptableObject {
 public:
  explicit QxDocumentScripter(QxBivaneDocument* document);

  // The document, null once it was destroyed.
  QxBivaneDocument* document() const;

  // "Object".
  QelDescStr get_class_name() const override;
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  // The document's check, then no own member here.
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  // Adopted: the prototype registered for "Object" in the thread's
  // interpreter when none is set yet. Unreachable: deleted.
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

 protected:
  // The document; without one the script error "document does not exist
  // any more" is raised into code and null answered.
  QxBivaneDocument* require_document(int32_t& code, QelInterpretStack& stack) const;

 private:
  QelWatcherBase m_link;
};

// A role key ("left", "right", "ancestor", "result") names the slot's
// runtime source information, made once through
// create_source_info_scripter.
class QxBivaneDocument::RuntimeInfoScripter : public QxDocumentScripter {
 public:
  explicit RuntimeInfoScripter(QxBivaneDocument* document) : QxDocumentScripter(document) {}

  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

 private:
  wxDECLARE_ABSTRACT_CLASS(QxBivaneDocument::RuntimeInfoScripter);
};

// "file_type": the file type the source was typed with, its cached
// identifier looked up in the document's option set: no file type (all
// bits set, all zero, or no cached record) gives the document type's entry
// of the default file-type options; another identifier the file type, or
// else the default entry, that carries it; undefined when neither has it.
class QxBivaneDocument::RuntimeSourceInfoScripter : public QxDocumentScripter {
 public:
  RuntimeSourceInfoScripter(QxBivaneDocument* document, int32_t slot) : QxDocumentScripter(document), m_slot(slot) {}

  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // The source slot: 0 left, 1 right, 2 ancestor, 3 result.
  int32_t slot() const noexcept { return m_slot; }

 private:
  int32_t m_slot;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneDocument::RuntimeSourceInfoScripter);
};
