#pragma once
// The context of one export made of several files: a report file and,
// beside it, the further files it refers to (a folder report's sub-reports,
// an image export's pictures). It fixes the folder that receives those
// auxiliary files, creates it when the first one is written, and gives
// every source a file name that is unique within the export.
//
// The auxiliary folder is the report's own folder, or "<report name without
// extension>_files" beside the report. A report that designates no file (a
// memory object or a standard stream) gets a fresh folder in the process's
// private temporary folder instead; that folder is removed, with what it
// holds, when the last holder of base_url lets it go, so a caller that
// needs the files longer than the context keeps a reference to base_url.
//
// Unique names: the first path asked for a name gets the plain name (its
// last component with its extension); every later path whose name is the
// same without regard to case gets the name followed by "_1", "_2", ...
// after the extension ("A.TXT_1"), in the order of their first request. The
// same path always gets the same name. A name that is no valid text (a name
// on disk that is no UTF-8) is given with each invalid sequence as U+FFFD,
// as the reports show it; the path still tells such names apart.
//
// What an export writes beside its report is kept or taken back as one
// (QxAuxiliaryFiles): the folder it made, the files it added to a folder
// that was there before, and the files of that folder it replaced, whose
// old contents wait in a copy beside them until the export is kept (the
// file itself is written as any output is: in place, keeping its mode,
// its other hard links and the link it may be).
//
// A context is used by one thread at a time.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/core/qel_desc_str.h"
#include "foundation/core/qel_dictionary.h"
#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "vfs/vfs_object_model.h"
#include "vfs/vfs_replacement.h"

class VqUserInterface;

// The auxiliary files one export wrote, until the export is known to have
// succeeded (keep) or failed (withdraw, also on destruction unless kept):
// withdrawn, the files added to a folder that was there before are
// removed, the files replaced in it get their old contents and dates back
// (one the export did not come to write is left as it is), and the folder
// the export made goes with what it holds. Failures of the withdrawal are
// not told (what cannot be put back stays in its backup,
// "<name>.<tag>.vqbak" beside it).
class QxAuxiliaryFiles {
 public:
  explicit QxAuxiliaryFiles(VqUserInterface* ui);
  ~QxAuxiliaryFiles();
  QxAuxiliaryFiles(const QxAuxiliaryFiles&) = delete;
  QxAuxiliaryFiles& operator=(const QxAuxiliaryFiles&) = delete;

  // The folder was made by the export.
  void made_folder(const QxUrlPtr& folder);
  // Before the export writes the file into a folder it did not make: an
  // existing file is copied to a backup beside it, a missing one is noted
  // as added, a link that points nowhere or a file that cannot be read is
  // moved to the backup whole (the export writes a file of its own there,
  // not one where the link points); a folder, fifo, socket or device of
  // that name is left as it is (the write fails on it as before). Once per
  // file (later calls do nothing). The backup's failure is the result:
  // nothing is written over that file.
  [[nodiscard]] QelSavedError before_writing(const QxUrlPtr& file);
  // The export succeeded: the backups are removed, nothing is taken back.
  void keep();
  void withdraw();
  bool empty() const { return !m_folder && m_added.empty() && m_replaced.empty(); }

 private:
  // A local file as it was once backed up: whether a write came over it.
  struct Identity {
    bool known = false;
    uint64_t device = 0, inode = 0, size = 0;
    int64_t modified_ns = 0, changed_ns = 0;
    bool operator==(const Identity&) const = default;
  };
  struct Replaced {
    QelSmartPtr<IQxDCReplacement> replacement;
    Identity identity;
  };
  static Identity identity_of(IQxDCVFSUrl* url);
  void put_back(Replaced& replaced);

  VqUserInterface* m_ui;
  QxUrlPtr m_folder;
  std::vector<QxUrlPtr> m_added;
  std::vector<Replaced> m_replaced;
  std::set<std::string> m_seen;  // the files noted, by path
  bool m_done = false;
};

// The auxiliary files of the exports of one write of outputs, kept or
// withdrawn together; destroyed without keep, it withdraws them, the last
// export's first.
class QxAuxiliaryFilesList {
 public:
  QxAuxiliaryFilesList() = default;
  ~QxAuxiliaryFilesList();
  QxAuxiliaryFilesList(const QxAuxiliaryFilesList&) = delete;
  QxAuxiliaryFilesList& operator=(const QxAuxiliaryFilesList&) = delete;

  void append(std::unique_ptr<QxAuxiliaryFiles> files);
  void keep_all();

 private:
  std::vector<std::unique_ptr<QxAuxiliaryFiles>> m_entries;
};

struct SFBvMultiFileGenerationCtxt {
  // The expected number of sources of one export.
  static constexpr uint32_t kSizeHint = 7142;
  // What follows the report's base name in the auxiliary folder's name.
  static constexpr const char16_t* kAuxiliarySuffix = u"_files";
  // The extension of the folder made for a report without a file.
  static constexpr const char16_t* kTemporaryFolderSuffix = u".dir";

  using Names = CQELDictionary<QelDescStrE<QelEncoding::utf8>, int32_t>;

  // No base URL, no auxiliary name, both flags false, empty dictionaries.
  SFBvMultiFileGenerationCtxt();
  SFBvMultiFileGenerationCtxt(const SFBvMultiFileGenerationCtxt&) = delete;
  SFBvMultiFileGenerationCtxt& operator=(const SFBvMultiFileGenerationCtxt&) = delete;

  // Fixes the folder of the auxiliary files for the report. A report that
  // designates no file (none, a memory object, a standard stream) is an
  // in-memory target: the base URL is a new temporary folder name and the
  // auxiliary name stays as it was. Otherwise the base URL is the report's
  // folder, or, with the flag, the folder "<name>_files" beside the report
  // (auxiliary_name then that name), made by the report's file system. A
  // failure leaves the base URL null and is the result.
  [[nodiscard]] QelSavedError begin(IQxDCVFSUrl* report, bool with_auxiliary_folder);
  // The first successful call has the base URL's file system create the
  // folder (open mode "create always" for an in-memory target, "open
  // always" otherwise) and sets output_created; a failure is the result and
  // the next call tries again. Later calls do nothing. QEL_ERR_BAD_STATE
  // before begin.
  [[nodiscard]] QelSavedError open_output(VqUserInterface* ui);
  // An export that failed leaves nothing of its own behind: the folder
  // open_output made (not one that was there before, nor a temporary one,
  // which goes with base_url) is removed with what it holds, and the next
  // open_output makes it again; in a folder that was there, the files
  // noted by before_writing are removed or get their old contents back.
  // Its own failure is not told.
  void withdraw_output(VqUserInterface* ui);
  // Before a file of the export is written into the base folder (after
  // open_output): see QxAuxiliaryFiles::before_writing. Nothing to do in a
  // folder the export made or a temporary one. The user interface is the
  // one open_output was given when none is.
  [[nodiscard]] QelSavedError before_writing(const QxUrlPtr& file, VqUserInterface* ui = nullptr);
  // What the export wrote so far, for its caller to keep or withdraw with
  // the report itself (null when nothing); the context then holds none.
  // What a context still holds when it goes is kept.
  std::unique_ptr<QxAuxiliaryFiles> take_written();
  ~SFBvMultiFileGenerationCtxt();
  // The unique file name of a source path (see above). With create an
  // unknown path is entered and numbered; without it an unknown path gives
  // an empty name and a path entered but not yet numbered its plain name.
  QelDescStr get_file_name_for(const QelDescStr& path, bool create);
  // Counts the report's own base name (the path's name without extension,
  // as a path of that name alone) as taken, so that the first auxiliary
  // file of that name gets the suffix 1. The name given to it is returned.
  QelDescStr reserve_name(const QelDescStr& path);
  // auxiliary_name and the file name joined with the path separator (the
  // file name alone when there is no auxiliary folder).
  QelDescStr get_relative_name(const QelDescStr& file_name) const;
  // The URL of the file name in the base folder, made by the base URL's
  // file system; QEL_ERR_BAD_STATE before begin.
  [[nodiscard]] QelSavedError get_url_for(const QelDescStr& file_name, QxUrlPtr& out) const;

  // --- members, in order ---
  QxUrlPtr base_url;
  QelDescStr auxiliary_name;
  bool output_created = false;
  bool in_memory_target = false;
  // Whether open_output made the folder of a report's file (it was not
  // there before).
  bool output_made = false;
  // Path text to its number (-1 until numbered).
  Names names;
  // Upper-cased file name to the next number given to it.
  Names counters;
  // What the export wrote into the base folder, to keep or take back.
  std::unique_ptr<QxAuxiliaryFiles> written;
  VqUserInterface* output_ui = nullptr;
};
