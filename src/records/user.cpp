#include "records/user.h"

namespace quorvel {

Status decodeCurrentUser(const Json& v, currentUser& out) {
  return decodeMembers(v, "currentUser", {"id", "user_nickname", "user_email", "role"},
                       [&](int i, const Json& m) -> Status {
                         switch (i) {
                           case 0: return decodeString(m, out.ID, "id");
                           case 1: return decodeString(m, out.UserNickName, "user_nickname");
                           case 2: return decodeString(m, out.UserEmail, "user_email");
                           default: return decodeString(m, out.Role, "role");
                         }
                       });
}

}  // namespace quorvel
