#pragma once
// The identification of a document: a URL and four numbers. The
// application finds an open document again by an identification made of a
// URL alone (the four numbers zero): the document of one file that a
// composite document or a history entry opens once more.
#include <cstdint>

#include "vfs/vfs_object_model.h"

struct QxDocumentIdentification {
  QxUrlPtr url;
  uint32_t numbers[4] = {0, 0, 0, 0};

  // A URL, and all four numbers zero.
  bool is_url_alone() const noexcept {
    return url && numbers[0] == 0 && numbers[1] == 0 && numbers[2] == 0 && numbers[3] == 0;
  }
  // The same numbers and both URLs absent or equal.
  bool operator==(const QxDocumentIdentification& other) const {
    for (int i = 0; i < 4; ++i)
      if (numbers[i] != other.numbers[i]) return false;
    if (!url || !other.url) return !url && !other.url;
    return url->equals(other.url.get());
  }
  struct Hash {
    uint32_t operator()(const QxDocumentIdentification& id) const {
      uint32_t hash = id.url ? id.url->hash() : 0;
      for (uint32_t number : id.numbers) hash = hash * 31u + number;
      return hash;
    }
  };
};
