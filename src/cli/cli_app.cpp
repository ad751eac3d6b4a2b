/*
 * Turns the argument vector into one command run and one exit status. RunCommandLine declares the
 * whole command tree, parses it and then chooses the command by asking the stored subcommand
 * pointers whether they were parsed. CLI11 writes option values through pointers into local
 * records, so those records must stay in place until the command has run. Device commands go
 * through RunDeviceCommand, which checks texts and files, opens the link, checks the device's kind
 * and only then acts. RunCli wraps all this and lets lost output turn a success into a failure.
 */
#include "cli/cli_app.h"

#include <CLI/CLI.hpp>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/decimal_option.h"
#include "app/fleet_link.h"
#include "app/link_options.h"
#include "cli/device_commands.h"
#include "cli/fleet_commands.h"
#include "cli/fleet_upgrade_command.h"
#include "cli/output.h"
#include "cli/progress.h"
#include "cli/result_text.h"
#include "devices/fleet_upgrade.h"
#include "devices/setting_plan.h"
#include "link/adapters.h"
#include "link/address_text.h"
#include "upgrade/firmware_file.h"
#include "upgrade/firmware_upload.h"
#include "zentrel_version.h"

namespace zentrel::cli {

namespace {

// The longest --install-timeout: its milliseconds still fit the 32-bit limit.
constexpr long kMaxInstallTimeout = 2147483;

// Arguments of the device commands of one kind; only one command runs, so
// they share one record.
struct DeviceArguments {
  std::string ip;
  bool json = false;
  bool watch = false;
  // The raw KEY=VALUE words; BuildSettingPlan checks them before the link is opened.
  std::vector<std::string> assignments;
  std::string file;
  bool encoder = false;
  std::string target;  // upgrade: an address, a comma-separated list or "all"
  int parallel = kFleetUpgradeDefaultParallel;
  // Scan time of an upgrade; it is handed on only to the fleet upgrade, never to the upgrade of a
  // single address.
  int seconds = 5;
  // In whole seconds, while the default constant is in milliseconds; the integer division drops
  // any remainder.
  int installTimeout = kInstallLimitDefaultMilliseconds / 1000;
};

// One kind's subcommands with the record that their options fill. The App pointers belong to the
// root CLI::App and are valid only while it lives. After AddKindCommands the struct must not be
// copied or moved in place of the first one, because the options keep the addresses of its args
// members.
struct KindCommands {
  DeviceKind kind = DeviceKind::Transmitter;
  CLI::App* app = nullptr;
  CLI::App* get = nullptr;
  CLI::App* set = nullptr;
  CLI::App* status = nullptr;
  CLI::App* reboot = nullptr;
  CLI::App* factoryReset = nullptr;
  CLI::App* upgrade = nullptr;
  DeviceArguments args;
};

// Several commands bind their IP argument to the same string, which works because one command at
// most is parsed. The help text names the format, but only ParseDottedQuad in RunDeviceCommand
// checks it.
void AddDeviceAddress(CLI::App* command, DeviceArguments* args) {
  command->add_option("IP", args->ip, "the device's IPv4 address, e.g. 192.168.1.10")->required();
}

// Expects commands->kind to be set already: the subcommand's name, its help texts, the list of
// keys and the --encoder flag all follow from it.
void AddKindCommands(CLI::App& app, KindCommands* commands) {
  const bool tx = commands->kind == DeviceKind::Transmitter;
  DeviceArguments* args = &commands->args;
  commands->app = app.add_subcommand(KindWord(commands->kind),
                                     tx ? "work with a transmitter" : "work with a receiver");
  // Exactly one command has to follow the kind; the kind alone is a parse error.
  commands->app->require_subcommand(1);

  commands->get = commands->app->add_subcommand(
      "get", "read every setting, the firmware version(s) and the status");
  AddDeviceAddress(commands->get, args);
  commands->get->add_flag("--json", args->json, "print one JSON object");

  // The separator goes before each key but the first, so keys a, b and c become "a, b, c" with
  // nothing trailing.
  std::string keys;
  for (const std::string& key : SettingKeys(commands->kind))
    keys += (keys.empty() ? "" : ", ") + key;
  commands->set = commands->app->add_subcommand(
      "set", "write settings, each given key whether or not it differs from the device's value");
  AddDeviceAddress(commands->set, args);
  commands->set->add_option("KEY=VALUE", args->assignments, "settings to write; keys: " + keys)
      ->required();
  commands->set->footer("Keys and their values:\n" + SettingValuesHelp(commands->kind));

  commands->status = commands->app->add_subcommand(
      "status", tx ? "show LAN link, video lock and HDCP"
                   : "show LAN link, video lock, HDCP and the feeding transmitter");
  AddDeviceAddress(commands->status, args);
  commands->status->add_flag("--watch", args->watch, "repeat once a second until interrupted");
  commands->status->add_flag("--json", args->json, "print JSON, one object per line");

  commands->reboot = commands->app->add_subcommand("reboot", "restart the device");
  AddDeviceAddress(commands->reboot, args);

  commands->factoryReset =
      commands->app->add_subcommand("factory-reset", "restore the device's factory settings");
  AddDeviceAddress(commands->factoryReset, args);

  commands->upgrade = commands->app->add_subcommand(
      "upgrade", tx ? "upload transmitter (or, with --encoder, encoder) firmware"
                    : "upload receiver firmware");
  commands->upgrade
      ->add_option("TARGET", args->target,
                   std::string("the device's IPv4 address, a comma-separated list of addresses, "
                               "or 'all' (every ") +
                       (tx ? "transmitter" : "receiver") + " a scan finds)")
      ->required();
  commands->upgrade->add_option("FILE", args->file, "the firmware image")->required();
  // Receivers do not get this flag, so giving it there is a parse error and args->encoder stays
  // false for them.
  if (tx) commands->upgrade->add_flag("--encoder", args->encoder, "the file is encoder firmware");
  app::AddNumberOption(
      commands->upgrade, "--parallel", &args->parallel, 1, kFleetMaxParallel,
      app::NumberRange(1, kFleetMaxParallel),
      "devices upgraded at once (several targets), 1 to " + std::to_string(kFleetMaxParallel));
  app::AddNumberOption(commands->upgrade, "--seconds", &args->seconds, 0, app::kMaxScanSeconds,
                       app::SecondsRange(0, app::kMaxScanSeconds),
                       "scan time for 'all', as for scan");
  // The upper limit matters beyond this parser: UpgradeCommand multiplies the value by 1000 in an
  // int.
  app::AddNumberOption(commands->upgrade, "--install-timeout", &args->installTimeout, 1,
                       kMaxInstallTimeout, app::SecondsRange(1, kMaxInstallTimeout),
                       "seconds to wait for a device to finish installing before giving up "
                       "(it may still be installing then), 1 to " +
                           std::to_string(kMaxInstallTimeout));
}

// Checks what a device command was given, brings the link up, runs it.
int RunDeviceCommand(KindCommands& commands, const LinkConfig& link) {
  DeviceArguments& args = commands.args;
  // Filled for a command on one device. With a list or 'all' it stays zero, and the fleet upgrade
  // takes its addresses from targets instead.
  Ipv4Address ip{};
  UpgradeTargets targets;
  std::string error;
  // Upgrade has a TARGET where the other commands have an IP, so args.ip is empty for it and must
  // not reach ParseDottedQuad.
  if (commands.upgrade->parsed()) {
    if (!ParseUpgradeTargets(args.target, &targets, &error)) {
      PrintError(error);
      return kExitUsage;
    }
    if (targets.Single()) ip = targets.addresses[0];
  } else if (!ParseDottedQuad(args.ip, ip.data())) {
    PrintError("invalid device address '" + args.ip + "': expected a dotted-quad address");
    return kExitUsage;
  }
  // Everything the installer typed is checked before the first byte goes out.
  SettingPlan plan;
  // Loaded before the link opens and kept here until the upgrade returns, since the upgrade
  // commands take it by reference.
  FirmwareImage image;
  // The parsed() test comes first so that a plan is built for 'set' only; for other commands the
  // assignments are empty and the plan is not used.
  if (commands.set->parsed() && !BuildSettingPlan(commands.kind, args.assignments, &plan, &error)) {
    PrintError(error);
    return kExitUsage;
  }
  if (commands.upgrade->parsed()) {
    // An empty image would only make the device report a bad size.
    std::string reason;
    const FirmwareFileProblem problem = LoadFirmwareFile(args.file, false, &image, &reason);
    if (problem != FirmwareFileProblem::None) {
      PrintError(FirmwareFileMessage(problem, args.file, reason));
      return kExitUsage;
    }
  }

  // Every command but the watch asks the device its kind first, over the
  // discovery listener, so both listeners are needed.
  LinkSession session;
  if (!app::StartScanAndCommandLink(&session, link, &error)) {
    PrintError(error);
    return kExitFailed;
  }
  int status = kExitOk;
  const bool watching = commands.status->parsed() && args.watch;
  // True for set, reboot, factory-reset and upgrade. It only decides whether a refusal by
  // CheckDeviceKind adds "; nothing was written".
  const bool writes = !commands.get->parsed() && !commands.status->parsed();
  // A watch skips the check because its device may be silent at the start and answer later;
  // WatchStatusCommand logs the silence and goes on. 'all' skips it because there are no addresses
  // to ask yet.
  if (!watching && !targets.all) {
    if (targets.addresses.size() > 1) {
      // On false the check has already replaced kExitOk in status, so the value is returned as it
      // is.
      if (!CheckUpgradeTargetKinds(commands.kind, &targets, &status)) return status;
    } else if (!CheckDeviceKind(commands.kind, ip.data(), writes, &status)) {
      return status;
    }
  }
  if (commands.get->parsed()) {
    status = GetCommand(commands.kind, ip.data(), args.json);
  } else if (commands.set->parsed()) {
    status = SetCommand(commands.kind, ip.data(), plan);
  } else if (commands.status->parsed()) {
    status = args.watch ? WatchStatusCommand(commands.kind, ip.data(), args.json)
                        : StatusCommand(commands.kind, ip.data(), args.json);
  } else if (commands.reboot->parsed()) {
    status = RebootCommand(commands.kind, ip.data());
  } else if (commands.factoryReset->parsed()) {
    status = FactoryResetCommand(commands.kind, ip.data());
  } else if (commands.upgrade->parsed()) {
    // The kind decides first and the flag second: a receiver gets kFirmwareReceiver, a transmitter
    // gets kFirmwareEncoder with --encoder and kFirmwareTransmitter without.
    const uint8_t type = commands.kind == DeviceKind::Receiver ? kFirmwareReceiver
                         : args.encoder                        ? kFirmwareEncoder
                                                               : kFirmwareTransmitter;
    // --parallel and --seconds have a meaning only for the fleet upgrade; with a single address
    // they are accepted and have no effect.
    status = targets.Single()
                 ? UpgradeCommand(commands.kind, ip.data(), type, image, args.installTimeout)
                 : FleetUpgradeCommand(commands.kind, targets, args.seconds, type, image,
                                       args.parallel, args.installTimeout);
  }
  return status;
}

// Every adapter address, one per line (AdapterReportLine): name, address,
// netmask, broadcast and whether a scan uses it.
int InterfacesCommand() {
  std::vector<NetworkAdapter> all;
  NetworkAdapterList(&all);
  for (const NetworkAdapter& adapter : all) WriteOut(AdapterReportLine(adapter) + "\n");
  // A missing broadcast adapter is reported on standard error but does not fail the command: the
  // list itself was produced, so the status stays 0.
  if (DiscoveryAdapters().empty()) {
    PrintError(
        "no network adapter is up with an IPv4 broadcast address; a scan asks "
        "255.255.255.255");
  }
  return kExitOk;
}

// Declares, parses and dispatches. All variables bound to options are locals of this function, so
// dispatch has to happen here, before they go out of scope.
int RunCommandLine(int argc, char** argv) {
  CLI::App app{"Finds, configures and upgrades HDMI-over-IP transmitters and receivers.",
               "zentrel-cli"};
  // Exactly one command is needed. The dispatch at the end relies on this when it takes rx as the
  // last remaining case.
  app.require_subcommand(1);
  // The two literals are joined by the preprocessor's output, so ZENTREL_VERSION has to be a
  // string literal. CLI11 reports the flag by throwing, and it leaves through the catch below with
  // status 0.
  app.set_version_flag("--version", "zentrel-cli " ZENTREL_VERSION);

  app::LinkOptionTexts linkTexts;
  bool verbose = false;
  // Options of the root app are given before the command name; a subcommand does not pass unknown
  // options up to it, as fallthrough is not turned on.
  app.add_flag("-v,--verbose", verbose,
               "print the link's diagnostic lines on standard error, and name the command set's "
               "operations and results in failures");
  bool quiet = false;
  bool progress = false;
  auto* quietFlag = app.add_flag("-q,--quiet", quiet, "print nothing on standard error but errors");
  app.add_flag("--progress", progress,
               "show progress on standard error also when it is not a terminal (as whole lines)")
      ->excludes(quietFlag);
  app::AddLinkOptions(&app, &linkTexts);

  int seconds = 5;
  bool scanJson = false;
  CLI::App* scan = app.add_subcommand("scan", "find the transmitters and receivers on the LAN");
  app::AddNumberOption(scan, "--seconds", &seconds, 0, app::kMaxScanSeconds,
                       app::SecondsRange(0, app::kMaxScanSeconds),
                       "scan time; 0 counts as 1 (the scan lasts at least 2S+1 s)");
  scan->add_flag("--json", scanJson, R"(print one object {"tx": [...], "rx": [...]})");

  FleetCommands fleet;
  AddFleetCommands(app, &fleet);

  CLI::App* interfaces = app.add_subcommand(
      "interfaces",
      "list the network adapters: name, address, netmask, broadcast address and whether a "
      "scan goes out on it");

  // The kind is set before AddKindCommands reads it, and both records stay at these addresses
  // until the command has run.
  KindCommands tx;
  tx.kind = DeviceKind::Transmitter;
  KindCommands rx;
  rx.kind = DeviceKind::Receiver;
  AddKindCommands(app, &tx);
  AddKindCommands(app, &rx);

  try {
    // Fills the bound variables. Missing arguments, unknown options and failed option checks
    // arrive as exceptions derived from CLI::ParseError.
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help goes to standard output with status 0; every other parse error is
    // a usage error.
    const int code = app.exit(e);
    // CLI11 has its own nonzero code for each sort of parse error; all of them become 2 here.
    return code == 0 ? kExitOk : kExitUsage;
  }

  // Answered before the link settings are built, because listing adapters needs no link and should
  // not fail over one of its options.
  if (interfaces->parsed()) return InterfacesCommand();

  std::string error;

  LinkConfig link;
  if (!app::MakeLinkConfigFromOptions(&linkTexts, &link, &error)) {
    PrintError(error);
    return kExitUsage;
  }
  // The link's diagnostic lines are for finding faults, not for reading
  // results: only asked for do they reach standard error.
  link.logSink = verbose ? LogSink::Stderr : LogSink::None;
  SetVerboseFailures(verbose);
  // Quiet and progress cannot both be set, as the parser excludes the pair. This and the verbose
  // setting are made before dispatch so that they hold for whichever command runs.
  SetProgressMode(quiet      ? ProgressMode::Quiet
                  : progress ? ProgressMode::Lines
                             : ProgressMode::Auto);
  if (scan->parsed()) {
    LinkSession session;
    // The 'true' asks for the UDP listener: without it the scan would hear no answers and merely
    // look empty.
    if (!app::StartLink(&session, link, true, &error)) {
      PrintError(error);
      return kExitFailed;
    }
    return ScanCommand(seconds, scanJson);
  }
  if (fleet.Parsed()) return RunFleetCommand(fleet, link);
  // The interfaces, scan and fleet commands have returned by now, so if tx was not parsed, rx was.
  return RunDeviceCommand(tx.app->parsed() ? tx : rx, link);
}

}  // namespace

// Output errors are looked at once, after the command. A run with status 0 whose output was cut
// short ends with 1, while a run that already failed with 1 or 2 keeps its status.
int RunCli(int argc, char** argv) {
  const int status = RunCommandLine(argc, argv);
  std::string cause;
  if (!OutputComplete(&cause)) {
    PrintError("cannot write the output: " + cause);
    return status == kExitOk ? kExitFailed : status;
  }
  return status;
}

}  // namespace zentrel::cli
