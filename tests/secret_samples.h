#pragma once
// Secrets of the kinds people paste into a prompt, one row per kind and form,
// with the text each must come out as. Every value is made up, with the
// length and alphabet of the real thing. Used by the unit tests of masking
// and by the end-to-end test of the capture hook.
#include <string>
#include <vector>

namespace quorvel::samples {

struct SecretSample {
  const char* kind;
  const char* form;
  std::string in;
  std::string out;
};

inline const std::vector<SecretSample>& secretSamples() {
  static const std::vector<SecretSample> samples = {
      // Cloud keys.
      {"aws access key id", "environment", "AWS_ACCESS_KEY_ID=AKIA2TXSLRHBPY2QUZID",
       "AWS_ACCESS_KEY_ID=AKIA[REDACTED]"},
      {"aws access key id", "temporary, credentials file", "aws_access_key_id = ASIAY34FZKBOKMUTVV7A",
       "aws_access_key_id = ASIA[REDACTED]"},
      {"aws secret key", "credentials file", "aws_secret_access_key = rztAQpiN0k8s0Rc3VgTg9VaZEoBFUhIiJyqGNSOv",
       "aws_secret_access_key = [REDACTED]"},
      {"aws secret key", "environment", "AWS_SECRET_ACCESS_KEY=wJalrXUtnFEMI/K7MDENG/bPxRfiCYzQ8xVq3LmT",
       "AWS_SECRET_ACCESS_KEY=[REDACTED]"},
      {"aws secret key", "JSON",
       R"({"AccessKeyId": "ASIAY34FZKBOKMUTVV7A", "SecretAccessKey": "wJalrXUtnFEMI/K7MDENG/bPxRfiCYzQ8xVq3LmT"})",
       R"({"AccessKeyId": "ASIA[REDACTED]", "SecretAccessKey": "[REDACTED]"})"},
      {"aws session token", "environment",
       "export "
       "AWS_SESSION_TOKEN=IQoJb3JpZ2luX2VjEQmIQbgSc7I8gzNHj/crZ/YxzGtoBgNOOgu1lNGZ9jkECHuLg/Y/C04j6BD9OyUd2gQvDOVwB"
       "M3T5lnbyw575r85bLHxb7RQBgImbdo8MAmd6CdZp2hhyHITS",
       "export AWS_SESSION_TOKEN=[REDACTED]"},
      {"aws session token", "credentials file",
       "aws_session_token = "
       "IQoJb3JpZ2luX2VjEQmIQbgSc7I8gzNHj/crZ/YxzGtoBgNOOgu1lNGZ9jkECHuLg/Y/C04j6BD9OyUd2gQvDOVwBM3T5"
       "lnbyw575r85bLHxb7RQBgImbdo8MAmd6CdZp2hhyHITS",
       "aws_session_token = [REDACTED]"},
      {"azure storage key", "connection string",
       "DefaultEndpointsProtocol=https;AccountName=shopdata;AccountKey=1ZaRkeKPPpQqF+K4pGFj1Nz9UqBtLk34XtsvO+"
       "K0iEvtE2P4qKF+"
       "GyVapQ+j3lWFvjLjKR7PttINXPs3nGEBBV==;EndpointSuffix=core.windows.net",
       "DefaultEndpointsProtocol=https;AccountName=shopdata;AccountKey=[REDACTED];EndpointSuffix=core.windows.net"},
      {"azure SAS", "URL",
       "https://shopdata.blob.core.windows.net/exports/q3.csv?sv=2022-11-02&ss=b&srt=o&sp=r&se=2026-12-31T00:00:00Z"
       "&sig=1UByr8ftz6Pn4uac3KLdwRPFzBNqSt%2BC5X8kWAn%3D",
       "https://shopdata.blob.core.windows.net/exports/q3.csv?sv=2022-11-02&ss=b&srt=o&sp=r&se=2026-12-31T00:00:00Z"
       "&sig=[REDACTED]"},
      {"google api key", "URL",
       "https://maps.googleapis.com/maps/api/geocode/json?address=Beijing&key=AIzayAUzDWj6zTq94lqE3YDZW_QEPXBw-b8m09m",
       "https://maps.googleapis.com/maps/api/geocode/json?address=Beijing&key=AIza[REDACTED]"},
      {"google api key", "code", "const mapsKey = 'AIzaSyC4n0Tq8vLk2Jx-Wd7ZpR1mYb5sHe3uFgQ';",
       "const mapsKey = 'AIza[REDACTED]';"},
      {"google oauth client secret", "client_secret.json",
       R"({"installed":{"client_id":"48213.apps.googleusercontent.com","client_secret":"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"}})",
       R"({"installed":{"client_id":"48213.apps.googleusercontent.com","client_secret":"[REDACTED]"}})"},
      {"google oauth client secret", "bare", "the secret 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 stopped working",
       "the secret GOCSPX-[REDACTED] stopped working"},

      // Vendor tokens.
      {"github token", "environment", "GITHUB_TOKEN=ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9f",
       "GITHUB_TOKEN=[REDACTED]"},
      {"github token", "classic, bare", "why does ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9f get a 401?",
       "why does ghp_[REDACTED] get a 401?"},
      {"github token", "OAuth", "gh auth status shows gho_cTz8hRVDjPmJZCdR41rbLgXgiEotYPttMvJb",
       "gh auth status shows gho_[REDACTED]"},
      {"github token", "fine-grained, in a remote URL",
       "git remote set-url origin https://oauth2:github_pat_BfyaODg4uIWuVD7Xd3FfIP_DtM7hU3L1QjW9eRuRc2j178KRm3sVAYf"
       "g0WyZdFGAAZWRqKpKGVzMiXVo3v@github.com/acme/shop.git",
       "git remote set-url origin https://oauth2:[REDACTED]@github.com/acme/shop.git"},
      {"github token", "fine-grained, bare",
       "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",
       "github_pat_[REDACTED]"},
      {"gitlab token", "bare", "my gitlab token is glpat-DO8OBmA7A43U3gzpFaHg", "my gitlab token is glpat-[REDACTED]"},
      {"slack token", "bot, in code",
       R"(client = WebClient("xoxb-456608880085-9525995934977-hib5iDGjTC6La4alyyQSzgrm"))",
       R"(client = WebClient("xoxb-[REDACTED]"))"},
      {"slack token", "user", "xoxp-320975273654-771213734148-9457486074283-631b316ba76550f1eddae102259c1495",
       "xoxp-[REDACTED]"},
      {"slack webhook", "URL",
       R"(curl -d '{"text":"deployed"}' https://hooks.slack.com/services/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)",
       R"(curl -d '{"text":"deployed"}' https://hooks.slack.com/services/[REDACTED])"},
      {"stripe key", "live secret", "Stripe.api_version = '2024-06-20'; charge with sk_live_xkF2MEu7i0C02E9nMoZ6AbYp",
       "Stripe.api_version = '2024-06-20'; charge with sk_live_[REDACTED]"},
      {"stripe key", "test secret, curl", "curl https://api.stripe.com/v1/charges -u sk_test_ZJ50mXHPeALpErLsIlvCjQu9:",
       "curl https://api.stripe.com/v1/charges -u sk_test_[REDACTED]:"},
      {"stripe key", "restricted", "rk_live_Xqre9U1Eq6CyZRaHXkARvanP", "rk_live_[REDACTED]"},
      {"sendgrid key", "in code",
       R"(sg = SendGridAPIClient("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"))",
       R"(sg = SendGridAPIClient("SG.[REDACTED]"))"},
      {"npm token", ".npmrc", "//npm.example.com/:_authToken=npm_7BICLTSRkgPWvFzSHaHADmN7ZbhbruN0YmlR",
       "//npm.example.com/:_authToken=[REDACTED]"},
      {"npm token", "bare", "npm_7BICLTSRkgPWvFzSHaHADmN7ZbhbruN0YmlR", "npm_[REDACTED]"},
      {"pypi token", "twine",
       "twine upload -u __token__ -p pypi-AgEIcHlwaS5vcmczXpIBzHrUsNkl9M01QzFEMIXMvyZRCIcyRTL7VZZJuBeH0SEuP9gFwyBmp2O "
       "dist/*",
       "twine upload -u __token__ -p pypi-[REDACTED] dist/*"},
      {"hugging face token", "bare", "hf_T9R8dpi9Gjwqb8nw39ALTOf6XUqufA1wxp is my read token",
       "hf_[REDACTED] is my read token"},
      {"telegram bot token", "in code", R"(bot = telebot.TeleBot("3527600260:AAhiR0vVTJed3_wdPCrkvh28FgQjDdcaslR"))",
       R"(bot = telebot.TeleBot("3527600260:[REDACTED]"))"},

      // Credentials in URLs.
      {"url credentials", "postgres", "DATABASE_URL=postgres://app:Vq8rT2mZ4x@db.internal:5432/orders",
       "DATABASE_URL=postgres://app:[REDACTED]@db.internal:5432/orders"},
      {"url credentials", "mysql", "engine = create_engine('mysql+pymysql://report:h7Kq2pLx9@10.0.3.7/sales')",
       "engine = create_engine('mysql+pymysql://report:[REDACTED]@10.0.3.7/sales')"},
      {"url credentials", "mongodb+srv",
       "mongodb+srv://admin:R4nd0mPa55w0rd@cluster0.ab12c.mongodb.net/shop?retryWrites=true",
       "mongodb+srv://admin:[REDACTED]@cluster0.ab12c.mongodb.net/shop?retryWrites=true"},
      {"url credentials", "redis, no user", "REDIS_URL=redis://:Xk29fLq8Wm@cache:6379/0",
       "REDIS_URL=redis://:[REDACTED]@cache:6379/0"},
      {"url credentials", "https with a token",
       "pip install git+https://deploy:x66OCL0kboP37W1tbAFBLUOc@git.acme.io/lib.git",
       "pip install git+https://deploy:[REDACTED]@git.acme.io/lib.git"},
      {"url credentials", "access_token in a query",
       "GET https://graph.acme.io/v2/me?fields=id&access_token=EAAGm0PX4ZCpsBAKZB9xQz2",
       "GET https://graph.acme.io/v2/me?fields=id&access_token=[REDACTED]"},
      // The keyword rule takes the rest of the URL here.
      {"url credentials", "api_key in a query", "https://api.acme.io/v1/search?api_key=4f9c2e7b1a8d3f60c5e2&q=shoes",
       "https://api.acme.io/v1/search?api_key=[REDACTED]"},
      {"url credentials", "client_secret in a query",
       "POST /oauth/token?grant_type=client_credentials&client_secret=8Qz2xL7wPz0mVb8RtY5c&scope=read",
       "POST /oauth/token?grant_type=client_credentials&client_secret=[REDACTED]&scope=read"},

      // Tokens and headers.
      {"jwt", "bare",
       "this token fails: "
       "eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI0MjQyIiwibmFtZSI6IkxpbiBXZWkiLCJpYXQiOjE3NjU0MDAw"
       "MDB9.APdh9qws2ihRDPzJ_yBF5rr26-ZmmYvILphzuc0uxru",
       "this token fails: [REDACTED]"},
      {"authorization", "Basic",
       R"(curl -H "Authorization: Basic ZGVwbG95OlZxOCNyVDIhbVo=" https://ci.acme.io/api/json)",
       R"(curl -H "Authorization: Basic [REDACTED]" https://ci.acme.io/api/json)"},
      {"authorization", "Token", "Authorization: Token 9f3kQ2xL7wPz0mVb8RtY5cNd", "Authorization: Token [REDACTED]"},
      {"authorization", "quoted Bearer", R"(headers = {"Authorization": "Bearer 9f3kQ2xL7wPz0mVb8RtY5cNd"})",
       R"(headers = {"Authorization": "Bearer [REDACTED]"})"},

      // Key blocks.
      {"key block", "PGP private key",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQdGBGV0aWsBEADPu8m2VThNXHeH/MxFkeJT/20xhF/f9HgkKWwNho6Al3HObUT+aN\n"
       "2XMpuGCDWOqsOkkRvtRL2zAWmYa+7JZ/sWM8OgMFBgl130IzJYD3AC1tPzu6zh8Sw\n=Xk2q\n-----END PGP PRIVATE KEY BLOCK-----\n"
       "why does gpg reject it?",
       "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n[REDACTED]\n-----END PGP PRIVATE KEY BLOCK-----\nwhy does gpg reject "
       "it?"},
      {"key block", "private key cut off before its end",
       "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1rZXktdjEAAAAABG5vbmUAAAAEbm9uZQAAAAAAAAABAAABlwAAAAdzc2gtcn\n"
       "NhAAAAAwEAAQAAAYEAIWMc1qKDTykI7Lz13dLmOmcr7jF5UL8/9oiugklV07lYH7MJH9\n",
       "-----BEGIN OPENSSH PRIVATE KEY-----\n[REDACTED]\n"},

      // Names the keyword rule does not see.
      {"named secret", "DB_PASSWORD=", "DB_PASSWORD=5cKDCojDdnh90b", "DB_PASSWORD=[REDACTED]"},
      {"named secret", "GITHUB_TOKEN= quoted", "GITHUB_TOKEN=\"ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9f\"",
       "GITHUB_TOKEN=\"[REDACTED]\""},
      {"named secret", "SECRET_KEY =", "SECRET_KEY = 'django-insecure-8f$kq2@w9!zr4x7m0vb3'",
       "SECRET_KEY = '[REDACTED]'"},
      {"named secret", "client_secret:", "  client_secret: EKBREUZetpQpaBiR0HxxTA51L9NWAsdd",
       "  client_secret: [REDACTED]"},
      {"named secret", "JSON password", R"({"host": "db.internal", "user": "app", "password": "5cKDCojDdnh90b"})",
       R"({"host": "db.internal", "user": "app", "password": "[REDACTED]"})"},
      {"named secret", "--password X", "pg_dump --username app --password Vq8rT2mZ4x orders",
       "pg_dump --username app --password [REDACTED] orders"},
      {"named secret", "--password then a space", "psql -h 10.0.3.7 -U app --password Sp4ceP4ss orders",
       "psql -h 10.0.3.7 -U app --password [REDACTED] orders"},
      {"named secret", "SECRET_KEY= with punctuation",
       "SECRET_KEY=django-insecure-2ke_5a$&xqb!7vc%+!t&b$zyk$#3-4v+s+o((ove(b(u%y%qhk",
       "SECRET_KEY=django-insecure-[REDACTED]"},
      {"named secret", "value before a full-width comma", "DB_PASSWORD=5cKDCojDdnh90b，然后连接",
       "DB_PASSWORD=[REDACTED]，然后连接"},
      {"registry auth", "docker config.json",
       R"({"auths": {"ccr.ccs.tencentyun.com": {"auth": "ZGVwbG95OlZxOHJUMm1aNHg="}}})",
       R"({"auths": {"ccr.ccs.tencentyun.com": {"auth": "[REDACTED]"}}})"},
      {"telegram bot token", "in a sentence, 34 characters",
       "my bot token is 110201543:AAHdqTcvCH1vGWJxfSeofSAs0K5PALDsaw please check",
       "my bot token is 110201543:[REDACTED] please check"},

      // Chinese prompts.
      {"chinese", "密码是 value，", "我的数据库密码是 hunter2hunter2，帮我写连接代码",
       "我的数据库密码是 [REDACTED]，帮我写连接代码"},
      {"chinese", "token：", "token：abc123def456ghi789 请帮我检查", "token：[REDACTED] 请帮我检查"},
      {"chinese", "令牌 value", "这个令牌 x66OCL0kboP37W1tbAFBLUOc 还能用吗", "这个令牌 [REDACTED] 还能用吗"},
      {"chinese", "口令：", "服务器口令：Vq8rT2mZ4x，用户名 root", "服务器口令：[REDACTED]，用户名 root"},
      {"chinese", "密钥=", "密钥=5cKDCojDdnh90b", "密钥=[REDACTED]"},
      {"chinese", "AccessKey Secret：", "AccessKey Secret：mQ7Lr2xT9vKpW4nZ8bYc3HdF6sJa1e",
       "AccessKey Secret：[REDACTED]"},
      {"chinese", "full-width equals", "api_key＝x66OCL0kboP37W1tbAFBLUOc", "api_key＝[REDACTED]"},
      {"chinese", "Chinese quotes", "密码是“Vq8r T2mZ4x”，记住", "密码是“[REDACTED]”，记住"},
      {"chinese", "a number said as the password", "我的密码是 20261216，别告诉别人",
       "我的密码是 [REDACTED]，别告诉别人"},
      {"chinese", "full-width colon after a capital name", "DB_PASSWORD：5cKDCojDdnh90b", "DB_PASSWORD：[REDACTED]"},

      // Chinese clouds and team chat tools.
      {"alibaba cloud", "AccessKey ID", "AccessKey ID：LTAI5tQ8zXvK2mWn7RbJ4pYc", "AccessKey ID：LTAI[REDACTED]"},
      {"alibaba cloud", "AccessKey secret in code",
       "client = AcsClient('LTAI5tQ8zXvK2mWn7RbJ4pYc', 'mQ7Lr2xT9vKpW4nZ8bYc3HdF6sJa1e', 'cn-hangzhou')",
       "client = AcsClient('LTAI[REDACTED]', 'mQ7Lr2xT9vKpW4nZ8bYc3HdF6sJa1e', 'cn-hangzhou')"},
      {"tencent cloud", "SecretId and SecretKey",
       "cred = credential.Credential(\"AKIDz8krbsJ5yKBZQpn74WFkmLPx3gnPhESA\", secretKey)\nSecretKey: "
       "Gu5t9xGARNpq86cd98joQYCN3Cozk1qA",
       "cred = credential.Credential(\"AKID[REDACTED]\", secretKey)\nSecretKey: [REDACTED]"},
      {"huawei cloud", "SDK variables",
       "export HUAWEICLOUD_SDK_AK=QTWAOYTTINDUT2QVKYUC\nexport "
       "HUAWEICLOUD_SDK_SK=Mv8pWq3Lr9Tz2XcK5nBh7Gd4Fs1Jy6Qa0Ee8Uo3R",
       "export HUAWEICLOUD_SDK_AK=[REDACTED]\nexport HUAWEICLOUD_SDK_SK=[REDACTED]"},
      {"huawei cloud", "credentials.csv",
       "User Name,Access Key Id,Secret Access Key\nlin,QTWAOYTTINDUT2QVKYUC,Mv8pWq3Lr9Tz2XcK5nBh7Gd4Fs1Jy6Qa0Ee8Uo3R",
       "User Name,Access Key Id,Secret Access Key\nlin,QTWAOYTTINDUT2QVKYUC,[REDACTED]"},
      {"baidu cloud", "AK/SK by name",
       R"({"accessKey": "abcd3f9aqw1er2as3df4a1s2b7c91234", "secretKey": "qwer8d2bqw0er2as3df4a1s2e5f6asdf"})",
       R"({"accessKey": "[REDACTED]", "secretKey": "[REDACTED]"})"},
      {"volcano engine", "access key id", "VOLCENGINE_ACCESS_KEY_ID=AKLTYmI0ZWJiZGE5ZWQ1NGI1NmE5ZGY5NDg4NmQ4NmI2NjU",
       "VOLCENGINE_ACCESS_KEY_ID=AKLT[REDACTED]"},
      {"dingtalk", "robot webhook and signing secret",
       "webhook = 'https://oapi.dingtalk.com/robot/send?access_token="
       "9b2f4c1d8e7a6b5c4d3e2f1a0b9c8d7e6f5a4b3c2d1e0f9a8b7c6d5e4f3a2b1c'\nsign with "
       "SEC2ecb4c921c2069f309da3ad026a666c3e8f2d6ab9df2b94709d5d594d99f0943",
       "webhook = 'https://oapi.dingtalk.com/robot/send?access_token=[REDACTED]'\nsign with SEC[REDACTED]"},
      {"feishu", "bot webhook",
       "curl -X POST https://open.feishu.cn/open-apis/bot/v2/hook/f9850c3a-42aa-487f-8593-64beb7e292f0",
       "curl -X POST https://open.feishu.cn/open-apis/bot/v2/hook/[REDACTED]"},
      {"lark", "bot webhook", "https://open.larksuite.com/open-apis/bot/v2/hook/f9850c3a-42aa-487f-8593-64beb7e292f0",
       "https://open.larksuite.com/open-apis/bot/v2/hook/[REDACTED]"},
      {"feishu", "app secret",
       R"({"app_id": "cli_a1b2c3d4e5f6a7b8", "app_secret": "Xk29fLq8WmN3pR7tV1yB5zC0dE4gH6jJ"})",
       R"({"app_id": "cli_a1b2c3d4e5f6a7b8", "app_secret": "[REDACTED]"})"},
      {"wecom", "robot webhook",
       "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=665fbf8b-de63-4071-bd6b-c7e922e42772",
       "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=[REDACTED]"},
      {"wecom", "corpsecret in a query",
       "GET "
       "https://qyapi.weixin.qq.com/cgi-bin/"
       "gettoken?corpid=ww1a2b3c4d5e6f7a8b&corpsecret=Xk29fLq8WmN3pR7tV1yB5zC0dE4gH6jJkLmNoPqRsTu",
       "GET https://qyapi.weixin.qq.com/cgi-bin/gettoken?corpid=ww1a2b3c4d5e6f7a8b&corpsecret=[REDACTED]"},
      {"named secret", "-pX", "mysql -h 10.0.3.7 -u root -pVq8rT2mZ4x sales < dump.sql",
       "mysql -h 10.0.3.7 -u root -p[REDACTED] sales < dump.sql"},

      // Command lines people paste with the password in them.
      {"command line", "mysql -p and a number", "mysql -uroot -p123456 -e 'show databases'",
       "mysql -uroot -p[REDACTED] -e 'show databases'"},
      {"command line", "mysqldump -p quoted", "mysqldump -u backup -p'Sh0p#2026' shop > shop.sql",
       "mysqldump -u backup -p'[REDACTED]' shop > shop.sql"},
      {"command line", "curl -u", "curl -u admin:Passw0rd123 https://jenkins.internal/api/json",
       "curl -u admin:[REDACTED] https://jenkins.internal/api/json"},
      {"command line", "curl --user with a number", "curl -sS --user ops:20261216 -X POST https://ci.internal/build",
       "curl -sS --user ops:[REDACTED] -X POST https://ci.internal/build"},
      {"command line", "curl -su quoted", "curl -su 'deploy:Vq8r;T2mZ4x' https://nexus.internal/repo",
       "curl -su 'deploy:[REDACTED]' https://nexus.internal/repo"},
      {"command line", "redis-cli -a", "redis-cli -h 10.0.3.9 -p 6379 -a 123456 keys 'session:*'",
       "redis-cli -h 10.0.3.9 -p 6379 -a [REDACTED] keys 'session:*'"},
      {"command line", "redis-cli --pass quoted", "redis-cli --pass \"Xk29 fLq8Wm\" ping",
       "redis-cli --pass \"[REDACTED]\" ping"},
      {"command line", "docker login -p", "docker login -u deploy -p Vq8rT2mZ4x ccr.ccs.tencentyun.com",
       "docker login -u deploy -p [REDACTED] ccr.ccs.tencentyun.com"},
      {"command line", "docker login --password=", "docker login --username=deploy --password=hunter22 harbor.internal",
       "docker login --username=deploy --password=[REDACTED] harbor.internal"},
      {"command line", "docker login --password, a word", "docker login -u ci --password correcthorse harbor.internal",
       "docker login -u ci --password [REDACTED] harbor.internal"},
      {"command line", "openssl pass:", "openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:Exp0rt!2026",
       "openssl pkcs12 -export -in c.pem -out c.p12 -passout pass:[REDACTED]"},

      // Names the keyword rule does not take.
      {"named secret", "pass:", "数据库连接：host: 10.0.3.7 user: app pass: Vq8rT2mZ4x",
       "数据库连接：host: 10.0.3.7 user: app pass: [REDACTED]"},
      {"named secret", "pass: a number", "pass: 20261216", "pass: [REDACTED]"},
      {"named secret", "appsecret and a space",
       "公众号 appid wx3f8a2c91d7e4b605 appsecret ed4f1a84da15cd27c4bdfa5d9adbabf2",
       "公众号 appid wx3f8a2c91d7e4b605 appsecret [REDACTED]"},
      {"named secret", "App Secret and a space",
       "App ID: cli_a1b2c3d4e5f6a7b8, App Secret Xk29fLq8WmN3pR7tV1yB5zC0dE4gH6jJ",
       "App ID: cli_a1b2c3d4e5f6a7b8, App Secret [REDACTED]"},
      {"chinese", "密码 and the value at once", "服务器 10.0.3.7 的 root 密码Abc@123456，帮我写个脚本",
       "服务器 10.0.3.7 的 root 密码[REDACTED]，帮我写个脚本"},
      {"chinese", "口令 and a number at once", "VPN口令88886666记一下", "VPN口令[REDACTED]记一下"},

      {"key block", "PuTTY private key (.ppk)",
       "PuTTY-User-Key-File-2: ssh-rsa\r\nEncryption: none\r\nComment: rsa-key-20261216\r\nPublic-Lines: 2\r\n"
       "AAAAB3NzaC1yc2EAAAADAQABAAABAQDJnryCPo8+CBrQL7U1sjaj/4CsuaH3x+4o\r\noffB8dKxJAw6J+DQQ044NQoNd1cNF6kgu27a\r\n"
       "Private-Lines: 3\r\nAAABAF9IgVYcMp3iPqm8oirqOiBvE2SNphnvhoH1aZ1ip2vH2W9ygTBrXn/5sPKE\r\n"
       "P8OUNv2dFtppVbzvZzqTF6kDf/17X7VAM7plEkHzeUqxfHplSJwj/Cp5rdF1BULx\r\nSyAVDzqZHwUJWNuTR4H1bYqBqEB8Vn9WX==\r\n"
       "Private-MAC: 200f3733e416932e8f225d7a0a4212514a7b6c8d",
       "PuTTY-User-Key-File-2: ssh-rsa\r\nEncryption: none\r\nComment: rsa-key-20261216\r\nPublic-Lines: 2\r\n"
       "AAAAB3NzaC1yc2EAAAADAQABAAABAQDJnryCPo8+CBrQL7U1sjaj/4CsuaH3x+4o\r\noffB8dKxJAw6J+DQQ044NQoNd1cNF6kgu27a\r\n"
       "Private-Lines: 3\r\n[REDACTED]\r\nPrivate-MAC: 200f3733e416932e8f225d7a0a4212514a7b6c8d"},
  };
  return samples;
}

}  // namespace quorvel::samples
