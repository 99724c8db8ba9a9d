#include "platform/proxy.h"

#include <algorithm>

#include "base/text.h"
#include "base/url.h"
#include "platform/env.h"

namespace quorvel::platform {

namespace {

std::string firstSet(const EnvLookup& env, const char* upper, const char* lower) {
  if (std::string v = trim(env(upper)); !v.empty()) return v;
  return trim(env(lower));
}

// One NO_PROXY entry against a canonical host: an exact name or address, or
// a domain covering its sub-domains (a leading "." or "*." says the same).
bool noProxyCovers(std::string entry, const Url& url) {
  entry = toLower(trim(entry));
  if (entry.empty()) return false;
  if (entry == "*") return true;
  if (entry.starts_with("*.")) entry.erase(0, 1);
  if (entry.starts_with('.')) entry.erase(0, 1);
  // "[::1]:8080", "host:8080": the port is not looked at, as libcurl does.
  if (entry.starts_with('[')) {
    entry = entry.substr(1, entry.find(']') == std::string::npos ? std::string::npos : entry.find(']') - 1);
  } else if (std::ranges::count(entry, ':') == 1) {
    entry.resize(entry.find(':'));
  }
  if (entry.ends_with('.')) entry.pop_back();
  std::string host = url.host;
  if (host.ends_with('.')) host.pop_back();
  if (url.ipv6) {
    const auto asURL = parseUrl("http://[" + entry + "]/");
    return asURL && asURL->host == host;
  }
  return host == entry || host.ends_with("." + entry);
}

}  // namespace

std::string noProxyList(const EnvLookup& env) { return firstSet(env, "NO_PROXY", "no_proxy"); }

std::string proxyFor(std::string_view text, const EnvLookup& env) {
  const auto url = parseUrl(text);
  if (!url || !url->hasAuthority || url->host.empty() || (url->scheme != "http" && url->scheme != "https")) return {};
  // Loopback never goes through a proxy, whatever the variables say.
  if (isLoopbackHost(hostAsWritten(*url))) return {};
  for (const auto& entry : split(noProxyList(env), ',')) {
    for (const auto& word : split(entry, ' ')) {
      if (noProxyCovers(word, *url)) return {};
    }
  }
  std::string proxy =
      url->scheme == "https" ? firstSet(env, "HTTPS_PROXY", "https_proxy") : firstSet(env, "HTTP_PROXY", "http_proxy");
  if (proxy.empty()) proxy = firstSet(env, "ALL_PROXY", "all_proxy");
  return proxy;
}

std::string proxyFor(std::string_view url) {
  return proxyFor(url, [](const std::string& name) { return env(name); });
}

std::string noProxyList() {
  return noProxyList([](const std::string& name) { return env(name); });
}

}  // namespace quorvel::platform
