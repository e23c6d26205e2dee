/*
 * Holds the main window's command table as constant data, with compile-time checks on the toolkit
 * identifiers that are written as numbers. A row ties an identifier to a command name and, where
 * present, a shortcut and an icon name. Nothing is resolved here: XRC names stay text until a
 * reader of the table turns them into identifiers, which must happen after the resolver is
 * registered.
 */
#include "gui/coordinators/gui_commands.h"

#include <wx/defs.h>

// wx's standard identifiers the tables name by number.
static_assert(wxID_UNDO == 5007 && wxID_REDO == 5008 && wxID_ABOUT == 5014 && wxID_PREFERENCES == 5022);
// Guards the editing group in the same way: a toolkit with other values stops the build instead of
// letting a number stand for the wrong command. The main window's table uses none of these; its
// numeric rows are 5022 and 5014.
static_assert(wxID_CUT == 5031 && wxID_COPY == 5032 && wxID_PASTE == 5033 && wxID_SELECTALL == 5037 &&
              wxID_DELETE == 5038);

// A row has either an XRC name with 0 beside it or a null name with a standard number, as in the
// row with 5022 for edit_app_options. A null shortcut or icon means the row gives none. The
// shortcuts present are all different, so a new row needs an unused one. Change the count together
// with the rows: one row too many fails to compile, but one too few compiles and leaves an empty
// row at the end.
const SQxDocumentCommandDefinition kQxMainWindowCommands[kQxMainWindowCommandCount] = {
    {u"ID_FILE_NEW", 0, 0, u"file_new", u"Ctrl+Shift+T", u"new"},
    {u"ID_FILE_NEW_BROWSER", 0, 0, u"file_new_browser", u"Ctrl+B", u"browse"},
    {u"ID_FILE_NEW_WINDOW", 0, 0, u"file_new_window", nullptr, nullptr},
    {u"ID_FILE_OPEN_DIFFMERGE_FILES", 0, 0, u"file_new_text_diff", u"Ctrl+L", u"text-comparison"},
    {u"ID_FILE_OPEN_DIFFMERGE_IMAGES", 0, 0, u"file_new_image_diff", u"Ctrl+I", u"image-comparison"},
    {u"ID_FILE_OPEN_DIFFMERGE_FILES_UI", 0, 0, u"file_new_diff", u"Ctrl+N", u"wand"},
    {u"ID_FILE_OPEN_DIFFMERGE_FOLDERS", 0, 0, u"file_new_folder_diff", u"Ctrl+M", u"folder-comparison"},
    {u"ID_FILE_OPEN_DIFFMERGE_BINARIES", 0, 0, u"file_new_binary_diff", u"Ctrl+Shift+B", u"binary-comparison"},
    {u"ID_FILE_OPEN", 0, 0, u"file_open", u"Ctrl+O", nullptr},
    {u"ID_FILE_OPEN_CONFLICT", 0, 0, u"file_open_conflict", nullptr, nullptr},
    {u"ID_FILE_OPEN_DIFFMERGE", 0, 0, u"file_open_diff", u"Ctrl+Shift+O", nullptr},
    {u"ID_FILE_OPEN_AGAIN", 0, 0, u"file_open_again", nullptr, nullptr},
    {u"ID_FILE_OPEN_SIMILAR", 0, 0, u"file_open_similar", nullptr, nullptr},
    {u"ID_FILE_SAVE_ALL", 0, 0, u"file_save_all", nullptr, nullptr},
    {u"ID_FILE_CLOSE", 0, 0, u"file_close", u"Ctrl+F4", nullptr},
    {u"ID_FILE_EXIT", 0, 0, u"exit", u"Alt+F4", nullptr},
    {nullptr, 5022, 0, u"edit_app_options", u"Shift+F11", u"options"},
    {u"ID_MACRO_RELOAD", 0, 0, u"macro_reload_files", u"Alt+F11", nullptr},
    {u"ID_MACRO_OPEN_USER_FOLDER", 0, 0, u"macro_open_user_folder", nullptr, nullptr},
    {u"ID_MACRO_OPEN_APP_FOLDER", 0, 0, u"macro_open_app_folder", nullptr, nullptr},
    {u"ID_MACRO_OPEN_WEB_FOLDER", 0, 0, u"macro_open_web_folder", nullptr, nullptr},
    {u"ID_VIEW_RESET_TOOLBARS", 0, 0, u"view_toolbars_reset", nullptr, nullptr},
    {u"ID_VIEW_LOGS", 0, 0, u"view_toggle_logs", nullptr, nullptr},
    {u"ID_VIEW_HISTORY_PANEL", 0, 0, u"view_toggle_launcher", nullptr, u"sessions-workspaces"},
    {u"ID_WINDOW_CLOSE_ALL", 0, 0, u"window_close_all", u"Ctrl+Shift+W", nullptr},
    {u"ID_WINDOW_NEXT", 0, 0, u"window_next", u"Ctrl+TAB", nullptr},
    {u"ID_WINDOW_PREV", 0, 0, u"window_prev", u"Ctrl+Shift+TAB", nullptr},
    {u"ID_WINDOW_LIST", 0, 0, u"window_list", u"Ctrl+W", nullptr},
    {u"ID_HELP_TIP", 0, 0, u"help_tip", nullptr, nullptr},
    {u"ID_HELP_TUTORIAL", 0, 0, u"help_tutorial", nullptr, nullptr},
    {u"ID_HELP_VQ_WEBSITE", 0, 0, u"help_website", nullptr, nullptr},
    {u"ID_HELP_VQ_KB", 0, 0, u"help_website_knowledge_base", nullptr, nullptr},
    {u"ID_HELP_VQ_TECHSUPPORT", 0, 0, u"help_website_tech_support", nullptr, nullptr},
    {u"ID_HELP_VQ_UPDATES", 0, 0, u"help_website_updates", nullptr, nullptr},
    {nullptr, 5014, 0, u"help_about", nullptr, nullptr},
    {u"ID_HELP_SCRIPTING", 0, 0, u"help_scripting", nullptr, nullptr},
    {u"ID_HELP_TOPICS", 0, 0, u"help_topic", u"F1", nullptr},
};
