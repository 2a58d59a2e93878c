#pragma once
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

#include "LoopbackServer.h"

namespace tarvon::test {

// How a scripted answer is sent.
struct TFakeReplyTiming {
  double DelaySeconds = 0;  // nothing is sent for this long (a stalled service)
  bool Chunked = false;     // no length announced; the body comes in chunks
};

// A scripted HTTPS service on 127.0.0.1 standing in for outside web services
// (AI providers, the update service). One process per test program: started
// on the first call of Shared(), stopped by its pid when the program ends.
// Starting sets CURL_CA_BUNDLE of this process (and so of the curl runs it
// starts) to the service's own self-signed certificate, which names
// 127.0.0.1. Throws EError when the service cannot start, so a test that
// needs it fails instead of passing in silence.
class TFakeHttpsService {
public:
  using THeaders = std::vector<std::pair<std::string, std::string>>;
  struct TRecordedRequest {
    std::string Path;
    THeaders Headers;
    std::string Body;
    std::string Header(const std::string& name) const;  // any letter case; "" when absent
  };

  static TFakeHttpsService& Shared();

  // "https://127.0.0.1:<port>"
  std::string BaseUrl() const;
  std::string CertificateFile() const;
  using TReplyTiming = TFakeReplyTiming;
  // The answer to every later POST to exactly this path (with its query).
  void SetReply(const std::string& path, int status, const std::string& body, const THeaders& headers = {},
                TReplyTiming timing = {});
  // Requests received since the last ClearRequests(), in order.
  std::vector<TRecordedRequest> Requests() const;
  void ClearRequests();

  ~TFakeHttpsService();
  TFakeHttpsService(const TFakeHttpsService&) = delete;
  TFakeHttpsService& operator=(const TFakeHttpsService&) = delete;

private:
  TFakeHttpsService();
  TPythonHttpsService FService;
  int FPort = 0;
};

}  // namespace tarvon::test
