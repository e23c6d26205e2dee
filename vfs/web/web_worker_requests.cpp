// What each kind of job asks of libcurl, and what its success leaves in
// the site's listing cache: listings, metadata queries, commands and the
// two transfers. Everything here runs on the worker thread.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "foundation/core/qel_encoding.h"
#include "foundation/core/qel_error.h"
#include "foundation/core/qel_error_codes.h"
#include "foundation/core/qel_translate.h"
#include "vfs/web/web_dispatch.h"
#include "vfs/web/web_worker.h"

namespace {

// The byte length goes into the constructor because the text is copied by count, not up to a
// terminator; the copy outlives the converted string it is read from.
std::string utf8_of(const QelDescStr& text) {
  const QelDescStr converted = text.get_converted(QelEncoding::utf8, 0);
  return std::string(reinterpret_cast<const char*>(converted.get_data()), converted.byte_length());
}

QelDescStr utf8_text(const std::string& text) {
  return QelDescStr(text.c_str(), static_cast<int64_t>(text.size()), QelEncoding::utf8);
}

// Serves as write function for listings and as header function for MLST, whose reply comes over
// the control connection. What take() returns goes straight to libcurl, which ends the transfer
// when the count falls short of the bytes it handed over.
size_t list_callback(char* data, size_t size, size_t count, void* handler) {
  return static_cast<QxFSCUrlListHandler*>(handler)->take(data, size, count);
}

// The reply to SIZE: "213 <bytes>" gives the size; other reply lines
// (the login's) are passed over.
size_t size_reply_callback(char* data, size_t size, size_t count, void* job_data) {
  const size_t n = size * count;
  auto& job = *static_cast<QxWebTransferJob*>(job_data);
  // libcurl's buffer has no terminating zero, so the digits are copied before strtoll sees them.
  // "213 1048576" with its line end gives 1048576; "213 " followed by the line end alone moves end
  // nowhere and leaves reply_size at -1, unknown.
  if (n > 4 && std::memcmp(data, "213 ", 4) == 0) {
    const std::string digits(data + 4, n - 4);
    char* end = nullptr;
    const long long value = std::strtoll(digits.c_str(), &end, 10);
    if (end != digits.c_str() && value >= 0) job.reply_size = value;
  }
  // Every line counts as taken, understood or not: a smaller count would make libcurl fail the
  // transfer.
  return n;
}

// The URL without its last step ("/" and "" have none).
QxUrlPtr parent_of(IQxDCVFSUrl* url) {
  // A null URL and a failing get_parent both give an empty pointer, so callers have a single test
  // for "no folder above".
  QxUrlPtr parent;
  if (!url || url->get_parent(parent).code() != QEL_OK) return QxUrlPtr();
  return parent;
}

QelDescStr name_of(IQxDCVFSUrl* url) {
  CQELFileName path;
  url->get_path(path);
  return path.get_name(true);
}

// The deleted field means something only when its mask bit is set; a record without the bit counts
// as existing.
bool record_says_deleted(const SQxFileMetaData& record) {
  return (record.mask & SQxFileMetaData::kDeleted) != 0 && record.deleted;
}

// Merges the fields of mask of the record into the item's entry in its
// folder's record.
void merge_item(QxWebSite& site, IQxDCVFSUrl* url, SQxFileMetaData& record) {
  const QxUrlPtr parent = parent_of(url);
  if (!parent) return;  // a root: always a folder, never an entry
  CQELFileName path;
  url->get_path(path);
  // The path is set here, whatever the caller left in it, so callers fill in only what they learnt
  // and the matching mask bits.
  record.path = path;
  record.mask |= SQxFileMetaData::kPath;
  site.cache.update_folder(parent.get(), record, true, false);
}

}  // namespace

// --- whether a job still has work -------------------------------------------------------

bool qx_web_job_needed(QxWebTransferJob& job) {
  QxWebSite& site = *job.site;
  switch (job.kind()) {
    case QxWebJobKind::list_folder: {
      if (!job.url || job.date.is_nan()) return true;
      const QxFSCache::FolderHandle folder = site.cache.find_or_add_folder(job.url.get(), true, true);
      // A listing exactly as old as the date is still good enough. With a folder listed at 10:00,
      // a job dated 09:55 or 10:00 is not needed and one dated 10:05 is. A folder the cache knows
      // but that was never listed always needs the job.
      return !(folder.folder && folder.folder->is_listed() && !(folder.folder->listed() < job.date));
    }
    case QxWebJobKind::create_folder:
    case QxWebJobKind::remove_folder: {
      if (!job.url) return true;
      SQxFileMetaData record;
      // When the cache knows nothing of the item the command is sent, and the server decides.
      if (site.cache.get_metadata(job.url.get(), record).code() != QEL_OK) return true;
      const bool deleted = record_says_deleted(record);
      return job.kind() == QxWebJobKind::create_folder ? deleted : !deleted;
    }
    case QxWebJobKind::set_modification_time:
      return qx_web_modification_time_possible(site.is_ftp(), site.state.features);
    default:
      return true;
  }
}

void qx_web_end_unneeded_job(QxWebTransferJob& job) {
  // Cleared first, so that an error text left on this thread by earlier work is not taken for this
  // job's.
  QelError::clear_thread_description();
  switch (job.kind()) {
    case QxWebJobKind::list_folder: {
      if (job.listing_sink) {
        // The URL needs no check: a listing without one counts as needed in qx_web_job_needed and
        // so does not belong here.
        const QxFSCache::FolderHandle folder = job.site->cache.find_or_add_folder(job.url.get(), true, true);
        if (folder.folder) folder.folder->fill_contents(*job.listing_sink);
      }
      job.finish(QEL_OK);
      break;
    }
    case QxWebJobKind::create_folder:
      job.finish(QEL_ERR_EXISTS);
      break;
    case QxWebJobKind::remove_folder:
      job.finish(QEL_ERR_NOT_FOUND);
      break;
    case QxWebJobKind::set_modification_time: {
      const QelError error(QEL_ERR_NOT_SUPPORTED, qel_translate(u"The server does not support this feature"));
      job.finish(error.code());
      break;
    }
    default:
      job.finish(QEL_OK);
      break;
  }
}

void qx_web_set_item_metadata(QxWebSite& site, IQxDCVFSUrl* url, bool deleted, bool is_folder, int64_t size,
                              const QelDateTime& modified) {
  // Lets complete() pass a job's URL unchecked: a job made without one leaves the cache as it was.
  if (!url) return;
  SQxFileMetaData record;
  record.deleted = deleted;
  record.is_folder = is_folder;
  // Both bits are set even when the values are false, so a fresh "exists" replaces an older
  // "deleted" in the entry.
  record.mask = SQxFileMetaData::kDeleted | SQxFileMetaData::kIsFolder;
  // An empty file's size of 0 is kept. A size of -1, or any size given for a folder or a deleted
  // item, leaves the size bit unset, so the merge does not touch that field.
  if (size >= 0 && !is_folder && !deleted) {
    record.size = static_cast<double>(size);
    record.mask |= SQxFileMetaData::kSize;
  }
  if (!modified.is_nan()) {
    record.modification_date = modified.value;
    record.mask |= SQxFileMetaData::kModificationDate;
  }
  merge_item(site, url, record);
}

// --- the request of a job --------------------------------------------------------------

int32_t QxWebWorker::setup_request(const JobPtr& job, CURL* handle) {
  QxWebSite& site = *job->site;
  // Only the starting value, made from the item's full path: listings, FTP metadata queries and
  // commands change or replace it below.
  job->url_text = qx_web_request_url(site.definition, job->remote_path, QelDescStr());
  // The same job may be set up again for another attempt, which must not inherit the size of an
  // earlier reply.
  job->reply_size = -1;
  const auto not_supported = [] { return QelError(QEL_ERR_NOT_SUPPORTED).code(); };
  // A line end or a zero byte in an FTP or SFTP path would end the command
  // libcurl builds from it (RETR, STOR, LIST) and start another.
  if (!site.is_http()) {
    if (const int32_t checked = web_commands::check_command_text(job->remote_path); checked >= 1000) return checked;
  }
  switch (job->kind()) {
    case QxWebJobKind::list_folder:
      if (site.is_http()) return not_supported();
      return setup_listing(job, handle, false);
    case QxWebJobKind::get_metadata: {
      if (site.is_http()) return not_supported();
      if (site.is_sftp()) return setup_listing(job, handle, true);
      if (!job->url) return QelError(QEL_ERR_INVALID_PARAMETER).code();
      const QelDescStr& path = job->remote_path;
      const bool mlst = site.state.may_try(QxWebFeature::mlst);
      // The ways to ask an FTP server, in order: MLST while it may be tried, then a listing of the
      // item, then SIZE. The listing sets size_query_next, so a later attempt of the same job
      // passes this line and goes on to SIZE.
      if (!mlst && !job->attempt.size_query_next) return setup_listing(job, handle, true);
      // MLST and SIZE name the item in its folder, where the session
      // changes first (as for the other commands): an FTP URL's path starts
      // at the login folder, and a reused session stands wherever its last
      // job left it.
      const std::string item = utf8_of(path);
      // "/a/b/c.txt" splits into folder "/a/b/" and name "c.txt"; "c.txt" alone gives folder "/";
      // "/a/b/" has an empty name, which is sent as "." for the folder itself.
      const size_t slash = item.find_last_of('/');
      const std::string name = slash == std::string::npos ? item : item.substr(slash + 1);
      const std::string folder = slash == std::string::npos ? std::string("/") : item.substr(0, slash + 1);
      job->url_text = qx_web_request_url(site.definition, utf8_text(folder), QelDescStr());
      // libcurl takes what follows the last slash of an FTP URL as a file name. The closing slash
      // makes the whole path folders to change into.
      if (job->url_text.empty() || job->url_text.back() != '/') job->url_text += '/';
      // Servers answer SIZE only in binary mode.
      const std::string command = (mlst ? "MLST " : "SIZE ") + (name.empty() ? std::string(".") : name);
      // MLST goes alone; a size query becomes two commands, "TYPE I" and then "SIZE c.txt".
      for (const char* line : {mlst ? nullptr : "TYPE I", command.c_str()}) {
        if (!line) continue;
        // On failure curl_slist_append returns null and leaves the old list intact, so
        // job->commands is replaced only after success and the job keeps owning what was built.
        curl_slist* grown = curl_slist_append(job->commands, line);
        if (!grown) return QelError(QEL_ERR_NO_MEMORY).code();
        job->commands = grown;
      }
      // PREQUOTE commands run after libcurl has changed folder, QUOTE commands before it, where a
      // bare name would miss the item. libcurl does not copy the list, so it must live until the
      // transfer is over. NOBODY leaves out the data transfer; the answer arrives as header lines.
      curl_easy_setopt(handle, CURLOPT_PREQUOTE, job->commands);
      curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
      // Leftovers of an earlier attempt go, the handler first because it was given a bare pointer
      // to the cache. A handler in MLST format left behind would also make complete() read a SIZE
      // answer as an MLST one.
      job->list_handler.reset();
      job->private_cache.reset();
      if (mlst) {
        job->attempt.size_query_used = false;
        job->private_cache = std::make_unique<QxFSCache>(site.cache.name_flags());
        job->list_handler = std::make_unique<QxFSCUrlListHandler>(job->url.get(), job->private_cache.get(),
                                                                  QxFSCUrlListHandler::kMlstFormat);
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &list_callback);
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, job->list_handler.get());
      } else {
        job->attempt.size_query_used = true;
        curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &size_reply_callback);
        // libcurl keeps a bare pointer to the job, which must therefore outlive the transfer.
        curl_easy_setopt(handle, CURLOPT_HEADERDATA, job.get());
      }
      return QEL_OK;
    }
    case QxWebJobKind::create_folder:
    case QxWebJobKind::remove_folder:
    case QxWebJobKind::delete_file:
    case QxWebJobKind::rename:
    case QxWebJobKind::set_modification_time:
      return setup_command(job, handle);
    case QxWebJobKind::download:
    case QxWebJobKind::upload:
      // A job cancelled since the dispatch looked at it opens nothing: its
      // waiter may have deleted the local file, which a download would make
      // again, owned by nobody.
      return job->unless_ended([&] {
        return job->local.setup(handle, job->is_upload(), job->local_path,
                                qx_web_may_resume(!site.is_http(), job->attempt.resume_allowed, site.state.features,
                                                  job->is_upload()),
                                job->progress ? QxFSCUrlFileHandler::Progress([progress = job->progress](uint64_t at) {
                                  // The lambda holds its own reference to the progress object,
                                  // which so lives as long as the function that reports to it.
                                  progress->set_position(at);
                                })
                                              : QxFSCUrlFileHandler::Progress());
      });
    case QxWebJobKind::copy:
    default:
      // No protocol here copies on the server; without a write function
      // libcurl would print the file on standard output.
      return not_supported();
  }
}

int32_t QxWebWorker::setup_listing(const JobPtr& job, CURL* handle, bool metadata) {
  QxWebSite& site = *job->site;
  if (!job->url) return QelError(QEL_ERR_INVALID_PARAMETER).code();
  int32_t format = QxFSCUrlListHandler::kListFormat;
  IQxDCVFSUrl* listed = job->url.get();
  QxUrlPtr parent;
  if (site.is_ftp()) {
    // The format must match the command sent, since the handler parses by it. With no custom
    // request libcurl sends LIST. The recursive flag changes only LIST, as MLSD has no form for a
    // whole tree.
    if (site.state.may_try(QxWebFeature::mlsd)) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "MLSD");
      format = QxFSCUrlListHandler::kMlsdFormat;
    } else if (job->recursive) {
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, "LIST -lR");
    }
    // The query lists the item as if it were a folder, which a file may refuse. The flag makes a
    // following attempt ask for its SIZE instead.
    if (metadata) job->attempt.size_query_next = true;
  } else if (metadata && (parent = parent_of(job->url.get()))) {
    // SFTP cannot list a file: its folder is listed and the name looked up.
    CQELFileName parent_path;
    parent->get_path(parent_path);
    job->url_text = qx_web_request_url(site.definition, parent_path.get_path(), QelDescStr());
    listed = parent.get();
  }
  // The closing slash tells libcurl to list a folder; without it the path would be fetched as a
  // file.
  if (job->url_text.empty() || job->url_text.back() != '/') job->url_text += '/';
  // Entries are gathered apart and reach the site's cache only in complete_listing, so a listing
  // that breaks off leaves the shared cache untouched. The name flags are those of the cache it
  // will be merged into.
  job->private_cache = std::make_unique<QxFSCache>(site.cache.name_flags());
  job->list_handler = std::make_unique<QxFSCUrlListHandler>(listed, job->private_cache.get(), format);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &list_callback);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, job->list_handler.get());
  return QEL_OK;
}

int32_t QxWebWorker::setup_command(const JobPtr& job, CURL* handle) {
  QxWebSite& site = *job->site;
  QelDescStr source_path;
  // For a rename, remote_path is the new name and second_url the existing item, so the source path
  // has to be fetched separately.
  if (job->kind() == QxWebJobKind::rename) {
    if (!job->second_url) return QelError(QEL_ERR_INVALID_PARAMETER).code();
    CQELFileName path;
    job->second_url->get_path(path);
    source_path = path.get_path();
  }
  web_commands::SCommandRequest request;
  const int32_t code = web_commands::command_request(static_cast<int32_t>(job->kind()), site.definition,
                                                     job->remote_path, source_path, job->date, site.state.features,
                                                     request);
  if (qel_is_error(code)) return code;
  // A request can succeed and still hold no command; that too means the server offers no way to do
  // the job.
  if (request.commands.empty()) {
    return QelError(QEL_ERR_NOT_SUPPORTED, qel_translate(u"The server does not support this feature")).code();
  }
  for (const std::string& command : request.commands) {
    curl_slist* grown = curl_slist_append(job->commands, command.c_str());
    if (!grown) return QelError(QEL_ERR_NO_MEMORY).code();
    job->commands = grown;
  }
  // On FTP, before_transfer puts the commands after the change into the URL's folder, and QUOTE
  // runs them before it. The URL set below comes from the same request, so the two stay in step.
  curl_easy_setopt(handle, request.before_transfer ? CURLOPT_PREQUOTE : CURLOPT_QUOTE, job->commands);
  curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
  job->url_text = request.url;
  return QEL_OK;
}

// --- the results of a successful transfer --------------------------------------------------

int32_t QxWebWorker::complete_listing(const JobPtr& job, bool item_itself) {
  QxWebSite& site = *job->site;
  // Flushed before the private cache is read. An error here returns before anything is merged, so
  // a listing that could not be parsed does not reach the site's cache.
  const int32_t status = job->list_handler ? job->list_handler->flush() : QEL_OK;
  if (status >= 1000) return status;
  if (!job->private_cache) return QEL_OK;
  // True when the job's own URL was listed, which proves it is a folder; false when its parent was
  // listed in its place. The sink is filled from the private cache, so it gets what this listing
  // returned rather than older entries of the site.
  if (item_itself) {
    if (job->listing_sink) {
      const QxFSCache::FolderHandle folder = job->private_cache->find_or_add_folder(job->url.get(), true, true);
      if (folder.folder) folder.folder->fill_contents(*job->listing_sink);
    }
    qx_web_set_item_metadata(site, job->url.get(), false, true, -1);
  }
  site.cache.merge_listings(*job->private_cache);
  job->list_handler.reset();
  job->private_cache.reset();
  return QEL_OK;
}

void QxWebWorker::complete(const JobPtr& job) {
  QxWebSite& site = *job->site;
  QelError::clear_thread_description();
  int32_t code = QEL_OK;
  switch (job->kind()) {
    case QxWebJobKind::list_folder:
      code = complete_listing(job, true);
      break;
    case QxWebJobKind::get_metadata: {
      if (job->list_handler && job->list_handler->format() == QxFSCUrlListHandler::kMlstFormat) {
        (void)job->list_handler->flush();
        // Used before the handler is reset below, as the entry may live inside it. Without an
        // entry the job still succeeds and the cache learns nothing.
        if (const std::optional<SListingEntry>& entry = job->list_handler->last_entry()) {
          qx_web_set_item_metadata(site, job->url.get(), false, (entry->flags & SListingEntry::kFolder) != 0,
                                   entry->size);
        }
        job->list_handler.reset();
        job->private_cache.reset();
      } else if (job->attempt.size_query_used) {
        // An answered SIZE is taken to mean a file. If its number could not be read, reply_size is
        // still -1 and the file is recorded with its size unknown.
        qx_web_set_item_metadata(site, job->url.get(), false, false, job->reply_size);
      } else if (site.is_sftp() && parent_of(job->url.get())) {
        // The parent's listing: the item is what it says, or absent.
        const QxUrlPtr parent = parent_of(job->url.get());
        SQxFileMetaData record;
        // Looked up now because complete_listing drops the private cache.
        const bool found = job->private_cache &&
                           job->private_cache->get_entry(parent.get(), name_of(job->url.get()), record).code() ==
                               QEL_OK &&
                           !record_says_deleted(record);
        code = complete_listing(job, false);
        // Only a listing that was taken in whole may say the item is absent. A name missing from
        // it is recorded as deleted, and the query itself still succeeds.
        if (code < 1000) {
          qx_web_set_item_metadata(site, job->url.get(), !found, found && record.is_folder,
                                   found && (record.mask & SQxFileMetaData::kSize) ? static_cast<int64_t>(record.size)
                                                                                   : -1);
        }
      } else {
        // An FTP listing of the item, or the SFTP root: the listed URL is the item, hence a
        // folder.
        code = complete_listing(job, true);
      }
      break;
    }
    case QxWebJobKind::create_folder:
      qx_web_set_item_metadata(site, job->url.get(), false, true, -1);
      break;
    case QxWebJobKind::remove_folder:
    case QxWebJobKind::delete_file:
      // The item stays in its folder's record marked as deleted, which lets qx_web_job_needed
      // answer a second removal without asking the server.
      qx_web_set_item_metadata(site, job->url.get(), true, false, -1);
      break;
    case QxWebJobKind::upload:
      // The position in the local file at the end of the upload is the size now on the server. It
      // is read before the file is closed.
      qx_web_set_item_metadata(site, job->url.get(), false, false, static_cast<int64_t>(job->local.position()));
      code = job->local.close();
      break;
    case QxWebJobKind::download:
      // The result of closing the local file becomes the job's result, so a failure there fails a
      // download whose bytes all arrived.
      code = job->local.close();
      break;
    case QxWebJobKind::rename: {
      SQxFileMetaData source;
      // The source's record is read before the last call of this case marks it as deleted; its
      // kind and size then carry over to the new name.
      const bool known = job->second_url && site.cache.get_metadata(job->second_url.get(), source).code() == QEL_OK;
      const bool folder = known && (source.mask & SQxFileMetaData::kIsFolder) && source.is_folder;
      const int64_t size =
          known && (source.mask & SQxFileMetaData::kSize) ? static_cast<int64_t>(source.size) : int64_t(-1);
      qx_web_set_item_metadata(site, job->url.get(), false, folder, size);
      qx_web_set_item_metadata(site, job->second_url.get(), true, false, -1);
      break;
    }
    case QxWebJobKind::set_modification_time: {
      // Servers keep the minute the command named.
      if (!job->date.is_nan() && job->url) {
        SQxFileMetaData record;
        // Dates count days, and a day has 1440 minutes: 10:30:45 is 630.75 minutes, floored to
        // 630, stored as 0.4375 of the day. The 1e-7 keeps a whole minute that floating point left
        // a hair short, such as 629.99999999, from dropping to 629.
        record.modification_date = std::floor(job->date.value * 1440.0 + 1e-7) / 1440.0;
        // Merged directly with the date bit alone: qx_web_set_item_metadata would also state a
        // kind, which this job did not learn.
        record.mask = SQxFileMetaData::kModificationDate;
        merge_item(site, job->url.get(), record);
      }
      break;
    }
    default:
      break;
  }
  // Comes last, so that whoever waits for the job finds the listing cache already up to date.
  job->finish(code);
}
