#pragma once
// The comment of a source-control action (a check-in, an add): taken from
// what the caller's user settings remember, else asked. With a parent
// window the comment dialog (set by the GUI as a hook) offers the recent
// comments and a "don't ask again"; without one, or without the dialog,
// the user interface's text prompt asks each time.
#include <cstdint>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_error.h"
#include "foundation/io/qel_user_interface.h"

class QxFSCliSccGlobalOptions;
struct SVqUserSettings;
class wxWindow;

namespace scc {

// What the comment dialog needs and answers.
struct SCommentRequest {
  wxWindow* parent = nullptr;
  QelDescStr caption;              // the prompt
  QelDescStr initial;              // empty
  bool text_required = false;
  const QxFSCliSccGlobalOptions* recent = nullptr;  // its comments_mru; may be null
  // Answers:
  QelDescStr comment;
  bool dont_ask_again = false;
};
// Shows the dialog; true when it ended with OK.
using CommentDialogHook = bool (*)(SCommentRequest& request);
// Returns the hook it replaces; null: none.
CommentDialogHook set_comment_dialog_hook(CommentDialogHook hook) noexcept;

// The comment of an action on the item shown as display_name. 0 with the
// comment; QEL_ERR_CANCELED "Operation canceled by the user" when the
// dialog was left another way than OK. A comment remembered under 1000 in
// user_settings is taken without asking; a dialog answered with "don't ask
// again" stores the comment there. A non-empty comment from the dialog goes
// to the front of the recent comments of recent_settings (when given).
// user_settings, ui and recent_settings may be null.
[[nodiscard]] QelError ask_action_comment(const QelDescStr& display_name, VqUserInterface* ui,
                                          SVqUserSettings* user_settings, QxFSCliSccGlobalOptions* recent_settings,
                                          QelDescStr& comment);

}  // namespace scc
