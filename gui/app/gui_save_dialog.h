#pragma once
// The save dialog the comparison status's export options show
// (QxBivaneDocumentStatusExportOptions::set_save_dialog, registered by
// qx_install_gui): the toolkit's file dialog in its save style with the
// overwrite question, through the local browsing's replaceable choosers
// (vfs/gui/vfs_local_browse.h). It starts in the folder of the known file
// with its name proposed; the parent is the caller's, else the user
// interface's window. A name typed without an extension gets the one of
// the filter the user ended on (the default one when that filter names no
// single extension), and when a file of that completed name exists the
// user is asked again before it is replaced. The choice becomes a local URL; an empty
// answer, or No to the question, is QEL_ERR_CANCELED.
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"

class QelDescStr;
class VqUserInterface;
class wxWindow;

QelSavedError qx_choose_status_file(VqUserInterface* ui, const QelDescStr& title, const QelDescStr& extension,
                                    const QelDescStr& filter, IQxDCVFSUrl* start, wxWindow* parent,
                                    QxUrlPtr& chosen);
