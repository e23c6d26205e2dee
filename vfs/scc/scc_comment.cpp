/*
 * Finds the comment for an action by trying its sources in a fixed order: the remembered answer,
 * the dialog, then the text prompt. The first source that applies decides, and with none of them
 * the comment stays empty and the result is still 0. The dialog hook is shared by the whole
 * process and held in an atomic, so it can be replaced while another thread asks.
 */
#include "vfs/scc/scc_comment.h"

#include <atomic>

#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "script/qel_number_text.h"
#include "script/qel_variant.h"
#include "vfs/scc/scc_settings.h"
#include "vfs/vfs_user_settings.h"

namespace scc {

namespace {

std::atomic<CommentDialogHook> g_dialog{nullptr};

}  // namespace

CommentDialogHook set_comment_dialog_hook(CommentDialogHook hook) noexcept { return g_dialog.exchange(hook); }

QelError ask_action_comment(const QelDescStr& display_name, VqUserInterface* ui, SVqUserSettings* user_settings,
                            QxFSCliSccGlobalOptions* recent_settings, QelDescStr& comment) {
  // Cleared first, so a canceled dialog leaves no earlier text behind.
  comment = QelDescStr();
  if (user_settings) {
    const QelVariant remembered = user_settings->get_value(VQ_QUESTION_SCC_COMMENT);
    if (remembered.is_string()) {
      comment = remembered.string();
      return QelError(QEL_OK);
    }
    // A remembered number counts as a comment too and becomes decimal text: the integer 42 gives
    // "42".
    if (remembered.tag() == QelVariant::tag_number || remembered.tag() == QelVariant::tag_integer) {
      const double number =
          remembered.tag() == QelVariant::tag_integer ? double(remembered.integer()) : remembered.number();
      static_cast<void>(number_to_text(number, 10, comment));
      return QelError(QEL_OK);
    }
  }
  QelDescStr prompt;
  qel_translate(u"Comment for $0", nullptr).parameterize(prompt, &display_name, 1);
  wxWindow* parent = ui ? ui->get_parent_window() : nullptr;
  // Loaded once, so the hook tested is the hook called even if it is replaced in between.
  const CommentDialogHook dialog = g_dialog.load();
  bool dont_ask_again = false;
  if (parent && dialog) {
    SCommentRequest request;
    request.parent = parent;
    request.caption = prompt;
    request.recent = recent_settings;
    if (!dialog(request)) return QelError(QEL_ERR_CANCELED, QEL_STR(u"Operation canceled by the user"));
    comment = request.comment;
    dont_ask_again = request.dont_ask_again;
    if (recent_settings) recent_settings->add_comment(comment);
  } else if (ui) {
    QelDescStr entered;
    if (ui->prompt_text(prompt, entered, QelDescStr(), QelDescStr())) comment = entered;
  }
  if (dont_ask_again && user_settings) {
    QelVariant value;
    value.assign_string(comment);
    user_settings->set_value(VQ_QUESTION_SCC_COMMENT, value);
  }
  return QelError(QEL_OK);
}

}  // namespace scc
