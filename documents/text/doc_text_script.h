#pragma once
// The script view of a text comparison: the document's "conflicts" and
// `differences`, the contents of its texts, selections of them, the line
// and inline differences of each couple and the conflicts of a merge.
//
// Every object here stands for an index into the document's current merge
// context and holds the document weakly (a watcher record: the document's
// destruction clears it); none keeps the document alive. Members that need
// the merge context raise the TypeError "TextDocument does not exist
// anymore" once the document or its merge context is gone; collections then
// count 0; contents raise 1007 "no more document"; the source information
// the Error "document does not exist any more". Inline differences are
// copies and answer after the document is gone.
//
// Couples: "ancestor-left" 0, "ancestor-right" 1, "left-right" 2. The merge
// context numbers its texts ancestor 0, left 1, right 2 (a two-way one uses
// 1 and 2). Positions of a content are UTF-8 byte offsets (of the editor's
// text while the editable pane shows it, else of the stored text); its
// lines are then the editor's own (IQxResultEditor::line_from_position),
// else those of the stored text's line storage.
#include <cstdint>

#include "documents/doc_document_script.h"
#include "documents/doc_scripters.h"
#include "documents/text/doc_text_document.h"
#include "script/host/qel_linear_range.h"
#include "script/host/qel_native_array.h"
#include "script/qel_interpret_object.h"

struct SQelScriptRegistration;

// "TextDocument.Content": one text (slot 0 to 3). A new enumerator is made
// before every member when the slot's text changed since the last access.
class QxBivaneTextDocument::ContentScripter : public QelScriptableTextEnumerator {
 public:
  ContentScripter(QxBivaneTextDocument* document, int32_t slot);
  ~ContentScripter() override;

  QelDescStr get_class_name() const override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void gc_notify(int32_t code, QelInterpretRuntime& runtime) override;

  // The document, or 1007 "no more document" raised into code; the text
  // enumerator refreshed.
  QxBivaneTextDocument* refresh(int32_t& code, QelInterpretStack& stack);
  // The whole text as the content shows it now.
  QelDescStr text();
  int32_t slot() const noexcept { return m_slot; }
  // Whether the editor of the editable pane shows this content.
  bool shown_in_editor() const;

 private:
  QxBivaneTextDocument* document() const;
  QelWatcherBase m_link;
  int32_t m_slot;
  QelDescStr m_seen;  // the text the enumerator reads
  bool m_seen_valid = false;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::ContentScripter);
};

// "TextDocument.Selection": a content and the very "LinearRange" it holds.
class QxBivaneTextDocument::SelectionScripter : public QxDocumentSelectionScripter {
 public:
  SelectionScripter(ContentScripter* content, QelInterpreter::LinearRange* range)
      : m_content(content), m_range(range) {}

  QelDescStr get_class_name() const override;
  bool is_empty() override { return m_range->range().is_empty(); }
  void empty() override { m_range->range().empty(); }
  void enumerate_own_members(QelInterpretStack& stack, QelMemberNameList& list, bool include_hidden) override;
  void get_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack, QelVariant& out) override;
  void put_own_member(int32_t& code, const SQelMemberName& key, QelInterpretStack& stack,
                      const QelVariant& value) override;
  bool get_own_member_attributes(const SQelMemberName& key, QelInterpretStack& stack, bool* enumerable,
                                 bool* writable) override;
  void mark_references(QelInterpretRuntime& runtime) override;

  ContentScripter* content() const noexcept { return m_content; }
  QelInterpreter::LinearRange* range() const noexcept { return m_range; }

 private:
  ContentScripter* m_content;
  QelInterpreter::LinearRange* m_range;

  wxDECLARE_ABSTRACT_CLASS(QxBivaneTextDocument::SelectionScripter);
};

class IQxTextPaneAccess;

// The text pane behind a "TextDocument.View" object: the GUI's scripter of
// a text pane implements it. The script class's methods (clone_selection,
// set_selection, navigate) reach the pane through it; a null pane (the
// pane was destroyed) makes them raise the reference error "no more
// viewer".
class IQxTextViewScriptTarget {
 public:
  virtual IQxTextPaneAccess* text_pane() = 0;

 protected:
  ~IQxTextViewScriptTarget() = default;
};

// The registration of the text document type's scripts.
const SQelScriptRegistration& qx_text_document_script_classes();
