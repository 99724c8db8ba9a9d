// The Windows Credential Manager: one generic credential per pair, kept for
// the user on this machine (not roamed with the profile).
#include <windows.h>
// wincred.h needs windows.h first.
#include <wincred.h>

#include "platform/credential_store.h"
#include "platform/win32_util.h"

namespace quorvel::platform {

namespace {

// The account is part of the name so that two accounts of one service can
// both be kept, and the configuration file's path so that two configurations
// of one account can; the shared form has none. The user name field repeats
// the account for the Credential Manager's own listing.
std::wstring targetName(const CredentialName& name) {
  std::string target = "quorvel:" + name.account + "@" + name.service;
  if (!name.config.empty()) target += " (" + name.config + ")";
  return win32::widen(target);
}

Error credError(const char* what, DWORD code) {
  return Error(std::string("Windows Credential Manager: ") + what + ": " + win32::errorText(code));
}

}  // namespace

Status credentialStoreReady() { return {}; }

Status storeCredential(const CredentialName& name, const std::string& secret) {
  std::wstring target = targetName(name);
  std::wstring user = win32::widen(name.account);
  CREDENTIALW cred{};
  cred.Type = CRED_TYPE_GENERIC;
  cred.TargetName = target.data();
  cred.UserName = user.data();
  cred.CredentialBlobSize = static_cast<DWORD>(secret.size());
  cred.CredentialBlob = reinterpret_cast<LPBYTE>(const_cast<char*>(secret.data()));
  cred.Persist = CRED_PERSIST_LOCAL_MACHINE;
  if (!CredWriteW(&cred, 0)) return fail(credError("storing failed", GetLastError()));
  return {};
}

Result<std::optional<std::string>> readCredential(const CredentialName& name) {
  const std::wstring target = targetName(name);
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(target.c_str(), CRED_TYPE_GENERIC, 0, &cred)) {
    const DWORD code = GetLastError();
    if (code == ERROR_NOT_FOUND) return std::optional<std::string>();
    return fail(credError("reading failed", code));
  }
  std::string secret(reinterpret_cast<const char*>(cred->CredentialBlob), cred->CredentialBlobSize);
  SecureZeroMemory(cred->CredentialBlob, cred->CredentialBlobSize);
  CredFree(cred);
  return std::optional<std::string>(std::move(secret));
}

Status eraseCredential(const CredentialName& name) {
  const std::wstring target = targetName(name);
  if (!CredDeleteW(target.c_str(), CRED_TYPE_GENERIC, 0)) {
    const DWORD code = GetLastError();
    if (code != ERROR_NOT_FOUND) return fail(credError("erasing failed", code));
  }
  return {};
}

}  // namespace quorvel::platform
