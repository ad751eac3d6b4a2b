// The OpenAPI document lists every route the server has, with its methods,
// and nothing it does not have, and the refusals each route can be
// answered with.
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

// The refusals served before a route's own work are listed where they can
// come: 413 and 415 on every route (a body too large, a form), 411 wherever
// a body must declare its length (all but an image), 403 on every change (a
// browser's without its CSRF header or from another origin), 429 wherever a
// credential is checked, and 503 where a bound on streams or threads holds.
TEST(OpenApi, ListsTheRefusalsEachRouteCanBeAnsweredWith) {
  const auto& document = OpenApiDocument();
  const auto& shared = document["components"].value("responses", nlohmann::ordered_json::object());
  for (const RouteSpec& route : ApiRoutes()) {
    for (const std::string& method : route.methods) {
      SCOPED_TRACE(std::string(route.pattern) + " " + method);
      const auto& answers = document["paths"][route.pattern][Lower(method)]["responses"];
      std::set<std::string> expected = {"413", "415"};
      if (route.id != RouteId::Upgrades) expected.insert("411");
      if (method != "GET") expected.insert("403");
      if (route.needsToken || (route.id == RouteId::Session && method == "POST"))
        expected.insert("429");
      if (route.id == RouteId::Upgrades || route.id == RouteId::EventStream) expected.insert("503");
      for (const std::string& status : expected) EXPECT_TRUE(answers.contains(status)) << status;
      // Every answer is described, in place or as a shared entry.
      for (const auto& [status, answer] : answers.items()) {
        const std::string ref = answer.value("$ref", "");
        const std::string prefix = "#/components/responses/";
        if (ref.empty()) {
          EXPECT_TRUE(answer.contains("description")) << status;
          continue;
        }
        ASSERT_EQ(ref.rfind(prefix, 0), 0u) << ref;
        const std::string name = ref.substr(prefix.size());
        ASSERT_TRUE(shared.contains(name)) << ref;
        EXPECT_FALSE(shared[name].value("description", "").empty()) << ref;
      }
    }
  }
}

}  // namespace
}  // namespace zentrel::server
