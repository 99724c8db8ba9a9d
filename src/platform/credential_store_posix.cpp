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
  void* (*serviceGet)(int flags, void* cancellable, GError** error);
  void* (*collectionForAlias)(void* service, const char* alias, int flags, void* cancellable, GError** error);
  int (*collectionLocked)(void* collection);
  void (*unref)(void* object);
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
    bind(api.serviceGet, "secret_service_get_sync");
    bind(api.collectionForAlias, "secret_collection_for_alias_sync");
    bind(api.collectionLocked, "secret_collection_get_locked");
    bind(api.unref, "g_object_unref");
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

// libsecret's lookup and clear pass over locked items without an error, so a
// locked keyring would read as "no key" and a clear would seem to succeed.
// Our items live in the default collection: when it is locked, nothing can
// be read, stored or removed, and the caller hears so.
Status defaultCollectionUnlocked(const SecretApi& api) {
  GError* error = nullptr;
  void* service = api.serviceGet(0, nullptr, &error);
  if (service == nullptr || error) return fail(takeError(api, error, "cannot reach the Secret Service"));
  void* collection = api.collectionForAlias(service, "default", 0, nullptr, &error);
  api.unref(service);
  if (error) {
    if (collection) api.unref(collection);
    return fail(takeError(api, error, "cannot open the default keyring"));
  }
  if (collection == nullptr) return {};  // none yet: storing creates it
  const bool locked = api.collectionLocked(collection) != 0;
  api.unref(collection);
  if (locked) {
    return fail(
        "Secret Service: the default keyring is locked; unlock it (sign in to the desktop session, or unlock it in "
        "the keyring manager) and try again");
  }
  return {};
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
  return defaultCollectionUnlocked(**api);
}

Status storeCredential(const std::string& service, const std::string& account, const std::string& secret) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  if (auto s = defaultCollectionUnlocked(**api); !s) return s;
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
  if (auto s = defaultCollectionUnlocked(**api); !s) return fail(s.error());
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
  if (auto s = defaultCollectionUnlocked(**api); !s) return s;
  GError* error = nullptr;
  // Returns false, without an error, when there was nothing to clear.
  (*api)->clear(&kSchema, nullptr, &error, "service", service.c_str(), "account", account.c_str(), nullptr);
  if (error) return fail(takeError(**api, error, "clearing failed"));
  return {};
}

}  // namespace quorvel::platform
