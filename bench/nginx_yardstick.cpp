/*
 * Runs nginx as a child process that serves one fixed body from disk. Start writes the body and a
 * generated configuration under the caller's folder, spawns the program and returns true once the
 * port accepts connections. On failure it fills in the error text and leaves no process id behind.
 * Stop ends the child and also runs from the destructor.
 */
#include "nginx_yardstick.h"

#include <unistd.h>

#include <filesystem>

#include "bench_process.h"

namespace zentrel::bench {

namespace {

// Like the server's: one process, kept-alive connections served as long
// as the clients keep them, no log per request.
std::string Configuration(const std::string& folder, int port) {
  const std::string temp = folder + "/temp";
  // With no daemon and no master process, the spawned pid is the one that serves requests, so
  // memory and threads read through Pid() are those of the serving process.
  return "daemon off;\n"
         "master_process off;\n"
         "worker_processes 1;\n"
         "pid " +
         folder +
         "/nginx.pid;\n"
         "error_log " +
         folder +
         "/error.log warn;\n"
         "events { worker_connections 2048; }\n"
         "http {\n"
         "  access_log off;\n"
         "  client_body_temp_path " +
         temp +
         "/body;\n"
         "  proxy_temp_path " +
         temp +
         "/proxy;\n"
         "  fastcgi_temp_path " +
         temp +
         "/fastcgi;\n"
         "  uwsgi_temp_path " +
         temp +
         "/uwsgi;\n"
         "  scgi_temp_path " +
         temp +
         "/scgi;\n"
         "  sendfile on;\n"
         "  keepalive_requests 100000;\n"
         "  keepalive_timeout 60s;\n"
         "  server {\n"
         "    listen 127.0.0.1:" +
         std::to_string(port) +
         ";\n"
         "    root " +
         folder +
         "/root;\n"
         "    default_type application/json;\n"
         "  }\n"
         "}\n";
}

}  // namespace

NginxYardstick::~NginxYardstick() { Stop(); }

std::string NginxYardstick::Program() {
  for (const char* path : {"/usr/sbin/nginx", "/usr/bin/nginx"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return {};
}

bool NginxYardstick::Start(const std::string& folder, const std::string& path,
                           const std::string& body, std::string* error) {
  const std::string program = Program();
  if (program.empty()) {
    *error = "nginx is not installed (apt-get install nginx-light)";
    return false;
  }
  namespace fs = std::filesystem;
  std::error_code failed;
  // relative_path() drops the leading slash; joining an absolute path would discard the folder.
  // With folder "/tmp/b", "/api/v1/devices" becomes "/tmp/b/root/api/v1/devices".
  const fs::path file = fs::path(folder) / "root" / fs::path(path).relative_path();
  fs::create_directories(file.parent_path(), failed);
  // nginx makes the body, proxy and other directories itself, but not their parent.
  fs::create_directories(fs::path(folder) / "temp", failed);
  port_ = FreeLoopbackPort();
  const std::string config = folder + "/nginx.conf";
  if (port_ == 0 || !WriteFile(file.string(), body) ||
      !WriteFile(config, Configuration(folder, port_))) {
    *error = "cannot write nginx's files in " + folder;
    return false;
  }
  // -e covers errors raised before the configuration's own error_log is read.
  pid_ = Spawn({program, "-p", folder + "/", "-c", config, "-e", folder + "/error.log"}, "",
               folder + "/stderr.log");
  if (pid_ > 0 && WaitAccepting(port_, 10)) return true;
  *error =
      "nginx did not start: " + ReadFile(folder + "/error.log") + ReadFile(folder + "/stderr.log");
  Stop();
  return false;
}

void NginxYardstick::Stop() {
  // The check lets Stop be called again, or without a successful Start.
  if (pid_ > 0) StopProcess(pid_, 5);
  pid_ = -1;
}

}  // namespace zentrel::bench
