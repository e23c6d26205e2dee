#pragma once
// The list editor panels. QxAdvancedListPanel is a checked list
// (gui_checked_list.h) beside the buttons New, Edit, Remove, Move up, Move
// down, Auto detect, Import and Export (the resource "fnAdvancedListPanel":
// the placeholder "ID_PANEL" and the buttons by their resource names),
// those its owner asked for shown, enabled from the selection
// (qx_list_button_states). QxConfigAdvancedListPanel edits one keyed
// collection (QxConfig) through its owner's CALAction: row i shows the entry
// under the i-th key; every text, check state and edit is the action's,
// every store the collection's set_member.
//
// The owner's order: construct, set_config, load_columns, optionally
// set_editable, load_items. While not editable, check boxes cannot be
// toggled (the click is vetoed) and activation does nothing.
//
// A handler reached without a selected row (the enable rules keep the
// buttons from it) does nothing; an action that answers true without a
// replacement member leaves the stored one.
#include <wx/listbase.h>
#include <wx/panel.h>

#include <cstdint>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_list.h"
#include "gui/widgets/gui_checked_list.h"
#include "xml/xml_config.h"

class QxAdvancedListPanel : public wxPanel {
 public:
  // For the class factory: new, edit and remove shown, editable; no window.
  QxAdvancedListPanel();
  QxAdvancedListPanel(wxWindow* parent, bool show_new, bool show_edit, bool show_remove, bool show_move,
                      bool show_auto_detect, bool checkable, bool show_import, bool show_export);

  // The list in the placeholder: multiple selection and full-row
  // highlighting, without check boxes unless checkable.
  void create_list(wxWindow* placeholder);
  // The child "ID_LIST"; null when the panel has none.
  VqCheckedListCtrl* get_list();
  // The first selected row, -1 when none.
  long get_selected_index();
  void fit_columns(VqCheckedListCtrl* list);

  void enable_control(const char* name, bool enable);
  void enable_new(bool enable) { enable_control("ID_NEW", enable); }
  void enable_edit(bool enable) { enable_control("ID_EDIT", enable); }
  void enable_remove(bool enable) { enable_control("ID_REMOVE", enable); }
  void enable_move(bool enable) {
    enable_control("ID_MOVE_UP", enable);
    enable_control("ID_MOVE_DOWN", enable);
  }
  void enable_auto_detect(bool enable) { enable_control("ID_AUTO_DETECT", enable); }
  void enable_import(bool enable) { enable_control("ID_IMPORT", enable); }
  void enable_export(bool enable) { enable_control("ID_EXPORT", enable); }

  // The shown buttons auto detect, edit, import, new and both moves follow
  // the flag; remove and export are update_buttons'.
  void set_editable(bool editable);
  bool is_editable() const { return m_editable; }

  // Edit, export, remove and the moves from the selection.
  void update_buttons(wxListEvent& event);
  // Double click or Enter: Edit, when editable.
  void on_item_activated(wxListEvent& event);

 protected:
  wxWindow* m_parentWindow = nullptr;
  bool m_showNew = true;
  bool m_showEdit = true;
  bool m_showRemove = true;
  bool m_showMove = false;
  bool m_showAutoDetect = false;
  bool m_checkable = false;
  bool m_showImport = false;
  bool m_showExport = false;
  bool m_editable = true;

 private:
  void show_button(const char* name, bool show);

  wxDECLARE_DYNAMIC_CLASS(QxAdvancedListPanel);
  wxDECLARE_EVENT_TABLE();
};

class QxConfigAdvancedListPanel : public QxAdvancedListPanel {
 public:
  using Member = QxConfig::ObjectRef;
  using KeyList = CQELList<QelDescStr>;

  struct SColumn {
    QelDescStr title;
    uint8_t markup = 0;             // the cells are markup
    uint8_t refresh_on_change = 0;  // re-read for every row after any change
  };
  using ColumnList = std::vector<SColumn>;

  // What the owner does for the panel; the defaults are the answers of an
  // owner that does not offer the operation.
  class CALAction {
   public:
    virtual ~CALAction() = default;
    virtual void get_keys(QxConfigAdvancedListPanel* panel, KeyList& keys) = 0;
    virtual void get_columns(QxConfigAdvancedListPanel* panel, ColumnList& columns) = 0;
    virtual void get_cell_text(QxConfigAdvancedListPanel* panel, const QelDescStr& key, int column,
                               QelDescStr& text) = 0;
    virtual bool is_checked(QxConfigAdvancedListPanel* panel, const QelDescStr& key) = 0;
    virtual void prepare_column(QxConfigAdvancedListPanel* panel, int column);
    // True: store the new member under the new key.
    virtual bool create_item(QxConfigAdvancedListPanel* panel, Member& member, QelDescStr& key);
    virtual bool import_item(QxConfigAdvancedListPanel* panel, Member& member, QelDescStr& key);
    // True: store the replacement.
    virtual bool edit_item(QxConfigAdvancedListPanel* panel, IQxConfigurationObject* member, Member& replacement,
                           const QelDescStr& key, QelDescStr& key_copy) = 0;
    virtual bool confirm_remove(QxConfigAdvancedListPanel* panel, const QelDescStr& key);
    virtual bool check_item(QxConfigAdvancedListPanel* panel, IQxConfigurationObject* member, Member& replacement,
                            const QelDescStr& key, bool checked);
    // True when the collection changed.
    virtual bool auto_detect(QxConfigAdvancedListPanel* panel, QxConfig& configuration);
    virtual void export_item(QxConfigAdvancedListPanel* panel, IQxConfigurationObject* member,
                             const QelDescStr& key);
  };

  QxConfigAdvancedListPanel(wxWindow* parent, bool show_new, bool show_edit, bool show_remove, bool show_move,
                            bool show_auto_detect, bool checkable, bool show_import, bool show_export,
                            CALAction* action);
  ~QxConfigAdvancedListPanel() override;

  void set_config(QxConfig* configuration) { m_config = configuration; }
  QxConfig* get_config() const { return m_config; }
  void load_columns(int32_t& result);
  void load_items(int32_t& result);
  void refresh_dynamic_columns();
  const KeyList& get_keys() const { return m_keys; }
  const ColumnList& get_columns() const { return m_columns; }

  void on_item_checked(wxListEvent& event);
  void on_new(wxCommandEvent& event);
  void on_import(wxCommandEvent& event);
  void on_export(wxCommandEvent& event);
  void on_edit(wxCommandEvent& event);
  void on_remove(wxCommandEvent& event);
  void on_move(wxCommandEvent& event);
  void on_auto_detect(wxCommandEvent& event);

 private:
  QelDescStr key_at(long index) const;
  wxString cell_text(const QelDescStr& key, int column);
  void append_row(VqCheckedListCtrl* list);
  void refresh_row(long index, VqCheckedListCtrl* list);
  void fill_row_columns(long index, const QelDescStr& key, VqCheckedListCtrl* list);
  void add_item(bool import);
  // set_member without an identity; nothing without a replacement.
  void store(const QelDescStr& key, const Member& member);

  CALAction* m_action = nullptr;
  QxConfig* m_config = nullptr;
  ColumnList m_columns;
  KeyList m_keys;

  wxDECLARE_EVENT_TABLE();
};
