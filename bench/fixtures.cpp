// quorvel-bench-fixtures: the inputs scripts/bench.sh needs, made here so the
// script needs no JSON tool.
//
//   quorvel-bench-fixtures prompt BYTES HOOK.json REQUEST.json [prose|secret-words|chinese|realistic|every-kind]
//       An ordinary prompt of about BYTES bytes (no secrets: prose, or text
//       that names every kind of secret), as the hook reads it from Codex and
//       as the upload body the hook sends (the body curl posts in the
//       comparison).
//   quorvel-bench-fixtures catalogue STATE.json N
//       Rewrites a stopped sandbox's state file so that its catalogue holds
//       N document libraries, each a copy of the first one with its own id,
//       name and code. Listing needs no repository on disk.
//   quorvel-bench-fixtures files DIR N
//       N small Markdown files in DIR (in folders of 100).
//   quorvel-bench-fixtures review DIR
//       What publish and update read before they commit in the working copy
//       DIR (the files git add -A would take, for conflicts and secrets),
//       alone: its cost beside the git commands of a publish.
//   quorvel-bench-fixtures corpus PATH...
//       The same review over every regular file under the PATHs (gzip,
//       UTF-16 and Office files read as publish reads them): each finding on
//       stdout (file, line or part, kind; never the value), then one line of
//       totals. What scripts/secret-corpus.sh counts on ordinary text.
//   quorvel-bench-fixtures report FILES PATCH HASH RULE
//       The update report quorvel update sends, from the output of git show
//       --name-only -z (FILES) and of git show --unified=80 (PATCH), for the
//       commit HASH, with the text of RULE (UPDATE-RULE.md); on stdout. What
//       a script would otherwise build with jq.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "capture/secret_detectors.h"
#include "prompt_text.h"
#include "publishing/commit_check.h"

namespace {

using ordered = nlohmann::ordered_json;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "quorvel-bench-fixtures: " << message << "\n";
  std::exit(2);
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) die("cannot write " + path);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) die("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int prompt(std::size_t bytes, const std::string& hookPath, const std::string& requestPath, const std::string& kind) {
  std::string text;
  if (kind == "prose") {
    text = bench::prosePrompt(bytes);
  } else if (kind == "secret-words") {
    text = bench::secretWordsPrompt(bytes);
  } else if (kind == "chinese") {
    text = bench::chinesePrompt(bytes);
  } else if (kind == "realistic") {
    // Prose, text about code and Chinese, with a secret (the detectors'
    // examples in turn) every 3 KB or so.
    const auto detectors = quorvel::secretDetectors();
    for (std::size_t i = 0; text.size() < bytes; ++i) {
      text += bench::prosePrompt(1200) + "\n" + bench::secretWordsPrompt(800) + "\n" + bench::chinesePrompt(1000) +
              "\n" + std::string(detectors[i % detectors.size()].example) + "\n";
    }
    text.resize(bytes);
    while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0x80) != 0) text.pop_back();
  } else if (kind == "every-kind") {
    // One secret of every kind the detectors know (their own examples),
    // then secret words up to the size: every detector compiles and runs.
    for (const quorvel::SecretDetector& d : quorvel::secretDetectors()) text += std::string(d.example) + "\n";
    if (text.size() < bytes) text += bench::secretWordsPrompt(bytes - text.size());
  } else {
    die("unknown prompt kind " + kind);
  }
  const ordered hook = {{"session_id", "bench-session"},
                        {"transcript_path", "/tmp/bench/transcript.jsonl"},
                        {"cwd", "/tmp/bench/project"},
                        {"hook_event_name", "UserPromptSubmit"},
                        {"model", "gpt-5"},
                        {"turn_id", "bench-turn"},
                        {"prompt", text},
                        {"permission_mode", "default"}};
  // What the hook uploads for that input.
  const ordered request = {{"prompt", text},
                           {"source", "cli"},
                           {"surface", "cli"},
                           {"tool", "codex"},
                           {"target_model", "gpt-5"},
                           {"session_id", "bench-session"},
                           {"turn_id", "bench-turn"},
                           {"transcript_path", "/tmp/bench/transcript.jsonl"},
                           {"permission_mode", "default"},
                           {"cwd", "/tmp/bench/project"},
                           {"redacted", false}};
  writeFile(hookPath, hook.dump());
  writeFile(requestPath, request.dump());
  return 0;
}

int catalogue(const std::string& statePath, long count) {
  ordered state = ordered::parse(readFile(statePath));
  ordered& repos = state.at("sop_repos");
  if (repos.empty()) die("the state file has no document library to copy");
  const ordered model = repos.at(0);
  repos = ordered::array();
  for (long i = 0; i < count; ++i) {
    ordered r = model;
    char code[16];
    std::snprintf(code, sizeof code, "L%05ld", i % 100000);
    r["id"] = "sop-" + std::to_string(i + 1);
    r["git_name"] = "library-" + std::to_string(i);
    r["display_name"] = (i % 3 == 0 ? "操作手册 " : "Team handbook ") + std::to_string(i);
    r["code"] = code;
    r["description"] =
        i % 2 == 0 ? "How we run releases, reviews and on-call rotations, part " + std::to_string(i) : "";
    repos.push_back(std::move(r));
  }
  state.at("counters")["sop"] = count;
  writeFile(statePath, state.dump(2));
  return 0;
}

int files(const std::string& dir, long count) {
  for (long i = 0; i < count; ++i) {
    const std::string folder = dir + "/part-" + std::to_string(i / 100);
    if (i % 100 == 0) std::filesystem::create_directories(folder);
    std::string text = "# Note " + std::to_string(i) + "\n\n";
    for (int line = 0; line < 8; ++line) {
      text += "Line " + std::to_string(line) + " of note " + std::to_string(i) + ": how the team does this step.\n";
    }
    writeFile(folder + "/note-" + std::to_string(i) + ".md", text);
  }
  return 0;
}

// At most `limit` code points, as quorvel trims the diff and the rule.
std::string firstCodePoints(const std::string& text, std::size_t limit) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < limit && i < text.size(); ++n) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return i < text.size() ? text.substr(0, i) + "\n[truncated]" : text;
}

int report(const std::string& filesPath, const std::string& patchPath, const std::string& hash,
           const std::string& rulePath) {
  ordered files = ordered::array();
  std::istringstream names(readFile(filesPath));
  for (std::string name; std::getline(names, name, '\0');) {
    if (!name.empty()) files.push_back(name);
  }
  const ordered body = {{"message", "Update experience documents"},
                        {"repository", "handbook-clone"},
                        {"commit_hash", hash},
                        {"changed_files", files},
                        {"diff", firstCodePoints(readFile(patchPath), 24000)},
                        {"update_rule", firstCodePoints(readFile(rulePath), 6000)},
                        {"surface", "cli"},
                        {"target_model", "quorvel-cli"},
                        {"options", {{"dry_run", false}}}};
  std::cout << body.dump();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "";
  if (what == "prompt" && (argc == 5 || argc == 6)) {
    return prompt(std::strtoul(argv[2], nullptr, 10), argv[3], argv[4], argc == 6 ? argv[5] : "prose");
  }
  if (what == "catalogue" && argc == 4) return catalogue(argv[2], std::strtol(argv[3], nullptr, 10));
  if (what == "files" && argc == 4) return files(argv[2], std::strtol(argv[3], nullptr, 10));
  if (what == "report" && argc == 6) return report(argv[2], argv[3], argv[4], argv[5]);
  if (what == "corpus" && argc >= 3) {
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(argv[i], ec)) {
        files.push_back(std::filesystem::absolute(argv[i]).string().substr(1));
        continue;
      }
      for (auto it = std::filesystem::recursive_directory_iterator(
               argv[i], std::filesystem::directory_options::skip_permission_denied, ec);
           !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec) && !it->is_symlink(ec)) {
          files.push_back(std::filesystem::absolute(it->path()).string().substr(1));
        }
      }
    }
    std::sort(files.begin(), files.end());
    const quorvel::CommitReview review = quorvel::reviewFiles("/", files);
    for (const auto& f : review.secrets) {
      std::cout << "/" << f.path << (f.part.empty() ? "" : ":" + f.part) << ":" << f.line << ": " << f.kind << "\n";
    }
    std::cout << "files " << files.size() << ", findings " << review.secrets.size() << ", unread "
              << review.unchecked.size() << "\n";
    return 0;
  }
  if (what == "review" && argc == 3) {
    const auto review = quorvel::reviewPendingCommit(argv[2]);
    if (!review) die(review.error().message());
    return review->secrets.empty() && review->conflicts.empty() ? 0 : 1;
  }
  die("usage: prompt BYTES HOOK.json REQUEST.json [prose|secret-words|chinese|realistic|every-kind] | catalogue "
      "STATE.json N | files DIR "
      "N |"
      " report FILES PATCH HASH RULE | review DIR | corpus PATH...");
}
