// The login Keychain through the Security framework: a generic password whose
// service is the service root and whose account is the account e-mail, with
// the configuration file's path after it for the entry of one configuration
// (the Keychain tells generic passwords apart by service and account only).
#include <CoreFoundation/CoreFoundation.h>
#include <Security/Security.h>

#include "platform/credential_store.h"

namespace quorvel::platform {

namespace {

// Owns one Core Foundation reference.
template <typename T>
struct CfRef {
  T ref = nullptr;
  explicit CfRef(T r) : ref(r) {}
  ~CfRef() {
    // CFRelease must not be given null, which a failed create call leaves here.
    if (ref) CFRelease(ref);
  }
  // A copy would release the same reference a second time.
  CfRef(const CfRef&) = delete;
  CfRef& operator=(const CfRef&) = delete;
};

// The caller owns the result and has to release it. It is null when the string cannot be made,
// which includes bytes that are not valid UTF-8.
CFStringRef cfString(const std::string& s) {
  return CFStringCreateWithBytes(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(s.data()),
                                 static_cast<CFIndex>(s.size()), kCFStringEncodingUTF8, false);
}

std::string statusText(OSStatus status) {
  CfRef<CFStringRef> message(SecCopyErrorMessageString(status, nullptr));
  // The number stands in when the system has no message for the status or the message does not fit
  // the buffer: -50 then reads "Keychain: error -50".
  std::string text = "error " + std::to_string(status);
  if (message.ref) {
    char buffer[512];
    if (CFStringGetCString(message.ref, buffer, sizeof buffer, kCFStringEncodingUTF8)) text = buffer;
  }
  return "Keychain: " + text;
}

// The query that names the pair's item.
CFMutableDictionaryRef itemQuery(CFStringRef service, CFStringRef account) {
  // The type callbacks make the dictionary retain what is put in it, so it stays valid whatever
  // the callers' own references do. The caller releases the dictionary.
  CFMutableDictionaryRef query = CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                           &kCFTypeDictionaryValueCallBacks);
  CFDictionarySetValue(query, kSecClass, kSecClassGenericPassword);
  CFDictionarySetValue(query, kSecAttrService, service);
  CFDictionarySetValue(query, kSecAttrAccount, account);
  return query;
}

// The item's account attribute: the shared form's is the e-mail alone.
std::string itemAccount(const CredentialName& name) {
  // Account "ann" with config "/c.toml" gives "ann (/c.toml)". Storing, reading and erasing all
  // build the key here; with another format, entries already stored would no longer be found.
  return name.config.empty() ? name.account : name.account + " (" + name.config + ")";
}

}  // namespace

// Asks the Keychain nothing, so a refusal shows only in the status of a later call.
Status credentialStoreReady() { return {}; }

Status storeCredential(const CredentialName& name, const std::string& secret) {
  CfRef<CFStringRef> serviceRef(cfString(name.service));
  CfRef<CFStringRef> accountRef(cfString(itemAccount(name)));
  CfRef<CFDataRef> data(CFDataCreate(kCFAllocatorDefault, reinterpret_cast<const UInt8*>(secret.data()),
                                     static_cast<CFIndex>(secret.size())));
  // Checked before anything goes into a dictionary, since its retain callback cannot take null.
  if (!serviceRef.ref || !accountRef.ref || !data.ref) return fail("Keychain: out of memory");
  CfRef<CFMutableDictionaryRef> query(itemQuery(serviceRef.ref, accountRef.ref));
  CfRef<CFMutableDictionaryRef> update(CFDictionaryCreateMutable(kCFAllocatorDefault, 0, &kCFTypeDictionaryKeyCallBacks,
                                                                 &kCFTypeDictionaryValueCallBacks));
  CFDictionarySetValue(update.ref, kSecValueData, data.ref);
  // Updating comes first because SecItemAdd refuses an item that already exists. The query only
  // selects the item; the second dictionary holds just what changes.
  OSStatus status = SecItemUpdate(query.ref, update.ref);
  if (status == errSecItemNotFound) {
    // The same query becomes the description of the new item once the secret is added to it, so
    // both paths use the same service and account.
    CFDictionarySetValue(query.ref, kSecValueData, data.ref);
    status = SecItemAdd(query.ref, nullptr);
  }
  if (status != errSecSuccess) return fail(statusText(status));
  return {};
}

Result<std::optional<std::string>> readCredential(const CredentialName& name) {
  CfRef<CFStringRef> serviceRef(cfString(name.service));
  CfRef<CFStringRef> accountRef(cfString(itemAccount(name)));
  if (!serviceRef.ref || !accountRef.ref) return fail("Keychain: out of memory");
  CfRef<CFMutableDictionaryRef> query(itemQuery(serviceRef.ref, accountRef.ref));
  // Without this the search would report a match but hand back no secret; the limit of one makes
  // the result a single object rather than an array.
  CFDictionarySetValue(query.ref, kSecReturnData, kCFBooleanTrue);
  CFDictionarySetValue(query.ref, kSecMatchLimit, kSecMatchLimitOne);
  CFTypeRef result = nullptr;
  const OSStatus status = SecItemCopyMatching(query.ref, &result);
  if (status == errSecItemNotFound) return std::optional<std::string>();
  if (status != errSecSuccess) return fail(statusText(status));
  // The copied result belongs to this function, and the wrapper releases it on both returns below.
  CfRef<CFTypeRef> owned(result);
  // The type is checked before the cast, as the result arrives as an untyped reference.
  if (!result || CFGetTypeID(result) != CFDataGetTypeID()) return fail("Keychain: the item holds no data");
  const auto data = static_cast<CFDataRef>(result);
  // Built from pointer and length, so the string does not stop at a zero byte and is independent
  // of the data released on return.
  return std::optional<std::string>(std::string(reinterpret_cast<const char*>(CFDataGetBytePtr(data)),
                                                static_cast<std::size_t>(CFDataGetLength(data))));
}

Status eraseCredential(const CredentialName& name) {
  CfRef<CFStringRef> serviceRef(cfString(name.service));
  CfRef<CFStringRef> accountRef(cfString(itemAccount(name)));
  if (!serviceRef.ref || !accountRef.ref) return fail("Keychain: out of memory");
  CfRef<CFMutableDictionaryRef> query(itemQuery(serviceRef.ref, accountRef.ref));
  const OSStatus status = SecItemDelete(query.ref);
  // A missing item already is the state asked for, so a repeated erase succeeds too.
  if (status != errSecSuccess && status != errSecItemNotFound) return fail(statusText(status));
  return {};
}

}  // namespace quorvel::platform
