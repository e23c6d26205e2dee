#pragma once
// A toolkit menu as the documents fill their language menus (IQxMenu):
// items addressed by position, enabled by identifier; the texts inserted
// are labels without mnemonics, as get_label reads them back.
#include "documents/doc_interfaces.h"

class wxMenu;

class QxMenuAdapter final : public IQxMenu {
 public:
  explicit QxMenuAdapter(wxMenu& menu) : m_menu(menu) {}

  uint32_t item_count() const override;
  bool is_separator(uint32_t position) const override;
  void delete_item(uint32_t position) override;
  void insert_check_item(uint32_t position, int32_t id, const QelDescStr& text, const QelDescStr& help) override;
  void insert_separator(uint32_t position) override;
  // Nothing for an identifier the menu does not hold.
  void enable(int32_t id, bool on) override;
  bool is_check_item(uint32_t position) const override;
  QelDescStr get_label(uint32_t position) const override;
  void check(uint32_t position, bool on) override;

 private:
  wxMenu& m_menu;
};
