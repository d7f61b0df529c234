/*
 * Performs one bounded HTTP GET with libcurl and returns a FetchAnswer: the body, status, content
 * type and redirect target, or which limit or error stopped it. A write callback copies the body
 * into the answer through a Sink that enforces the byte cap. libcurl itself enforces the timeouts
 * and the declared size limit.
 */
#include "network_fetch.hpp"

#include <curl/curl.h>

#include <algorithm>

#include "../core/app_info.hpp"

namespace miravel::gtk {

namespace {

struct Sink {
  std::string* body;
  std::size_t cap;
  bool over = false;
};

// libcurl treats a return smaller than the bytes given as a write error and aborts the transfer,
// and Get reads the over flag to report that as too_large. With cap 100, 90 bytes held and 20
// arriving, the chunk is refused.
size_t OnData(char* data, size_t size, size_t n, void* user) {
  auto* s = static_cast<Sink*>(user);
  const size_t len = size * n;
  if (s->body->size() + len > s->cap) {
    s->over = true;
    return 0;  // ends the transfer
  }
  s->body->append(data, len);
  return len;
}

}  // namespace

CurlHttpClient::CurlHttpClient() { curl_global_init(CURL_GLOBAL_DEFAULT); }

CurlHttpClient::~CurlHttpClient() { curl_global_cleanup(); }

FetchAnswer CurlHttpClient::Get(const std::string& url, const FetchLimits& limits) {
  FetchAnswer a;
  CURL* c = curl_easy_init();
  if (!c) {
    a.error = "网络初始化失败";
    return a;
  }
  Sink sink{&a.body, limits.max_bytes};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.timeout_ms));
  // Connecting gets at most 10 s, or the whole timeout when that is shorter: 30000 gives 10000,
  // and 4000 gives 4000.
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(limits.timeout_ms, 10000)));
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  // The empty string makes libcurl offer every encoding it supports and decode the body, so the
  // cap counts decoded bytes.
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  const std::string agent(kProductName);
  curl_easy_setopt(c, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  const CURLcode rc = curl_easy_perform(c);
  // This is read on every outcome, so a status is reported whenever a response line arrived.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
  if (rc == CURLE_OK) {
    a.ok = true;
    char* type = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) a.type = type;
    char* next = nullptr;
    if (curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) a.location = next;
  } else if (sink.over || rc == CURLE_FILESIZE_EXCEEDED) {
    a.too_large = true;
  } else if (rc == CURLE_OPERATION_TIMEDOUT) {
    a.timed_out = true;
  } else {
    a.error = curl_easy_strerror(rc);
  }
  curl_easy_cleanup(c);
  return a;
}

}  // namespace miravel::gtk
