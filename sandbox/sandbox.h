#pragma once
// A small, real, local stand-in for the document-library service: its JSON
// API and a Git smart-HTTP server (git http-backend behind HTTP Basic
// authentication). Tests run it in-process on an ephemeral loopback port; the
// quorvel-sandbox executable runs it for people.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorvel::sandbox {

struct Account {
  std::string email;
  std::string password;
  std::string nickname;
  std::string id;  // assigned when empty ("u1", "u2", ... in seeding order)
};

struct RecordedRequest {
  std::string method;
  std::string path;   // without the query
  std::string query;  // without the "?"
  // Header names in lower case; a name that repeats keeps its arrival order
  // (the HTTP server hands headers over sorted by name).
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // as received, after transfer and content decoding (chunked, gzip)
  // The client's address and port: requests that share it came over one connection.
  std::string peer;

  // The first header of that (case-insensitive) name, if any.
  std::optional<std::string> header(const std::string& name) const;
};

// A reply a test programs for one route instead of the built-in behaviour.
struct ProgrammedReply {
  int status = 200;
  std::string body;
  std::string reason;  // reason phrase; empty means the standard one
  std::vector<std::pair<std::string, std::string>> headers;
  std::chrono::milliseconds delay{0};
  // Send the status line and headers, part of the body, then drop the connection.
  bool closeMidReply = false;
  // How many requests it answers before the built-in behaviour returns; -1: all.
  int times = -1;
  // Only the delay: after it the built-in behaviour answers (a slow service).
  bool delayOnly = false;
  // The built-in behaviour takes effect (a prompt is stored, say), then after
  // the delay the connection is dropped without a reply: a service that
  // stores and never answers.
  bool dropAfterEffect = false;
  // When not empty, only a request with exactly this query (without the "?")
  // takes the reply; others on the route pass as if nothing was programmed.
  // Git's fetch and push ask for the same path (info/refs) with different
  // queries.
  std::string query;
};

// Access to a plain repository that an account gets as soon as its owner
// creates it.
struct CollaboratorGrant {
  std::string ownerEmail;
  std::string repoName;
  std::string collaboratorEmail;
};

struct Options {
  std::string bindAddress = "127.0.0.1";
  int port = 0;  // 0: an ephemeral port
  // Where the bare repositories live. A folder given here also keeps the
  // service's state (state.json: accounts, keys, catalogue, reports) from one
  // run to the next. Empty: a fresh temporary folder, removed on stop.
  std::string dataDir;
  std::vector<Account> accounts;  // none: one demo account (see kDemoAccount)
  // The e-mail verification code handed out; empty: random six digits.
  std::string fixedOtpCode;
  bool echoOtpToStdout = true;  // print "sent" codes to standard output
  std::string keyPrefix = "qvk_";
  std::string gitHttpBackend;  // empty: found through `git --exec-path`
  std::vector<CollaboratorGrant> grants;
  // Serve HTTPS with a certificate made at start-up for 127.0.0.1, ::1 and
  // localhost, signed by a CA of this run written to caFile().
  bool tls = false;
  // Further host names the certificate names, for clients that reach the
  // service under a name of their own (through a proxy, say).
  std::vector<std::string> tlsNames;
  // A client may pause this long between the bytes of a request (or of
  // reading a reply) before the connection is given up: a push from a busy
  // machine stalls for seconds at a time and is still on its way.
  std::chrono::seconds longestPause{300};
  // A Git request's body is read for as long as the client keeps sending,
  // up to this long in all.
  std::chrono::milliseconds longestGitRequest = std::chrono::hours(1);
  // Where the sandbox says what it gave up on; empty: standard error.
  std::function<void(const std::string& line)> log;
};

inline const Account kDemoAccount{"demo@quorvel.local", "demo-password", "Demo", ""};

struct StoredPrompt {
  std::string accountId;
  std::string promptId;
  std::string body;  // the request body as received (JSON)
  // The request's Idempotency-Key: a prompt arriving again under the same
  // key is not stored again, and gets the first one's id.
  std::string eventId;
};

struct StoredExperience {
  std::string accountId;
  std::string summaryId;
  std::string body;                // the request body as received (JSON)
  std::vector<std::string> saved;  // changed Markdown files it saved fragments for
};

class Sandbox {
 public:
  explicit Sandbox(Options options = {});
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  // Binds and starts serving on a background thread; false with `error` set
  // when it cannot.
  bool start(std::string* error = nullptr);
  void stop();
  int port() const;
  std::string baseURL() const;  // "http://127.0.0.1:<port>" ("https://" with tls)
  // The PEM file of this run's CA under tls (in the data folder); else empty.
  const std::string& caFile() const;
  const std::string& dataDir() const;

  void program(const std::string& method, const std::string& path, ProgrammedReply reply);
  void clearPrograms();
  // Ends every delay now under way and every later one, until the next
  // program(): a test holds a reply for as long as it needs (a long delay)
  // and lets it go when it has seen what it waits for.
  void releaseDelays();
  std::vector<RecordedRequest> requests() const;
  // Requests whose method and path match exactly.
  std::vector<RecordedRequest> requestsTo(const std::string& method, const std::string& path) const;
  void clearRequests();

  // Direct access to the service's state, for test set-up and checks.
  std::string addAccount(Account account);  // returns the id
  std::string issueApiKey(const std::string& email, const std::string& name = "test");
  std::string lastOtpCode() const;
  // The repository-owner grants another account access to a plain repository.
  bool grantCollaborator(const std::string& ownerId, const std::string& repoName, const std::string& email);
  void setUpdateRuleTemplate(std::string content);
  std::vector<StoredPrompt> prompts() const;
  std::vector<StoredExperience> experiences() const;
  // The bare repository folder of a document library or a plain repository.
  std::string sopRepoPath(const std::string& gitName) const;
  std::string repoPath(const std::string& ownerId, const std::string& name) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quorvel::sandbox
