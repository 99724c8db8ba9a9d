#include "catalog/update_rule.h"

#include "api/client.h"
#include "base/text.h"
#include "platform/fs.h"
#include "updaterule/template.h"

namespace quorvel {

Result<std::string> updateRuleTemplate(apiClient& client) {
  updaterule::Template tmpl;
  auto s = client.get("/api/sop-repos/update-rule", [&](const Json& data) {
    return decodeMembers(data, "Template", {"content", "source"}, [&](int i, const Json& v) -> Status {
      return i == 0 ? decodeString(v, tmpl.Content, "content") : decodeString(v, tmpl.Source, "source");
    });
  });
  if (!s) return fail(s.error());
  std::string content = updaterule::NormalizeContent(tmpl.Content);
  if (isBlank(content)) return fail("update rule template response is empty");
  return content;
}

Result<std::string> updateRuleContent(apiClient* client) {
  if (client == nullptr) return fail("missing API client for update rule template");
  return updateRuleTemplate(*client);
}

Result<bool> writeUpdateRuleDoc(apiClient* client, const std::string& dir, bool overwrite) {
  const std::string path = platform::joinPath(dir, kUpdateRuleFileName);
  auto existing = platform::readFile(path);
  if (existing && !overwrite) return false;
  if (!existing && !existing.error().notFound) return fail(existing.error().error);
  auto text = updateRuleContent(client);
  if (!text) return fail(text.error());
  // Compare again right before writing: an unchanged file keeps its
  // modification time.
  if (auto again = platform::readFile(path); again && *again == *text) return false;
  if (auto s = platform::writeFile(path, *text, 0644); !s) return fail(s.error());
  return true;
}

Result<bool> ensureUpdateRuleDoc(apiClient* client, const std::string& dir) {
  return writeUpdateRuleDoc(client, dir, false);
}

Result<bool> syncUpdateRuleDoc(apiClient* client, const std::string& dir) {
  return writeUpdateRuleDoc(client, dir, true);
}

}  // namespace quorvel
