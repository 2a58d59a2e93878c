#pragma once
#include <string>
#include <utility>
#include <vector>

#include "LoopbackServer.h"
#include "base/Json.h"

namespace tarvon::test {

// A stateful stand-in for Google's OAuth token and authorize endpoints, the
// OpenID user-info endpoint and Drive v3 (list, metadata, media, export,
// multipart upload, folder creation, update, delete) on 127.0.0.1 over HTTPS,
// holding its Drive tree in memory. One process per test program: started on
// the first call of Shared(), stopped by its pid when the program ends.
// Starting sets CURL_CA_BUNDLE of this process (and so of the curl runs it
// starts) to the service's own self-signed certificate. Throws EError when
// the service cannot start, so a test that needs it fails instead of passing.
//
// Every endpoint answers on BaseUrl(): the authorize page at
// "/o/oauth2/v2/auth" (records the request and redirects at once to its
// redirect_uri with a code and the state, or with "error" when set), the
// token endpoint "/token" (refresh_token and authorization_code grants, the
// PKCE code_verifier checked when a code_challenge was given), "/v1/userinfo"
// and "/drive/v3/files...", "/upload/drive/v3/files...". OtherBaseUrl() is a
// second port that stands for another host: it records and answers "elsewhere".
class TFakeGoogleService {
public:
  struct TRecordedRequest {
    std::string Method;
    std::string Path;  // with the query
    int Port = 0;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string Body;
    std::string Header(const std::string& name) const;  // any letter case; "" when absent
  };
  struct TDriveItem {
    std::string Id, Name, MimeType, ParentId;
    std::string Content;
    bool Trashed = false;  // in Drive's trash, itself or with its folder
  };

  static TFakeGoogleService& Shared();

  std::string BaseUrl() const;       // "https://127.0.0.1:<port>"
  std::string OtherBaseUrl() const;  // the "other host"
  std::string CertificateFile() const;

  // Forgets everything: an empty My Drive ("root"), the OAuth client
  // (clientId, clientSecret), refresh tokens (token -> e-mail), token lifetime
  // in seconds, the e-mail the next sign-in grants.
  void Reset(const std::string& clientId = "test-client", const std::string& clientSecret = "test-secret",
             const std::vector<std::pair<std::string, std::string>>& refreshTokens = {{"refresh-1", "person@example.com"}},
             int tokenLifetimeSeconds = 3600);
  // Adds a file (or a folder with the folder MIME type) under parentId and
  // returns its id; id may be given to choose it.
  std::string AddFile(const std::string& parentId, const std::string& name, const std::string& content = "",
                      const std::string& mimeType = "application/octet-stream", const std::string& id = "");
  std::string AddFolder(const std::string& parentId, const std::string& name);
  // count files named by the printf pattern (one "%d"-like field) with the index 1..count.
  void AddManyFiles(const std::string& parentId, const std::string& namePattern, int count);
  // Every item of the tree, "root" included.
  std::vector<TDriveItem> Items() const;
  // The children of a folder, by name; empty when there are none.
  std::vector<TDriveItem> Children(const std::string& parentId) const;
  // Changes of the service's behaviour: any of "signInEmail", "authorizeError",
  // "tokenLifetime", "clientId", "clientSecret", "refreshTokens" (object),
  // "dieMidDownload" and "redirectMedia" (arrays of file ids whose media
  // download breaks off half-way, or redirects to OtherBaseUrl()),
  // "slowMedia" (file ids whose media is sent at "slowMediaRate" bytes a
  // second, 65536 unless set, while other requests go on), "heldMedia" (file
  // ids whose media is sent up to its first 16 KiB and then held, while
  // other requests go on, until a later Set leaves the id out), "putBeforeUpdate"
  // (folder id -> {"name", "contentBase64"}: a file another writer puts into
  // that folder just before the next update of the folder is served).
  void Set(const Json& options);
  // Another writer saves new content into the file: the same id, a new
  // version and head revision, as Drive keeps them. Returns the new head
  // revision's id.
  std::string SaveRevision(const std::string& id, const std::string& content);
  // The ids of the file's revisions that Drive was asked to keep forever.
  std::vector<std::string> KeptRevisions(const std::string& id) const;
  // Makes every access token issued so far invalid at the service.
  void ExpireAccessTokens();

  // Requests received since the last ClearRequests(), in order (control
  // requests excluded), and the query values of the authorize requests.
  std::vector<TRecordedRequest> Requests() const;
  std::vector<Json> AuthorizeRequests() const;
  void ClearRequests();

  // One control command; the answer's JSON.
  Json Control(const std::string& command, const Json& body) const;

  ~TFakeGoogleService();
  TFakeGoogleService(const TFakeGoogleService&) = delete;
  TFakeGoogleService& operator=(const TFakeGoogleService&) = delete;

private:
  TFakeGoogleService();
  TPythonHttpsService FService;
  int FPort = 0;
  int FOtherPort = 0;
  int FControlPort = 0;  // plain HTTP, the test's own steering only
};

}  // namespace tarvon::test
