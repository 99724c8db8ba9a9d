#include "capture/secret_detectors.h"

namespace quorvel {

namespace {

using enum SecretCheck;

// What a name holding a secret contains; the pre-filter looks for these.
constexpr std::string_view kCapitalNames =
    "PASS PWD SECRET TOKEN APIKEY API_KEY ACCESSKEY ACCESS_KEY PRIVATEKEY PRIVATE_KEY CREDENTIAL";
constexpr std::string_view kNames =
    "pass pwd secret token apikey api_key api-key accesskey access_key access-key privatekey private_key private-key "
    "credential";
constexpr std::string_view kChineseNames = "密码 口令 令牌 密钥 秘钥";
constexpr std::string_view kFlagNames = "-pass -token -secret -api-key -apikey -access-key";

// A value that a name or a flag points at: quoted (in ASCII quotes or in
// Chinese ones), or a run of ASCII up to white space, a comma, a semicolon,
// a quote or the first character outside ASCII, such as a full-width comma
// or the Chinese text that goes on after the value. A flag's value may hold
// commas and semicolons.
#define QUORVEL_NAMED_VALUE R"~("[^"\n]*"|'[^'\n]*'|“[^\n]*?”|[^\s,;"'`\x80-\xff]+)~"
#define QUORVEL_FLAG_VALUE R"~("[^"\n]*"|'[^'\n]*'|[^\s"'`\x80-\xff]+)~"

constexpr SecretLength exactly(std::size_t n) { return {n, n}; }
constexpr SecretLength atLeast(std::size_t n) { return {n}; }
constexpr SecretLength between(std::size_t min, std::size_t max) { return {min, max}; }

// Every example is made up; each has the length and alphabet of the real thing.
//
// Rows apply one after the other, each to the text the earlier ones left.
// Order: key material and headers first, then
// values that a name, a flag or a URL points at, then the vendors' fixed
// formats. A vendor token that stands as the value of a name is masked
// whole by the name's row, as the keyword rule masks a vendor key that is
// the value of an assignment.
constexpr SecretDetector kDetectors[] = {
    // --- Key material ---------------------------------------------------------
    {"pgp-private-key-block", "BLOCK-----", false, R"~(-----BEGIN PGP PRIVATE KEY BLOCK-----)~", R"~([^-]+)~",
     R"~(-----END PGP PRIVATE KEY BLOCK-----)~", kNone,
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\nlQdGBGV0aWsBEADPu8m2VThNXHeH/MxFkeJT/20xhF/f9HgkKWwNho6Al3\n=Xk2q\n"
     "-----END PGP PRIVATE KEY BLOCK-----",
     "-----BEGIN PGP PRIVATE KEY BLOCK-----\n\n[REDACTED]\n-----END PGP PRIVATE KEY BLOCK-----"},
    // A key pasted without its end line: the lines of key text after the
    // begin line. The begin line itself stays, as does one with nothing
    // after it that could be a key.
    {"private-key-cut-off", "key----- block-----", true,
     R"~((?i)-----BEGIN [A-Z0-9 ]*PRIVATE KEY(?: BLOCK)?-----[\t ]*\r?\n(?:[A-Za-z-]+: [^\n]*\n)*\s*)~",
     R"~([A-Za-z0-9+/=]{16,}\r?(?m:$)(?:\n[A-Za-z0-9+/=]+\r?(?m:$))*)~", "", kNone,
     "-----BEGIN RSA PRIVATE KEY-----\nMIIEpAIBAAKCAQEAIWMc1qKDTykI7Lz13dLmOmcr7jF5UL8/9oiugklV07lYH7MJ\n"
     "H9mTN31HOneKbr75b04auCDQHTD83OPZvKcg0+II5CYGOi2kAQEzH3NmCYg+cpZa\n",
     "-----BEGIN RSA PRIVATE KEY-----\n[REDACTED]\n"},
    // PuTTY's own key file (.ppk): a header naming the format, the public
    // half, then "Private-Lines: N" and N lines of base64 that hold the
    // private half; the MAC after them stays.
    {"putty-private-key", "PuTTY-User-Key-File-", false,
     R"~(PuTTY-User-Key-File-[0-9]+:[^\n]*\n(?:[^\n]*\n)*?Private-Lines:[\t ]*[0-9]+\r?\n)~",
     R"~([A-Za-z0-9+/=]+\r?(?m:$)(?:\n[A-Za-z0-9+/=]+\r?(?m:$))*)~", "", kNone,
     "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: ed25519-key-20261216\nPublic-Lines: 2\n"
     "AAAAC3NzaC1lZDI1NTE5AAAAIHqd3rXmO0cWvZr0pS9Uo1b7fLxkqTsMNh2E8gJ\nyQz4\nPrivate-Lines: 1\n"
     "AAAAIFk2zPq8Xw4nRt7YbVc1mJd0sLhQ3eKuG9fA5oTiNr6B\nPrivate-MAC: 4f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39\n",
     "PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: ed25519-key-20261216\nPublic-Lines: 2\n"
     "AAAAC3NzaC1lZDI1NTE5AAAAIHqd3rXmO0cWvZr0pS9Uo1b7fLxkqTsMNh2E8gJ\nyQz4\nPrivate-Lines: 1\n"
     "[REDACTED]\nPrivate-MAC: 4f2a9c1e8b7d6a5f4e3d2c1b0a9f8e7d6c5b4a39\n",
     atLeast(16)},

    // --- Headers and tokens ---------------------------------------------------------
    // Basic and Token schemes, and any scheme when the header name is quoted
    // (JSON, a dict): the bearer rule wants the bare header form.
    {"authorization-header", "authorization", true,
     R"~((?i)\bauthorization["']?\s*(?:[:=]|：|＝)\s*["']?(?:basic|bearer|token)[\t ]+)~", R"~([^\s"'`]+)~", "",
     kNotPlaceholder, R"~("Authorization": "Bearer 9f3kQ2xL7wPz0mVb8RtY5cNd")~",
     R"~("Authorization": "Bearer [REDACTED]")~"},
    {"jwt", "eyJ", false, "", R"~(\beyJ[A-Za-z0-9_-]+\.eyJ[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)~",
     R"~((?:[^A-Za-z0-9_.-]|$))~", kJwtHeader,
     "token eyJhbGciOiJIUzI1NiIsInR5cCI6IkpXVCJ9.eyJzdWIiOiI0MjQyIiwibmFtZSI6IkxpbiBXZWkiLCJpYXQiOjE3NjU0MDAwMDB9."
     "APdh9qws2ihRDPzJ_yBF5rr26-ZmmYvILphzuc0uxru expired",
     "token [REDACTED] expired"},

    // --- Credentials in URLs ------------------------------------------------------------
    // The host is part of the match so that documentation's own example
    // hosts can be told apart.
    {"url-password", "://", false, R"~(\b[A-Za-z][A-Za-z0-9+.-]*://[^\s:/?#@"'<>`]*:)~", R"~([^\s:/?#@"'<>`]+)~",
     R"~(@[A-Za-z0-9.-]*)~", kUrlPassword, "postgres://app:Vq8rT2mZ4x@db.internal:5432/orders",
     "postgres://app:[REDACTED]@db.internal:5432/orders"},
    {"url-query-token", "token= key= secret= password= passwd= apikey= signature=", true,
     R"~((?i)[?&;](?:access_token|refresh_token|id_token|auth_token|token|api[_-]?key|apikey|client_secret|secret|corpsecret|app_?secret|password|passwd|signature|x-amz-signature|x-amz-security-token)=)~",
     R"~([^&#;\s"'<>`]+)~", "", kNotPlaceholder, "GET /v2/items?limit=5&access_token=x66OCL0kboP37W1tbAFBLUOc",
     "GET /v2/items?limit=5&access_token=[REDACTED]"},
    {"azure-sas-signature", "sig=", false, R"~([?&]sig=)~", R"~([A-Za-z0-9%+/=]+)~", "", kNone,
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=1UByr8ftz6Pn4uac3KLdwRPFzBNqSt%2BC5X8kWAn%3D",
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=[REDACTED]", atLeast(16)},

    // AWS's secret keys by their names, in any of the forms the general name
    // rows take or not.
    {"aws-secret-access-key", "secret_access secretaccess secret-access", true,
     R"~((?i)secret[_-]?access[_-]?key["']?\s*(?:=>|[:=]|：|＝)\s*["']?)~", R"~([A-Za-z0-9/+]+)~",
     R"~((?:[^A-Za-z0-9/+=]|$))~", kNone, "aws_secret_access_key => 'rztAQpiN0k8s0Rc3VgTg9VaZEoBFUhIiJyqGNSOv'",
     "aws_secret_access_key => '[REDACTED]'", exactly(40)},
    {"aws-session-token", "session_token sessiontoken session-token security-token", true,
     R"~((?i)(?:session[_-]?token|x-amz-security-token)["']?\s*(?:=>|[:=]|：|＝)\s*["']?)~", R"~([A-Za-z0-9/+=]+)~", "",
     kNone,
     "session_token => IQoJb3JpZ2luX2VjEQmIQbgSc7I8gzNHj/crZ/YxzGtoBgNOOgu1lNGZ9jkECHuLg/Y/C04j6BD9OyUd2gQvDOVwBM3T5l"
     "nbyw575r85bLHxb7RQBgImbdo8MAmd6CdZp2hhyHITS",
     "session_token => [REDACTED]", atLeast(100)},

    // --- Values that a name points at ------------------------------------------------------
    // Environment and configuration names in capitals: DB_PASSWORD=,
    // GITHUB_TOKEN=, SECRET_KEY:, PGPASSWORD=.
    {"secret-variable", kCapitalNames, false,
     R"~(\b[A-Z0-9_]*(?:PASSWORD|PASSWD|PASSPHRASE|PWD|SECRET|TOKEN|API_?KEY|ACCESS_?KEY|PRIVATE_?KEY|SECRET_?KEY|CREDENTIALS?)\s*(?:=|＝)\s*)~",
     QUORVEL_NAMED_VALUE, "", kNotPlaceholder, "export DB_PASSWORD=5cKDCojDdnh90b", "export DB_PASSWORD=[REDACTED]"},
    // With a colon, as in YAML, the value ends its line: in documentation
    // the same form names a constant and goes on to describe it.
    {"secret-variable-yaml", kCapitalNames, false,
     R"~(\b[A-Z0-9_]*(?:PASSWORD|PASSWD|PASSPHRASE|PWD|SECRET|TOKEN|API_?KEY|ACCESS_?KEY|PRIVATE_?KEY|SECRET_?KEY|CREDENTIALS?)[\t ]*(?::|：)[\t ]*)~",
     QUORVEL_NAMED_VALUE, R"~([\t ]*\r?(?m:$))~", kNotPlaceholder,
     "    environment:\n      POSTGRES_PASSWORD: 5cKDCojDdnh90b\n",
     "    environment:\n      POSTGRES_PASSWORD: [REDACTED]\n"},
    // A quoted name, as in JSON, YAML or a dict: "password": "...".
    {"secret-quoted-name", kNames, true,
     R"~((?i)["'][A-Za-z0-9_.-]*(?:password|passwd|passphrase|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|private[_-]?key|secret[_-]?key|credentials?)["']\s*(?::|=>?|：|＝)\s*)~",
     R"~("[^"\n]*"|'[^'\n]*')~", "", kNotPlaceholder, R"~({"user": "deploy", "password": "5cKDCojDdnh90b"})~",
     R"~({"user": "deploy", "password": "[REDACTED]"})~"},
    // Longer names in code and configuration: client_secret:, db.password =,
    // authToken=. Code assigns these from variables and calls, so the value
    // must look generated.
    {"secret-compound-name", kNames, true,
     R"~((?i)\b[A-Za-z0-9_.-]*?[_.-]?(?:password|passwd|passphrase|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|private[_-]?key|secret[_-]?key)\s*(?:[:=]|：|＝)\s*)~",
     QUORVEL_NAMED_VALUE, "", kLooksRandom, "client_secret: EKBREUZetpQpaBiR0HxxTA51L9NWAsdd",
     "client_secret: [REDACTED]"},
    // An app's secret with only a space after its name, as WeChat, DingTalk
    // and Feishu consoles show it beside the app's id (appsecret X, App
    // Secret X); the value must look generated.
    {"app-secret", "secret", true, R"~((?i)\bapp[_ -]?secret\b["']?(?:[\t ]*(?:[:=]|：|＝))?[\t ]*)~",
     QUORVEL_NAMED_VALUE, "", kLooksRandom, "appid wx3f8a2c91d7e4b605 appsecret ed4f1a84da15cd27c4bdfa5d9adbabf2",
     "appid wx3f8a2c91d7e4b605 appsecret [REDACTED]"},
    // The keyword rule's words with a full-width colon or equals sign after
    // them (token：..., AccessKey Secret：...), as Chinese input methods type.
    {"secret-word-full-width", "： ＝", true,
     R"~((?i)\b(?:api[_-]?key|token|secret|password|passwd|pwd)\b[\t ]*(?:：|＝)[\t ]*)~", QUORVEL_NAMED_VALUE, "",
     kSaidValue, "token：abc123def456ghi789 请帮我", "token：[REDACTED] 请帮我"},
    // "pass" as a name, which the keyword rule does not take: pass: X in a
    // configuration or a message, and OpenSSL's pass:X. Prose puts a word
    // there ("first pass: parse"), so the value must look typed.
    {"pass-name", "pass", true, R"~((?i)\bpass[\t ]*(?:[:=]|：|＝)[\t ]*)~", QUORVEL_NAMED_VALUE, "", kTypedPassword,
     "ftp host: files.internal, user: deploy, pass: Vq8rT2mZ4x",
     "ftp host: files.internal, user: deploy, pass: [REDACTED]"},
    // Chinese words for a password, a passphrase, a token or a key, then 是
    // or 为 ("is"), a colon or equals sign of either width, or both:
    // 密码是 hunter2，口令：..., 密钥=....
    {"chinese-secret-word", kChineseNames, false,
     R"~((?:密码|口令|令牌|密钥|秘钥)(?:(?:是|为)[\t ]*(?:(?:[:=]|：|＝)[\t ]*)?|[\t ]*(?:[:=]|：|＝)[\t ]*))~",
     QUORVEL_NAMED_VALUE, "", kSaidValue, "我的数据库密码是 hunter2hunter2，帮我写连接代码",
     "我的数据库密码是 [REDACTED]，帮我写连接代码"},
    // The same words with only a space after them: in documentation a word
    // follows (密钥 ID, 密钥 SHA1 指纹), so the value must look generated.
    {"chinese-secret-word-space", kChineseNames, false, R"~((?:密码|口令|令牌|密钥|秘钥)[\t ]+)~", QUORVEL_NAMED_VALUE,
     "", kLooksRandom, "令牌 x66OCL0kboP37W1tbAFBLUOc 过期了吗", "令牌 [REDACTED] 过期了吗"},
    // The same words with the value right after them (密码Abc@123456): the
    // value must be shaped as a typed password, as the text after these
    // words is often a name (密钥ID, 密码SHA256加密).
    {"chinese-secret-word-attached", kChineseNames, false, R"~((?:密码|口令|令牌|密钥|秘钥))~",
     R"~([A-Za-z0-9][^\s,;"'`\x80-\xff]*)~", "", kTypedPassword, "服务器密码Abc@123456，用户名 root",
     "服务器密码[REDACTED]，用户名 root"},
    // A container registry's login in Docker's config.json: base64 of
    // user:password.
    {"registry-auth", "\"auth\"", false, R"~("auth"\s*:\s*")~", R"~([A-Za-z0-9+/]+={0,2})~", R"~(")~", kBasicCredential,
     R"~({"auths": {"registry.cn-hangzhou.aliyuncs.com": {"auth": "ZGVwbG95OlZxOHJUMm1aNHg="}}})~",
     R"~({"auths": {"registry.cn-hangzhou.aliyuncs.com": {"auth": "[REDACTED]"}}})~"},
    // Command-line flags: --token=X, --password X. After a space, help texts
    // put a word, so there the value must look generated.
    {"secret-flag", kFlagNames, false,
     R"~((?:^|[\s"'])--(?:[a-z]+-)*(?:password|passwd|pass|token|secret|api-?key|access-key)=)~", QUORVEL_FLAG_VALUE,
     "", kNotPlaceholder, "restic init --pass=correct-horse-42", "restic init --pass=[REDACTED]"},
    // A password flag, then a space: a password people make up has letters
    // and digits, where help texts put a word or a metavariable.
    {"password-flag-argument", "-pass", false, R"~((?:^|[\s"'])--(?:[a-z]+-)*(?:password|passwd|pass) )~",
     QUORVEL_FLAG_VALUE, "", kLettersAndDigits, "psql -h db -U app --password Sp4ceP4ss orders",
     "psql -h db -U app --password [REDACTED] orders"},
    {"secret-flag-argument", kFlagNames, false,
     R"~((?:^|[\s"'])--(?:[a-z]+-)*(?:password|passwd|pass|token|secret|api-?key|access-key) )~", QUORVEL_FLAG_VALUE,
     "", kLooksRandom, "vault login --token x66OCL0kboP37W1tbAFBLUOc", "vault login --token [REDACTED]"},
    // MySQL's password glued to its flag (mysql -u root -pX); a number is a
    // password there too (-p123456), since only a password may follow -p.
    {"mysql-password-flag", "mysql mariadb", false,
     R"~(\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b[^\n]*?[\t ]-p)~", R"~("[^"\n]*"|'[^'\n]*'|[^\s"'`]+)~",
     "", kSaidValue, "mysql -h db -u root -p5cKDCojDdnh90b shop", "mysql -h db -u root -p[REDACTED] shop"},
    // curl's user and password (-u user:password, --user, -su): the user
    // name stays. Without a colon curl asks for the password.
    {"curl-user-password", "curl", false,
     R"~(\bcurl\b[^\n|;]*?[\t ](?:-[A-Za-z]*u[\t ]*|--user[\t ]+|--user=)["']?[^\s:"'`]*:)~", R"~([^\s"'`]+)~", "",
     kSaidValue, "curl -u admin:Passw0rd123 https://ci.internal/api/json",
     "curl -u admin:[REDACTED] https://ci.internal/api/json"},
    // redis-cli's password: -a X, --pass X.
    {"redis-cli-password", "redis-cli", false, R"~(\bredis-cli\b[^\n|;&]*?[\t ](?:-a|--pass)[\t ]+)~",
     QUORVEL_FLAG_VALUE, "", kSaidValue, "redis-cli -h cache.internal -p 6379 -a Xk29fLq8Wm get session:42",
     "redis-cli -h cache.internal -p 6379 -a [REDACTED] get session:42"},
    // docker login's password: -p X, -pX, --password X, --password=X (not
    // --password-stdin, which reads it from standard input).
    {"docker-login-password", "docker", false,
     R"~(\bdocker[\t ]+login\b[^\n|;&]*?[\t ](?:-p[\t ]*=?|--password(?:[\t ]+|=)))~", QUORVEL_FLAG_VALUE, "",
     kSaidValue, "docker login -u deploy -p Vq8rT2mZ4x registry.cn-hangzhou.aliyuncs.com",
     "docker login -u deploy -p [REDACTED] registry.cn-hangzhou.aliyuncs.com"},

    // --- Cloud keys ------------------------------------------------------------------
    {"aws-access-key-id", "AKIA ASIA ABIA ACCA A3T", false, R"~(\b(?:AKIA|ASIA|ABIA|ACCA|A3T[A-Z0-9]))~",
     R"~([A-Z2-7]+\b)~", "", kNone, "aws_access_key_id = AKIA2TXSLRHBPY2QUZID", "aws_access_key_id = AKIA[REDACTED]",
     exactly(16)},
    {"azure-storage-key", "AccountKey= SharedAccessKey=", false, R"~(\b(?:AccountKey|SharedAccessKey)=)~",
     R"~([A-Za-z0-9+/]+={0,2})~", "", kNone,
     "DefaultEndpointsProtocol=https;AccountName=shopdata;AccountKey=1ZaRkeKPPpQqF+K4pGFj1Nz9UqBtLk34XtsvO+K0iEvtE2P4"
     "qKF+GyVapQ+j3lWFvjLjKR7PttINXPs3nGEBBV==;EndpointSuffix=core.windows.net",
     "DefaultEndpointsProtocol=https;AccountName=shopdata;AccountKey=[REDACTED];EndpointSuffix=core.windows.net",
     atLeast(20)},
    {"google-api-key", "AIza", false, R"~(\bAIza)~", R"~([0-9A-Za-z_-]+)~", "", kNone,
     "maps.googleapis.com/maps/api/js?key=AIzayAUzDWj6zTq94lqE3YDZW_QEPXBw-b8m09m",
     "maps.googleapis.com/maps/api/js?key=AIza[REDACTED]", exactly(35)},
    {"google-oauth-client-secret", "GOCSPX-", false, R"~(\bGOCSPX-)~", R"~([A-Za-z0-9_-]+)~", "", kNone,
     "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", "GOCSPX-[REDACTED]", exactly(28)},
    {"alibaba-cloud-access-key-id", "LTAI", false, R"~(\bLTAI)~", R"~([A-Za-z0-9]+\b)~", "", kNone,
     "ALIBABA_CLOUD_ACCESS_KEY_ID=LTAI5tQ8zXvK2mWn7RbJ4pYc", "ALIBABA_CLOUD_ACCESS_KEY_ID=LTAI[REDACTED]",
     between(12, 20)},
    {"tencent-cloud-secret-id", "AKID", false, R"~(\bAKID)~", R"~([A-Za-z0-9]+\b)~", "", kNone,
     "SecretId: AKIDz8krbsJ5yKBZQpn74WFkmLPx3gnPhESA", "SecretId: AKID[REDACTED]", between(32, 36)},
    {"volcengine-access-key-id", "AKLT AKTP", false, R"~(\b(?:AKLT|AKTP))~", R"~([A-Za-z0-9_-]+)~", "", kNone,
     "VOLCENGINE_ACCESS_KEY_ID=AKLTYmI0ZWJiZGE5ZWQ1NGI1NmE5ZGY5NDg4NmQ4NmI2NjU",
     "VOLCENGINE_ACCESS_KEY_ID=AKLT[REDACTED]", atLeast(32)},
    // Huawei Cloud's keys have no prefix: by their SDK's variable names
    // (HUAWEICLOUD_SDK_AK, CLOUD_SDK_SK), and in the credentials.csv that the
    // console hands out (user name, AK, SK).
    {"huawei-cloud-sdk-key", "_AK _SK", false, R"~(\b[A-Z0-9_]*_(?:AK|SK)\s*(?:=|＝)\s*["']?)~", R"~([A-Za-z0-9]+)~",
     R"~((?:[^A-Za-z0-9]|$))~", kLooksRandom, "export HUAWEICLOUD_SDK_AK=QTWAOYTTINDUT2QVKYUC",
     "export HUAWEICLOUD_SDK_AK=[REDACTED]", between(20, 40)},
    {"huawei-cloud-credentials-csv", "secret access key", true,
     R"~((?i)access key id,secret access key\r?\n[^,\n]*,[A-Za-z0-9]*,)~", R"~([A-Za-z0-9]+)~",
     R"~((?:[^A-Za-z0-9]|$))~", kNone,
     "User Name,Access Key Id,Secret Access Key\nlin,QTWAOYTTINDUT2QVKYUC,Mv8pWq3Lr9Tz2XcK5nBh7Gd4Fs1Jy6Qa0Ee8Uo3R\n",
     "User Name,Access Key Id,Secret Access Key\nlin,QTWAOYTTINDUT2QVKYUC,[REDACTED]\n", exactly(40)},

    // --- Vendor tokens ------------------------------------------------------------------
    {"github-token", "ghp_ gho_ ghu_ ghs_ ghr_", false, R"~(\b(?:ghp|gho|ghu|ghs|ghr)_)~", R"~([A-Za-z0-9]+\b)~", "",
     kNone, "git clone https://ghp_Nw5E8nXGgcxxECvZWFxoaMZYhwHYj2yhNJ9f@github.com/o/r",
     "git clone https://ghp_[REDACTED]@github.com/o/r", exactly(36)},
    {"github-fine-grained-token", "github_pat_", false, R"~(\bgithub_pat_)~", R"~([A-Za-z0-9]+_[A-Za-z0-9]+\b)~", "",
     kNone, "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",
     "github_pat_[REDACTED]", exactly(82)},
    {"gitlab-token", "glpat- gldt- glrt- glptt-", false, R"~(\b(?:glpat|gldt|glrt|glptt)-)~", R"~([A-Za-z0-9_-]+)~", "",
     kNone, "glpat-DO8OBmA7A43U3gzpFaHg", "glpat-[REDACTED]", atLeast(20)},
    {"slack-token", "xoxa- xoxb- xoxe- xoxp- xoxr- xoxs- xapp-", false, R"~(\b(?:xox[abeprs]|xapp)-)~",
     R"~([0-9A-Za-z]+(?:-[0-9A-Za-z]+){1,5})~", R"~((?:[^0-9A-Za-z-]|$))~", kLooksRandom,
     "xoxb-456608880085-9525995934977-hib5iDGjTC6La4alyyQSzgrm", "xoxb-[REDACTED]"},
    {"slack-webhook", "hooks.slack.com/services/ hooks.slack.com/workflows/ hooks.slack.com/triggers/", true,
     R"~((?i)\bhooks\.slack\.com/(?:services|workflows|triggers)/)~", R"~([A-Za-z0-9_/-]+)~", "", kNone,
     "https://hooks.slack.com/services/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",
     "https://hooks.slack.com/services/[REDACTED]", atLeast(20)},
    {"stripe-key", "sk_live_ sk_test_ rk_live_ rk_test_ whsec_", false, R"~(\b(?:(?:sk|rk)_(?:live|test)|whsec)_)~",
     R"~([A-Za-z0-9]+\b)~", "", kNone, "charge with sk_live_xkF2MEu7i0C02E9nMoZ6AbYp", "charge with sk_live_[REDACTED]",
     atLeast(16)},
    // Two parts of 22 and 43 characters; the total is checked, and the
    // pre-filter wants 8 characters before the dot.
    {"sendgrid-key", "SG.", false, R"~(\bSG\.)~", R"~([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+)~", "", kNone,
     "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", "SG.[REDACTED]", exactly(66)},
    {"npm-token", "npm_", false, R"~(\bnpm_)~", R"~([A-Za-z0-9]+\b)~", "", kNone,
     "publish token npm_7BICLTSRkgPWvFzSHaHADmN7ZbhbruN0YmlR", "publish token npm_[REDACTED]", exactly(36)},
    // The tail is a macaroon whose first bytes name the index it is for.
    {"pypi-token", "pypi-", false, R"~(\bpypi-)~", R"~((?:AgEIcHlwaS5vcmc|AgENdGVzdC5weXBpLm9yZw)[A-Za-z0-9_-]+)~", "",
     kNone, "upload with pypi-AgEIcHlwaS5vcmczXpIBzHrUsNkl9M01QzFEMIXMvyZRCIcyRTL7VZZJuBeH0SEuP9gFwyBmp2O",
     "upload with pypi-[REDACTED]", atLeast(66)},
    {"huggingface-token", "hf_", false, R"~(\bhf_)~", R"~([A-Za-z0-9]+\b)~", "", kLooksRandom,
     "hub token hf_T9R8dpi9Gjwqb8nw39ALTOf6XUqufA1wxp", "hub token hf_[REDACTED]", between(30, 40)},
    // Telegram's own example token has 34 characters after the colon, the
    // tokens it issues 35.
    {"telegram-bot-token", ":AA", false, R"~((?:\bbot|\b)[0-9]{6,12}:)~", R"~(AA[A-Za-z0-9_-]+)~", "", kNone,
     "https://api.telegram.org/bot3527600260:AAhiR0vVTJed3_wdPCrkvh28FgQjDdcaslR/getMe",
     "https://api.telegram.org/bot3527600260:[REDACTED]/getMe", between(34, 35)},
    // DingTalk robots: the signing secret (SEC and 64 hexadecimal digits);
    // the webhook's access_token is a query token above.
    {"dingtalk-robot-secret", "SEC", false, R"~(\bSEC)~", R"~([0-9a-f]+\b)~", "", kNone,
     "sign with SEC2ecb4c921c2069f309da3ad026a666c3e8f2d6ab9df2b94709d5d594d99f0943 then post",
     "sign with SEC[REDACTED] then post", exactly(64)},
    {"feishu-lark-webhook", "/open-apis/bot/v2/hook/", false, R"~(/open-apis/bot/v2/hook/)~", R"~([A-Za-z0-9-]+)~", "",
     kNone, "https://open.feishu.cn/open-apis/bot/v2/hook/f9850c3a-42aa-487f-8593-64beb7e292f0",
     "https://open.feishu.cn/open-apis/bot/v2/hook/[REDACTED]", atLeast(16)},
    {"wecom-webhook", "/cgi-bin/webhook/send?key=", false, R"~(/cgi-bin/webhook/send\?key=)~", R"~([A-Za-z0-9-]+)~", "",
     kNone, "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=665fbf8b-de63-4071-bd6b-c7e922e42772",
     "https://qyapi.weixin.qq.com/cgi-bin/webhook/send?key=[REDACTED]", atLeast(16)},
    // Django's generated secret key, punctuation and all; startproject
    // writes it with this prefix.
    {"django-insecure-secret-key", "django-insecure-", false, R"~(\bdjango-insecure-)~", R"~([a-z0-9!@#$%^&*(_=+)-]+)~",
     "", kNone, "SECRET_KEY=django-insecure-2ke_5a$&xqb!7vc%+!t&b$zyk$#3-4v+s+o((ove(b(u%y%qhk",
     "SECRET_KEY=django-insecure-[REDACTED]", atLeast(32)},
};

}  // namespace

#undef QUORVEL_NAMED_VALUE
#undef QUORVEL_FLAG_VALUE

std::span<const SecretDetector> secretDetectors() { return kDetectors; }

}  // namespace quorvel
