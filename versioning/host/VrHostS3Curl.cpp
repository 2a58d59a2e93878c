/*
 * Moves objects to and from a bucket by writing curl config text, running curl on it and reading
 * back one result line per transfer. Uploads and downloads go through TransferInOrder, which sends
 * them in batches, halts at a failure and retries that transfer alone; size checks and deletions
 * run each batch to its end without retries. RunTransfers starts curl for all of them and depends
 * on the output format set in CommonOptions. EnsureCurlAvailable has to succeed first, since it
 * stores the path of the curl that is started.
 */
#include "VrHostS3Curl.h"

#include "VrHostRunLeftovers.h"
#include "base/Errors.h"
#include "base/FileDigest.h"
#include "base/FileIo.h"
#include "base/HeldFolderFiles.h"
#include "base/Process.h"
#include "base/StagedCopy.h"
#include "base/Strings.h"
#include "base/TempFiles.h"
#include "versioning/sharedcore/VrServiceRules.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace tarvon::vr {

namespace {

// Transfers per curl run: large enough that starting curl costs little, small
// enough that a run's config and output stay small.
constexpr std::size_t kBatchSize = 500;
// Includes the attempt made within a batch, so a failed transfer gets two more runs of its own.
constexpr int kAttempts = 3;
// Header files of size checks, named by their run: a run that is killed
// while one is written leaves it, and the next run that reaches a bucket
// removes it.
const char* const kHeaderFilePrefix = "vr-s3-head-";
// Sent as the body's hash by the requests that have no body: size checks, downloads and deletions.
const char* const kEmptyBodyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Option(const std::string& name, const std::string& value) { return name + " = " + CurlConfigQuoted(value) + "\n"; }

// Reads plain decimal digits after trimming; -1 stands for empty text, a sign or other character,
// or a number too large. It also reads the exit and response codes in RunTransfers.
std::int64_t ParseSize(const std::string& text) {
  const std::string value = Trim(text);
  if (value.empty()) return -1;
  std::int64_t size = 0;
  for (char c : value) {
    // The limit is tested before multiplying, so size * 10 + 9 still fits and the next step cannot
    // overflow.
    if (c < '0' || c > '9' || size > (INT64_MAX - 9) / 10) return -1;
    size = size * 10 + (c - '0');
  }
  return size;
}

// The header blocks of a dump-header file, one per response, in order.
std::vector<std::vector<std::string>> HeaderBlocks(const std::string& text) {
  std::vector<std::vector<std::string>> blocks;
  for (std::string line : Split(text, '\n')) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A status line opens a block but is not stored in it; lines before the first one and blank
    // lines are dropped. "HTTP/1.1 200 OK", "Content-Length: 42" and an empty line give one block
    // with one entry.
    if (StartsWith(line, "HTTP/"))
      blocks.emplace_back();
    else if (!blocks.empty() && !line.empty())
      blocks.back().push_back(line);
  }
  return blocks;
}

std::int64_t ContentLength(const std::vector<std::string>& block) {
  // The name with its colon is 15 characters long, so "Content-Length: 42" leaves " 42", which
  // ParseSize trims and reads as 42.
  for (const std::string& line : block)
    if (StartsWithIgnoreCase(line, "content-length:")) return ParseSize(line.substr(15));
  return -1;
}

// The files of the upload run under way, open by their index; a run takes
// its uploads in order and a retry the first one it did not send, so as a
// run starts, those before its first are sent and go.
struct THeldUploads {
  std::map<std::size_t, int> Fds;
  void CloseBefore(std::size_t i) {
    // The map is sorted by index, so the loop can stop at the first one to keep. Each descriptor
    // is closed before its entry is erased.
    for (auto it = Fds.begin(); it != Fds.end() && it->first < i; it = Fds.erase(it)) ::close(it->second);
  }
  // Also runs when an upload throws, so no descriptor outlives UploadFiles.
  ~THeldUploads() { CloseBefore(SIZE_MAX); }
};

// Gives -1 for a missing path or anything but a regular file, which keeps these apart from an
// empty file's 0.
std::int64_t LocalFileSize(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::int64_t>(st.st_size) : -1;
}

}  // namespace

// All slashes at the endpoint's end go, so "host//" becomes "host"; BuildUrl adds its own
// separator.
TVrHostS3Curl::TVrHostS3Curl(const std::string& endpoint, const std::string& bucket, const std::string& region,
                             const std::string& accessKey, const std::string& secretKey, const std::string& keyPrefix)
    : FEndpoint(Trim(endpoint)),
      FBucket(Trim(bucket)),
      FRegion(Trim(region)),
      FAccessKey(Trim(accessKey)),
      FSecretKey(Trim(secretKey)),
      FKeyPrefix(Trim(keyPrefix)) {
  while (!FEndpoint.empty() && FEndpoint.back() == '/') FEndpoint.pop_back();
}

void TVrHostS3Curl::EnsureRequiredConfiguration() const {
  if (FEndpoint.empty()) throw EError("S3 endpoint is required.");
  if (FBucket.empty()) throw EError("S3 bucket is required.");
  if (FRegion.empty()) throw EError("S3 region is required.");
  if (FAccessKey.empty()) throw EError("S3 access key is required.");
  if (FSecretKey.empty()) throw EError("S3 secret key is required.");
  // Checked only once all the settings are present; of the faults found, just the first is
  // reported.
  std::vector<std::string> errors;
  VrCheckS3Place(FBucket, FKeyPrefix, errors);
  if (!errors.empty()) throw EError(errors.front());
}

void TVrHostS3Curl::EnsureCurlAvailable(const std::string& failureMessage) {
  if (!FCurl.empty()) return;
  const std::string curl = FindExecutableOnPath("curl");
  if (curl.empty()) throw EError(failureMessage);
  // As the first argument, -q keeps curl from reading the user's own config file, which could
  // change how transfers behave.
  if (RunProcess(curl, {"-q", "--version"}).ExitCode != 0) throw EError(failureMessage);
  // Stored only after the trial run succeeded, so a failed check is made again on the next call.
  // Once it is set, the early return also keeps the sweep below from being repeated.
  FCurl = curl;
  try {
    VrSweepDeadRunsEntries(PrivateTempDir(), kHeaderFilePrefix);
  } catch (const std::exception&) {
    // The private folder's own trouble is reported where a file is made in it.
  }
}

std::string TVrHostS3Curl::EncodePathSegment(const std::string& text) { return UriEncode(text, true); }

std::string TVrHostS3Curl::BuildObjectKey(const std::string& versionFolder, const std::string& relativePath) const {
  std::string key;
  // Only the prefix has its backslashes turned; the other parts are used as given. Prefix
  // "team\data", folder "v1" and path "a.txt" give "team/data/v1/a.txt", and an empty prefix adds
  // no leading slash.
  if (!FKeyPrefix.empty()) key = ReplaceAll(FKeyPrefix, "\\", "/") + "/";
  return key + versionFolder + "/" + relativePath;
}

// Takes the key unencoded: "v1/a b.txt" ends up as "v1/a%20b.txt", and a key encoded beforehand
// would have its percent signs encoded again.
std::string TVrHostS3Curl::BuildUrl(const std::string& key) const {
  return FEndpoint + "/" + EncodePathSegment(FBucket) + "/" + EncodePathSegment(key);
}

// Goes into each group because curl forgets these options at "next". "fail" turns an HTTP error
// into a non-zero exit code and keeps the error page out of a downloaded file, and "globoff" stops
// brackets and braces in keys from being expanded as patterns. The write-out line must keep its
// two fields, which RunTransfers splits at the space.
std::string TVrHostS3Curl::CommonOptions() const {
  return Option("user", FAccessKey + ":" + FSecretKey) + Option("aws-sigv4", "aws:amz:" + FRegion + ":s3") +
         "fail\nsilent\nshow-error\ngloboff\npath-as-is\n" + Option("write-out", "%{exitcode} %{response_code}\n");
}

// The list can be shorter than the number of transfers asked for, even empty, so callers must
// check its size before they index it. The exit code of the run as a whole is not used.
std::vector<TVrHostS3Curl::TTransfer> TVrHostS3Curl::RunTransfers(const std::string& config, bool failEarly,
                                                                   const std::vector<int>& inherit) {
  std::vector<std::string> arguments{"-q"};
  if (failEarly) arguments.push_back("--fail-early");
  arguments.insert(arguments.end(), {"--config", "-"});
  TProcessOptions options;
  options.StdIn = config;
  options.InheritFds = inherit;
  const TProcessResult result = RunProcess(FCurl, arguments, options);
  // Each line is one transfer's report (write-out above).
  std::vector<TTransfer> transfers;
  for (const std::string& line : Split(result.StdOut, '\n')) {
    const std::vector<std::string> fields = Split(Trim(line), ' ');
    // "22 404" becomes exit code 22 with response 404, and "7 000" exit code 7 with response 0,
    // meaning that no answer came. Lines of any other shape are skipped.
    if (fields.size() != 2) continue;
    TTransfer transfer;
    transfer.ExitCode = static_cast<int>(ParseSize(fields[0]));
    transfer.ResponseCode = static_cast<int>(ParseSize(fields[1]));
    transfers.push_back(transfer);
  }
  return transfers;
}

std::vector<std::int64_t> TVrHostS3Curl::RemoteObjectSizes(const std::vector<std::string>& keys) {
  std::vector<std::int64_t> sizes;
  for (std::size_t start = 0; start < keys.size(); start += kBatchSize) {
    const std::size_t end = std::min(keys.size(), start + kBatchSize);
    const TTempPath headerFile(CreateTempFile(VrOwnedName(kHeaderFilePrefix, ""), ".tmp"));
    std::string config = CommonOptions() + Option("header", std::string("x-amz-content-sha256: ") + kEmptyBodyHash) +
                         "head\n" + Option("dump-header", headerFile.Path());
    // All the URLs form one group and share its options, but each needs its own output; otherwise
    // the headers would go to standard output, among the result lines.
    for (std::size_t i = start; i < end; ++i) config += Option("url", BuildUrl(keys[i])) + Option("output", "/dev/null");
    const std::vector<TTransfer> transfers = RunTransfers(config, false);
    std::vector<std::vector<std::string>> blocks;
    // If the header file cannot be read there are no blocks, and every size in this batch becomes
    // -1.
    try {
      blocks = HeaderBlocks(ReadFileBytes(headerFile.Path()));
    } catch (const EError&) {
    }
    // Every transfer that got an answer wrote one block.
    std::size_t block = 0;
    // Pairs results with header blocks by counting answers. For "0 200", "7 000", "0 200" the
    // first takes block 0, the second has none and gets -1, and the third takes block 1. A refused
    // request also uses up a block, so the index advances whenever there was a response. One size
    // is added per key, whatever happened.
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t t = i - start;
      std::int64_t size = -1;
      if (t < transfers.size() && transfers[t].ResponseCode != 0) {
        if (transfers[t].ExitCode == 0 && block < blocks.size()) size = ContentLength(blocks[block]);
        ++block;
      }
      sizes.push_back(size);
    }
  }
  return sizes;
}

// Needs perRun to be at least 1, or the loop would not advance. With 1200 transfers and 500 to a
// run, the first covers 0 to 499; if number 120 fails, it is retried alone, and the next batch
// starts at 121 and covers up to 620.
std::size_t TVrHostS3Curl::TransferInOrder(std::size_t count,
                                           const std::function<std::string(std::size_t, bool)>& groupOf,
                                           std::size_t perRun, const TRunFiles& files) {
  const auto inherited = [&] { return files.Inherit ? files.Inherit() : std::vector<int>{}; };
  const auto starts = [&](std::size_t first) {
    if (files.RunStarts) files.RunStarts(first);
  };
  std::size_t next = 0;
  while (next < count) {
    const std::size_t end = std::min(count, next + perRun);
    starts(next);
    std::string config;
    // "next" stands only between groups, so a single group can also be run by itself for a retry.
    for (std::size_t i = next; i < end; ++i) config += (i > next ? "next\n" : "") + groupOf(i, false);
    // The run stops at the first failed transfer, which is retried on its own
    // before the ones after it are made.
    const std::vector<TTransfer> transfers = RunTransfers(config, true, inherited());
    // Counts the successes at the front of the run. A run that reported nothing gives 0, and its
    // first transfer is then retried.
    std::size_t done = 0;
    while (done < transfers.size() && transfers[done].ExitCode == 0) ++done;
    next += done;
    if (next >= end) continue;
    bool succeeded = false;
    for (int attempt = 2; attempt <= kAttempts && !succeeded; ++attempt) {
      // Announced for retries as well, so files sent before the failed one can be let go.
      starts(next);
      const std::string group = groupOf(next, true);
      const std::vector<TTransfer> result = RunTransfers(group, true, inherited());
      succeeded = !result.empty() && result[0].ExitCode == 0;
    }
    // Gives up here, leaving the later transfers unmade.
    if (!succeeded) return next;
    ++next;
  }
  return count;
}

void TVrHostS3Curl::UploadFiles(const std::vector<TUpload>& uploads, const TOpenUpload& open) {
  THeldUploads held;
  const auto groupOf = [&](std::size_t i, bool) {
    std::string read = uploads[i].LocalFile, sent = read;
    if (open) {
      // A file opened for an earlier attempt is used again, so a retry sends the same opened file
      // even if the path has since been replaced.
      auto found = held.Fds.find(i);
      if (found == held.Fds.end()) found = held.Fds.emplace(i, open(uploads[i])).first;
      // This process hashes the file through its own descriptor, while curl opens the same number
      // in its own process, where it was inherited. Opening through these paths starts at the
      // beginning of the file, so hashing does not move where curl begins.
      read = "/proc/self/fd/" + std::to_string(found->second);
      sent = "/dev/fd/" + std::to_string(found->second);
    }
    std::string hash;
    NamingOpenedAs(read, uploads[i].LocalFile, [&] { hash = Sha256HexOfFile(read); });
    return CommonOptions() + Option("header", "x-amz-content-sha256: " + hash) + Option("upload-file", sent) +
           Option("url", BuildUrl(uploads[i].Key)) + Option("output", "/dev/null");
  };
  TRunFiles files;
  // Descriptors from the given index on stay open, including those of files a broken-off run did
  // not reach; the next batch uses them again, so no more than perRun are ever held.
  files.RunStarts = [&](std::size_t first) { held.CloseBefore(first); };
  // Has to be asked after the groups are built, because building them is what opens the files.
  files.Inherit = [&] {
    std::vector<int> fds;
    for (const auto& [i, fd] : held.Fds) fds.push_back(fd);
    return fds;
  };
  // Every file a run sends is held open until it ends: a run takes no more
  // than the open-file limit leaves room for.
  const std::size_t perRun = open ? std::min(kBatchSize, staged::MostCopiesWaiting()) : kBatchSize;
  const std::size_t failed = TransferInOrder(uploads.size(), groupOf, perRun, files);
  if (failed < uploads.size()) throw EError("S3-compatible upload failed for " + uploads[failed].LocalFile);
}

void TVrHostS3Curl::DownloadFiles(const std::vector<TDownload>& downloads) {
  // Folders come out as a copy from the snapshot store makes them.
  for (const TDownload& download : downloads) {
    const std::string parent = ExtractFileDir(download.LocalFile);
    if (!ForceDirectories(parent)) throw EError("Cannot create folder " + parent + ": " + std::strerror(errno));
  }
  const std::size_t failed = TransferInOrder(downloads.size(), [&](std::size_t i, bool retry) {
    std::string group = CommonOptions() + Option("header", std::string("x-amz-content-sha256: ") + kEmptyBodyHash);
    // What an attempt that broke off wrote is kept and continued.
    if (retry && LocalFileSize(downloads[i].LocalFile) >= 0) group += Option("continue-at", "-");
    return group + Option("url", BuildUrl(downloads[i].Key)) + Option("output", downloads[i].LocalFile);
  }, kBatchSize);
  if (failed < downloads.size()) throw EError("S3-compatible download failed for object " + downloads[failed].Key);
}

// With no keys the result is true.
bool TVrHostS3Curl::DeleteObjects(const std::vector<std::string>& keys) {
  bool deleted = true;
  for (std::size_t start = 0; start < keys.size(); start += kBatchSize) {
    const std::size_t end = std::min(keys.size(), start + kBatchSize);
    std::string config;
    for (std::size_t i = start; i < end; ++i)
      config += (i > start ? "next\n" : "") + CommonOptions() +
                Option("header", std::string("x-amz-content-sha256: ") + kEmptyBodyHash) +
                Option("request", "DELETE") + Option("url", BuildUrl(keys[i])) + Option("output", "/dev/null");
    // Without the early stop, a refused deletion does not keep the later ones from being tried.
    const std::vector<TTransfer> transfers = RunTransfers(config, false);
    for (std::size_t i = start; i < end; ++i) {
      const std::size_t t = i - start;
      // A missing object makes curl report failure because of "fail", so a 404 is accepted by its
      // response code. A transfer without a result line counts as not deleted, and once the flag
      // is false it stays so.
      deleted = deleted && t < transfers.size() && (transfers[t].ExitCode == 0 || transfers[t].ResponseCode == 404);
    }
  }
  return deleted;
}

}  // namespace tarvon::vr
