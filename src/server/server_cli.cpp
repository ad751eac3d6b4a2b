/*
 * Turns the command line into either a token command on the store or a running server. Options are
 * parsed as text, then checked one after another into a ServiceSettings, so that a bad value ends
 * the program before anything is started. The server path then prepares the process (file limit,
 * signals), optionally starts simulated devices with a database and token of their own, and starts
 * the Service on the finished settings. The main thread waits for SIGINT or SIGTERM and takes
 * everything down in reverse. Helpers print their own errors, and the callers only choose the exit
 * code.
 */
#include "server/server_cli.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/link_options.h"
#include "server/access/access_tokens.h"
#include "server/demo_fleet.h"
#include "server/http/web_files.h"
#include "server/net/listen_address.h"
#include "server/service.h"
#include "server/store/event_log.h"
#include "server/store/store.h"
#include "zentrel_version.h"

namespace zentrel::server {

namespace {

void PrintError(const std::string& words) {
  std::fprintf(stderr, "zentrel-server: %s\n", words.c_str());
}

// $STATE_DIRECTORY/zentrel.db under systemd (its first folder when it names
// several), else ~/.local/state/zentrel/zentrel.db.
std::string DefaultDatabase() {
  if (const char* state = std::getenv("STATE_DIRECTORY"); state != nullptr && *state != 0) {
    std::string folder = state;
    // Without a colon find gives npos and the whole text is kept; "/a:/b" becomes "/a".
    folder = folder.substr(0, folder.find(':'));
    return folder + "/zentrel.db";
  }
  const char* home = std::getenv("HOME");
  // With HOME unset or empty the path is relative to the current folder.
  return std::string(home != nullptr && *home != 0 ? home : ".") +
         "/.local/state/zentrel/zentrel.db";
}

// The database's folder made when missing (owner only).
bool MakeDatabaseFolder(const std::string& database, std::string* error) {
  const std::filesystem::path folder = std::filesystem::path(database).parent_path();
  // A bare file name such as "x.db" has no parent path: it lies in the current folder and nothing
  // has to be made.
  if (folder.empty()) return true;
  std::error_code failed;
  // A folder that exists already is left with the permissions it has.
  if (std::filesystem::is_directory(folder, failed)) return true;
  std::filesystem::create_directories(folder, failed);
  if (failed) {
    *error = "cannot make the folder " + folder.string() + " for the database: " + failed.message();
    return false;
  }
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all, failed);
  return true;
}

// Null on failure, with the reason already printed, so callers must not print it again.
std::unique_ptr<Store> OpenStore(const std::string& database) {
  std::string error;
  if (!MakeDatabaseFolder(database, &error)) {
    PrintError(error);
    return nullptr;
  }
  std::unique_ptr<Store> store = Store::Open(database, &error);
  if (!store) PrintError(error);
  return store;
}

// Adds a token and returns its text (empty on failure, said on stderr).
std::string AddToken(Store* store, const std::string& name) {
  // Names are compared before a token is made, because revoking goes by name alone.
  for (const StoredToken& token : store->Tokens()) {
    if (token.name == name) {
      PrintError("a token named " + name + " exists already (revoke it first)");
      return {};
    }
  }
  const std::string token = NewAccessToken();
  // Only the hash goes into the store, so the caller has the one copy of the text and must show it
  // now. An empty hash counts as a failure, like a refused save.
  const std::string hash = HashAccessToken(token);
  if (hash.empty() || !store->AddToken(StoredToken{name, hash, NowMs()})) {
    PrintError("cannot save the token: " + store->LastError());
    return {};
  }
  return token;
}

// Runs one of "add", "list" or "revoke" and returns the exit code; anything other than the first
// two is taken as a revoke.
int TokenCommand(const std::string& database, const std::string& command, const std::string& name) {
  if (!AccessTokensInit()) {
    PrintError("the crypto library could not be started");
    return kServerExitFailed;
  }
  // "list" comes with an empty name and so skips the check. It is made before the store is opened,
  // so that a mistyped name creates no database folder.
  if (command != "list" && !ValidTokenName(name)) {
    PrintError("invalid token name '" + name + "': 1 to 64 letters, digits, '.', '-' or '_'");
    return kServerExitUsage;
  }
  std::unique_ptr<Store> store = OpenStore(database);
  if (!store) return kServerExitFailed;
  if (command == "add") {
    const std::string token = AddToken(store.get(), name);
    if (token.empty()) return kServerExitFailed;
    // The token stands alone on the last line of standard output, where a script can pick it up;
    // errors go to standard error.
    std::printf("token %s added to %s; it is shown only this once:\n%s\n", name.c_str(),
                database.c_str(), token.c_str());
    return kServerExitOk;
  }
  if (command == "list") {
    for (const StoredToken& token : store->Tokens()) {
      std::printf("%s\t%s\n", token.name.c_str(), IsoTime(token.createdMs).c_str());
    }
    return kServerExitOk;
  }
  if (!store->RevokeToken(name)) {
    PrintError("no token named " + name + " in " + database);
    return kServerExitFailed;
  }
  std::printf("token %s revoked\n", name.c_str());
  return kServerExitOk;
}

// A decimal option within its range, or a usage error.
bool ReadNumber(const std::string& text, long minimum, long maximum, const char* option,
                int* value) {
  // Parsed as a long and narrowed only after the range check, so `maximum` must fit an int. On
  // failure `*value` stays as it was.
  long parsed = 0;
  std::string error;
  if (!app::ParseNumberOption(
          text, minimum, maximum, option,
          "a number from " + std::to_string(minimum) + " to " + std::to_string(maximum), &parsed,
          &error)) {
    PrintError(error);
    return false;
  }
  *value = static_cast<int>(parsed);
  return true;
}

// Where the browser interface's files come from when --web-root is not
// given: a `web` folder beside the program (the build tree has one), then
// the data folder of the prefix the program is installed under (a package
// installs under another prefix than the build's), then the build's.
// Empty when there is none.
std::string FindWebRoot() {
  std::error_code failed;
  // The link gives the program's real place, whatever name or PATH entry it was started by. The
  // error_code overloads keep a failed lookup from throwing; the search then goes on with the
  // build's folder.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
  if (!failed) {
    const std::filesystem::path beside = program.parent_path() / "web";
    if (std::filesystem::is_directory(beside, failed)) return beside.string();
    // Two levels up from the program: /opt/z/bin/zentrel-server gives /opt/z, to which the data
    // folder is added.
    const std::filesystem::path prefixed =
        program.parent_path().parent_path() / ZENTREL_WEB_DATADIR_IN_PREFIX;
    if (std::filesystem::is_directory(prefixed, failed)) return prefixed.string();
  }
  const std::filesystem::path installed = ZENTREL_WEB_DATADIR;
  if (std::filesystem::is_directory(installed, failed)) return installed.string();
  return {};
}

}  // namespace

int RunServerCommandLine(int argc, char** argv) {
  CLI::App app{
      "Watches HDMI-over-IP transmitters and receivers, keeps their history and serves an HTTP "
      "API.",
      "zentrel-server"};
  app.set_version_flag("--version", "zentrel-server " ZENTREL_VERSION);

  app::LinkOptionTexts linkTexts;
  app::AddLinkOptions(&app, &linkTexts);
  // Numbers are held as text, so that ReadNumber can check the range and word the error; the
  // defaults pass through the same checks.
  std::string scanEvery = "60";
  std::string scanSeconds = "3";
  std::string pollEvery = "10";
  std::string keepDays = "90";
  std::string database;
  std::string http = "127.0.0.1:8080";
  std::string tlsCert;
  std::string tlsKey;
  std::string control = "127.0.0.1:2323";
  std::string controlMax = "16";
  std::string controlIdle = "600";
  std::string controlAllow;
  std::string controlPasswordFile;
  std::string webRoot;
  bool demo = false;
  bool verbose = false;
  app.add_option("--scan-every", scanEvery, "seconds between scans")->capture_default_str();
  // Kept so that the demo can tell a scan time that was given from the default, even when both are
  // 3.
  CLI::Option* scanSecondsOption =
      app.add_option("--scan-seconds", scanSeconds, "scan time, as the client's scan --seconds")
          ->capture_default_str();
  app.add_option("--poll-every", pollEvery,
                 "seconds between two status polls of every known device")
      ->capture_default_str();
  app.add_option("--database", database,
                 "the store (default: $STATE_DIRECTORY/zentrel.db under systemd, else "
                 "~/.local/state/zentrel/zentrel.db; with --demo a temporary file)");
  app.add_option("--keep-days", keepDays, "days of history kept")->capture_default_str();
  app.add_option("--http", http, "ADDRESS:PORT to listen on")->capture_default_str();
  auto* cert = app.add_option("--tls-cert", tlsCert, "serve HTTPS with this certificate (PEM)");
  auto* key = app.add_option("--tls-key", tlsKey, "and this private key (PEM)");
  // Each needs the other, so one given alone is a parse error and the settings get both or
  // neither.
  cert->needs(key);
  key->needs(cert);
  app.add_option("--control", control,
                 "ADDRESS:PORT of the control port for room control processors, or off")
      ->capture_default_str();
  app.add_option("--control-max", controlMax, "connections to the control port at once")
      ->capture_default_str();
  app.add_option("--control-idle", controlIdle,
                 "seconds after which a silent control connection is closed (not while it listens "
                 "for events)")
      ->capture_default_str();
  app.add_option("--control-allow", controlAllow,
                 "CIDR[,CIDR...]: the only peers the control port takes");
  app.add_option(
      "--control-password-file", controlPasswordFile,
      "the control port asks for `login PASSWORD` first; the password is the file's first line");
  app.add_option("--web-root", webRoot,
                 "the folder of the browser interface's files (default: a web folder beside the "
                 "program, else share/zentrel/web of its installation, else " ZENTREL_WEB_DATADIR
                 ")");
  app.add_flag(
      "--demo", demo,
      "simulated devices inside the server on loopback (the link options are then its own); "
      "prints a ready token and the URL");
  app.add_flag("-v,--verbose", verbose, "print the link's diagnostic lines on standard error");

  CLI::App* token = app.add_subcommand("token", "manage the access tokens");
  token->require_subcommand(1);
  // Lets options of the parent stand after the subcommand, as in `token add NAME --database FILE`.
  // Each nested command needs it too, for the option to climb both levels.
  token->fallthrough();
  std::string tokenName;
  CLI::App* tokenAdd =
      token->add_subcommand("add", "make a token; it is printed once, as the last line");
  tokenAdd->add_option("NAME", tokenName, "the token's name")->required();
  tokenAdd->fallthrough();
  CLI::App* tokenList =
      token->add_subcommand("list", "list the tokens' names and when they were made");
  tokenList->fallthrough();
  CLI::App* tokenRevoke = token->add_subcommand("revoke", "revoke a token");
  tokenRevoke->add_option("NAME", tokenName, "the token's name")->required();
  tokenRevoke->fallthrough();

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as ParseError; exit() prints the text and returns 0
    // for them. The library's other codes are folded into the one usage code.
    const int code = app.exit(e);
    return code == 0 ? kServerExitOk : kServerExitUsage;
  }

  // Must be read before the default is filled in; the demo uses it to decide whether to make a
  // temporary database.
  const bool databaseGiven = !database.empty();
  if (!databaseGiven) database = DefaultDatabase();
  // Ends here, before the server's own options are checked or a thread is started.
  if (token->parsed()) {
    // require_subcommand(1) has made sure that one of the three was parsed, so what is left is
    // "revoke".
    const std::string command = tokenAdd->parsed()    ? "add"
                                : tokenList->parsed() ? "list"
                                                      : "revoke";
    return TokenCommand(database, command, tokenName);
  }

  ServiceSettings settings;
  std::string error;
  // The chain stops at the first bad value, so one error is printed. A scan time may be 0, while
  // the intervals and the days kept start at 1.
  if (!ReadNumber(scanEvery, 1, 86400, "--scan-every", &settings.watch.scanEverySeconds) ||
      !ReadNumber(scanSeconds, 0, 600, "--scan-seconds", &settings.watch.scanSeconds) ||
      !ReadNumber(pollEvery, 1, 86400, "--poll-every", &settings.watch.pollEverySeconds) ||
      !ReadNumber(keepDays, 1, 36500, "--keep-days", &settings.watch.keepDays)) {
    return kServerExitUsage;
  }
  if (!ParseHttpAddress(http, &settings.http, &error)) {
    PrintError(error);
    return kServerExitUsage;
  }
  // With "off" the address is not parsed.
  if (control == "off") {
    settings.control = false;
  } else if (!ParseListenAddress(control, &settings.controlPort.address,
                                 &settings.controlPort.port)) {
    PrintError("invalid value '" + control +
               "' for --control: expected ADDRESS:PORT, e.g. 127.0.0.1:2323, or off");
    return kServerExitUsage;
  }
  // Read into an int first, because ReadNumber can't write to the duration in the settings.
  int idleSeconds = 0;
  if (!ReadNumber(controlMax, 1, 1024, "--control-max", &settings.controlPort.maxConnections) ||
      !ReadNumber(controlIdle, 1, 86400, "--control-idle", &idleSeconds)) {
    return kServerExitUsage;
  }
  settings.controlPort.idle = std::chrono::seconds(idleSeconds);
  if (!controlAllow.empty() &&
      !ParseControlNetworks(controlAllow, &settings.controlPort.allow, &error)) {
    PrintError("--control-allow: " + error);
    return kServerExitUsage;
  }
  if (!controlPasswordFile.empty() &&
      !ReadControlPassword(controlPasswordFile, &settings.controlPort.password, &error)) {
    PrintError(error);
    return kServerExitUsage;
  }
  settings.http.tlsCert = tlsCert;
  settings.http.tlsKey = tlsKey;
  // A folder that was named must pass the check or the start is refused. When none was named,
  // FindWebRoot may come back empty and the API is served without the interface.
  if (!webRoot.empty() && !WebFiles::CheckRoot(webRoot, &error)) {
    PrintError("--web-root: " + error);
    return kServerExitUsage;
  }
  settings.http.webRoot = webRoot.empty() ? FindWebRoot() : webRoot;
  // Runs with --demo as well, so a bad link option is an error there too.
  if (!app::MakeLinkConfigFromOptions(&linkTexts, &settings.link, &error)) {
    PrintError(error);
    return kServerExitUsage;
  }
  settings.link.logSink = verbose ? LogSink::Stderr : LogSink::None;

  // A connection is a file: the HTTP server's bound on connections (1000)
  // needs more than the usual soft limit of 1024 files beside the store
  // and the link.
  rlimit files{};
  // Raises the soft limit only, and never above the hard one: soft 1024 with hard 524288 becomes
  // 4096, with hard 2048 it becomes 2048. A limit of 4096 or more is left alone.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 4096 &&
      files.rlim_max > files.rlim_cur) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  // SIGINT and SIGTERM are taken by this thread alone (sigwait below): every
  // thread started from here on inherits the blocked mask.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  // Has to come before the demo devices and the service are started. A signal that arrives during
  // the start stays pending and is taken by sigwait, so the server then ends in the orderly way.
  pthread_sigmask(SIG_BLOCK, &endSignals, nullptr);
  // Writing to a connection the peer has closed would otherwise end the process; now the write
  // fails with EPIPE.
  signal(SIGPIPE, SIG_IGN);

  // Declared before the service, so that it is destroyed after it.
  std::unique_ptr<sim::Simulator> simulator;
  std::filesystem::path demoFolder;
  if (demo) {
    // Gets settings.link by pointer, so it must run before the Service is built from the settings.
    simulator = StartDemoFleet(kDemoTransmitters, kDemoReceivers, settings.link.logSink,
                               &settings.link, &error);
    if (!simulator) {
      PrintError("cannot start the demo devices: " + error);
      return kServerExitFailed;
    }
    // Loopback answers at once: a short scan shows the devices sooner.
    if (scanSecondsOption->count() == 0) settings.watch.scanSeconds = 1;
    if (!databaseGiven) {
      std::string pattern =
          (std::filesystem::temp_directory_path() / "zentrel-demo-XXXXXX").string();
      // mkdtemp replaces the X's in place, so `pattern` holds the real folder name afterwards.
      if (mkdtemp(pattern.data()) == nullptr) {
        PrintError("cannot make a temporary folder for the demo's database");
        return kServerExitFailed;
      }
      // Set only for a folder made here. The removals below test it, so a database named with
      // --database outlives the demo.
      demoFolder = pattern;
      database = (demoFolder / "zentrel.db").string();
    }
  }
  settings.database = database;
  if (!MakeDatabaseFolder(database, &error)) {
    PrintError(error);
    return kServerExitFailed;
  }

  std::string demoToken;
  if (demo) {
    // This store is closed at the end of the block, before the service starts on the same
    // database.
    std::unique_ptr<Store> store = OpenStore(database);
    if (!store || !AccessTokensInit()) return kServerExitFailed;
    // The time in the name keeps demo runs on one kept database from colliding, since AddToken
    // refuses a name that exists.
    demoToken = AddToken(store.get(), "demo-" + std::to_string(NowMs()));
    if (demoToken.empty()) return kServerExitFailed;
  }

  // The settings must be complete by now, with the link and database the demo may have changed.
  Service service(settings);
  if (!service.Start(&error)) {
    PrintError(error);
    if (!demoFolder.empty()) std::filesystem::remove_all(demoFolder);
    return kServerExitFailed;
  }
  // The port is asked of the service after its start, because with port 0 the settings don't hold
  // the one really bound.
  const std::string url = std::string(settings.http.tlsCert.empty() ? "http" : "https") + "://" +
                          settings.http.host + ":" + std::to_string(service.HttpPort());
  std::fprintf(stderr, "zentrel-server %s: serving %s/api/v1 (database %s)\n", ZENTREL_VERSION,
               url.c_str(), database.c_str());
  if (settings.http.webRoot.empty()) {
    std::fprintf(stderr,
                 "zentrel-server: no browser interface files found (see --web-root); the API "
                 "is served alone\n");
  } else {
    std::fprintf(stderr, "zentrel-server: browser interface at %s/ from %s\n", url.c_str(),
                 settings.http.webRoot.c_str());
  }
  if (settings.control) {
    std::fprintf(stderr, "zentrel-server: control port on %s:%d\n",
                 settings.controlPort.address.c_str(), service.ControlPortNumber());
  }
  if (demo) {
    std::printf("Demo: %d transmitters and %d receivers simulated on loopback.\n",
                kDemoTransmitters, kDemoReceivers);
    std::printf(
        "URL:   %s\nToken: %s\nTry:   curl -H \"Authorization: Bearer %s\" %s/api/v1/devices\n",
        url.c_str(), demoToken.c_str(), demoToken.c_str(), url.c_str());
    // Standard output is buffered in full when it is a pipe, and the program now waits for a long
    // time; without the flush a reader would not see the token.
    std::fflush(stdout);
  }

  int signalNumber = 0;
  // Blocks until one of the two signals comes; it works because both are blocked in this thread.
  sigwait(&endSignals, &signalNumber);
  std::fprintf(stderr, "zentrel-server: ending (%s)\n",
               signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
  // The service goes first, while the devices it talks to still answer; the demo's folder goes
  // last, because the database lies in it.
  service.Stop();
  if (simulator) simulator->Stop();
  if (!demoFolder.empty()) std::filesystem::remove_all(demoFolder);
  return kServerExitOk;
}

}  // namespace zentrel::server
