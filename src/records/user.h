#pragma once
// The signed-in account as the service describes it; the account calls fetch
// it and Git takes its author and user names from it.

#include <string>

#include "base/error.h"
#include "base/json.h"

namespace quorvel {

struct currentUser {
  std::string ID;            // id
  std::string UserNickName;  // user_nickname
  std::string UserEmail;     // user_email
  std::string Role;          // role
};

Status decodeCurrentUser(const Json& v, currentUser& out);

}  // namespace quorvel
