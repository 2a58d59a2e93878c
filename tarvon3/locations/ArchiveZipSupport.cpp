/*
 * Opens ZIP archives through libzip and updates them without writing into the old file. An update
 * hands libzip a callback source that reads from the archive as it was opened and writes to a
 * temporary file in the same folder. libzip drives it: it reads the directory on opening, and
 * starts the write and commit steps only inside zip_close, which TArchiveUpdate::Commit calls.
 * Both sides share one state object, which belongs to the libzip source once the constructor has
 * handed it over. The small helpers turn libzip errors into text and read entry names in index
 * order.
 */
#include "tarvon3/locations/ArchiveZipSupport.h"

#include "tarvon3/locations/LocationPaths.h"
#include "base/Errors.h"
#include "base/FileIo.h"
#include "base/FolderHandle.h"
#include "base/ItemIdentity.h"
#include "base/EntryMoves.h"
#include "base/RunMarks.h"
#include "base/StagedCopy.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3::archivezip {

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }
std::string ZipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  // The text belongs to the error object, so it is copied before zip_error_fini frees it.
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::string ArchiveErrorText(zip_t* archive) { return zip_error_strerror(zip_get_error(archive)); }

TZipHandle OpenArchive(const std::string& path, int flags) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), flags, &code);
  // No archive exists after a failed zip_open, so the reason comes from the returned code and not
  // from ArchiveErrorText.
  if (!archive) throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + ZipErrorText(code));
  return TZipHandle(archive);
}


// Read and Write are separate descriptors, so entries that are not touched can be copied out of
// the old archive while the new one grows. ReadAt is the read position kept here; the write
// position is the descriptor's own.
struct TArchiveUpdate::TState {
  std::string Path;  // the archive, for messages
  TFolderRef Folder;
  std::string Name;
  int Read = -1;             // the archive as opened; -1 for a new one
  struct stat ReadStat {};
  TItemIdentity ReadIdentity;  // what may be replaced; none: the name must be free
  zip_uint64_t ReadAt = 0;
  int Write = -1;
  std::string Temporary;  // in Folder, while written
  struct stat Written {};  // the temporary's device and inode
  zip_error_t Error{};
  std::string Failure;    // why the commit failed, in plain words

  ~TState() {
    DropTemporary();
    if (Read >= 0) ::close(Read);
    zip_error_fini(&Error);
  }

  // May be called repeatedly: both fields are reset, so a rollback followed by the destructor does
  // the work once. The device and inode make sure that only the file made here is removed, not one
  // that took its name since.
  void DropTemporary() {
    if (Write >= 0) ::close(Write);
    Write = -1;
    if (!Temporary.empty()) RemoveIfStillAt(Folder->Fd(), Temporary, Written.st_dev, Written.st_ino);
    Temporary.clear();
  }

  // libzip learns of a failure by the -1 and then fetches the details through ZIP_SOURCE_ERROR, so
  // Error must be set first.
  zip_int64_t Fail(int zipError, int systemError) {
    zip_error_set(&Error, zipError, systemError);
    return -1;
  }

  zip_int64_t Commit() {
    const int fd = Write;
    // The data is flushed before the file takes the archive's name, so the name is not given to
    // content that failed to reach the disk. EINVAL and EROFS mean that this kind of file cannot
    // be synced, which does not fail the update.
    if (::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) {
      // Saved first, since the close and removal in DropTemporary may change errno.
      const int error = errno;
      DropTemporary();
      return Fail(ZIP_ER_WRITE, error);
    }
    std::string why;
    try {
      // An empty result means the new file now has the name; any other text says why the name was
      // not taken.
      why = staged::PublishInPlaceOf(*Folder, Temporary, Name, ReadIdentity);
    } catch (const std::exception& e) {
      Failure = e.what();
      DropTemporary();
      return Fail(ZIP_ER_RENAME, 0);
    }
    if (!why.empty()) {
      // For a new archive the text stays empty: TArchiveUpdate::Commit turns ZIP_ER_EXISTS into
      // ETargetExists, which needs only the path.
      Failure = ReadIdentity.Exists() ? "The ZIP archive " + Path + " was changed by another program while it was being updated (" +
                                            why + "); it was left as it is."
                                      : "";
      DropTemporary();
      return Fail(ReadIdentity.Exists() ? ZIP_ER_CHANGED : ZIP_ER_EXISTS, 0);
    }
    ClearRunsMark(fd);  // the archive is the person's again
    ::close(fd);
    // Both fields are cleared so that the destructor neither closes the descriptor again nor looks
    // for a temporary that has become the archive.
    Write = -1;
    Temporary.clear();
    return 0;
  }

  zip_int64_t Run(void* data, zip_uint64_t length, zip_source_cmd_t command) {
    switch (command) {
      case ZIP_SOURCE_OPEN:
        ReadAt = 0;
        return 0;
      case ZIP_SOURCE_READ: {
        // A new archive has nothing to read; 0 is end of file.
        if (Read < 0) return 0;
        for (;;) {
          const ssize_t n = ::pread(Read, data, length, static_cast<off_t>(ReadAt));
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(ZIP_ER_READ, errno);
          ReadAt += static_cast<zip_uint64_t>(n);
          return n;
        }
      }
      case ZIP_SOURCE_CLOSE:
        return 0;
      case ZIP_SOURCE_STAT: {
        // What libzip takes for "no such file": it then begins an empty archive.
        if (Read < 0) return Fail(ZIP_ER_READ, ENOENT);
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &Error);
        if (!st) return -1;
        zip_stat_init(st);
        st->size = static_cast<zip_uint64_t>(ReadStat.st_size);
        st->mtime = ReadStat.st_mtime;
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_MTIME;
        return sizeof(zip_stat_t);
      }
      case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&Error, data, length);
      case ZIP_SOURCE_FREE:
        delete this;
        return 0;
      case ZIP_SOURCE_SEEK: {
        // Resolves libzip's offset and origin against the size found at opening: with 1000 bytes,
        // -22 from the end gives 978. A position outside the file yields -1 with Error already
        // set.
        const zip_int64_t at = zip_source_seek_compute_offset(
            ReadAt, Read < 0 ? 0 : static_cast<zip_uint64_t>(ReadStat.st_size), data, length, &Error);
        if (at < 0) return -1;
        ReadAt = static_cast<zip_uint64_t>(at);
        return 0;
      }
      case ZIP_SOURCE_TELL:
        return static_cast<zip_int64_t>(ReadAt);
      // The new file takes the old archive's permission bits, since it will replace that file; a
      // new archive gets 0666 less the umask, so 0644 under umask 022.
      case ZIP_SOURCE_BEGIN_WRITE:
        try {
          Write = staged::MakePartAt({Folder, Name}, Temporary);
        } catch (const std::exception& e) {
          Failure = e.what();
          return Fail(ZIP_ER_TMPOPEN, errno);
        }
        ::fstat(Write, &Written);
        ::fchmod(Write, Read >= 0 ? (ReadStat.st_mode & 07777) : (0666 & ~CurrentUmask()));
        return 0;
      case ZIP_SOURCE_WRITE: {
        const auto* bytes = static_cast<const char*>(data);
        zip_uint64_t done = 0;
        // write may take fewer bytes than asked, so it goes on until the whole block is out;
        // libzip gets the full length or a failure.
        while (done < length) {
          const ssize_t n = ::write(Write, bytes + done, length - done);
          if (n < 0 && errno == EINTR) continue;
          if (n < 0) return Fail(ZIP_ER_WRITE, errno);
          done += static_cast<zip_uint64_t>(n);
        }
        return static_cast<zip_int64_t>(length);
      }
      case ZIP_SOURCE_SEEK_WRITE: {
        struct stat st {};
        // The file grows while it is written, so its size is asked anew for each seek.
        if (::fstat(Write, &st) != 0) return Fail(ZIP_ER_SEEK, errno);
        const off_t now = ::lseek(Write, 0, SEEK_CUR);
        const zip_int64_t at = zip_source_seek_compute_offset(static_cast<zip_uint64_t>(now),
                                                              static_cast<zip_uint64_t>(st.st_size), data, length, &Error);
        if (at < 0) return -1;
        if (::lseek(Write, static_cast<off_t>(at), SEEK_SET) < 0) return Fail(ZIP_ER_SEEK, errno);
        return 0;
      }
      case ZIP_SOURCE_TELL_WRITE: {
        const off_t now = ::lseek(Write, 0, SEEK_CUR);
        return now < 0 ? Fail(ZIP_ER_TELL, errno) : static_cast<zip_int64_t>(now);
      }
      case ZIP_SOURCE_COMMIT_WRITE:
        return Commit();
      case ZIP_SOURCE_ROLLBACK_WRITE:
        DropTemporary();
        return 0;
      case ZIP_SOURCE_REMOVE:
        // An update only adds entries; an archive emptied is not removed here.
        return Fail(ZIP_ER_OPNOTSUPP, 0);
      case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_WRITABLE;
      default:
        return Fail(ZIP_ER_OPNOTSUPP, 0);
    }
  }

  static zip_int64_t Callback(void* state, void* data, zip_uint64_t length, zip_source_cmd_t command) {
    return static_cast<TState*>(state)->Run(data, length, command);
  }
};

TArchiveUpdate::TArchiveUpdate(const std::string& path) {
  auto state = std::make_unique<TState>();
  state->Path = path;
  state->Folder = TFolderHandle::OpenChosen(ExtractFileDir(path));
  state->Name = ExtractFileName(path);
  zip_error_init(&state->Error);
  // O_NOFOLLOW refuses a link, so callers pass the file it leads to. O_NONBLOCK keeps a FIFO under
  // the name from blocking the open before the regular-file check below. ENOENT is no failure:
  // Read stays -1 and a new archive begins.
  state->Read = ::openat(state->Folder->Fd(), state->Name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (state->Read < 0 && errno != ENOENT)
    throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + Reason());
  if (state->Read >= 0) {
    if (::fstat(state->Read, &state->ReadStat) != 0 || !S_ISREG(state->ReadStat.st_mode))
      throw EError("Cannot open the ZIP archive " + Quoted(path) + ": it is not a regular file.");
    // The identity is read by name and the stat by descriptor; equal inodes show that both
    // describe the same file. Otherwise the commit would compare against a file that was never
    // read.
    state->ReadIdentity = ItemIdentityAt(state->Folder->Fd(), state->Name);
    if (state->ReadIdentity.Inode != state->ReadStat.st_ino)
      throw EError("Cannot open the ZIP archive " + Quoted(path) + ": another program replaced it just now.");
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(&TState::Callback, state.get(), &error);
  if (!source) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + text);
  }
  // Until here the unique_ptr frees the state on a throw. From here ZIP_SOURCE_FREE does, so the
  // failure path below frees the source and leaves the state alone.
  FState = state.release();  // the source frees it
  zip_t* archive = zip_open_from_source(source, ZIP_CREATE, &error);
  if (!archive) {
    const std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    zip_source_free(source);
    throw EError("Cannot open the ZIP archive " + Quoted(path) + ": " + text);
  }
  zip_error_fini(&error);
  FArchive.reset(archive);
}

TArchiveUpdate::~TArchiveUpdate() = default;

void TArchiveUpdate::Commit() {
  // A successful zip_close frees the archive, its source and with it the state, so the handle lets
  // go without closing again and FState must not be used afterwards. After a failure the archive
  // stays open, which keeps FState readable for the messages below.
  if (zip_close(FArchive.get()) == 0) {
    FArchive.release();
    return;
  }
  const std::string& path = FState->Path;
  if (zip_error_code_zip(zip_get_error(FArchive.get())) == ZIP_ER_EXISTS) throw ETargetExists(path);
  if (!FState->Failure.empty()) throw EError(FState->Failure);
  throw EError("Cannot write the ZIP archive " + Quoted(path) + ": " + ArchiveErrorText(FArchive.get()));
}

std::string NormalizedEntryName(const char* stored) { return NormalizeArchiveInternalPath(stored ? stored : ""); }

// Tells a folder by the last character of the stored name: "docs/" is one, "docs" is not, and a
// null or empty name is not.
bool IsDirectoryEntry(const char* stored) {
  const std::size_t n = stored ? std::strlen(stored) : 0;
  return n > 0 && (stored[n - 1] == '/' || stored[n - 1] == '\\');
}

std::vector<TExistingEntry> ExistingEntries(zip_t* archive) {
  std::vector<TExistingEntry> entries;
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const char* stored = zip_get_name(archive, static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    // An entry without a readable name still gets a place, with an empty name, so that a position
    // in the list equals the libzip index; StampOf passes it to zip_stat_index.
    entries.push_back({stored ? NormalizedEntryName(stored) : std::string(), stored && IsDirectoryEntry(stored)});
  }
  return entries;
}

}  // namespace tarvon::t3::archivezip
