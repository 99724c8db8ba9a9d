/*
 * Sends a document to standard output, indented, in one write.
 */
#include "cli/json_output.h"

#include "platform/terminal.h"

namespace quorvel {

void printJsonDocument(const Json& doc) { platform::writeStdout(writeJson(doc, JsonStyle::Indent2) + "\n"); }

}  // namespace quorvel
