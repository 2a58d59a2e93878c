#pragma once
#include <cstdint>
#include <deque>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include <sys/types.h>

// Writes a new ZIP archive front to back: each entry's local header and
// data, then the central directory. Files are deflated (raw deflate, level 6,
// zlib's largest memory level) through one zlib stream reset for every
// entry, so an archive of many small files costs no more per file than its
// data does. Byte for byte an archive without ZIP64 records is the one
// libzip writes for the same entries (Unix "made by", external attributes = mode << 16, DOS time in
// local time, the UTF-8 flag only on names that are not ASCII, no extra
// fields, no data descriptors), so readers cannot tell the two writers apart;
// the one difference is a time past 2107, which becomes the last time the
// DOS fields can hold where libzip wraps it into a wrong year.
//
// Promises:
// - ZIP64 records appear only where a size, an offset or the entry count
//   needs them (or everywhere when forced, for tests). A file whose size
//   could pass 4 GiB carries ZIP64 sizes in its local header.
// - Nothing is renamed or removed: the caller owns the file, which is
//   complete and synced to disk once Finish() has returned. After a failure
//   (every one throws EError) the file is incomplete and the caller removes it.
// - Names are stored as given ("/" separators, no leading "/"), a name that
//   is not valid UTF-8 as its bytes without the UTF-8 flag; one longer than
//   65535 bytes is refused.
// - Files up to a few MiB are compressed on a pool of threads, several at a
//   time, and written in the order they were added, so the archive is the
//   same byte for byte as one compressed on a single thread. A name, a file
//   that cannot be opened or is not a regular file is refused by the AddFile
//   call that names it; a failure while reading or compressing is thrown by
//   the first call that writes that entry (a later AddFile or Finish).
// One writer per file, used from one thread at a time.
namespace tarvon::t3 {

struct TZipWriterOptions {
  bool ForceZip64 = false;             // ZIP64 records on every entry and at the end
  std::size_t BufferSize = 1 << 20;    // output gathered before each write (at least 1)
  unsigned Threads = 0;                // compressing threads; 0: one per core; 1: the caller's only
};

class TZipWriter {
public:
  // Creates the file (it must not exist yet) with mode 0666 less the umask.
  explicit TZipWriter(const std::string& path, TZipWriterOptions options = {});
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // A folder entry "<name>/" (stored, no data).
  void AddFolder(const std::string& name, mode_t mode, std::time_t modifiedAt);
  // Reads the file at sourcePath to its end and stores it deflated under name.
  void AddFile(const std::string& name, const std::string& sourcePath, mode_t mode, std::time_t modifiedAt);
  // A link entry: its text stored as its data, mode with the link type bits
  // (S_IFLNK), as unzip and libzip store a link.
  void AddLink(const std::string& name, const std::string& text, mode_t mode, std::time_t modifiedAt);
  // Writes the central directory, flushes and syncs the file, and closes it.
  void Finish();

  // Entries added so far, written or still being compressed.
  std::size_t EntryCount() const { return FEntries.size() + FPending.size(); }

private:
  struct TEntry {
    std::string Name;
    std::uint16_t Flags = 0;
    std::uint16_t Method = 0;
    std::uint16_t DosTime = 0;
    std::uint16_t DosDate = 0;
    std::uint32_t Crc = 0;
    std::uint64_t CompressedSize = 0;
    std::uint64_t Size = 0;
    std::uint64_t Offset = 0;
    std::uint32_t ExternalAttributes = 0;
    bool Zip64Sizes = false;  // the local header holds its sizes in a ZIP64 field
  };
  struct TDeflater;
  class TBytes;
  struct TJob;
  class TPool;

  TEntry StartEntry(const std::string& name, bool isFolder, mode_t mode, std::time_t modifiedAt,
                    std::uint64_t expectedSize);
  static void PutSharedFields(TBytes& header, const TEntry& entry);
  void WriteLocalHeader(const TEntry& entry);
  void PatchLocalHeader(const TEntry& entry);
  void WriteJob(TJob& job);
  void WritePending(std::size_t keep);
  void WriteCentralDirectory();
  void Put(const void* data, std::size_t size);
  void Patch(std::uint64_t offset, const void* data, std::size_t size);
  void FlushBuffer();
  void WriteAll(const unsigned char* data, std::size_t size);
  [[noreturn]] void FailWrite() const;

  std::string FPath;
  TZipWriterOptions FOptions;
  int FFd = -1;
  std::vector<unsigned char> FBuffer;  // output not yet written; starts at file offset FBufferOffset
  std::size_t FBufferUsed = 0;
  std::uint64_t FBufferOffset = 0;
  std::vector<unsigned char> FInput;
  std::unique_ptr<TDeflater> FDeflater;
  std::vector<TEntry> FEntries;
  std::unique_ptr<TPool> FPool;                // started with the first file it takes
  std::deque<std::shared_ptr<TJob>> FPending;  // added, not yet written, in order
  std::uint64_t FPendingBytes = 0;
};

}  // namespace tarvon::t3
