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
constexpr std::string_view kFlagNames = "-pass -token -secret -api-key -apikey -access-key";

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
    {"pgp-private-key-block", "-----END", false, R"~(-----BEGIN PGP PRIVATE KEY BLOCK-----)~", R"~([^-]+)~",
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

    // --- Headers and tokens ---------------------------------------------------------
    // Basic and Token schemes, and any scheme when the header name is quoted
    // (JSON, a dict): the bearer rule wants the bare header form.
    {"authorization-header", "authorization", true,
     R"~((?i)\bauthorization["']?\s*[:=]\s*["']?(?:basic|bearer|token)[\t ]+)~", R"~([^\s"'`]+)~", "", kNotPlaceholder,
     R"~("Authorization": "Bearer 9f3kQ2xL7wPz0mVb8RtY5cNd")~", R"~("Authorization": "Bearer [REDACTED]")~"},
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
     R"~((?i)[?&;](?:access_token|refresh_token|id_token|auth_token|token|api[_-]?key|apikey|client_secret|secret|password|passwd|signature|x-amz-signature|x-amz-security-token)=)~",
     R"~([^&#;\s"'<>`]+)~", "", kNotPlaceholder, "GET /v2/items?limit=5&access_token=x66OCL0kboP37W1tbAFBLUOc",
     "GET /v2/items?limit=5&access_token=[REDACTED]"},
    {"azure-sas-signature", "sig=", false, R"~([?&]sig=)~", R"~([A-Za-z0-9%+/=]+)~", "", kNone,
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=1UByr8ftz6Pn4uac3KLdwRPFzBNqSt%2BC5X8kWAn%3D",
     "https://acct.blob.core.windows.net/c/f.txt?sv=2022-11-02&sp=r&sig=[REDACTED]", atLeast(16)},

    // AWS's secret keys by their names, in any of the forms the general name
    // rows take or not.
    {"aws-secret-access-key", "secret_access secretaccess secret-access", true,
     R"~((?i)secret[_-]?access[_-]?key["']?\s*(?:=>|[:=])\s*["']?)~", R"~([A-Za-z0-9/+]+)~",
     R"~((?:[^A-Za-z0-9/+=]|$))~", kNone, "aws_secret_access_key => 'rztAQpiN0k8s0Rc3VgTg9VaZEoBFUhIiJyqGNSOv'",
     "aws_secret_access_key => '[REDACTED]'", exactly(40)},
    {"aws-session-token", "session_token sessiontoken session-token security-token", true,
     R"~((?i)(?:session[_-]?token|x-amz-security-token)["']?\s*(?:=>|[:=])\s*["']?)~", R"~([A-Za-z0-9/+=]+)~", "",
     kNone,
     "session_token => IQoJb3JpZ2luX2VjEQmIQbgSc7I8gzNHj/crZ/YxzGtoBgNOOgu1lNGZ9jkECHuLg/Y/C04j6BD9OyUd2gQvDOVwBM3T5l"
     "nbyw575r85bLHxb7RQBgImbdo8MAmd6CdZp2hhyHITS",
     "session_token => [REDACTED]", atLeast(100)},

    // --- Values that a name points at ------------------------------------------------------
    // Environment and configuration names in capitals: DB_PASSWORD=,
    // GITHUB_TOKEN=, SECRET_KEY:, PGPASSWORD=.
    {"secret-variable", kCapitalNames, false,
     R"~(\b[A-Z0-9_]*(?:PASSWORD|PASSWD|PASSPHRASE|PWD|SECRET|TOKEN|API_?KEY|ACCESS_?KEY|PRIVATE_?KEY|SECRET_?KEY|CREDENTIALS?)\s*=\s*)~",
     R"~("[^"\n]*"|'[^'\n]*'|[^\s,;"'`]+)~", "", kNotPlaceholder, "export DB_PASSWORD=5cKDCojDdnh90b",
     "export DB_PASSWORD=[REDACTED]"},
    // With a colon, as in YAML, the value ends its line: in documentation
    // the same form names a constant and goes on to describe it.
    {"secret-variable-yaml", kCapitalNames, false,
     R"~(\b[A-Z0-9_]*(?:PASSWORD|PASSWD|PASSPHRASE|PWD|SECRET|TOKEN|API_?KEY|ACCESS_?KEY|PRIVATE_?KEY|SECRET_?KEY|CREDENTIALS?)[\t ]*:[\t ]*)~",
     R"~("[^"\n]*"|'[^'\n]*'|[^\s,;"'`]+)~", R"~([\t ]*\r?(?m:$))~", kNotPlaceholder,
     "    environment:\n      POSTGRES_PASSWORD: 5cKDCojDdnh90b\n",
     "    environment:\n      POSTGRES_PASSWORD: [REDACTED]\n"},
    // A quoted name, as in JSON, YAML or a dict: "password": "...".
    {"secret-quoted-name", kNames, true,
     R"~((?i)["'][A-Za-z0-9_.-]*(?:password|passwd|passphrase|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|private[_-]?key|credentials?)["']\s*(?::|=>?)\s*)~",
     R"~("[^"\n]*"|'[^'\n]*')~", "", kNotPlaceholder, R"~({"user": "deploy", "password": "5cKDCojDdnh90b"})~",
     R"~({"user": "deploy", "password": "[REDACTED]"})~"},
    // Longer names in code and configuration: client_secret:, db.password =,
    // authToken=. Code assigns these from variables and calls, so the value
    // must look generated.
    {"secret-compound-name", kNames, true,
     R"~((?i)\b[A-Za-z0-9_.-]*?[_.-]?(?:password|passwd|passphrase|pwd|secret|token|api[_-]?key|apikey|access[_-]?key|private[_-]?key)\s*[:=]\s*)~",
     R"~("[^"\n]*"|'[^'\n]*'|[^\s,;"'`]+)~", "", kLooksRandom, "client_secret: EKBREUZetpQpaBiR0HxxTA51L9NWAsdd",
     "client_secret: [REDACTED]"},
    // Command-line flags: --token=X, --password X. After a space, help texts
    // put a word, so there the value must look generated.
    {"secret-flag", kFlagNames, false,
     R"~((?:^|[\s"'])--(?:[a-z]+-)*(?:password|passwd|pass|token|secret|api-?key|access-key)=)~",
     R"~("[^"\n]*"|'[^'\n]*'|[^\s"'`]+)~", "", kNotPlaceholder, "restic init --pass=correct-horse-42",
     "restic init --pass=[REDACTED]"},
    {"secret-flag-argument", kFlagNames, false,
     R"~((?:^|[\s"'])--(?:[a-z]+-)*(?:password|passwd|pass|token|secret|api-?key|access-key) )~",
     R"~("[^"\n]*"|'[^'\n]*'|[^\s"'`]+)~", "", kLooksRandom, "vault login --token x66OCL0kboP37W1tbAFBLUOc",
     "vault login --token [REDACTED]"},
    // MySQL's password glued to its flag: mysql -u root -pX.
    {"mysql-password-flag", "mysql mariadb", false,
     R"~(\b(?:mysql|mysqldump|mysqladmin|mariadb|mariadb-dump)\b[^\n]*?[\t ]-p)~", R"~("[^"\n]*"|'[^'\n]*'|[^\s"'`]+)~",
     "", kNotPlaceholder, "mysql -h db -u root -p5cKDCojDdnh90b shop", "mysql -h db -u root -p[REDACTED] shop"},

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
    {"telegram-bot-token", ":AA", false, R"~((?:\bbot|\b)[0-9]{8,10}:)~", R"~(AA[A-Za-z0-9_-]+)~", "", kNone,
     "https://api.telegram.org/bot3527600260:AAhiR0vVTJed3_wdPCrkvh28FgQjDdcaslR/getMe",
     "https://api.telegram.org/bot3527600260:[REDACTED]/getMe", exactly(35)},
};

}  // namespace

std::span<const SecretDetector> secretDetectors() { return kDetectors; }

}  // namespace quorvel
