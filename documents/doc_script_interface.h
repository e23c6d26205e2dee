#pragma once
// Scripts that code run on behalf of someone else calls ask that caller's
// user interface: while the redirection lives, the calling thread's
// interpreter (the Application object's answer) gives the interface handed
// in, and its own provider comes back when the scope ends, whatever ends it.
// Without an application or an interpreter, nothing is swapped.
#include "documents/doc_app.h"
#include "script/qel_interpreter_instance.h"

class QxScriptInterfaceRedirection {
 public:
  QxScriptInterfaceRedirection(QxApp* context, VqUserInterface* ui)
      : m_interpreter(context ? context->get_script_interpreter() : nullptr) {
    if (!m_interpreter) return;
    m_provider = m_interpreter->user_interface_provider();
    m_data = m_interpreter->user_interface_data();
    m_interpreter->set_user_interface_provider(&given, ui);
  }
  ~QxScriptInterfaceRedirection() {
    if (m_interpreter) m_interpreter->set_user_interface_provider(m_provider, m_data);
  }
  QxScriptInterfaceRedirection(const QxScriptInterfaceRedirection&) = delete;
  QxScriptInterfaceRedirection& operator=(const QxScriptInterfaceRedirection&) = delete;

 private:
  static VqUserInterface* given(void* ui) { return static_cast<VqUserInterface*>(ui); }

  QelInterpreterInstance* m_interpreter;
  QelUserInterfaceProvider m_provider = nullptr;
  void* m_data = nullptr;
};
