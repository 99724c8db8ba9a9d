#pragma once
// Which proxy a URL goes through, decided once from the environment and used
// alike for the program's own requests and for git's, so that the two never
// send the service's credentials different ways.
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::platform {

using EnvLookup = std::function<std::string(const std::string& name)>;

// The proxy for `url`, or "" for a direct connection: none for a loopback
// host or one NO_PROXY names ("*", a host, or a domain and everything under
// it); otherwise HTTPS_PROXY for https and HTTP_PROXY for http (either letter
// case, the upper-case name first), else ALL_PROXY. URLs other than http(s)
// get none.
std::string proxyFor(std::string_view url, const EnvLookup& env);
std::string proxyFor(std::string_view url);
// NO_PROXY (or no_proxy) as set, for libcurl and git to apply to redirects.
std::string noProxyList(const EnvLookup& env);
std::string noProxyList();

}  // namespace quorvel::platform
