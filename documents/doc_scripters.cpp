#include "documents/doc_scripters.h"

#include "script/qel_interpreter_instance.h"
#include "script/qel_script_errors.h"
#include "script/qel_stack.h"

wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocument::RuntimeInfoScripter, QelPrototypedScriptableObject);
wxIMPLEMENT_ABSTRACT_CLASS(QxBivaneDocument::RuntimeSourceInfoScripter, QelPrototypedScriptableObject);

QxDocumentScripter::QxDocumentScripter(QxBivaneDocument* document) {
  if (document) document->add_watcher(&m_link, static_cast<QxDocument*>(document));
}

QxBivaneDocument* QxDocumentScripter::document() const {
  QelWatchable* watched = m_link.watched();
  return watched ? static_cast<QxBivaneDocument*>(static_cast<QxDocument*>(watched)) : nullptr;
}

QxBivaneDocument* QxDocumentScripter::require_document(int32_t& code, QelInterpretStack& stack) const {
  QxBivaneDocument* live = document();
  if (!live) stack.raise_error(code, QEL_SCRIPT_ERROR, QEL_STR(u"document does not exist any more"));
  return live;
}

QelDescStr QxDocumentScripter::get_class_name() const { return QEL_STR(u"Object"); }

void QxDocumentScripter::enumerate_own_members(QelInterpretStack&, QelMemberNameList&, bool) {}

void QxDocumentScripter::get_own_member(int32_t& code, const SQelMemberName&, QelInterpretStack& stack,
                                        QelVariant&) {
  code = 0;
  if (!require_document(code, stack)) return;
  code = QEL_SCRIPT_UNKNOWN_MEMBER;
}

bool QxDocumentScripter::get_own_member_attributes(const SQelMemberName&, QelInterpretStack&, bool*, bool*) {
  return false;
}

void QxDocumentScripter::gc_notify(int32_t code, QelInterpretRuntime& runtime) {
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
