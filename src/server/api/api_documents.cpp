// The API's two documents made from the server's state and routes: the
// Prometheus text and the OpenAPI description.
#include "server/api/api.h"

#include <cstdio>

namespace zentrel::server {

namespace {

using Json = nlohmann::ordered_json;

// A label value: backslash, double quote and line feed escaped.
std::string LabelValue(const std::string& text) {
  std::string escaped;
  for (char c : text) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

// Six significant digits without trailing zeros: 2.5 stays 2.5, 0.1234567 becomes 0.123457 and
// 1234567 becomes 1.23457e+06, which Prometheus also reads. The longest text %.6g can make fits
// well within the 64 bytes.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6g", value);
  return text;
}

// 1, 0, or nothing for a value that was never read.
const char* FlagSample(const Json& reading, const char* key) {
  // contains() comes first because operator[] on a const object must not be asked for a missing
  // key. The conditional yields a temporary copy, which the const reference keeps alive until the
  // function returns.
  const Json& value = reading.contains(key) ? reading[key] : Json();
  // A missing key, a null and a value of another type all end here. The null pointer tells
  // MetricsText to leave the sample out, so that a flag nobody has read does not show up as 0.
  if (!value.is_boolean()) return nullptr;
  return value.get<bool>() ? "1" : "0";
}

// The JSON library turns a braced list into an object only when each element is a pair that starts
// with a string, and otherwise into an array. This document is built on that rule; Json::array
// marks the lists that must stay arrays, even with one element.
Json ErrorSchemaRef() { return Json{{"$ref", "#/components/schemas/Error"}}; }

// One entry of an operation's responses. Without a schemaRef it has a description alone, which is
// all OpenAPI demands; with one, the content is described as application/json, so answers in other
// formats are written out by hand in MakeDocument.
Json Answer(const char* description, const char* schemaRef = nullptr) {
  Json answer{{"description", description}};
  if (schemaRef != nullptr) {
    answer["content"] = Json{{"application/json", Json{{"schema", Json{{"$ref", schemaRef}}}}}};
  }
  return answer;
}

// The starting set of answers for an operation: 400, 401 and 429, and with `devices` also 404,
// 409, 502 and 504. The caller adds its own success status to the returned copy. Statuses set here
// keep their wording, because AddSharedAnswers fills only the gaps.
Json ErrorAnswers(bool devices) {
  Json answers;
  answers["400"] =
      Json{{"description", "bad input: nothing was sent to any device"},
           {"content", Json{{"application/json", Json{{"schema", ErrorSchemaRef()}}}}}};
  answers["401"] = Answer("no token, or a wrong one", "#/components/schemas/Error");
  answers["429"] = Answer("too many wrong tokens from this address; see Retry-After",
                          "#/components/schemas/Error");
  if (devices) {
    answers["404"] = Answer("no such device (or job)", "#/components/schemas/Error");
    answers["409"] =
        Answer("the device is busy (an upgrade holds it)", "#/components/schemas/Error");
    answers["502"] = Answer("the device refused", "#/components/schemas/Error");
    answers["504"] = Answer("the device did not answer", "#/components/schemas/Error");
  }
  return answers;
}

// OpenAPI wants `required` to be true for a path parameter. The name must equal the word in the
// path's braces, as "rx" does for /api/v1/routes/{rx}, or the parameter describes nothing.
Json PathParameter(const char* name, const char* description) {
  return Json{{"name", name},
              {"in", "path"},
              {"required", true},
              {"description", description},
              {"schema", Json{{"type", "string"}}}};
}

// `type` is a schema type name such as "integer". Ranges and defaults go into the description
// only, so a client generated from the document does not enforce them.
Json QueryParameter(const char* name, const char* type, bool required, const char* description) {
  return Json{{"name", name},
              {"in", "query"},
              {"required", required},
              {"description", description},
              {"schema", Json{{"type", type}}}};
}

// The schema is taken by value and moved into place, so a caller can hand over a temporary or keep
// its own copy.
Json JsonBody(const char* description, Json schema) {
  return Json{{"required", true},
              {"description", description},
              {"content", Json{{"application/json", Json{{"schema", std::move(schema)}}}}}};
}

Json Operation(const char* summary, Json answers, bool token = true) {
  Json operation{{"summary", summary}, {"responses", std::move(answers)}};
  // An empty security list on an operation overrides the document's own and means that no
  // credentials are needed. AddSharedAnswers also looks for this key to tell the open routes from
  // the others, so it must stay absent wherever a token is required.
  if (!token) operation["security"] = Json::array();
  return operation;
}

// The refusals that come before a route's own work, each described once
// under components/responses.
Json SharedAnswers() {
  auto answer = [](const char* description) {
    return Json{{"description", description},
                {"content", Json{{"application/json", Json{{"schema", ErrorSchemaRef()}}}}}};
  };
  // The keys are the names that AddSharedAnswers puts into its references. Nothing checks that the
  // two agree: a key renamed here alone leaves references that point nowhere. The sizes quoted are
  // kMaxBodyBytes and kMaxImageBytes written out as words, to be changed along with them.
  return Json{
      {"Forbidden",
       answer("a browser's change without the session's X-CSRF-Token, or from a page of another "
              "origin (Origin, Sec-Fetch-Site); nothing was done")},
      {"LengthRequired", answer("a body sent without a Content-Length")},
      {"TooLarge", answer("the body is larger than the route takes (1 MiB; an image 64 MiB)")},
      {"UnsupportedType",
       answer("a body of a type the route does not take: never a form; signing in takes "
              "application/json only")},
      {"TooManyRequests", answer("too many wrong tokens from this address; see Retry-After")},
      {"Unavailable", answer("the server cannot take this now; see Retry-After")},
  };
}

// Adds the shared refusals to every operation that can be answered with
// them, where the operation does not describe its own.
void AddSharedAnswers(Json* paths) {
  auto shared = [](const char* name) {
    return Json{{"$ref", std::string("#/components/responses/") + name}};
  };
  // Both loops bind references into the caller's document, so what is added below lands in *paths
  // itself. GET /healthz, for example, ends up with 200, 411, 413 and 415: no 403 as a GET, no 429
  // without a token, no 503 by its path.
  for (auto& [pattern, path] : paths->items()) {
    for (auto& [method, operation] : path.items()) {
      // "parameters" sits beside the methods in a path's object but is an array; asking it for
      // "responses" would throw.
      if (method == "parameters") continue;
      // Operation gives every entry its responses, so this lookup inserts nothing, and the
      // reference stays valid while statuses are added to it.
      Json& answers = operation["responses"];
      const bool token = !operation.contains("security");
      // Signing in needs no token, yet it checks the one in its body and can run into the limit on
      // wrong ones, so it counts with the token routes for the 429.
      const bool signIn = pattern == "/api/v1/session" && method == "post";
      const bool upgrade = pattern == "/api/v1/upgrades";
      // A status already described is kept: DELETE /api/v1/session has its own 403 and loses
      // nothing, while PATCH on a device's settings has none and gets the reference to Forbidden.
      auto add = [&](const char* status, const char* name) {
        if (!answers.contains(status)) answers[status] = shared(name);
      };
      // Through a browser's session every change needs both checks.
      if (method != "get") add("403", "Forbidden");
      // An image may come chunked; every other body needs its length.
      if (!upgrade) add("411", "LengthRequired");
      // These two go to every operation, GET included, since a request's body is judged before the
      // route does its own work.
      add("413", "TooLarge");
      add("415", "UnsupportedType");
      if (token || signIn) add("429", "TooManyRequests");
      // The comparison is with the exact path, so the jobs under /api/v1/upgrades/{job} get no
      // 503. A renamed path has to be changed here as well.
      if (upgrade || pattern == "/api/v1/events/stream") add("503", "Unavailable");
    }
  }
}

// Fills `paths` one route at a time, then adds the shared refusals, then the schemas, and puts it
// all together at the end. The JSON type keeps insertion order, so the order of the statements is
// the order a reader of the document sees. Operation takes its answers by value, which lets one
// set such as `device` or `done` serve several operations.
Json MakeDocument() {
  const char* deviceId = "the device's MAC address, its IP address, or a name only one device has";
  Json paths;
  Json ok = ErrorAnswers(false);
  ok["200"] =
      Answer("the devices, with the warnings of the last scan", "#/components/schemas/Devices");
  paths["/api/v1/devices"]["get"] = Operation("The known devices", ok);

  Json device = ErrorAnswers(true);
  device["200"] = Answer("the device", "#/components/schemas/Device");
  // Parameters set on the path hold for all of its methods, so {id} is described once and not in
  // each operation.
  paths["/api/v1/devices/{id}"]["parameters"] = Json::array({PathParameter("id", deviceId)});
  paths["/api/v1/devices/{id}"]["get"] = Operation("One device", device);

  Json settings = Operation(
      "Change settings: the keys and values of `zentrel-cli set`, checked before the first write, "
      "written in the pages' Update order and read back; the answer is the device afterwards "
      "with written (the assignments sent)",
      device);
  // The schema does not list the setting keys; it lets through any key with a string, integer or
  // boolean value. The keys each kind of device takes are answered by GET /api/v1/settings.
  settings["requestBody"] = JsonBody(
      "setting keys and values",
      Json{{"type", "object"},
           {"additionalProperties",
            Json{{"oneOf", Json::array({Json{{"type", "string"}}, Json{{"type", "integer"}},
                                        Json{{"type", "boolean"}}})}}}});
  // These belong to the operation and are added to the path's own parameters, so the PATCH has
  // both id and dry_run.
  settings["parameters"] = Json::array({QueryParameter(
      "dry_run", "integer", false,
      "1: every check of the change, nothing written; the answer is {\"would_write\": "
      "[\"osd=on\", ...]}, the writes in order that differ from the device's last reading")});
  paths["/api/v1/devices/{id}/settings"]["parameters"] =
      Json::array({PathParameter("id", deviceId)});
  paths["/api/v1/devices/{id}/settings"]["patch"] = settings;

  // Shared by reboot, factory reset, routing a receiver, restore and deleting a preset. A change
  // to this set changes the description of all five.
  Json done = ErrorAnswers(true);
  done["200"] = Answer("done");
  paths["/api/v1/devices/{id}/reboot"]["parameters"] = Json::array({PathParameter("id", deviceId)});
  paths["/api/v1/devices/{id}/reboot"]["post"] = Operation("Reboot the device", done);
  Json reset =
      Operation("Reset the device to its factory settings (refused without confirm)", done);
  // The schema asks only that confirm is present and boolean; that the value has to be true is
  // said in the description alone.
  reset["requestBody"] = JsonBody(
      "{\"confirm\": true}", Json{{"type", "object"},
                                  {"required", Json::array({"confirm"})},
                                  {"properties", Json{{"confirm", Json{{"type", "boolean"}}}}}});
  paths["/api/v1/devices/{id}/factory-reset"]["parameters"] =
      Json::array({PathParameter("id", deviceId)});
  paths["/api/v1/devices/{id}/factory-reset"]["post"] = reset;

  Json routes = ErrorAnswers(false);
  routes["200"] = Answer("each receiver with its group and the transmitters that have that group");
  paths["/api/v1/routes"]["get"] = Operation("The routes", routes);
  Json route = Operation("Route a receiver: it takes the transmitter's group ID", done);
  route["requestBody"] = JsonBody("{\"tx\": \"transmitter id\"}",
                                  Json{{"type", "object"},
                                       {"required", Json::array({"tx"})},
                                       {"properties", Json{{"tx", Json{{"type", "string"}}}}}});
  paths["/api/v1/routes/{rx}"]["parameters"] =
      Json::array({PathParameter("rx", "the receiver's id")});
  paths["/api/v1/routes/{rx}"]["put"] = route;

  Json backup = ErrorAnswers(true);
  backup["200"] = Answer("the client's backup file of the known devices");
  paths["/api/v1/backup"]["get"] = Operation("A backup of every known device's settings", backup);
  Json restore = Operation("Restore a backup file onto the known devices it matches", done);
  restore["parameters"] =
      Json::array({QueryParameter("dry_run", "integer", false, "1: answer the differences only")});
  restore["requestBody"] = JsonBody("the backup file", Json{{"type", "object"}});
  paths["/api/v1/restore"]["post"] = restore;

  // 202 in place of 200, because the answer comes when the job has been started and not when it is
  // done. Its course is then read from /api/v1/upgrades/{job}.
  Json job = ErrorAnswers(true);
  job["202"] = Answer("the job: {\"job\": ID, ...}");
  Json upgrade = Operation("Start a firmware upgrade; the image is the body", job);
  // The body is the raw image, so everything else about the upgrade has to travel in the query.
  // The upper bound of 64 devices is kMaxUpgradeParallel written as text.
  upgrade["parameters"] = Json::array(
      {QueryParameter("kind", "string", true,
                      "tx, rx or encoder (a transmitter's encoder firmware): the image's kind"),
       QueryParameter("targets", "string", true, "the device ids, comma-separated"),
       QueryParameter("parallel", "integer", false, "devices at once (1 to 64, default 4)")});
  // Written out because JsonBody can only describe application/json. The 64 MiB are
  // kMaxImageBytes, 64 times 1,048,576 bytes.
  upgrade["requestBody"] =
      Json{{"required", true},
           {"description", "the firmware image, at most 64 MiB"},
           {"content", Json{{"application/octet-stream",
                             Json{{"schema", Json{{"type", "string"}, {"format", "binary"}}}}}}}};
  paths["/api/v1/upgrades"]["post"] = upgrade;
  // Used for both the GET and the DELETE of a job; the 404 of the device set is worded to cover an
  // unknown job too.
  Json progress = ErrorAnswers(true);
  progress["200"] = Answer("each device's progress and outcome");
  paths["/api/v1/upgrades/{job}"]["parameters"] =
      Json::array({PathParameter("job", "the job's id")});
  paths["/api/v1/upgrades/{job}"]["get"] = Operation("An upgrade job", progress);
  paths["/api/v1/upgrades/{job}"]["delete"] = Operation(
      "Cancel an upgrade job: no further device starts; those under way finish", progress);

  const char* presetName = "the preset's name (1 to 64 printable characters)";
  Json presets = ErrorAnswers(false);
  presets["200"] = Answer("every preset: {\"presets\": [{\"name\", \"routing\", \"saved\"}]}");
  paths["/api/v1/presets"]["get"] = Operation("The routing presets", presets);
  Json preset = ErrorAnswers(true);
  preset["200"] =
      Answer("the preset: {\"name\", \"routing\": {\"RX MAC\": \"TX MAC\"}, \"saved\"}");
  paths["/api/v1/presets/{name}"]["parameters"] = Json::array({PathParameter("name", presetName)});
  paths["/api/v1/presets/{name}"]["get"] = Operation("One preset", preset);
  Json savePreset = Operation(
      "Save a preset: an empty object saves the current routing, "
      "{\"routing\": {\"RX MAC\": \"TX MAC\", ...}} the one given",
      preset);
  // "routing" is not marked as required, so that {} is a valid body: it is the form that saves the
  // current routing.
  savePreset["requestBody"] = JsonBody(
      "{} or {\"routing\": {...}}",
      Json{{"type", "object"}, {"properties", Json{{"routing", Json{{"type", "object"}}}}}});
  paths["/api/v1/presets/{name}"]["put"] = savePreset;
  paths["/api/v1/presets/{name}"]["delete"] = Operation("Delete a preset", done);
  Json recall = ErrorAnswers(true);
  // A receiver that could not be routed is reported inside this 200, so a client has to read the
  // outcomes and cannot go by the status alone.
  recall["200"] = Answer("each receiver's outcome (routed, already so, failed) and a summary");
  paths["/api/v1/presets/{name}/recall"]["parameters"] =
      Json::array({PathParameter("name", presetName)});
  paths["/api/v1/presets/{name}/recall"]["post"] =
      Operation("Recall a preset: only the receivers whose group differs are routed", recall);

  Json events = ErrorAnswers(false);
  events["200"] = Answer("a page of the events", "#/components/schemas/Events");
  // The `device` filter can name an unknown device, hence a 404, but the history is not read from
  // the devices. The set without device errors is therefore used and this one status added by
  // hand.
  events["404"] = Answer("no such device", "#/components/schemas/Error");
  Json history = Operation("The history", events);
  // Both bounds are exclusive: since=10 with before=15 leaves events 11 to 14. The limit's 1000
  // and 100 repeat kMaxEventsPerRequest and kDefaultEventsPerRequest and do not follow them by
  // themselves.
  history["parameters"] = Json::array(
      {QueryParameter("since", "integer", false, "only events after this number (default 0)"),
       QueryParameter("before", "integer", false, "only events before this number"),
       QueryParameter("order", "string", false, "oldest (first, the default) or newest"),
       QueryParameter("device", "string", false, "only the events of this device (an id)"),
       QueryParameter("what", "string", false, "only events of this kind"),
       QueryParameter("limit", "integer", false, "at most this many (1 to 1000, default 100)")});
  paths["/api/v1/events"]["get"] = history;
  Json stream = ErrorAnswers(false);
  stream["200"] =
      Json{{"description",
            "Server-Sent Events: id is the event number, event its kind, data its JSON; "
            "resume with Last-Event-ID"},
           {"content", Json{{"text/event-stream", Json{{"schema", Json{{"type", "string"}}}}}}}};
  Json live = Operation("The events as they happen", stream);
  // Last-Event-ID is the header a browser's EventSource sends when it reconnects. It is spelled
  // out here because QueryParameter describes query values only.
  live["parameters"] =
      Json::array({QueryParameter("since", "integer", false, "start after this event number"),
                   Json{{"name", "Last-Event-ID"},
                        {"in", "header"},
                        {"required", false},
                        {"schema", Json{{"type", "integer"}}}}});
  paths["/api/v1/events/stream"]["get"] = live;

  Json openapi = ErrorAnswers(false);
  openapi["200"] = Answer("this document");
  paths["/api/v1/openapi.json"]["get"] = Operation("The API's description", openapi);
  Json metrics = ErrorAnswers(false);
  metrics["200"] =
      Json{{"description", "Prometheus text format"},
           {"content", Json{{"text/plain", Json{{"schema", Json{{"type", "string"}}}}}}}};
  paths["/metrics"]["get"] = Operation("Metrics", metrics);
  Json forms = ErrorAnswers(false);
  forms["200"] =
      Answer("the rows of each kind's settings table", "#/components/schemas/SettingForms");
  paths["/api/v1/settings"]["get"] =
      Operation("The settings each kind takes, for forms: keys, words, choices", forms);

  const char* sessionAnswer = "{\"name\": TOKEN NAME, \"csrf\": VALUE FOR X-CSRF-Token}";
  // Built by hand because the texts of ErrorAnswers speak of devices and of a missing token, which
  // do not fit here. The 403 for a page of another origin comes from AddSharedAnswers, as for any
  // method but GET.
  Json signIn = Json{{"200", Answer(sessionAnswer)},
                     {"400", Answer("no token in the body", "#/components/schemas/Error")},
                     {"401", Answer("a wrong token", "#/components/schemas/Error")},
                     {"429", Answer("too many wrong tokens from this address; see Retry-After",
                                    "#/components/schemas/Error")}};
  Json session = Operation(
      "Sign a browser in: the token in the body; the session comes back as the cookie "
      "zentrel_session (HttpOnly, SameSite=Strict), which every route then takes in place of "
      "the token, with X-CSRF-Token on every method but GET and HEAD",
      signIn, false);
  session["requestBody"] = JsonBody(
      "{\"token\": \"zt_...\"}", Json{{"type", "object"},
                                      {"required", Json::array({"token"})},
                                      {"properties", Json{{"token", Json{{"type", "string"}}}}}});
  paths["/api/v1/session"]["post"] = session;
  paths["/api/v1/session"]["get"] =
      Operation("The browser session of the cookie (a reloaded page gets its CSRF value again)",
                Json{{"200", Answer(sessionAnswer)},
                     {"401", Answer("no session, or it has ended", "#/components/schemas/Error")}},
                false);
  paths["/api/v1/session"]["delete"] = Operation(
      "Sign out: the session ends and the cookie is cleared (needs X-CSRF-Token while the "
      "session lasts)",
      Json{{"200", Answer("{\"signed_out\": true}")},
           {"403", Answer("without the session's X-CSRF-Token", "#/components/schemas/Error")}},
      false);

  paths["/healthz"]["get"] =
      Operation("Liveness (no token needed)", Json{{"200", Answer("the server runs")}}, false);

  // Has to run after the last path is entered and before `paths` is copied into the document: a
  // route added below this call would lack the shared refusals.
  AddSharedAnswers(&paths);

  // The names used as keys here are the targets of the "#/components/schemas/..." references
  // above, so each has to match letter for letter.
  Json schemas;
  schemas["Error"] = Json{{"type", "object"},
                          {"required", Json::array({"error"})},
                          {"properties", Json{{"error", Json{{"type", "string"}}}}}};
  // No field is listed as required and others are not forbidden, so the many inventory fields not
  // named here still fit the schema.
  schemas["Device"] = Json{
      {"type", "object"},
      {"description",
       "the fields of `zentrel-cli inventory --json` (the reads' own state as read_status), "
       "plus key, status (online, offline, conflict) and last_seen"},
      {"properties",
       Json{{"key", Json{{"type", "string"}}},
            {"kind", Json{{"type", "string"}, {"enum", Json::array({"tx", "rx"})}}},
            {"name", Json{{"type", "string"}, {"nullable", true}}},
            {"ip", Json{{"type", "string"}}},
            {"mac", Json{{"type", "string"}, {"nullable", true}}},
            {"status",
             Json{{"type", "string"}, {"enum", Json::array({"online", "offline", "conflict"})}}},
            {"last_seen", Json{{"type", "string"}, {"format", "date-time"}, {"nullable", true}}}}}};
  schemas["Devices"] = Json{
      {"type", "object"},
      {"properties",
       Json{{"devices",
             Json{{"type", "array"}, {"items", Json{{"$ref", "#/components/schemas/Device"}}}}},
            {"warnings", Json{{"type", "array"}}},
            {"columns",
             Json{{"type", "array"},
                  {"items", Json{{"type", "object"},
                                 {"properties",
                                  Json{{"key", Json{{"type", "string"}}},
                                       {"title", Json{{"type", "string"}}},
                                       {"words", Json{{"type", "array"},
                                                      {"items", Json{{"type", "string"}}}}}}}}}}},
            {"words",
             Json{{"type", "object"},
                  {"description", "the device layer's words: kinds, states, firmware images"},
                  {"properties",
                   Json{{"kinds", Json{{"type", "array"}, {"items", Json{{"type", "object"}}}}},
                        {"states", Json{{"type", "array"}, {"items", Json{{"type", "object"}}}}},
                        {"images",
                         Json{{"type", "array"}, {"items", Json{{"type", "object"}}}}}}}}}}}};
  // The empty objects for before and after are schemas without conditions: they accept a value of
  // any JSON type, as the value differs from one kind of event to the next.
  schemas["Event"] =
      Json{{"type", "object"},
           {"properties", Json{{"id", Json{{"type", "integer"}}},
                               {"time", Json{{"type", "string"}, {"format", "date-time"}}},
                               {"device", Json{{"type", "string"}, {"nullable", true}}},
                               {"what", Json{{"type", "string"}}},
                               {"before", Json::object()},
                               {"after", Json::object()},
                               {"token", Json{{"type", "string"}, {"nullable", true}}}}}};
  schemas["Events"] =
      Json{{"type", "object"},
           {"properties",
            Json{{"events",
                  Json{{"type", "array"}, {"items", Json{{"$ref", "#/components/schemas/Event"}}}}},
                 {"last_id", Json{{"type", "integer"}}},
                 {"more", Json{{"type", "boolean"},
                               {"description", "further events beyond this page match"}}}}}};
  // Built from the inside out: `key` describes one entry of a row's keys, `row` takes it in, and
  // SettingForms uses the same row for tx and rx. They are copied in and not referenced, so they
  // need no name under the schemas.
  Json key{{"type", "object"},
           {"properties",
            Json{{"key", Json{{"type", "string"}}},
                 {"words", Json{{"type", "string"}}},
                 {"expected", Json{{"type", "string"}}},
                 {"field", Json{{"type", "string"}}},
                 {"choices", Json{{"type", "array"}, {"items", Json{{"type", "string"}}}}},
                 {"flag_words", Json{{"type", "array"}, {"items", Json{{"type", "string"}}}}}}}};
  Json row{{"type", "object"},
           {"properties", Json{{"name", Json{{"type", "string"}}},
                               {"words", Json{{"type", "string"}}},
                               {"field", Json{{"type", "string"}}},
                               {"read_only", Json{{"type", "boolean"}}},
                               {"keys", Json{{"type", "array"}, {"items", key}}}}}};
  schemas["SettingForms"] =
      Json{{"type", "object"},
           {"properties", Json{{"tx", Json{{"type", "array"}, {"items", row}}},
                               {"rx", Json{{"type", "array"}, {"items", row}}}}}};

  Json document;
  // The schemas above rely on this version: "nullable" is a keyword of OpenAPI 3.0, so the number
  // cannot be raised without going through them.
  document["openapi"] = "3.0.3";
  document["info"] = Json{{"title", "zentrel-server"},
                          {"version", "1"},
                          {"description",
                           "Watches HDMI-over-IP transmitters and receivers and changes them. "
                           "See docs/api.md."}};
  document["paths"] = paths;
  // The names bearer and session are what the security list below refers to. Its two separate
  // entries mean that one of them is enough; both names in a single entry would demand both at
  // once.
  document["components"] = Json{
      {"schemas", schemas},
      {"responses", SharedAnswers()},
      {"securitySchemes",
       Json{{"bearer", Json{{"type", "http"}, {"scheme", "bearer"}}},
            {"session", Json{{"type", "apiKey"}, {"in", "cookie"}, {"name", "zentrel_session"}}}}}};
  // Either one: the token, or a browser's session (see /api/v1/session).
  document["security"] =
      Json::array({Json{{"bearer", Json::array()}}, Json{{"session", Json::array()}}});
  return document;
}

}  // namespace

// Makes the text afresh from the snapshot on every call and keeps nothing between calls.
std::string MetricsText(const FleetSnapshot& fleet) {
  std::string text;
  struct Gauge {
    const char* name;
    const char* help;
    const char* key;  // of the reading; null: up
  };
  // Adding a flag of the reading takes one more row here. The key has to hold a boolean in the
  // reading, or FlagSample leaves out every sample of that gauge.
  const Gauge gauges[] = {
      {"zentrel_device_up", "1 when the device answered its last poll", nullptr},
      {"zentrel_device_link_up", "the device's LAN link (last reading)", "lan"},
      {"zentrel_device_video_lock", "the device's video lock (last reading)", "video_lock"},
      {"zentrel_device_hdcp", "the device's HDCP state (last reading)", "hdcp"},
  };
  // Gauges outside and devices inside, because the Prometheus format wants all samples of one
  // metric together under its HELP and TYPE lines. With no devices, those two lines still appear.
  for (const Gauge& gauge : gauges) {
    text += std::string("# HELP ") + gauge.name + " " + gauge.help + "\n# TYPE " + gauge.name +
            " gauge\n";
    for (const KnownDevice& known : fleet.devices) {
      // Only Offline gives 0; a device in any other presence, an address conflict among them,
      // counts as up.
      const char* sample = gauge.key == nullptr ? (known.presence == Presence::Offline ? "0" : "1")
                                                : FlagSample(known.reading, gauge.key);
      if (sample == nullptr) continue;
      // value() needs the reading to be a JSON object and throws on any other type. The name may
      // be missing or null, so its type is tested below before it is read as text; otherwise the
      // label is left empty.
      const Json name = known.reading.value("name", Json());
      // The name is free text and goes through LabelValue: Hall "A" comes out as name="Hall
      // \"A\"". Labels are part of a series' identity in Prometheus, so a device that is renamed
      // or gets a new IP address starts a new series.
      text += std::string(gauge.name) + "{mac=\"" + LabelValue(known.mac) + "\",ip=\"" +
              FormatDottedQuad(known.device.found.deviceIp) + "\",kind=\"" +
              KindWord(known.device.kind) + "\",name=\"" +
              LabelValue(name.is_string() ? name.get<std::string>() : "") + "\"} " + sample + "\n";
    }
  }
  // From here on the values belong to the whole server and not to one device. The two outcomes are
  // samples of one metric, told apart by a label, so they share a single HELP and TYPE.
  text +=
      "# HELP zentrel_status_cycles_total status cycles of the watcher's polls, by outcome\n"
      "# TYPE zentrel_status_cycles_total counter\n";
  text += "zentrel_status_cycles_total{outcome=\"answered\"} " +
          std::to_string(fleet.statusAnswered) + "\n";
  text += "zentrel_status_cycles_total{outcome=\"no_answer\"} " +
          std::to_string(fleet.statusUnanswered) + "\n";
  text += "# HELP zentrel_scans_total scans made\n# TYPE zentrel_scans_total counter\n";
  text += "zentrel_scans_total " + std::to_string(fleet.scans) + "\n";
  text += "# HELP zentrel_polls_total polls made\n# TYPE zentrel_polls_total counter\n";
  text += "zentrel_polls_total " + std::to_string(fleet.polls) + "\n";
  text +=
      "# HELP zentrel_scan_duration_seconds the last scan with its reads\n"
      "# TYPE zentrel_scan_duration_seconds gauge\n";
  // Number keeps short times readable: 0.00123456 seconds stays as it is, where std::to_string
  // would cut a double to 0.001235.
  text += "zentrel_scan_duration_seconds " + Number(fleet.lastScanSeconds) + "\n";
  text +=
      "# HELP zentrel_poll_duration_seconds the last poll of every known device\n"
      "# TYPE zentrel_poll_duration_seconds gauge\n";
  text += "zentrel_poll_duration_seconds " + Number(fleet.lastPollSeconds) + "\n";
  return text;
}

const nlohmann::ordered_json& OpenApiDocument() {
  // Made on the first call and kept until the program ends; C++ guarantees that threads arriving
  // together build it only once. All callers share the one object through the const reference, and
  // it shows nothing of the server's changing state.
  static const Json document = MakeDocument();
  return document;
}

}  // namespace zentrel::server
