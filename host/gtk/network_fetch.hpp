#pragma once
// The native HTTP client of the desktop build (libcurl), one GET per call on
// the worker pool's thread. Redirects are not followed here: the caller checks
// each target before it asks again.
#include "../core/http_fetch.hpp"

namespace miravel::gtk {

class CurlHttpClient : public HttpClient {
 public:
  CurlHttpClient();
  ~CurlHttpClient() override;
  FetchAnswer Get(const std::string& url, const FetchLimits& limits) override;
};

}  // namespace miravel::gtk
