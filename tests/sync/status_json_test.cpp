// The page-facing JSON of a server's mod and DLC status.
#include <gtest/gtest.h>

#include "sync/status.h"

namespace orvex {
namespace {

TEST(ServerStatusJson, Golden) {
  ServerStatus s;
  s.server_id = -7;
  s.mods.push_back({450814997, "ok", 0, 0, std::filesystem::path("/home/p/mods/@cba \"a3\""), std::nullopt});
  s.mods.push_back({2, "update", 3, 18446744073709551615ull, std::nullopt, std::nullopt});
  s.mods.push_back({3, "error", 0, 0, std::nullopt, "reading manifest: HTTP 500"});
  s.dlcs.push_back({"gm", "Global Mobilization", 1042220, true});
  s.dlcs.push_back({"vn", "S.O.G. Prairie Fire", std::nullopt, std::nullopt});
  EXPECT_EQ(*write_server_status(s),
            R"({"server_id":-7,"mods":[)"
            R"({"id":450814997,"status":"ok","files":0,"bytes":0,"path":"/home/p/mods/@cba \"a3\"","error":null},)"
            R"({"id":2,"status":"update","files":3,"bytes":18446744073709551615,"path":null,"error":null},)"
            R"({"id":3,"status":"error","files":0,"bytes":0,"path":null,"error":"reading manifest: HTTP 500"}],)"
            R"("dlcs":[{"folder":"gm","name":"Global Mobilization","app_id":1042220,"installed":true},)"
            R"({"folder":"vn","name":"S.O.G. Prairie Fire","app_id":null,"installed":null}]})");
  EXPECT_EQ(*write_server_status(ServerStatus{}), R"({"server_id":0,"mods":[],"dlcs":[]})");
}

TEST(ServerStatusJson, InvalidUtf8PathFails) {
  ServerStatus s;
  s.mods.push_back({1, "ok", 0, 0, std::filesystem::path("/mods/\xff"), std::nullopt});
  auto text = write_server_status(s);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().text(), "path contains invalid UTF-8 characters");
}

}  // namespace
}  // namespace orvex
