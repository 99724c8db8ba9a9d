// The Secret Service through libsecret, opened on first use: a run that never
// touches the store does not pay for loading it and GLib behind it. The
// library's own headers give the types and signatures; the functions are
// looked up in the library once it is opened, so the program does not link
// against it.
#include <libsecret/secret.h>

#include <mutex>

#include "platform/credential_store.h"
#include "platform/dynlib.h"

namespace quorvel::platform {

namespace {

// An entry of one configuration file. Its own schema name (libsecret matches
// on it) keeps a lookup of the shared form below from finding it.
const SecretSchema kConfigSchema = {.name = "org.quorvel.ApiKeyForConfig",
                                    .flags = SECRET_SCHEMA_NONE,
                                    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {"config", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};

// The entry every configuration of an account shared before each had its own:
// still read, so that a sign-in made then keeps working.
const SecretSchema kSharedSchema = {.name = "org.quorvel.ApiKey",
                                    .flags = SECRET_SCHEMA_NONE,
                                    .attributes = {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                                   {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}}};

struct SecretApi {
  decltype(&secret_password_store_binary_sync) store;
  decltype(&secret_password_lookup_binary_sync) lookup;
  decltype(&secret_password_clear_sync) clear;
  decltype(&secret_value_new) newValue;
  decltype(&secret_value_get) valueBytes;
  decltype(&secret_value_unref) unrefValue;
  decltype(&g_error_free) freeError;
  decltype(&secret_service_get_sync) serviceGet;
  decltype(&secret_collection_for_alias_sync) collectionForAlias;
  decltype(&secret_collection_get_locked) collectionLocked;
  decltype(&g_object_unref) unref;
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
    bind(api.store, "secret_password_store_binary_sync");
    bind(api.lookup, "secret_password_lookup_binary_sync");
    bind(api.clear, "secret_password_clear_sync");
    bind(api.newValue, "secret_value_new");
    bind(api.valueBytes, "secret_value_get");
    bind(api.unrefValue, "secret_value_unref");
    bind(api.freeError, "g_error_free");  // GLib's, reached through libsecret's own dependencies
    bind(api.serviceGet, "secret_service_get_sync");
    bind(api.collectionForAlias, "secret_collection_for_alias_sync");
    bind(api.collectionLocked, "secret_collection_get_locked");
    bind(api.unref, "g_object_unref");
    loaded = complete ? Result<SecretApi>(api) : fail("the installed libsecret (0.19 or later needed) lacks functions");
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
  SecretService* service = api.serviceGet(SECRET_SERVICE_NONE, nullptr, &error);
  if (service == nullptr || error) return fail(takeError(api, error, "cannot reach the Secret Service"));
  SecretCollection* collection = api.collectionForAlias(service, "default", SECRET_COLLECTION_NONE, nullptr, &error);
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

// libsecret takes an item's attributes as a NULL-ended list of name/value
// pairs: the two forms differ only in the configuration's pair, which for the
// shared form is a NULL that ends the list early.
template <typename Fn>
auto withAttributes(const CredentialName& name, Fn&& fn) {
  if (name.config.empty()) {
    return fn(&kSharedSchema, "service", name.service.c_str(), "account", name.account.c_str(),
              static_cast<const char*>(nullptr), static_cast<const char*>(nullptr));
  }
  return fn(&kConfigSchema, "service", name.service.c_str(), "account", name.account.c_str(), "config",
            name.config.c_str());
}

}  // namespace

Status credentialStoreReady() {
  auto api = secretApi();
  if (!api) return fail(api.error());
  // A lookup that finds nothing still has to reach the service, so it tells
  // whether there is a session bus with a Secret Service on it.
  GError* error = nullptr;
  SecretValue* found =
      (*api)->lookup(&kConfigSchema, nullptr, &error, "service", "", "account", "", "config", "", nullptr);
  if (found) (*api)->unrefValue(found);
  if (error) return fail(takeError(**api, error, "lookup failed"));
  return defaultCollectionUnlocked(**api);
}

Status storeCredential(const CredentialName& name, const std::string& secret) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  if (auto s = defaultCollectionUnlocked(**api); !s) return s;
  std::string label = "quorvel API key for " + (name.account.empty() ? std::string("(no account)") : name.account) +
                      " at " + name.service;
  if (!name.config.empty()) label += " (" + name.config + ")";
  SecretValue* value = (*api)->newValue(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
  GError* error = nullptr;
  // No collection named: the user's default one, as other programs use.
  const gboolean ok = withAttributes(name, [&](const SecretSchema* schema, auto... attributes) {
    return (*api)->store(schema, nullptr, label.c_str(), value, nullptr, &error, attributes..., nullptr);
  });
  (*api)->unrefValue(value);
  if (!ok || error) return fail(takeError(**api, error, "storing failed"));
  return {};
}

Result<std::optional<std::string>> readCredential(const CredentialName& name) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  if (auto s = defaultCollectionUnlocked(**api); !s) return fail(s.error());
  GError* error = nullptr;
  SecretValue* found = withAttributes(name, [&](const SecretSchema* schema, auto... attributes) {
    return (*api)->lookup(schema, nullptr, &error, attributes..., nullptr);
  });
  if (error) {
    if (found) (*api)->unrefValue(found);
    return fail(takeError(**api, error, "lookup failed"));
  }
  if (!found) return std::optional<std::string>();
  gsize length = 0;
  const gchar* bytes = (*api)->valueBytes(found, &length);
  std::string secret = bytes ? std::string(bytes, length) : std::string();
  // The value's own memory is wiped when its last reference goes.
  (*api)->unrefValue(found);
  return std::optional<std::string>(std::move(secret));
}

Status eraseCredential(const CredentialName& name) {
  auto api = secretApi();
  if (!api) return fail(api.error());
  if (auto s = defaultCollectionUnlocked(**api); !s) return s;
  GError* error = nullptr;
  // Returns false, without an error, when there was nothing to clear.
  withAttributes(name, [&](const SecretSchema* schema, auto... attributes) {
    return (*api)->clear(schema, nullptr, &error, attributes..., nullptr);
  });
  if (error) return fail(takeError(**api, error, "clearing failed"));
  return {};
}

}  // namespace quorvel::platform
