/*
 * Script reads of a document's runtime information are answered here. A read first follows the
 * weak link to a live document, then turns the member key into an id through the tables of the
 * running script runtime, and stores an object as the result. The document-level object hands out
 * source objects kept in the document, and a source object looks its file type up in the options
 * anew at each read. The scripters hold only the link and a slot number, so they never keep a
 * document alive.
 */
#include "documents/doc_scripters.h"

#include "documents/doc_document_script.h"
#include "options/sets/options_all_documents.h"
#include "script/qel_interpreter_instance.h"
#include "script/qel_runtime.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocument::RuntimeInfoScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocument::RuntimeSourceInfoScripter, QelPrototypedScriptableObject);

void qx_watch_document(QxBivaneDocument* document, QelWatcherBase& link) {
  // The address is registered by way of the QxDocument base, and qx_watched_document comes back
  // down the same way, so the two casts must change together.
  if (document) document->add_watcher(&link, static_cast<QxDocument*>(document));
}

QxBivaneDocument* qx_watched_document(const QelWatcherBase& link) {
  QelWatchable* watched = link.watched();
  // These downcasts are unchecked: they hold only for links made by qx_watch_document, because a
  // watchable of another class would be misread as a document.
  return watched ? static_cast<QxBivaneDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
}

QxDocumentScripter::QxDocumentScripter(QxBivaneDocument* document) { qx_watch_document(document, m_link); }

QxBivaneDocument* QxDocumentScripter::document() const { return qx_watched_document(m_link); }

QxBivaneDocument* QxDocumentScripter::require_document(int32_t& code, QelInterpretStack& stack) const {
  QxBivaneDocument* live = document();
  // The error goes into the caller's code, so callers return at once on null and leave that code
  // as it is.
  if (!live) stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"document does not exist any more"));
  return live;
}

QelDescStr QxDocumentScripter::get_class_name() const { return QEL_STR(u"Object"); }

void QxDocumentScripter::enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) {}

void QxDocumentScripter::get_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack& stack,
                                        QelVariant&) {
  code = 0;
  if (!require_document(code, stack)) return;
  // This code lets the lookup go on to the prototype, which is why the check for a dead document
  // comes first with its own error.
  code = QEL_SCRIPT_UNKNOWN_MEMBER;
}

bool QxDocumentScripter::get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) {
  return false;
}

void QxDocumentScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
  // Code 0 without a prototype ends here and never reaches the base class. When the thread has no
  // interpreter, or the global is not an object, the prototype stays unset and a later notice with
  // code 0 tries again.
  if (code == 0 && !prototype()) {
    if (QelInterpreterInstance* instance = get_thread_interpreter()) {
      QelVariant found;
      instance->get_global(found, get_class_name(), true);
      if (found.object()) set_prototype_field(found.object());
    }
    return;
  }
  QelPrototypedScriptableObject::gc_notify(code, runtime);
}

// --- the runtime information ---------------------------------------------------------------------

void QxBivaneDocument::RuntimeInfoScripter::enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list,
                                                                  bool include_hidden) {
  // Listing names needs no live document; only reading a member does.
  qx_document_members::role_keys(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneDocument::RuntimeInfoScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                           QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  QxBivaneDocument* live = require_document(code, stack);
  if (!live) return;
  // The id is used directly as the index into source_objects, so the ids of the role table must
  // stay equal to the slot numbers.
  const int32_t slot = qx_document_members::role_keys(*stack.runtime()).id_of(key);
  if (slot < 0) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  // The object is kept in the document, so two reads of "left" give the same object.
  if (!live->source_objects[slot]) live->source_objects[slot] = live->create_source_info_scripter(slot);
  stack.runtime()->store_object(out, live->source_objects[slot]);
}

bool QxBivaneDocument::RuntimeInfoScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                      QelInterpretStack& stack, bool* enumerable,
                                                                      bool* writable) {
  return qx_document_members::role_keys(*stack.runtime()).attributes_of(key, enumerable, writable);
}

void QxBivaneDocument::RuntimeSourceInfoScripter::enumerate_own_members(QelInterpretStack& stack,
                                                                        QelMemberNameList& list,
                                                                        bool include_hidden) {
  qx_document_members::source_information(*stack.runtime()).enumerate(list, include_hidden);
}

void QxBivaneDocument::RuntimeSourceInfoScripter::get_own_member(int32_t& code, const SQelMemberName& key,
                                                                 QelInterpretStack& stack, QelVariant& out) {
  code = 0;
  QxBivaneDocument* live = require_document(code, stack);
  if (!live) return;
  if (qx_document_members::source_information(*stack.runtime()).id_of(key) != qx_document_members::kFileType) {
    code = QEL_SCRIPT_UNKNOWN_MEMBER;
    return;
  }
  // From here on an exit without a match leaves undefined and code 0, not an error.
  out.reset();
  const SSourceCachedInformation* information = live->get_source_cache(m_slot);
  SQxBivaneAllDocumentsOptions* set = live->get_all_documents_options();
  if (!set) return;
  // No record reads as all bits set: like all zero, the document type's
  // default entry. A real identifier names a file type or a default entry
  // that carries it; one that left both gives undefined.
  const QelGuid id = information ? information->resolved_file_type_id : qx_unresolved_file_type();
  QxConfig::ObjectRef found;
  if (qx_is_no_file_type(id)) {
    const QxBivaneDocumentType* type = live->get_document_type();
    if (type && set->default_file_types) found = set->default_file_types->get_member(type->options_key(), false);
  } else {
    // The shared file types are searched first, so they win over a default entry with the same
    // identifier.
    if (set->shared.file_types) found = set->shared.file_types->find_member_by_guid(id);
    if (!found && set->default_file_types) found = set->default_file_types->find_member_by_guid(id);
  }
  // A miss is a normal answer here, so any error text the lookups left on the thread is dropped.
  QelError::clear_thread_description();
  if (found) stack.runtime()->store_object(out, found.get());
}

bool QxBivaneDocument::RuntimeSourceInfoScripter::get_own_member_attributes(const SQelMemberName& key,
                                                                            QelInterpretStack& stack,
                                                                            bool* enumerable, bool* writable) {
  return qx_document_members::source_information(*stack.runtime()).attributes_of(key, enumerable, writable);
}
