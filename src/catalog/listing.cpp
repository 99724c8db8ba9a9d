#include "catalog/listing.h"

#include <fmt/format.h>

#include <charconv>

#include "base/tabwriter.h"
#include "base/text.h"

namespace quorvel {

namespace {

// {fmt} pads by display columns whatever the output; we pad by code points
// for pipes and files, by columns only where a screen shows them.
void appendPadded(std::string& out, std::string_view s, std::size_t width, CellWidth rule) {
  out.append(s);
  const std::size_t n = cellWidth(s, rule);
  if (n < width) out.append(width - n, ' ');
}

}  // namespace

std::string formatRepositories(const std::vector<repository>& repos, CellWidth rule) {
  if (repos.empty()) return "没有可访问的仓库。\n";
  std::string out;
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const repository& r = repos[i];
    out += fmt::format("{:2d}. ", i + 1);
    appendPadded(out, r.Name, 32, rule);
    out.push_back(' ');
    appendPadded(out, r.Private ? "private" : "public", 8, rule);
    out += " owner=";
    out += r.OwnerName;
    if (const std::string description = trim(r.Description); !description.empty()) {
      out += " - ";
      out += description;
    }
    out.push_back('\n');
  }
  return out;
}

std::string formatSOPRepositories(const std::vector<repository>& repos, CellWidth rule) {
  if (repos.empty()) return "没有可 clone 的文档库。\n";
  std::string table = "#\tCODE\t名称\t描述\n";
  // Sized once: growing a long table step by step costs more than the rest.
  std::size_t size = table.size();
  for (const repository& r : repos) size += 16 + r.Code.size() + r.Name.size() + r.Description.size();
  table.reserve(size);
  for (std::size_t i = 0; i < repos.size(); ++i) {
    const repository& r = repos[i];
    fmt::format_to(std::back_inserter(table), "{}\t{}\t{}\t{}\n", i + 1, r.Code, r.displayName(), trim(r.Description));
  }
  return alignColumns(table, rule);
}

std::optional<long long> parseSelection(std::string_view answer) {
  const std::string text = trim(answer);
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  // Parsed with its sign so that the most negative value still fits.
  std::string signedDigits = negative ? "-" : "";
  signedDigits.append(digits);
  long long value = 0;
  const auto [end, ec] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
  if (ec != std::errc() || end != signedDigits.data() + signedDigits.size()) return std::nullopt;
  return value;
}

}  // namespace quorvel
