#pragma once
// libcurl, loaded on the first request rather than at start-up: linking it
// pulls in dozens of shared libraries (TLS, HTTP/2, ...) whose loading would
// otherwise slow down every run, including the many that never make a request.

// The older protocol options stay for libcurl before 7.85.
#define CURL_DISABLE_DEPRECATION 1
#include <curl/curl.h>

#include "base/error.h"

namespace quorvel {

struct CurlApi {
  CURLcode (*global_init)(long flags);
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLU* (*url)();
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int);
  void (*url_cleanup)(CURLU*);
  const char* (*url_strerror)(CURLUcode);
  void (*free)(void*);
  curl_version_info_data* (*version_info)(CURLversion);
};

// Loads and initialises the library once per process.
Result<const CurlApi*> curlApi();

}  // namespace quorvel
