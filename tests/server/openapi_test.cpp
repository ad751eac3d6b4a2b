// The OpenAPI document lists every route the server has, with its methods,
// and nothing it does not have.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "server/api/api.h"

namespace zentrel::server {
namespace {

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

TEST(OpenApi, ListsEveryRouteAndMethodOfTheServerAndNoOther) {
  const auto& document = OpenApiDocument();
  ASSERT_TRUE(document.contains("paths"));
  std::set<std::string> served;
  for (const RouteSpec& route : ApiRoutes()) {
    SCOPED_TRACE(route.pattern);
    ASSERT_TRUE(document["paths"].contains(route.pattern));
    const auto& path = document["paths"][route.pattern];
    for (const std::string& method : route.methods) {
      served.insert(std::string(route.pattern) + " " + Lower(method));
      ASSERT_TRUE(path.contains(Lower(method))) << method;
      EXPECT_TRUE(path[Lower(method)].contains("responses"));
      // A route open to everyone says so; every other needs the token.
      EXPECT_EQ(path[Lower(method)].contains("security") && path[Lower(method)]["security"].empty(),
                !route.needsToken);
    }
    // Every {value} of the path is described.
    const std::string pattern = route.pattern;
    for (size_t open = pattern.find('{'); open != std::string::npos;
         open = pattern.find('{', open + 1)) {
      const std::string name = pattern.substr(open + 1, pattern.find('}', open) - open - 1);
      bool described = false;
      for (const auto& parameter : path.value("parameters", nlohmann::ordered_json::array())) {
        described = described || (parameter["name"] == name && parameter["in"] == "path");
      }
      EXPECT_TRUE(described) << name;
    }
  }
  std::set<std::string> documented;
  for (const auto& [pattern, path] : document["paths"].items()) {
    for (const auto& [method, operation] : path.items()) {
      if (method != "parameters") documented.insert(pattern + " " + method);
    }
  }
  EXPECT_EQ(documented, served);
}

}  // namespace
}  // namespace zentrel::server
