/*
 * Turns repository operations into API calls and their replies into repository records. Request
 * structs become JSON bodies, the client sends them, and a decoder passed with the call fills the
 * result. Single records are found by fetching a whole list and searching it here, so each lookup
 * costs a full list request. SOP records are normalized before they are returned or compared,
 * while ordinary ones stay as decoded.
 */
#include "api/repository_calls.h"

#include <fmt/format.h>

#include <optional>
#include <tuple>

#include "api/request_body.h"
#include "base/encoding.h"
#include "base/text.h"

namespace quorvel {

namespace {

// members() ties each JSON key to its field. The struct is filled by position, so field order is
// part of its contract: description and name are both strings, and swapping them would still
// compile.
struct createRepositoryRequest {
  std::string description;
  std::string name;
  // Sent under the key "private", which C++ reserves as a keyword.
  bool isPrivate = false;
  std::vector<std::string> tags;
  static constexpr auto members() {
    return std::tuple{bodyMember("description", &createRepositoryRequest::description),
                      bodyMember("name", &createRepositoryRequest::name),
                      bodyMember("private", &createRepositoryRequest::isPrivate),
                      bodyMember("tags", &createRepositoryRequest::tags)};
  }
};

// All four fields are strings, so only their order here tells an initializer which is which.
struct createSOPRepositoryRequest {
  std::string code;
  std::string description;
  std::string displayName;
  std::string gitName;
  static constexpr auto members() {
    return std::tuple{bodyMember("code", &createSOPRepositoryRequest::code),
                      bodyMember("description", &createSOPRepositoryRequest::description),
                      bodyMember("displayName", &createSOPRepositoryRequest::displayName),
                      bodyMember("gitName", &createSOPRepositoryRequest::gitName)};
  }
};

// The optionals keep a value that was not given apart from an empty string; gitName must be
// supplied.
struct updateSOPMetadataRequest {
  std::optional<std::string> description;
  std::optional<std::string> displayName;
  std::string gitName;
  static constexpr auto members() {
    return std::tuple{bodyMember("description", &updateSOPMetadataRequest::description),
                      bodyMember("displayName", &updateSOPMetadataRequest::displayName),
                      bodyMember("gitName", &updateSOPMetadataRequest::gitName)};
  }
};

// The decoder writes into the local record, which is used only once the call has succeeded.
// Normalizing here gives create and update results the same form as listed SOP entries.
Result<repository> sopRecordCall(apiClient& client, const std::string& path, const Json& body) {
  repository record;
  auto s = client.post(path, body, [&](const Json& data) { return decodeRepository(data, record); });
  if (!s) return fail(s.error());
  return normalizeSOPRepository(std::move(record));
}

// Returns entries exactly as decoded; a caller that needs the SOP form normalizes them itself.
Result<std::vector<repository>> listCall(apiClient& client, const std::string& path) {
  std::vector<repository> list;
  auto s = client.get(path, [&](const Json& data) { return decodeRepositoryList(data, list); });
  if (!s) return fail(s.error());
  return list;
}

}  // namespace

Status createRepository(apiClient& client, const std::string& name, const std::string& description, bool isPrivate,
                        const std::vector<std::string>& tags) {
  // With nullptr in the decoder's place no record is taken from the reply, so the caller learns
  // only success or failure.
  return client.post("/api/repos", requestBody(createRepositoryRequest{description, name, isPrivate, tags}), nullptr);
}

Result<repository> createSOPRepository(apiClient& client, const std::string& gitName, const std::string& displayName,
                                       const std::string& description, const std::string& code) {
  // Follows the struct's field order, not the parameter order.
  const createSOPRepositoryRequest body{normalizeSOPCode(code), description, displayName, gitName};
  return sopRecordCall(client, "/api/sop-repos/create-simple", requestBody(body));
}

Result<repository> updateSOPRepositoryMetadata(apiClient& client, const std::string& gitName,
                                               const std::optional<std::string>& displayName,
                                               const std::optional<std::string>& description) {
  // Description goes before displayName here, the reverse of the parameters; both have the same
  // type, so the compiler would not notice a mix-up.
  return sopRecordCall(client, "/api/sop-repos/update-metadata",
                       requestBody(updateSOPMetadataRequest{description, displayName, gitName}));
}

Result<std::vector<repository>> listRepositories(apiClient& client) { return listCall(client, "/api/repos"); }

Result<std::vector<repository>> listSOPRepositories(apiClient& client) {
  auto list = listCall(client, "/api/sop-repos");
  if (!list) return list;
  // Each entry is moved out and assigned back in one statement, so the list keeps its length and
  // order.
  for (auto& entry : *list) entry = normalizeSOPRepository(std::move(entry));
  return list;
}

// The name must match exactly, including case, and the first match wins. A repository the server
// leaves out of the list gives the same error as one that does not exist.
Result<repository> findRepository(apiClient& client, const std::string& name) {
  auto list = listRepositories(client);
  if (!list) return fail(list.error());
  for (const auto& entry : *list) {
    if (entry.Name == name) return entry;
  }
  return fail(fmt::format("repository not found or not accessible: {}", name));
}

Result<repository> findSOPRepository(apiClient& client, const std::string& code) {
  auto found = findSOPRepositories(client, code);
  if (!found) return fail(found.error());
  // There is a first element because findSOPRepositories fails when nothing matches. With several
  // matches the rest are dropped without notice.
  return found->front();
}

Result<std::vector<repository>> findSOPRepositories(apiClient& client, const std::string& selector,
                                                    std::vector<repository>* listed) {
  auto list = listSOPRepositories(client);
  if (!list) return fail(list.error());
  std::vector<repository> found = matchSOPRepositories(*list, selector);
  // Matching has to come first, as this empties the list. It is handed over before the check for
  // no matches, so a caller can still use it after that failure; if the request itself fails,
  // `listed` is left untouched.
  if (listed != nullptr) *listed = std::move(*list);
  if (found.empty()) return fail(fmt::format("SOP document not found: {}; run quorvel list to get the code", selector));
  return found;
}

// Compares the normalized entries by exact git name, unlike the selector matching above.
Result<repository> findSOPRepositoryByGitName(apiClient& client, const std::string& gitName) {
  auto list = listSOPRepositories(client);
  if (!list) return fail(list.error());
  for (const auto& entry : *list) {
    if (entry.gitName() == gitName) return entry;
  }
  return fail(fmt::format("SOP document not found by git name: {}", gitName));
}

// Owner and name are escaped separately so that the slashes between them stay separators: owner
// "u1" and name "docs" give the base URL followed by "/u1/docs.git". The base URL is used as it
// stands, so one ending in a slash would produce two.
std::string gitURL(const apiClient& client, const std::string& ownerID, const std::string& repoName) {
  return fmt::format("{}/{}/{}.git", client.baseURL, escapePathSegment(ownerID), escapePathSegment(repoName));
}

// A fixed "sop" segment takes the owner's place.
std::string sopGitURL(const apiClient& client, const std::string& repoName) {
  return fmt::format("{}/sop/{}.git", client.baseURL, escapePathSegment(repoName));
}

}  // namespace quorvel
