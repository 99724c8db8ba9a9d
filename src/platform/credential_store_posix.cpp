// The Secret Service through libsecret, opened on first use: a run that never
// touches the store does not pay for loading it and GLib behind it. The few
// declarations below are libsecret's stable C interface, written out so that
// building needs neither its headers nor GLib's.
#include <mutex>
#include <type_traits>

#include "platform/credential_store.h"
#include "platform/dynlib.h"

namespace quorvel::platform {

namespace {

struct GError {
  unsigned domain;
  int code;
  char* message;
};

struct SecretSchemaAttribute {
  const char* name;
  int type;  // 0: string
};

struct SecretSchema {
  const char* name;
  int flags;
  SecretSchemaAttribute attributes[32];
  int reserved;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  void* reserved7;
};

const SecretSchema kSchema = {"org.quorvel.ApiKey",
                              0,
                              {{"service", 0}, {"account", 0}, {nullptr, 0}},
                              0,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr,
                              nullptr};

struct SecretApi {
  int (*store)(const SecretSchema*, const char* collection, const char* label, const char* password, void* cancellable,
               GError** error, ...);
  char* (*lookup)(const SecretSchema*, void* cancellable, GError** error, ...);
  int (*clear)(const SecretSchema*, void* cancellable, GError** error, ...);
  void (*freePassword)(char*);
  void (*freeError)(GError*);
};

Result<const SecretApi*> secretApi() {
  static std::once_flag once;
  static Result<SecretApi> loaded = fail("libsecret not loaded");
  std::call_once(once, [] {
    auto lib = openLibrary({"libsecret-1.so.0", "libsecret-1.so"});
    if (!lib) {
      loaded = fail(lib.error());
      return;
    }
    SecretApi api{};
    bool complete = true;
    const auto bind = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(librarySymbol(*lib, name));
      if (fn == nullptr) complete = false;
    };
    bind(api.store, "secret_password_store_sync");
    bind(api.lookup, "secret_password_lookup_sync");
    bind(api.clear, "secret_password_clear_sync");
    bind(api.freePassword, "secret_password_free");
    bind(api.freeError, "g_error_free");  // GLib's, reached through libsecret's own dependencies
    loaded = complete ? Result<SecretApi>(api) : fail("the installed libsecret lacks the password functions");
  });
  if (!loaded) return fail(loaded.error());
  return &*loaded;
}

Error takeError(const SecretApi& api, GError* error, const char* fallback) {
  std::string text = error && error->message ? error->message : fallback;
  if (error) api.freeError(error);
  return Error("Secret Service: " + text);
}

}  // namespace

Status credentialStoreReady() {
  auto api = secretApi();
  if (!api) return fail(api.error());
  // A lookup that finds nothing still has to reach the service, so it tells
  // whether there is a session bus with a Secret Service on it.
  GError* error = nullptr;
  char* found = (*api)->lookup(&kSchema, nullptr, &error, "service", "", "account", "", nullptr);
  if (found) (*api)->freePassword(found);
  if (error) return fail(takeError(**api, error, "lookup failed"));
  return {};
}

Status storeCredential(const std::string& service, const std::string& account, const std::string& secret) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  const std::string label =
      "quorvel API key for " + (account.empty() ? std::string("(no account)") : account) + " at " + service;
  GError* error = nullptr;
  // No collection named: the user's default one, as other programs use.
  const int ok = (*api)->store(&kSchema, nullptr, label.c_str(), secret.c_str(), nullptr, &error, "service",
                               service.c_str(), "account", account.c_str(), nullptr);
  if (!ok || error) return fail(takeError(**api, error, "storing failed"));
  return {};
}

Result<std::optional<std::string>> readCredential(const std::string& service, const std::string& account) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  GError* error = nullptr;
  char* found =
      (*api)->lookup(&kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) {
    if (found) (*api)->freePassword(found);
    return fail(takeError(**api, error, "lookup failed"));
  }
  if (!found) return std::optional<std::string>();
  std::string secret(found);
  // secret_password_free wipes the copy libsecret handed over.
  (*api)->freePassword(found);
  return std::optional<std::string>(std::move(secret));
}

Status eraseCredential(const std::string& service, const std::string& account) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  GError* error = nullptr;
  // Returns false, without an error, when there was nothing to clear.
  (*api)->clear(&kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) return fail(takeError(**api, error, "clearing failed"));
  return {};
}

}  // namespace quorvel::platform
