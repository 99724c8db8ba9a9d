#include "api/repository_calls.h"

#include <fmt/format.h>

#include "base/encoding.h"
#include "base/text.h"

namespace quorvel {

Status createRepository(apiClient& client, const std::string& name, const std::string& description, bool isPrivate,
                        const std::vector<std::string>& tags) {
  Json body = Json::object();
  body["description"] = description;
  body["name"] = name;
  body["private"] = isPrivate;
  body["tags"] = Json::array();
  for (const auto& t : tags) body["tags"].push_back(t);
  return client.post("/api/repos", body, nullptr);
}

namespace {

Result<repository> sopRecordCall(apiClient& client, const std::string& path, const Json& body) {
  repository record;
  auto s = client.post(path, body, [&](const Json& data) { return decodeRepository(data, record); });
  if (!s) return fail(s.error());
  return normalizeSOPRepository(std::move(record));
}

Result<std::vector<repository>> listCall(apiClient& client, const std::string& path) {
  std::vector<repository> list;
  auto s = client.get(path, [&](const Json& data) { return decodeRepositoryList(data, list); });
  if (!s) return fail(s.error());
  return list;
}

}  // namespace

Result<repository> createSOPRepository(apiClient& client, const std::string& gitName, const std::string& displayName,
                                       const std::string& description, const std::string& code) {
  Json body = Json::object();
  body["code"] = normalizeSOPCode(code);
  body["description"] = description;
  body["displayName"] = displayName;
  body["gitName"] = gitName;
  return sopRecordCall(client, "/api/sop-repos/create-simple", body);
}

Result<repository> updateSOPRepositoryMetadata(apiClient& client, const std::string& gitName,
                                               const std::optional<std::string>& displayName,
                                               const std::optional<std::string>& description) {
  Json body = Json::object();
  if (description) body["description"] = *description;
  if (displayName) body["displayName"] = *displayName;
  body["gitName"] = gitName;
  return sopRecordCall(client, "/api/sop-repos/update-metadata", body);
}

Result<std::vector<repository>> listRepositories(apiClient& client) { return listCall(client, "/api/repos"); }

Result<std::vector<repository>> listSOPRepositories(apiClient& client) {
  auto list = listCall(client, "/api/sop-repos");
  if (!list) return list;
  for (auto& entry : *list) entry = normalizeSOPRepository(std::move(entry));
  return list;
}

Result<repository> findRepository(apiClient& client, const std::string& name) {
  auto list = listRepositories(client);
  if (!list) return fail(list.error());
  for (const auto& entry : *list) {
    if (entry.Name == name) return entry;
  }
  return fail(fmt::format("repository not found or not accessible: {}", name));
}

Result<repository> findSOPRepository(apiClient& client, const std::string& code) {
  auto list = listSOPRepositories(client);
  if (!list) return fail(list.error());
  const std::string target = normalizeSOPCode(code);
  if (!target.empty()) {
    for (const auto& entry : *list) {
      if (equalFold(entry.Code, target)) return entry;
    }
  }
  for (const auto& entry : *list) {
    if (equalFold(entry.gitName(), code) || equalFold(entry.displayName(), code)) return entry;
  }
  return fail(fmt::format("SOP document not found: {}; run quorvel list to get the code", code));
}

Result<repository> findSOPRepositoryByGitName(apiClient& client, const std::string& gitName) {
  auto list = listSOPRepositories(client);
  if (!list) return fail(list.error());
  for (const auto& entry : *list) {
    if (entry.gitName() == gitName) return entry;
  }
  return fail(fmt::format("SOP document not found by git name: {}", gitName));
}

std::string gitURL(const apiClient& client, const std::string& ownerID, const std::string& repoName) {
  return fmt::format("{}/{}/{}.git", client.baseURL, escapePathSegment(ownerID), escapePathSegment(repoName));
}

std::string sopGitURL(const apiClient& client, const std::string& repoName) {
  return fmt::format("{}/sop/{}.git", client.baseURL, escapePathSegment(repoName));
}

}  // namespace quorvel
