#include "tarvon3/locations/ZipWriter.h"

#include "base/Errors.h"
#include "base/Strings.h"

#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::t3 {

namespace {

constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint16_t kZip64ExtraId = 0x0001;
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 63;  // Unix, format 6.3
constexpr std::uint16_t kVersionDeflate = 20;
constexpr std::uint16_t kVersionZip64 = 45;
constexpr std::uint16_t kFlagUtf8 = 0x0800;
constexpr std::uint16_t kMethodStore = 0;
constexpr std::uint16_t kMethodDeflate = 8;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFu;
constexpr std::uint16_t kMax16 = 0xFFFF;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::size_t kInputSize = 1 << 18;

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

std::uint32_t Clamp32(std::uint64_t value) { return value >= kMax32 ? kMax32 : static_cast<std::uint32_t>(value); }

// MS-DOS date and time in local time, as libzip stores them: a year before
// 1980 becomes 1980 (month, day and time kept); a year past the field's
// range becomes its last second instead of wrapping into a wrong date.
void ToDosTime(std::time_t time, std::uint16_t& dosTime, std::uint16_t& dosDate) {
  struct tm local {};
  if (!::localtime_r(&time, &local)) {
    dosTime = 0;
    dosDate = (1 << 5) | 1;
    return;
  }
  if (local.tm_year < 80) local.tm_year = 80;
  if (local.tm_year > 80 + 127) {
    local.tm_year = 80 + 127;
    local.tm_mon = 11;
    local.tm_mday = 31;
    local.tm_hour = 23;
    local.tm_min = 59;
    local.tm_sec = 59;
  }
  dosTime = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec >> 1));
  dosDate = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

bool IsAscii(const std::string& text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// A size whose deflated form could reach 4 GiB (deflate grows data that does
// not compress by a little over 0.03 %).
bool MayNeedZip64(std::uint64_t size) { return size + (size >> 11) + 1024 >= kMax32; }

// Reads a regular file to its end, retrying interrupted reads. It is opened
// without waiting, so a FIFO swapped in after the walk looked cannot block
// the write; it is refused like a device.
class TFileReader {
public:
  explicit TFileReader(const std::string& path)
      : FPath(path), FFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
    if (FFd < 0) Fail();
    struct stat info {};
    const bool known = ::fstat(FFd, &info) == 0;
    const int error = errno;
    if (known && S_ISREG(info.st_mode)) {
      FSize = static_cast<std::uint64_t>(info.st_size);
      return;
    }
    ::close(FFd);  // the destructor does not run for a constructor that throws
    errno = error;
    if (!known) Fail();
    throw EError("Cannot read " + FPath + ": it is not a regular file.");
  }
  ~TFileReader() {
    if (FFd >= 0) ::close(FFd);
  }
  TFileReader(const TFileReader&) = delete;
  TFileReader& operator=(const TFileReader&) = delete;

  std::uint64_t Size() const { return FSize; }

  std::size_t Read(unsigned char* buffer, std::size_t size) {
    for (;;) {
      const ssize_t n = ::read(FFd, buffer, size);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) Fail();
    }
  }

private:
  [[noreturn]] void Fail() const { throw EError("Cannot read " + FPath + ": " + std::strerror(errno)); }

  std::string FPath;
  int FFd;
  std::uint64_t FSize = 0;
};

// The data of one file entry: its CRC and both sizes.
struct TDeflated {
  std::uint32_t Crc = 0;
  std::uint64_t Size = 0;
  std::uint64_t CompressedSize = 0;
};

// Deflates a file to its end through a stream just reset. Output goes where
// room(n) points (n: the bytes it offers) and is counted by produced(n).
template <class TRoom, class TProduced>
TDeflated DeflateFile(z_stream& z, TFileReader& reader, std::vector<unsigned char>& input,
                      const std::string& sourcePath, TRoom room, TProduced produced) {
  if (deflateReset(&z) != Z_OK) throw EError("Cannot compress " + sourcePath + ": the compressor failed.");
  TDeflated result;
  uLong crc = crc32(0, nullptr, 0);
  for (;;) {
    const std::size_t n = reader.Read(input.data(), input.size());
    crc = crc32_z(crc, input.data(), n);
    result.Size += n;
    z.next_in = input.data();
    z.avail_in = static_cast<uInt>(n);
    const int flush = n == 0 ? Z_FINISH : Z_NO_FLUSH;
    int status = Z_OK;
    do {
      std::size_t space = 0;
      z.next_out = room(space);
      z.avail_out = static_cast<uInt>(space);
      status = deflate(&z, flush);
      if (status == Z_STREAM_ERROR) throw EError("Cannot compress " + sourcePath + ": the compressor failed.");
      const std::size_t made = space - z.avail_out;
      produced(made);
      result.CompressedSize += made;
    } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    if (n == 0) break;
  }
  result.Crc = static_cast<std::uint32_t>(crc);
  return result;
}

// Files up to this size are compressed on the pool, whole, in memory; a
// larger one streams through the writer's own compressor once every entry
// before it is written.
constexpr std::uint64_t kPoolFileLimit = 8u << 20;
// At most this many entries, or this much file data, wait to be written.
constexpr std::size_t kPendingPerThread = 16;
constexpr std::uint64_t kPendingBytes = 64u << 20;
constexpr unsigned kMostThreads = 16;

}  // namespace

// Little-endian field writer for one header.
class TZipWriter::TBytes {
public:
  TBytes& U16(std::uint16_t v) {
    FData.push_back(static_cast<unsigned char>(v));
    FData.push_back(static_cast<unsigned char>(v >> 8));
    return *this;
  }
  TBytes& U32(std::uint32_t v) { return U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16)); }
  TBytes& U64(std::uint64_t v) { return U32(static_cast<std::uint32_t>(v)).U32(static_cast<std::uint32_t>(v >> 32)); }
  TBytes& Text(const std::string& text) {
    FData.insert(FData.end(), text.begin(), text.end());
    return *this;
  }
  const unsigned char* Data() const { return FData.data(); }
  std::size_t Size() const { return FData.size(); }

private:
  std::vector<unsigned char> FData;
};

// The one deflate stream of the archive; its working memory is allocated
// once instead of for every entry.
struct TZipWriter::TDeflater {
  z_stream Stream{};
  TDeflater() {
    if (deflateInit2(&Stream, 6, Z_DEFLATED, -MAX_WBITS, MAX_MEM_LEVEL, Z_DEFAULT_STRATEGY) != Z_OK)
      throw EError("Cannot start the ZIP compressor: out of memory.");
  }
  ~TDeflater() { deflateEnd(&Stream); }
};

// An entry on its way to the file: a folder is ready at once; a file is
// ready when a pool thread has compressed it (or failed to).
struct TZipWriter::TJob {
  TEntry Entry;
  std::string SourcePath;
  std::unique_ptr<TFileReader> Reader;
  std::vector<unsigned char> Data;  // the deflated data
  std::uint64_t Bytes = 0;  // the file's size when it was added
  std::exception_ptr Error;
  bool Ready = false;  // under the pool's lock once the pool has the job
};

// Threads that compress waiting files, oldest first, each through its own
// reused compressor.
class TZipWriter::TPool {
public:
  explicit TPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) FThreads.emplace_back([this] { Run(); });
  }
  ~TPool() {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FStopping = true;
    }
    FWork.notify_all();
    for (std::thread& thread : FThreads) thread.join();
  }
  TPool(const TPool&) = delete;
  TPool& operator=(const TPool&) = delete;

  void Take(std::shared_ptr<TJob> job) {
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FQueue.push_back(std::move(job));
    }
    FWork.notify_one();
  }

  bool IsReady(const TJob& job) {
    std::lock_guard<std::mutex> lock(FMutex);
    return job.Ready;
  }

  void WaitFor(const TJob& job) {
    std::unique_lock<std::mutex> lock(FMutex);
    FDone.wait(lock, [&] { return job.Ready; });
  }

private:
  void Run() {
    std::unique_ptr<TDeflater> deflater;
    std::vector<unsigned char> input(kInputSize);
    for (;;) {
      std::shared_ptr<TJob> job;
      {
        std::unique_lock<std::mutex> lock(FMutex);
        FWork.wait(lock, [&] { return FStopping || !FQueue.empty(); });
        if (FStopping) return;
        job = std::move(FQueue.front());
        FQueue.pop_front();
      }
      try {
        if (!deflater) deflater = std::make_unique<TDeflater>();
        std::vector<unsigned char>& data = job->Data;
        data.resize(static_cast<std::size_t>(deflateBound(&deflater->Stream, job->Reader->Size())) + 64);
        std::size_t used = 0;
        const TDeflated result = DeflateFile(
            deflater->Stream, *job->Reader, input, job->SourcePath,
            [&](std::size_t& space) {
              if (used == data.size()) data.resize(data.size() * 2);  // the file grew while being read
              space = data.size() - used;
              return data.data() + used;
            },
            [&](std::size_t made) { used += made; });
        data.resize(used);
        job->Entry.Crc = result.Crc;
        job->Entry.Size = result.Size;
        job->Entry.CompressedSize = result.CompressedSize;
      } catch (...) {
        job->Error = std::current_exception();
      }
      job->Reader.reset();
      {
        std::lock_guard<std::mutex> lock(FMutex);
        job->Ready = true;
      }
      FDone.notify_all();
    }
  }

  std::mutex FMutex;
  std::condition_variable FWork, FDone;
  std::deque<std::shared_ptr<TJob>> FQueue;
  bool FStopping = false;
  std::vector<std::thread> FThreads;
};

TZipWriter::TZipWriter(const std::string& path, TZipWriterOptions options)
    : FPath(path),
      FOptions(options),
      FBuffer(std::max<std::size_t>(options.BufferSize, 1)),
      FInput(kInputSize),
      FDeflater(std::make_unique<TDeflater>()) {
  FFd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (FFd < 0) FailWrite();
}

TZipWriter::~TZipWriter() {
  FPool.reset();
  if (FFd >= 0) ::close(FFd);
}

void TZipWriter::FailWrite() const {
  throw EError("Cannot write the ZIP archive " + Quoted(FPath) + ": " + std::strerror(errno));
}

void TZipWriter::WriteAll(const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(FFd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) FailWrite();
    data += n;
    size -= static_cast<std::size_t>(n);
  }
}

void TZipWriter::FlushBuffer() {
  WriteAll(FBuffer.data(), FBufferUsed);
  FBufferOffset += FBufferUsed;
  FBufferUsed = 0;
}

void TZipWriter::Put(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    if (FBufferUsed == FBuffer.size()) FlushBuffer();
    const std::size_t n = std::min(size, FBuffer.size() - FBufferUsed);
    std::memcpy(FBuffer.data() + FBufferUsed, bytes, n);
    FBufferUsed += n;
    bytes += n;
    size -= n;
  }
}

// Rewrites bytes already put: in the buffer when they are still there, on
// disk for the part that has been flushed.
void TZipWriter::Patch(std::uint64_t offset, const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  if (offset < FBufferOffset) {
    const std::size_t onDisk = static_cast<std::size_t>(std::min<std::uint64_t>(size, FBufferOffset - offset));
    std::size_t done = 0;
    while (done < onDisk) {
      const ssize_t n = ::pwrite(FFd, bytes + done, onDisk - done, static_cast<off_t>(offset + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) FailWrite();
      done += static_cast<std::size_t>(n);
    }
    bytes += onDisk;
    offset += onDisk;
    size -= onDisk;
  }
  if (size > 0) std::memcpy(FBuffer.data() + (offset - FBufferOffset), bytes, size);
}

TZipWriter::TEntry TZipWriter::StartEntry(const std::string& name, bool isFolder, mode_t mode, std::time_t modifiedAt,
                                          std::uint64_t expectedSize) {
  if (FFd < 0) throw EError("The ZIP archive " + Quoted(FPath) + " is already finished.");
  const std::string stored = isFolder ? name + "/" : name;
  if (stored.empty() || stored.size() > kMax16)
    throw EError("Cannot add " + Quoted(name) + " to the ZIP archive: the name is empty or too long.");
  TEntry entry;
  entry.Name = stored;
  // A name that is not UTF-8 is stored as its bytes without the flag, as zip
  // stores it: readers then give back exactly those bytes.
  entry.Flags = IsAscii(stored) || !IsValidUtf8(stored) ? 0 : kFlagUtf8;
  entry.Method = isFolder ? kMethodStore : kMethodDeflate;
  ToDosTime(modifiedAt, entry.DosTime, entry.DosDate);
  entry.Offset = FBufferOffset + FBufferUsed;
  entry.ExternalAttributes = static_cast<std::uint32_t>(mode & 0xFFFF) << 16;
  entry.Zip64Sizes = FOptions.ForceZip64 || (!isFolder && MayNeedZip64(expectedSize));
  return entry;
}

// The fields local and central headers share, from "version needed" to the
// name's length.
void TZipWriter::PutSharedFields(TBytes& header, const TEntry& entry) {
  const bool zip64 = entry.Zip64Sizes || entry.Offset >= kMax32;
  header.U16(zip64 ? kVersionZip64 : kVersionDeflate)
      .U16(entry.Flags)
      .U16(entry.Method)
      .U16(entry.DosTime)
      .U16(entry.DosDate)
      .U32(entry.Crc)
      .U32(entry.Zip64Sizes ? kMax32 : static_cast<std::uint32_t>(entry.CompressedSize))
      .U32(entry.Zip64Sizes ? kMax32 : static_cast<std::uint32_t>(entry.Size))
      .U16(static_cast<std::uint16_t>(entry.Name.size()));
}

void TZipWriter::WriteLocalHeader(const TEntry& entry) {
  TBytes header;
  header.U32(kLocalHeaderSignature);
  PutSharedFields(header, entry);
  header.U16(entry.Zip64Sizes ? 20 : 0).Text(entry.Name);
  if (entry.Zip64Sizes) header.U16(kZip64ExtraId).U16(16).U64(entry.Size).U64(entry.CompressedSize);
  Put(header.Data(), header.Size());
}

void TZipWriter::PatchLocalHeader(const TEntry& entry) {
  TBytes fields;
  fields.U32(entry.Crc);
  if (entry.Zip64Sizes) {
    Patch(entry.Offset + 14, fields.Data(), fields.Size());
    TBytes sizes;
    sizes.U64(entry.Size).U64(entry.CompressedSize);
    Patch(entry.Offset + kLocalHeaderSize + entry.Name.size() + 4, sizes.Data(), sizes.Size());
  } else {
    fields.U32(static_cast<std::uint32_t>(entry.CompressedSize)).U32(static_cast<std::uint32_t>(entry.Size));
    Patch(entry.Offset + 14, fields.Data(), fields.Size());
  }
}

void TZipWriter::AddFolder(const std::string& name, mode_t mode, std::time_t modifiedAt) {
  auto job = std::make_shared<TJob>();
  job->Entry = StartEntry(name, true, mode, modifiedAt, 0);
  job->Ready = true;
  FPending.push_back(std::move(job));
  WritePending(FPending.size());
}

void TZipWriter::AddLink(const std::string& name, const std::string& text, mode_t mode, std::time_t modifiedAt) {
  auto job = std::make_shared<TJob>();
  job->Entry = StartEntry(name, false, mode, modifiedAt, text.size());
  job->Entry.Method = kMethodStore;
  job->Entry.Crc = static_cast<std::uint32_t>(
      crc32_z(crc32(0, nullptr, 0), reinterpret_cast<const Bytef*>(text.data()), text.size()));
  job->Entry.Size = job->Entry.CompressedSize = text.size();
  job->Data.assign(text.begin(), text.end());
  job->Ready = true;
  FPending.push_back(std::move(job));
  WritePending(FPending.size());
}

void TZipWriter::AddFile(const std::string& name, const std::string& sourcePath, mode_t mode,
                         std::time_t modifiedAt) {
  auto reader = std::make_unique<TFileReader>(sourcePath);
  TEntry entry = StartEntry(name, false, mode, modifiedAt, reader->Size());
  unsigned threads = FOptions.Threads;
  if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, kMostThreads);
  if (threads > 1 && reader->Size() <= kPoolFileLimit) {
    if (!FPool) FPool = std::make_unique<TPool>(threads);
    auto job = std::make_shared<TJob>();
    job->Entry = std::move(entry);
    job->SourcePath = sourcePath;
    job->Reader = std::move(reader);
    job->Bytes = job->Reader->Size();
    FPendingBytes += job->Bytes;
    FPending.push_back(job);
    FPool->Take(std::move(job));
    // Enough waiting keeps every thread busy; more would only hold memory.
    while (FPending.size() > kPendingPerThread * threads || FPendingBytes > kPendingBytes)
      WritePending(FPending.size() - 1);
    WritePending(FPending.size());
    return;
  }

  WritePending(0);
  entry.Offset = FBufferOffset + FBufferUsed;
  WriteLocalHeader(entry);
  const TDeflated result = DeflateFile(
      FDeflater->Stream, *reader, FInput, sourcePath,
      [&](std::size_t& space) {
        if (FBufferUsed == FBuffer.size()) FlushBuffer();
        space = FBuffer.size() - FBufferUsed;
        return FBuffer.data() + FBufferUsed;
      },
      [&](std::size_t made) { FBufferUsed += made; });
  entry.Crc = result.Crc;
  entry.Size = result.Size;
  entry.CompressedSize = result.CompressedSize;
  // A file that grew past the local header's 32-bit fields while being read.
  if (!entry.Zip64Sizes && (entry.Size >= kMax32 || entry.CompressedSize >= kMax32))
    throw EError("Cannot add " + sourcePath + " to the ZIP archive: it grew past 4 GiB while being read.");
  PatchLocalHeader(entry);
  FEntries.push_back(std::move(entry));
}

// Writes the waiting entries from the oldest on: while more than `keep`
// wait, waiting for each to be compressed; then those already compressed.
void TZipWriter::WritePending(std::size_t keep) {
  while (!FPending.empty()) {
    TJob& job = *FPending.front();
    if (FPending.size() <= keep && !(FPool ? FPool->IsReady(job) : job.Ready)) return;
    if (FPool) FPool->WaitFor(job);
    FPendingBytes -= job.Bytes;
    WriteJob(job);
    FPending.pop_front();
  }
}

void TZipWriter::WriteJob(TJob& job) {
  if (job.Error) std::rethrow_exception(job.Error);
  TEntry& entry = job.Entry;
  if (!entry.Zip64Sizes && (entry.Size >= kMax32 || entry.CompressedSize >= kMax32))
    throw EError("Cannot add " + job.SourcePath + " to the ZIP archive: it grew past 4 GiB while being read.");
  entry.Offset = FBufferOffset + FBufferUsed;
  WriteLocalHeader(entry);
  Put(job.Data.data(), job.Data.size());
  job.Data = {};
  FEntries.push_back(std::move(entry));
}

void TZipWriter::WriteCentralDirectory() {
  const std::uint64_t start = FBufferOffset + FBufferUsed;
  for (const TEntry& entry : FEntries) {
    const bool offset64 = FOptions.ForceZip64 || entry.Offset >= kMax32;
    TBytes extra;
    if (entry.Zip64Sizes) extra.U64(entry.Size).U64(entry.CompressedSize);
    if (offset64) extra.U64(entry.Offset);
    const bool zip64 = extra.Size() > 0;
    TBytes header;
    header.U32(kCentralHeaderSignature).U16(kMadeByUnix);
    PutSharedFields(header, entry);
    header.U16(zip64 ? static_cast<std::uint16_t>(4 + extra.Size()) : 0)
        .U16(0)   // comment
        .U16(0)   // disk
        .U16(0)   // internal attributes
        .U32(entry.ExternalAttributes)
        .U32(offset64 ? kMax32 : static_cast<std::uint32_t>(entry.Offset))
        .Text(entry.Name);
    if (zip64) header.U16(kZip64ExtraId).U16(static_cast<std::uint16_t>(extra.Size()));
    Put(header.Data(), header.Size());
    if (zip64) Put(extra.Data(), extra.Size());
  }
  const std::uint64_t end = FBufferOffset + FBufferUsed;
  const std::uint64_t size = end - start;
  const std::uint64_t count = FEntries.size();
  const bool zip64 = FOptions.ForceZip64 || count >= kMax16 || size >= kMax32 || start >= kMax32;
  TBytes tail;
  if (zip64) {
    tail.U32(kZip64EndSignature)
        .U64(44)
        .U16(kMadeByUnix)
        .U16(kVersionZip64)
        .U32(0)
        .U32(0)
        .U64(count)
        .U64(count)
        .U64(size)
        .U64(start);
    tail.U32(kZip64LocatorSignature).U32(0).U64(end).U32(1);
  }
  // Fields too small for their value hold all ones and send readers to the
  // ZIP64 record; forcing sends them there for every field.
  const bool force = FOptions.ForceZip64;
  const std::uint16_t count16 = force || count >= kMax16 ? kMax16 : static_cast<std::uint16_t>(count);
  tail.U32(kEndSignature)
      .U16(0)
      .U16(0)
      .U16(count16)
      .U16(count16)
      .U32(force ? kMax32 : Clamp32(size))
      .U32(force ? kMax32 : Clamp32(start))
      .U16(0);
  Put(tail.Data(), tail.Size());
}

void TZipWriter::Finish() {
  if (FFd < 0) throw EError("The ZIP archive " + Quoted(FPath) + " is already finished.");
  WritePending(0);
  FPool.reset();
  WriteCentralDirectory();
  FlushBuffer();
  // The archive is renamed over an older one next: its data must be on disk
  // first, or a crash could leave neither.
  if (::fsync(FFd) != 0) FailWrite();
  const int fd = FFd;
  FFd = -1;
  if (::close(fd) != 0) FailWrite();
}

}  // namespace tarvon::t3
