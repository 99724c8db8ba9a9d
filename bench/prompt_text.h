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

// What a Chinese team types at a coding agent: prose about code in
// Chinese, with the words for passwords, tokens and keys and full-width
// punctuation, and no secret.
inline std::string chinesePrompt(std::size_t bytes) {
  static const char* const kSentences[] = {
      "请帮我重构配置加载模块，缺少配置文件时不要报错，并补充单元测试。",
      "数据库密码从环境变量 DB_PASSWORD 读取，不要写死在代码里；令牌过期后自动刷新。",
      "部署脚本里的密钥：请改成从密钥管理服务获取，AccessKey 不要提交到仓库。",
      "第二次构建时链接器报错 undefined reference，请找出原因并修复。",
      "接口返回的 token 字段为空时，前端应当提示“请重新登录”，而不是白屏。",
      "把这个函数拆成两个，一个负责解析，一个负责校验，口令校验规则见 docs/auth.md。\n",
      "钉钉和飞书的机器人通知改成异步发送，失败时重试三次，间隔五秒。",
      "更新 README 中关于 macOS 安装的章节，并说明如何配置阿里云和腾讯云的访问密钥。\n",
  };
  return repeatSentences(kSentences, std::size(kSentences), bytes);
}

}  // namespace bench
