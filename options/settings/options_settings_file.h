#pragma once
// How the settings file and its companion files are written: safely. The
// new content goes to a hidden file beside the target (the local file
// system's write-beside streams) that is put in place only once complete,
// so a failed write keeps the old file whole; the new file takes the old
// one's mode, and a symbolic link stays while its target is replaced.
// Missing folders are made with mode 0700: the settings are the user's
// alone.
#include <cstdint>
#include <functional>

#include "foundation/core/qel_desc_str.h"
#include "xml/xml_serializer.h"

// Mode of the folders the settings writers make.
inline constexpr uint32_t kSettingsFolderPermissions = 0700;

// Makes the folder with every missing parent (mode 0700); an existing
// folder is no error. 0 or the error's code.
int32_t create_settings_folders(const QelDescStr& folder);

// Writes an XML file at the local path: UTF-8 with a byte-order mark and
// `<?xml version="1.0" ?>`, then what write_document writes into the
// streaming serializer it is given (its top element below the root). 0, or
// the first error (opening, the writer's code, the stream's final status,
// putting the file in place); on any failure the old file stays as it was.
// The document is made in memory first, and a regular file that holds its
// bytes already is not written again (no new file, no wait for the disk).
// Allocation failures are thrown.
int32_t write_settings_xml_file(const QelDescStr& path, const std::function<int32_t(XmlSerializer&)>& write_document);

// Copies the file to the copy's path with the same safety: a previous copy
// is replaced only once the new one is complete, and a new copy takes the
// file's mode. 0, QEL_ERR_NOT_FOUND when the file is not there, or the
// error's code.
int32_t copy_settings_file_safely(const QelDescStr& source_path, const QelDescStr& copy_path);

// Keeps a settings file that the last load did not read whole: copies it
// safely to "<path>.bak" and logs a warning, before the first write that
// replaces it. 0 (nothing to keep) when the file is no longer there, or the
// copy's error.
int32_t back_up_unread_settings_file(const QelDescStr& path);
