#pragma once
// The application as scripts see it: the global "Application" of the GUI
// thread's interpreter (QxBivaneAppServices::Scripter), with its fixed properties,
// its computed members "current_frame" and "scripts_generation", the
// native array "macros" and the methods that reach the user interface and
// the option sets. Worker threads get a plain object with the fixed
// properties only.
//
// Every interpreter the application equips also gets the globals "log"
// and "gc", and its "Machine" the functions "escape_for_command_line" and
// "which". The equipment itself is QxBivaneAppServices::get_script_interpreter
// (app/app_script_object.cpp).
#include <cstdint>

#include "app/app_application_services.h"
#include "script/qel_interpret_object.h"

class QelInterpreterInstance;
class QelJavaScriptArray;

// The Application object of the GUI thread. Its collector marking is the
// ordinary object's; the macros array is a member and lives by it.
class QxBivaneAppServices::Scripter : public QelInterpretObject {
 public:
  // Adopted by the instance's runtime, with the Object prototype, an empty
  // "macros" array (DontEnum, DontDelete) and the methods.
  Scripter(QxBivaneAppServices& app, QelInterpreterInstance& instance);
  ~Scripter() override = default;

  QelDescStr get_class_name() const override;
  // "macros" takes only a native Array (a TypeError otherwise, the member
  // unchanged); writes to the computed members change nothing.
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  // With include_hidden the computed members come first, in their order.
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;

  // Defines on the global "Application" of the instance (an ordinary
  // object only) "version", "executable_path", "resources_dir" and
  // "ui_language" (undefined without a locale name), each DontEnum,
  // DontDelete and ReadOnly. The first failing code.
  static int32_t fill_properties(QelInterpreterInstance& instance, const QelDescStr& ui_language);

  QxBivaneAppServices& application() const noexcept { return *m_app; }
  uint32_t scripts_generation() const noexcept { return m_scripts_generation; }
  void next_scripts_generation() noexcept { ++m_scripts_generation; }
  // The array last stored in "macros" (the member keeps it alive).
  QelJavaScriptArray* macros() const noexcept { return m_macros; }

 private:
  uint32_t m_scripts_generation = 0;
  SQelMemberName m_current_frame_key;
  SQelMemberName m_macros_key;
  SQelMemberName m_scripts_generation_key;
  QxBivaneAppServices* m_app;
  QelJavaScriptArray* m_macros = nullptr;

  wxDECLARE_ABSTRACT_CLASS(Scripter);
};

// Equips an instance of a thread other than the GUI thread's with what
// every thread gets (tests and tools without the application use it too):
// the host globals, the serialisation, option-record, file-system and
// document classes, "log" and "gc", the plain "Application" with the fixed
// properties, the Machine functions, then System.Process and
// System.Synchronization. Each step runs; the first failing
// code is answered.
int32_t qx_equip_interpreter(QelInterpreterInstance& instance, QxApp* application, bool gui_thread,
                             const QelDescStr& ui_language);

// Application.popup_menu's menu: the GUI registers the hook
// (qx_install_gui), which shows the description's menu over the main
// frame's window at the mouse and answers the code (2017 when a script
// error was raised). Without the hook, or without a main frame, popup menus
// are refused.
using QxScriptPopupMenuHook = int32_t (*)(QxBivaneAppServices& app, QelScriptableObject* description,
                                          QelInterpretStack& stack);
// Returns the hook it replaces.
QxScriptPopupMenuHook qx_set_script_popup_menu_hook(QxScriptPopupMenuHook hook) noexcept;
