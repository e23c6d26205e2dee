// The change-encoding dialog from a page's source menu: the output
// dialog's list and its safe-only filter, the input dialog's controls, the
// single-file form, a failed trial conversion keeping the dialog open, the
// encoding applied to one source or to all, and a result saved in UTF-16
// read back by iconv.
#include <gtest/gtest.h>
#include <wx/aui/auibook.h>
#include <wx/checkbox.h>
#include <wx/msgdlg.h>
#include <wx/choice.h>
#include <wx/timer.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_application_services.h"
#include "app/app_browse_commands.h"
#include "app/app_common.h"
#include "app/app_program_main.h"
#include "documents/doc_kind.h"
#include "foundation/core/qel_encoding.h"
#include "gui/app/gui_choice_fillers.h"
#include "gui/main/gui_encoding_dialog.h"
#include "gui/main/gui_main_window.h"
#include "gui/main/gui_text_page.h"
#include "gui_common/gui_test.h"
#include "gui_common/recording_help.h"
#include "tests/gui/main/main_window_fixture.h"
#include "tests/common/command_output.h"
#include "tests/gui/text/text_coordinator_stand_in.h"

namespace {

namespace fs = std::filesystem;

// Drives the encoding dialog through a real main window: a test opens a document in a page, sends
// a source-menu command to the frame, and a prepared callback works the modal dialog while that
// command is still running. The callback therefore has to be set up before the command is sent.
// Once the dialog has closed, the outcome is read from the document's loading and saving
// properties for each slot, and in one test from the saved file as well. The last test instead
// constructs the dialog directly, so that it can remove a control from it.
constexpr uint32_t kLatin1 = 28591;
// "price € 10" and a second line, in UTF-8.
const char kEuroText[] = "price \xE2\x82\xAC 10\nsecond line\n";

// Binary mode keeps signature bytes and line ends as they are on disk. A file that cannot be
// opened gives an empty string, so callers check the size before indexing.
std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The entries store their number in the client data pointer itself, so the pointer is converted
// and must not be dereferenced.
uint32_t data_of(wxChoice* choice, unsigned i) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(choice->GetClientData(i)));
}

// Compares the whole value, flag bits included: UTF-8 with and without
// kEncodingWithoutSignatureBit count as two different entries.
bool lists(wxChoice* choice, uint32_t data) {
  for (unsigned i = 0; i < choice->GetCount(); ++i)
    if (data_of(choice, i) == data) return true;
  return false;
}

// Gives null both when no control has the XRC name and when it has another type than T.
template <class T>
T* named(wxWindow& dialog, const char* name) {
  return dynamic_cast<T*>(dialog.FindWindow(wxXmlResource::GetXRCID(name)));
}

// Queues the click instead of handling it at once, so the dialog closes from its event loop after
// the calling step has returned. If no child window has the identifier, which can happen with a
// native message box, the dialog itself receives the event.
void press(wxWindow& dialog, int id) {
  wxWindow* button = dialog.FindWindow(id);
  wxCommandEvent click(wxEVT_BUTTON, id);
  click.SetEventObject(button ? button : &dialog);
  (button ? button : &dialog)->GetEventHandler()->AddPendingEvent(click);
}

// SetValue sends no event, so the change is announced by hand. ProcessEvent runs the handler
// before returning, and callers can read the refilled list straight away. A failed assertion here
// leaves this helper but not its caller.
void set_safe_only(wxDialog& dialog, bool value) {
  auto* box = named<wxCheckBox>(dialog, "ID_CHK_SAFE_ONLY");
  ASSERT_NE(box, nullptr);
  box->SetValue(value);
  wxCommandEvent changed(wxEVT_CHECKBOX, box->GetId());
  changed.SetEventObject(box);
  changed.SetInt(value ? 1 : 0);
  box->GetEventHandler()->ProcessEvent(changed);
}

// Steps run on the modal dialogs as they come, each on the topmost one
// when it is not the one the step before handled.
class DialogSteps final : public wxTimer {
 public:
  // The repeating 20 ms timer is served by the modal dialog's own event loop, which is how steps
  // run while the command that opened the dialog is still blocked.
  explicit DialogSteps(std::vector<std::function<void(wxDialog&)>> steps) : m_steps(std::move(steps)) { Start(20); }
  // Stops the timer while m_steps still exists; the base class destructor would run after the
  // members are gone.
  ~DialogSteps() override { Stop(); }
  size_t done() const { return m_next; }
  void Notify() override {
    wxDialog* top = nullptr;
    // New windows are appended to wxTopLevelWindows, so the last match is the most recently
    // created modal dialog, such as a message box above the dialog that raised it.
    for (wxWindow* window : wxTopLevelWindows) {
      auto* dialog = dynamic_cast<wxDialog*>(window);
      if (dialog && dialog->IsModal() && dialog->IsShown()) top = dialog;
    }
    // After a step has pressed a button, the same dialog may still be up at the next tick and must
    // not use up another step. Only the latest dialog is remembered, so the sequence options,
    // message box, options again runs three steps although the first and third are the same
    // window.
    if (!top || top == m_last || m_next >= m_steps.size()) return;
    m_last = top;
    // m_last and m_next are both updated before the step's body runs, so a tick from an event loop
    // nested inside the step does not run it twice.
    m_steps[m_next++](*top);
    if (m_next == m_steps.size()) Stop();
  }

 private:
  std::vector<std::function<void(wxDialog&)>> m_steps;
  // Index of the next step, and so also the number of steps started.
  size_t m_next = 0;
  // Compared by address and not dereferenced, since the dialog may already be destroyed.
  wxDialog* m_last = nullptr;
};

class EncodingDialog : public gui_test::MainWindowTest {
 protected:
  // open_window comes first because it creates the folder that write puts the files in. Both
  // sources get the same text.
  void SetUp() override {
    open_window("encoding_dialog", 1100, 650);
    left = write("left.txt", kEuroText);
    right = write("right.txt", kEuroText);
  }
  // A document of the kind over the files in a page; a merge writes
  // out.txt.
  QxBivaneTextFrame* open(int32_t kind, std::vector<std::string> files) {
    options = new SQxBivaneAllDocumentsOptions;
    // Comparisons take four names, the last being the output: {left, right} becomes left, right,
    // an empty name and out.
    if (QxDocumentKind::is_comparison(kind)) {
      files.resize(3);
      files.push_back(out);
    }
    document = text_test::make_text_document(kind, files, options.get());
    if (QxDocumentKind::is_comparison(kind)) document->get_full_options().options.source(QxSlot::kResult).output = true;
    // The frame gets its own smart pointer to the document, while the fixture keeps another to
    // inspect the options after the dialog has closed.
    EXPECT_EQ(frame->open_documents({QelSmartPtr<QxBivaneDocument>(document.get())}, nullptr).code(), QEL_OK);
    gui_test::pump_until_idle();
    return qx_text_page_of(frame->notebook()->GetPage(0));
  }
  // Each slot owns a block of kQxSourceCommandsPerSlot identifiers, so slot 2 starts two blocks
  // after kQxFirstSourceCommand. ProcessEvent is synchronous: this returns after the dialog has
  // been closed.
  void source_command(int32_t slot, int32_t item) {
    wxCommandEvent event(wxEVT_MENU, kQxFirstSourceCommand + kQxSourceCommandsPerSlot * slot + item);
    event.SetEventObject(frame);
    (void)frame->GetEventHandler()->ProcessEvent(event);
    gui_test::pump_until_idle();
  }
  // Looks the properties up in the document on each call, so a check made inside a dialog step
  // sees the values of that moment.
  const SEncodingProperties& saving(int32_t slot) { return document->get_full_options().options.source(slot).saving(); }
  const SEncodingProperties& loading(int32_t slot) {
    return document->get_full_options().options.source(slot).loading();
  }

  std::string left, right;
  // Declared before the document, so this reference is released after the document's.
  QelSerializableSmartPtr<SQxBivaneAllDocumentsOptions> options;
  QelSmartPtr<QxBivaneTextDocument> document;
};

// The check: ISO-8859-1 cannot hold "€" (the message, the dialog
// stays); UTF-16LE with signature is taken, and the saved result starts
// with FF FE and reads back through iconv.
TEST_F(EncodingDialog, AnEncodingThatLosesCharactersIsRefusedAndUtf16IsSavedWithItsSignature) {
  ASSERT_NE(open(QxDocumentKind::kMerge2, {left, right}), nullptr);
  wxString refused;
  bool stayed = false;
  DialogSteps steps({
      [](wxDialog& dialog) {
        EXPECT_EQ(dialog.GetTitle(), "Text output options");
        // The encoding chosen next is absent from the list while the filter is on.
        set_safe_only(dialog, false);
        auto* encodings = named<wxChoice>(dialog, "ID_ENCODING");
        ASSERT_NE(encodings, nullptr);
        select_encoding_entry(encodings, kLatin1, true);
        bool signature = false;
        EXPECT_EQ(get_selected_encoding(encodings, signature), kLatin1);
        (void)gui_test::save_screenshot(&dialog, "output-options");
        press(dialog, wxID_OK);
      },
      [&](wxDialog& box) {
        // If the box is not a message dialog, refused stays empty and the comparison after the
        // command fails.
        if (auto* message = dynamic_cast<wxMessageDialogBase*>(&box)) refused = message->GetMessage();
        // The trial keeps nothing.
        EXPECT_EQ(saving(QxSlot::kResult).encoding, QelEncoding::unspecified);
        EXPECT_EQ(box.GetTitle(), "Quenmoor");
        press(box, wxID_OK);
      },
      [&](wxDialog& dialog) {
        stayed = dialog.GetTitle() == "Text output options";
        select_encoding_entry(named<wxChoice>(dialog, "ID_ENCODING"), QelEncoding::utf16, true);
        // Checked, the encoding the sources were found in (UTF-8) would win.
        named<wxCheckBox>(dialog, "ID_CHK_KEEP_COHERENT_SIGNED")->SetValue(false);
        press(dialog, wxID_OK);
      },
  });
  source_command(QxSlot::kResult, QxSourceItem::kOutputOptions);
  // Fewer steps would mean that the message box or the return to the dialog did not happen.
  EXPECT_EQ(steps.done(), 3u);
  EXPECT_EQ(refused, "cannot convert document to ISO-8859-1");
  EXPECT_TRUE(stayed);
  EXPECT_EQ(saving(QxSlot::kResult).encoding, QelEncoding::utf16);
  EXPECT_TRUE(saving(QxSlot::kResult).use_signature);
  EXPECT_FALSE(saving(QxSlot::kResult).keep_coherent_signatures);
  // "Apply to all" was not ticked, so the other source keeps its setting.
  EXPECT_EQ(saving(QxSlot::kLeft).encoding, QelEncoding::unspecified);

  // No dialog is expected while saving. Should one appear, it is cancelled instead of blocking the
  // test, and its title and text go into the failure message.
  auto asked = gui_test::answer_next_dialog(wxID_CANCEL);
  wxCommandEvent save(wxEVT_MENU, wxXmlResource::GetXRCID("ID_FILE_SAVE"));
  save.SetEventObject(frame);
  (void)frame->GetEventHandler()->ProcessEvent(save);
  gui_test::pump_until_idle();
  EXPECT_FALSE(asked->seen) << asked->title << ": " << asked->message;
  const std::string bytes = read(out);
  ASSERT_GE(bytes.size(), 2u);
  // The cast is needed where char is signed: there the byte FF would compare as -1.
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0xFE);
  // Given plain UTF-16, iconv takes the byte order from the signature and drops it, so the text
  // must match the source exactly, euro sign included.
  EXPECT_EQ(command_output("iconv -f UTF-16 -t UTF-8 " + shell_quoted(out)), kEuroText);
}

TEST_F(EncodingDialog, TheOutputListFiltersSafeEncodingsAndAppliesToAllWhenAsked) {
  ASSERT_NE(open(QxDocumentKind::kMerge2, {left, right}), nullptr);
  auto answered = gui_test::answer_next_dialog(wxID_OK, [](wxDialog& dialog) {
    auto* encodings = named<wxChoice>(dialog, "ID_ENCODING");
    auto* safe = named<wxCheckBox>(dialog, "ID_CHK_SAFE_ONLY");
    auto* all = named<wxCheckBox>(dialog, "ID_CHK_APPLY_TO_ALL");
    ASSERT_TRUE(encodings && safe && all);
    EXPECT_TRUE(all->IsShown());
    EXPECT_TRUE(named<wxWindow>(dialog, "ID_LINE_ENDINGS")->IsShown());
    EXPECT_EQ(named<wxCheckBox>(dialog, "ID_CHK_KEEP_COHERENT_SIGNED")->GetLabel().Find("detectable"), wxNOT_FOUND);
    // The default saving encoding: only Unicode entries, the default first.
    EXPECT_TRUE(safe->GetValue());
    ASSERT_GT(encodings->GetCount(), 2u);
    EXPECT_EQ(encodings->GetString(0), "Use default loading encoding");
    EXPECT_EQ(data_of(encodings, 0), kSystemDefaultEncodingEntry);
    EXPECT_EQ(encodings->GetSelection(), 0);
    // UTF-8 is offered in two forms, with and without signature, but UTF-7 in a single one.
    EXPECT_TRUE(lists(encodings, QelEncoding::utf8 | kEncodingWithoutSignatureBit));
    EXPECT_TRUE(lists(encodings, QelEncoding::utf7));
    EXPECT_FALSE(lists(encodings, QelEncoding::utf7 | kEncodingWithoutSignatureBit));
    EXPECT_FALSE(lists(encodings, kLatin1));
    // UTF-8 without signature chosen stays chosen when the filter goes.
    select_encoding_entry(encodings, QelEncoding::utf8, false);
    set_safe_only(dialog, false);
    EXPECT_TRUE(lists(encodings, kLatin1));
    // Starts as the opposite of the expected value, so the check below fails unless the call
    // writes it.
    bool signature = true;
    EXPECT_EQ(get_selected_encoding(encodings, signature), QelEncoding::utf8);
    EXPECT_FALSE(signature);
    // Back to the filter: a code page gives way to the default entry.
    select_encoding_entry(encodings, kLatin1, true);
    set_safe_only(dialog, true);
    EXPECT_EQ(encodings->GetSelection(), 0);
    // The filter has just reset the choice to the default entry, so the encoding that OK is to
    // apply must be selected again.
    select_encoding_entry(encodings, QelEncoding::utf8, false);
    all->SetValue(true);
  });
  source_command(QxSlot::kRight, QxSourceItem::kOutputOptions);
  EXPECT_TRUE(answered->seen);
  // The command came from the right source, yet all four slots must change, the result and the
  // unused third source included.
  for (int32_t slot = 0; slot < 4; ++slot) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(saving(slot).encoding, QelEncoding::utf8);
    EXPECT_FALSE(saving(slot).use_signature);
  }
  // Cancel leaves the document as it is.
  auto cancelled = gui_test::answer_next_dialog(wxID_CANCEL, [](wxDialog& dialog) {
    select_encoding_entry(named<wxChoice>(dialog, "ID_ENCODING"), QelEncoding::utf16, true);
  });
  source_command(QxSlot::kRight, QxSourceItem::kOutputOptions);
  EXPECT_TRUE(cancelled->seen);
  EXPECT_EQ(saving(QxSlot::kRight).encoding, QelEncoding::utf8);
}

TEST_F(EncodingDialog, TheInputDialogReopensTheSourceInTheChosenEncoding) {
  ASSERT_NE(open(QxDocumentKind::kDiff2, {left, right}), nullptr);
  auto answered = gui_test::answer_next_dialog(wxID_OK, [](wxDialog& dialog) {
    EXPECT_EQ(dialog.GetTitle(), "Text input options");
    EXPECT_FALSE(named<wxWindow>(dialog, "ID_LINE_ENDINGS")->IsShown());
    EXPECT_FALSE(named<wxWindow>(dialog, "ID_LINE_ENDINGS_TEXT")->IsShown());
    EXPECT_FALSE(named<wxWindow>(dialog, "ID_CHK_SAFE_ONLY")->IsShown());
    EXPECT_TRUE(named<wxWindow>(dialog, "ID_CHK_APPLY_TO_ALL")->IsShown());
    auto* encodings = named<wxChoice>(dialog, "ID_ENCODING");
    ASSERT_NE(encodings, nullptr);
    // Only the start is compared, because the rest of the entry depends on the system.
    EXPECT_TRUE(encodings->GetString(0).StartsWith("System default ("));
    EXPECT_TRUE(lists(encodings, kLatin1));
    EXPECT_FALSE(lists(encodings, QelEncoding::utf8 | kEncodingWithoutSignatureBit));
    select_encoding_entry(encodings, kLatin1, true);
    named<wxCheckBox>(dialog, "ID_CHK_IGNORE_SIGNATURES")->SetValue(true);
  });
  source_command(QxSlot::kLeft, QxSourceItem::kReopenWithEncoding);
  EXPECT_TRUE(answered->seen);
  EXPECT_EQ(loading(QxSlot::kLeft).encoding, kLatin1);
  // Ticking "ignore signatures" in the dialog is stored as the inverse flag, use_signature.
  EXPECT_FALSE(loading(QxSlot::kLeft).use_signature);
  EXPECT_EQ(loading(QxSlot::kRight).encoding, QelEncoding::unspecified);
  // Read again as Latin-1 (every byte a character), the source loads.
  QelSavedError loaded{QelError(QEL_OK)};
  // The return value has to be checked as well: loaded starts as QEL_OK, so its code alone would
  // not show that a result was delivered.
  EXPECT_TRUE(document->get_source_result(QxSlot::kLeft, loaded));
  EXPECT_EQ(loaded.code(), QEL_OK);
}


TEST_F(EncodingDialog, ASingleFileDocumentHidesApplyToAllAndRelabelsTheSignatureBox) {
  ASSERT_NE(open(QxDocumentKind::kEdit, {left}), nullptr);
  std::vector<int> asked;
  QxBivaneAppServices* services = QxBivaneAppServices::get_instance();
  // A help controller that is already installed is left alone, and the recorded sections are then
  // not checked.
  const bool own_help = services->help_controller() == nullptr;
  if (own_help) services->set_help_controller(std::make_unique<gui_test::RecordingHelp>(asked));
  auto answered = gui_test::answer_next_dialog(wxID_CANCEL, [](wxDialog& dialog) {
    EXPECT_FALSE(named<wxWindow>(dialog, "ID_CHK_APPLY_TO_ALL")->IsShown());
    EXPECT_EQ(named<wxCheckBox>(dialog, "ID_CHK_KEEP_COHERENT_SIGNED")->GetLabel(),
              "If the source file had a detectable encoding, keep it");
    // The help button and F1 ask for the dialog's section.
    wxCommandEvent help(wxEVT_BUTTON, wxID_HELP);
    dialog.ProcessWindowEvent(help);
    wxHelpEvent f1(wxEVT_HELP, dialog.GetId());
    dialog.ProcessWindowEvent(f1);
  });
  source_command(QxSlot::kLeft, QxSourceItem::kOutputOptions);
  EXPECT_TRUE(answered->seen);
  if (own_help) {
    // One entry comes from the help button and one from F1, both for the same section.
    EXPECT_EQ(asked, (std::vector<int>{51645254, 51645254}));
    // The services object outlives this test, while the recorder writes to the local vector, so it
    // has to be removed before returning.
    services->set_help_controller(nullptr);
  }
}

TEST_F(EncodingDialog, AMissingControlIsReportedAndTheHandlersGoOn) {
  QxBivaneTextFrame* page = open(QxDocumentKind::kMerge2, {left, right});
  ASSERT_NE(page, nullptr);
  // Constructed without being shown modally, so the test can change its controls and call its
  // handlers directly, and has to destroy it itself.
  auto* dialog = new QxChangeEncodingDialog(false, true, QxSlot::kResult, nullptr, page, loading(QxSlot::kResult),
                                            saving(QxSlot::kResult));
  EXPECT_EQ(dialog->status().code(), QEL_OK);
  // A child window is deleted at once by Destroy, so the next lookup by name already finds
  // nothing.
  named<wxWindow>(*dialog, "ID_CHK_ALLOW_LOST_CHARACTERS")->Destroy();
  auto* encodings = named<wxChoice>(*dialog, "ID_ENCODING");
  ASSERT_NE(encodings, nullptr);
  const unsigned filtered = encodings->GetCount();
  set_safe_only(*dialog, false);
  // The handler records the missing control in the dialog's status and lets no exception out. The
  // longer list checked below shows that it still refilled the encodings.
  EXPECT_EQ(dialog->status().code(), QEL_ERR_INCONSISTENT);
  EXPECT_EQ(QelSavedError(dialog->status()).get_message().to_wx_string(), "widget ID_CHK_ALLOW_LOST_CHARACTERS not found");
  EXPECT_GT(encodings->GetCount(), filtered);
  dialog->Destroy();
}

}  // namespace
