#include "update_rule_text.h"

namespace quorvel::sandbox {

namespace {

constexpr const char* kGuide = R"(# 文档库维护说明 / Document Library Maintenance Guide

本文件说明如何维护这个文档库，修改任何文档之前请先阅读。
This file explains how to maintain this document library. Read it before you change any document.

## 基本原则 / Principles

- 一个主题一个 Markdown 文件；文件名使用小写字母、数字和连字符。
  One topic per Markdown file; name files with lower-case letters, digits and hyphens.
- 优先更新已有文档，不要新建内容重复的文档。
  Update an existing document rather than adding one that repeats it.
- 写明适用范围、前提条件和操作步骤；步骤使用编号列表。
  State the scope, the prerequisites and the steps; number the steps.

## 更新流程 / How to update

1. 运行 `quorvel pull`，先取得最新版本。 Run `quorvel pull` to start from the latest version.
2. 修改文档，保持标题层级清晰。 Edit the documents and keep the heading levels tidy.
3. 运行 `quorvel update --message "本次修改的说明"` 提交并推送。
   Run `quorvel update --message "what changed"` to commit and push.
4. 服务会从本次改动中提取经验碎片；只改动空白的文件不会产生碎片。
   The service extracts experience fragments from the change; files with whitespace-only edits yield none.

## 注意事项 / Notes

- 不要在文档中写入密码、API 密钥或个人信息。 Never put passwords, API keys or personal data in a document.
- 不要修改或删除本文件，`quorvel pull` 会把它同步为最新版本。
  Do not edit or delete this file; `quorvel pull` brings it up to date.
)";

}  // namespace

std::string defaultUpdateRule() {
  std::string out;
  for (const char* c = kGuide; *c != '\0'; ++c) {
    if (*c == '\n') out += '\r';
    out += *c;
  }
  return out;
}

}  // namespace quorvel::sandbox
