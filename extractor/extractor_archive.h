#pragma once
// Zip archives unpacked into a folder: the extractor of ".zip" files, which
// writes no text. Entries whose path would leave the folder are reported one
// line each and skipped; a damaged or unreadable archive fails.
#include <cstdint>

#include <wx/object.h>

#include "extractor/extractor.h"

class WxArchiveFormatExtractor : public Extractor {
 public:
  // What an archive may unpack to before it is refused as a zip bomb. The
  // program sets none (unzip unpacks what it is given, and so does it); a
  // caller that unpacks untrusted bytes unattended, the fuzz target, does.
  struct Limits {
    uint64_t max_total_bytes = UINT64_MAX;  // all entries' bytes together
    uint64_t max_entries = UINT64_MAX;
  };

  WxArchiveFormatExtractor() = default;

  // The extension, lower-cased, is "zip".
  [[nodiscard]] bool can_handle(const CQELFileName& name) override;
  // Unpacks the input into the output folder (format_folder only; any other
  // format is QEL_ERR_NOT_SUPPORTED and touches nothing). Folders are made
  // as the entries need them; a file entry is written with mode 18 (an
  // existing file fails, so does a name that comes twice), or, forced, over
  // whatever non-folder is there (a link is removed, never followed; a later
  // entry of the same name wins). Only the folders met are remembered.
  // Names are joined lexically ("\" is a separator, "." and ".." resolved, a
  // leading separator dropped), and an entry that would land outside the
  // folder is skipped with the line "Entry NAME skipped, tryng to reach
  // outside target directory". A link entry becomes a file holding the
  // link's text, so no later entry passes through it. The guard is on names
  // only: a link to a folder that was in the output folder before the run
  // is taken as that folder. Fails with QEL_ERR_BAD_FORMAT when the archive
  // cannot be listed, an entry's data is damaged or the limits are passed;
  // entries written before stay, the one being written goes.
  [[nodiscard]] int32_t extract(const CQELFileName& input, const CQELFileName& output, bool force,
                                EOutputFormat format) override;

  void set_limits(const Limits& limits) { m_limits = limits; }
  const Limits& get_limits() const { return m_limits; }

 private:
  Limits m_limits;

  wxDECLARE_DYNAMIC_CLASS(WxArchiveFormatExtractor);
};
