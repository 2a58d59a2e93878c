#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tarvon::vr {

// One bucket of an S3-compatible store reached through curl, shared by the S3
// mirror and the restore. The worker does no HTTP itself: curl (found on PATH
// only) signs every request with Signature Version 4 and addresses the bucket
// path-style.
//
// Object key: [prefix with "\" as "/" + "/"] + version folder + "/" + the
// file's "/"-separated path in the version folder. URL: endpoint (trailing "/"
// dropped) + "/" + encoded bucket + "/" + encoded key, where the encoding keeps
// A-Z a-z 0-9 - . _ ~ / and writes every other byte as %XX.
//
// The path is sent as it is built ("--path-as-is"): curl would otherwise
// resolve "." and ".." segments, sending a key to another key or bucket.
//
// Keys and URLs never appear on curl's command line (any local user can read
// it): every run is "curl -q --config -" with the options on standard input.
// Requests carry an x-amz-content-sha256 header (the body's SHA-256), which
// curl then signs, as Signature Version 4 requires. curl's output is captured;
// only per-transfer results are read from it.
//
// Size checks have curl write the answers' headers to a file in the private
// temporary folder named by the run ("vr-s3-head-<pid>-..."); the first
// EnsureCurlAvailable of an object removes the files that runs which are
// gone (killed) left there.
//
// Many transfers share one curl run (and its connection), one after another;
// each transfer's own exit code decides whether it succeeded, as if it had
// been a run of its own. Used from one thread.
class TVrHostS3Curl {
public:
  struct TUpload {
    std::string LocalFile;  // named in messages; read by this path unless an opener is given
    std::string Key;
  };
  // Opens an upload's file to be read, never through a link: a descriptor
  // (O_PATH will do) that UploadFiles closes once curl has sent the file.
  // Throws EError naming the file.
  using TOpenUpload = std::function<int(const TUpload&)>;
  struct TDownload {
    std::string Key;
    std::string LocalFile;
  };

  // All values are trimmed of blanks; the endpoint loses its trailing "/".
  TVrHostS3Curl(const std::string& endpoint, const std::string& bucket, const std::string& region,
                const std::string& accessKey, const std::string& secretKey, const std::string& keyPrefix);

  // Throws EError with the first missing setting: "S3 endpoint is required.",
  // "S3 bucket is required.", "S3 region is required.", "S3 access key is
  // required.", "S3 secret key is required."; then the first fault of
  // VrCheckS3Place (a key prefix with "." or ".." segments, a bucket with "/").
  void EnsureRequiredConfiguration() const;
  // Runs "curl --version" once per object; throws EError(failureMessage) when
  // curl is not on PATH or fails.
  void EnsureCurlAvailable(const std::string& failureMessage);

  std::string BuildObjectKey(const std::string& versionFolder, const std::string& relativePath) const;
  std::string BuildUrl(const std::string& key) const;
  static std::string EncodePathSegment(const std::string& text);

  // The size of each object (HEAD, its Content-Length), -1 where the request
  // failed or told no size. Same order as keys.
  std::vector<std::int64_t> RemoteObjectSizes(const std::vector<std::string>& keys);
  // Uploads each file (PUT), in order, each at most 3 times in a row until
  // one attempt succeeds. Throws EError("S3-compatible upload failed for " +
  // local file) at the first file that fails 3 times; files before it are in
  // the bucket, files after it were not sent. With open, each file is read
  // (hashed, and sent by curl, which inherits the descriptor and reads
  // "/dev/fd/N") through what open returns, never by its path; a curl run
  // then takes no more files than the open-file limit allows to be held.
  void UploadFiles(const std::vector<TUpload>& uploads, const TOpenUpload& open = {});
  // Downloads each object (GET) to its file (parents created 0755 less the
  // umask, as every copied folder is), in order, each
  // at most 3 times in a row; an attempt after one that broke off part-way
  // resumes it. Throws EError("S3-compatible download failed for object " +
  // key) at the first object that fails 3 times.
  void DownloadFiles(const std::vector<TDownload>& downloads);
  // Deletes each object (DELETE); one that is not there counts as deleted.
  // True when every one is gone; false when the store refused or could not
  // be reached for any of them (the others are deleted all the same).
  bool DeleteObjects(const std::vector<std::string>& keys);

private:
  struct TTransfer {
    int ExitCode = -1;  // -1: not attempted (the run stopped before it)
    int ResponseCode = 0;
  };
  // One curl run over the config text of its transfers; one result per
  // transfer that curl reached, in order.
  // inherit: descriptors the run's curl inherits (under the same numbers).
  std::vector<TTransfer> RunTransfers(const std::string& config, bool failEarly, const std::vector<int>& inherit = {});
  // Makes count transfers in order (groupOf: the config group of transfer i,
  // retry set on its second and third attempt), each tried at most 3 times in
  // a row, at most perRun to a curl run. files (where set): RunStarts is
  // told the first transfer of each run before its groups are made; Inherit
  // gives the descriptors that run's curl inherits, once they are made.
  // Returns the index of the first that failed 3 times, or count.
  struct TRunFiles {
    std::function<void(std::size_t)> RunStarts;
    std::function<std::vector<int>()> Inherit;
  };
  std::size_t TransferInOrder(std::size_t count, const std::function<std::string(std::size_t, bool)>& groupOf,
                              std::size_t perRun, const TRunFiles& files = {});
  std::string CommonOptions() const;

  std::string FEndpoint;
  std::string FBucket;
  std::string FRegion;
  std::string FAccessKey;
  std::string FSecretKey;
  std::string FKeyPrefix;
  std::string FCurl;
};

}  // namespace tarvon::vr
