#pragma once
// Ordinary prompt text for the benchmarks: prose, and text about code that
// names every kind of secret without holding one, so that every detector's
// keywords occur and the pre-filter has to look at what follows each.
#include <iterator>
#include <string>

namespace bench {

inline std::string repeatSentences(const char* const* sentences, std::size_t count, std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) text += sentences[i % count];
  text.resize(bytes);
  while (!text.empty() && (text.back() == ' ' || (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 ||
                           static_cast<unsigned char>(text.back()) >= 0xC0)) {
    text.pop_back();  // no cut character, no trailing space
  }
  return text;
}

inline std::string prosePrompt(std::size_t bytes) {
  static const char* const kSentences[] = {
      "Please refactor the configuration loader so that a missing file is not an error. ",
      "Keep the public interface as it is and add a unit test for the empty case. ",
      "The build fails on the second run with an undefined reference in the linker step; find out why. ",
      "Explain the change in the commit message, in two or three short sentences. ",
      "请把这个函数拆成两个，并补充单元测试。 ",
      "Then update the README section about installation on macOS. ",
  };
  return repeatSentences(kSentences, std::size(kSentences), bytes);
}

// Every detector's keywords, in code and documentation that hold no secret.
inline std::string secretWordsPrompt(std::size_t bytes) {
  static const char* const kSentences[] = {
      "The armour starts with -----BEGIN PGP PRIVATE KEY BLOCK----- or -----BEGIN RSA PRIVATE KEY----- on its own "
      "line. ",
      "Send curl -H \"Authorization: Basic $CREDENTIALS\" to the CI; a JWT looks like eyJhbGciOi.eyJzdWIi.c2ln here. ",
      "Connect with postgres://app:${DB_PASSWORD}@db.internal/orders and GET /v2/items?limit=5&access_token=$TOKEN. ",
      "SAS URLs end in &sig=... and connection strings hold AccountKey=...; see hooks.slack.com/services/ for hooks. ",
      "export DB_PASSWORD=$DB_PASSWORD\nGITHUB_TOKEN: ${{ secrets.GITHUB_TOKEN }}\n",
      "{\"password\": \"<your password>\", \"api_key\": \"${API_KEY}\", \"token\": null}\n",
      "client_secret = settings.CLIENT_SECRET and next_token = lexer.next() in src/auth.py. ",
      "Run it with --token $GITHUB_TOKEN or --password-file ~/.pw, or mysql -u root -p shop. ",
      "AKIA and ASIA key ids, AIza keys and GOCSPX- secrets; aws_secret_access_key and aws_session_token. ",
      "Prefixes: ghp_, gho_, github_pat_, glpat-, xoxb-, sk_live_, SG., npm_, pypi-, hf_, sk-, qvk_ and 123:AA. ",
      "请检查 token 的过期时间，密码从环境变量读取。 ",
  };
  return repeatSentences(kSentences, std::size(kSentences), bytes);
}

}  // namespace bench
