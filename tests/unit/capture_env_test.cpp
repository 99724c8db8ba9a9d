/*
 * Checks which entries appendCaptureEnv drops from a base environment and where the new ones go.
 */
#include <gtest/gtest.h>

#include "capture/capture.h"

using namespace quorvel;

TEST(CaptureEnv, CaptureVariablesReplaceSameNamedEntriesAndComeLast) {
  const std::vector<std::string> base = {
      "PATH=/bin",
      "QUORVEL_API_KEY=old",
      "quorvel_api_key=lower case stays",
      "NOVALUE",
      " QUORVEL_CAPTURE_ACTIVE=not trimmed, stays",
      "QUORVEL_CAPTURE_ACTIVE=0",
      "HOME=/h=with=equals",
      "QUORVEL_API_KEY=older",
  };
  const std::vector<std::string> expected = {
      "PATH=/bin",
      "quorvel_api_key=lower case stays",
      "NOVALUE",
      " QUORVEL_CAPTURE_ACTIVE=not trimmed, stays",
      "HOME=/h=with=equals",
      "QUORVEL_API_KEY=new",
      "QUORVEL_CAPTURE_ACTIVE=1",
  };
  // The pairs are passed with QUORVEL_CAPTURE_ACTIVE first but expected with QUORVEL_API_KEY
  // first, so the result does not follow the order of the call.
  EXPECT_EQ(appendCaptureEnv(base, {{"QUORVEL_CAPTURE_ACTIVE", "1"}, {"QUORVEL_API_KEY", "new"}}), expected);
}
