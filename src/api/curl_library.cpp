/*
 * Fills one table of libcurl function pointers and initialises the library through it. A build
 * switch picks between two versions of load(), one taking the linked functions and one looking
 * each name up in a library opened at run time; curlApi() treats both alike. The first call does
 * the work, and its outcome, good or bad, is kept for every later call.
 */
#include "api/curl_library.h"

#include <mutex>

#include "platform/dynlib.h"

namespace quorvel {

namespace {

#ifdef QUORVEL_CURL_LINKED
// Linked in directly (a build that opts out of run-time loading).
Result<CurlApi> load() {
  // curl 8 declares curl_url_get's handle const, curl 7 does not: the lambda
  // takes either.
  constexpr auto urlGet = [](CURLU* url, CURLUPart part, char** out, unsigned int flags) {
    return curl_url_get(url, part, out, flags);
  };
  // Positional, so the order must match CurlApi's fields. Some neighbours share a type, such as
  // easy_cleanup and easy_reset, and swapping those would still compile.
  return CurlApi{curl_global_init,    curl_easy_init,    curl_easy_setopt,   curl_easy_perform,
                 curl_easy_cleanup,   curl_easy_reset,   curl_easy_strerror, curl_slist_append,
                 curl_slist_free_all, curl_url,          curl_url_set,       urlGet,
                 curl_url_cleanup,    curl_url_strerror, curl_free,          curl_version_info};
}
#else
Result<CurlApi> load() {
  auto lib = platform::openLibrary({QUORVEL_CURL_LIBRARY_NAMES});
  if (!lib) return fail(lib.error());
  CurlApi api{};
  bool complete = true;
  const auto bind = [&](auto& fn, const char* name) {
    // decltype(fn) is a reference, which must be stripped to get the pointer type to cast to.
    fn = reinterpret_cast<std::remove_reference_t<decltype(fn)> >(platform::librarySymbol(*lib, name));
    if (fn == nullptr) complete = false;
  };
  bind(api.global_init, "curl_global_init");
  bind(api.easy_init, "curl_easy_init");
  bind(api.easy_setopt, "curl_easy_setopt");
  bind(api.easy_perform, "curl_easy_perform");
  bind(api.easy_cleanup, "curl_easy_cleanup");
  bind(api.easy_reset, "curl_easy_reset");
  bind(api.easy_strerror, "curl_easy_strerror");
  bind(api.slist_append, "curl_slist_append");
  bind(api.slist_free_all, "curl_slist_free_all");
  bind(api.url, "curl_url");
  bind(api.url_set, "curl_url_set");
  bind(api.url_get, "curl_url_get");
  bind(api.url_cleanup, "curl_url_cleanup");
  bind(api.url_strerror, "curl_url_strerror");
  bind(api.free, "curl_free");
  bind(api.version_info, "curl_version_info");
  // One missing name rejects the whole table, so callers need not test single pointers.
  // curl_url_strerror, for one, is absent before 7.80.
  if (!complete) return fail("the installed libcurl is too old (7.80 or newer is needed)");
  return api;
}
#endif

}  // namespace

Result<const CurlApi*> curlApi() {
  static std::once_flag once;
  static Result<CurlApi> loaded = fail("libcurl not loaded");
  std::call_once(once, [] {
    loaded = load();
    // Global initialisation has to come before any handle is made.
    if (loaded && loaded->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) loaded = fail("libcurl failed to initialise");
  });
  // A failure is not retried: later calls get the same error.
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

}  // namespace quorvel
