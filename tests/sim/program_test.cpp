// The zentrel-sim program, run as a separate process on loopback.
#include <gtest/gtest.h>

#ifdef _WIN32
// The helper below starts the program with fork and exec and reads its
// pipes with poll; the client's tests run a program on Windows.
TEST(SimProgram, StartsTheProgramOnlyOnPosix) {
  // The rest of the file is compiled out on Windows, so this skip is what the test report shows in
  // its place.
  GTEST_SKIP() << "starts zentrel-sim with fork/exec, which Windows does not have";
}
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "commands/common_commands.h"
#include "commands/rx_commands.h"
#include "discovery/device_registry.h"
#include "discovery/discovery_scan.h"
#include "support/sim_fixture.h"
#include "zentrel_version.h"

namespace zentrel::test {
namespace {

using Clock = std::chrono::steady_clock;

// Runs the simulator as a child process and talks to it as a user would, through arguments,
// output, signals and exit status. Start comes first; ReadLine then follows standard output while
// the program runs, and Wait collects the exit status and the remaining output. Tests that need a
// running simulator let it pick its ports, read them from the summary line with ReadStartup, and
// connect the host from this process. Tests of bad options go straight from Start to Wait, because
// the program is expected to end by itself.
class SimProcess {
 public:
  ~SimProcess() {
    // Still positive when a test left early, before Wait had collected the child. Killing it and
    // waiting for it keeps a failed test from leaving a simulator or a zombie behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }

  // openFileLimit >= 0: the child may hold at most that many descriptors.
  bool Start(const std::vector<std::string>& arguments, int openFileLimit = -1) {
    int out[2], err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return false;
    pid_ = ::fork();
    if (pid_ < 0) return false;
    if (pid_ == 0) {
      if (openFileLimit >= 0) {
        // Soft and hard limit are set alike, so the program cannot simply raise the soft one
        // again. The limit survives the exec.
        const rlimit limit{static_cast<rlim_t>(openFileLimit), static_cast<rlim_t>(openFileLimit)};
        ::setrlimit(RLIMIT_NOFILE, &limit);
      }
      ::dup2(out[1], 1);
      ::dup2(err[1], 2);
      ::close(out[0]);
      ::close(err[0]);
      std::vector<char*> argv;
      std::string program = ZENTREL_SIM_PROGRAM;
      argv.push_back(program.data());
      // execv wants pointers to writable characters, while the arguments are const. The copies
      // live until the exec replaces the process.
      std::vector<std::string> copies = arguments;
      for (std::string& argument : copies) argv.push_back(argument.data());
      // The null pointer ends the list for execv, which returns just on failure. The child then
      // leaves through _exit, without running exit handlers or flushing buffers inherited from the
      // test process, and its status 127 matches none that the tests expect.
      argv.push_back(nullptr);
      ::execv(program.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    // The parent has closed its write ends by now, so reading reports the end of the output once
    // the child is gone. With them open, the pipe would never appear finished.
    out_ = out[0];
    err_ = err[0];
    return true;
  }

  // The next line of standard output, or "" when none comes in time.
  std::string ReadLine(int milliseconds = 10000) {
    // One deadline covers the whole call, so output that trickles in without a newline cannot
    // extend the wait.
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
      // What follows the newline stays buffered for the next call: from "A\nB" this returns "A"
      // and keeps "B".
      const size_t end = stdout_.find('\n');
      if (end != std::string::npos) {
        std::string line = stdout_.substr(0, end);
        stdout_.erase(0, end + 1);
        return line;
      }
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      // Also the way out when the child closes its output. An unfinished line stays in the buffer
      // and is not returned, and a caller cannot tell this result from an empty line.
      if (left <= 0 || !ReadSome(out_, &stdout_, static_cast<int>(left))) return "";
    }
  }

  // To be called between a successful Start and Wait, while pid_ still names the child.
  void Signal(int number) { ::kill(pid_, number); }

  // The exit status, or -1 when the process does not end in time (or died
  // by a signal).  Collects what it wrote to standard error.
  int Wait(int milliseconds = 10000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    while (Clock::now() < deadline) {
      int status = 0;
      // WNOHANG makes this a poll, which is what allows the time limit; a blocking call could hang
      // the test on a program that does not stop.
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        // The process ID may be reused from here on, so it is forgotten and the destructor will
        // not signal it.
        pid_ = -1;
        // Reads until the end of the pipe or until 100 ms pass with nothing to read. Standard
        // error is read here and nowhere else, so Stderr() stays empty until the child has been
        // collected.
        while (ReadSome(err_, &stderr_, 100)) {
        }
        while (ReadSome(out_, &stdout_, 100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      ::usleep(20000);
    }
    return -1;
  }

  const std::string& Stderr() const { return stderr_; }
  const std::string& Stdout() const { return stdout_; }

 private:
  // Makes a single read of up to 4096 bytes. Timeout, error and end of output all give false, so
  // callers can loop on it but cannot tell why it stopped.
  static bool ReadSome(int fd, std::string* into, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, milliseconds) <= 0) return false;
    char buffer[4096];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return false;
    into->append(buffer, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string stdout_;
  std::string stderr_;
};

std::string TempFile(const std::string& name, const std::string& text) {
  const std::string path = ::testing::TempDir() + "zentrel_sim_program_" + name;
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // text is written out before the program is started. The caller removes the file.
  std::ofstream(path) << text;
  return path;
}

// Reads the device lines and the summary line; false if it does not come.
bool ReadStartup(SimProcess& process, int devices, std::vector<std::string>* lines, unsigned* tcp,
                 unsigned* udp) {
  // The number of devices must match exactly: with a wrong one, a device line would be taken for
  // the summary or the other way round.
  for (int i = 0; i < devices; ++i) lines->push_back(process.ReadLine());
  const std::string summary = process.ReadLine();
  // Searched for instead of matched from the start, so text ahead of the phrase does not matter.
  const size_t at = summary.find("commands on TCP port ");
  // The position is tested first because it is added to the string pointer; sscanf must then have
  // converted both ports.
  return at != std::string::npos &&
         std::sscanf(summary.c_str() + at, "commands on TCP port %u, discovery on UDP port %u", tcp,
                     udp) == 2;
}

TEST(SimProgram, AnswersAScanAndCommandsThenStopsOnSignal) {
  for (int signalNumber : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signalNumber == SIGTERM ? "SIGTERM" : "SIGINT");
    SimProcess process;
    // Port 0 lets the system pick free ports, so the test does not depend on a fixed one being
    // unused. The real numbers come from the summary line.
    ASSERT_TRUE(process.Start({"--tx", "2", "--rx", "3", "--base-address", "127.0.9.1",
                               "--tcp-port", "0", "--udp-port", "0"}));
    std::vector<std::string> lines;
    unsigned tcp = 0, udp = 0;
    ASSERT_TRUE(ReadStartup(process, 5, &lines, &tcp, &udp)) << process.Stderr();
    // Addresses count up from the base, transmitters first: TX-01 and TX-02 get .1 and .2, and
    // RX-01 to RX-03 get .3 to .5, so the last line shows both RX-03 and .5.
    EXPECT_NE(lines[0].find("TX-01"), std::string::npos);
    EXPECT_NE(lines[0].find("127.0.9.1"), std::string::npos);
    EXPECT_NE(lines[4].find("RX-03"), std::string::npos);
    EXPECT_NE(lines[4].find("127.0.9.5"), std::string::npos);

    LinkSession link;
    BringUpHostLink(&link, static_cast<uint16_t>(tcp), static_cast<uint16_t>(udp), LogSink::None);
    DeviceScan(kScanAllKinds, 0);
    DeviceArray tx{}, rx{};
    DeviceInfoGetAll(kKindTransmitter, &tx);
    DeviceInfoGetAll(kKindReceiver, &rx);
    EXPECT_EQ(tx.count, 2);
    EXPECT_EQ(rx.count, 3);
    DeviceArrayFree(&tx);
    DeviceArrayFree(&rx);
    // The second receiver, after two transmitters and one receiver.
    const uint8_t receiver[4] = {127, 0, 9, 4};
    // 300 does not fit in one byte, so the round trip covers both bytes of the group ID.
    ASSERT_EQ(RxSetGroupId(receiver, 300), 0);
    uint16_t group = 0;
    EXPECT_EQ(RxGetGroupId(receiver, &group), 0);
    EXPECT_EQ(group, 300);
    link.Close();

    process.Signal(signalNumber);
    // Status 0 means that the program handled the signal and ended normally; death by the signal
    // itself would give -1.
    EXPECT_EQ(process.Wait(), 0);
  }
}

TEST(SimProgram, DevicesFromAFile) {
  // Both devices are in group 5, which is what ties the receiver to this transmitter.
  const std::string path = TempFile("devices.json", R"({"devices": [
      {"kind": "tx", "name": "Lobby", "address": "127.0.9.101", "groupId": 5},
      {"kind": "rx", "name": "Hall", "address": "127.0.9.102", "groupId": 5}]})");
  SimProcess process;
  ASSERT_TRUE(process.Start({"--devices", path, "--tcp-port", "0", "--udp-port", "0"}));
  std::vector<std::string> lines;
  unsigned tcp = 0, udp = 0;
  ASSERT_TRUE(ReadStartup(process, 2, &lines, &tcp, &udp)) << process.Stderr();
  EXPECT_NE(lines[0].find("Lobby"), std::string::npos);
  EXPECT_NE(lines[1].find("Hall"), std::string::npos);

  LinkSession link;
  BringUpHostLink(&link, static_cast<uint16_t>(tcp), static_cast<uint16_t>(udp), LogSink::None);
  const uint8_t receiver[4] = {127, 0, 9, 102};
  uint8_t feeder[4] = {};
  EXPECT_EQ(RxGetTxIp(receiver, feeder), 0);
  // The receiver must name the transmitter of its group, whose address ends in 101.
  EXPECT_EQ(feeder[3], 101);
  link.Close();
  process.Signal(SIGTERM);
  EXPECT_EQ(process.Wait(), 0);
  std::remove(path.c_str());
}

TEST(SimProgram, BadOptionsAndFilesExitWithStatus2) {
  const std::string badFile =
      TempFile("bad.json", R"([{"kind": "tx", "name": "A", "address": "127.0.0.2", "x": 1}])");
  const std::string notJson = TempFile("notjson.json", "devices: none");
  // Each row must be turned down before any device runs: numbers that are malformed or out of
  // range, an address part above 255, no devices at all, unusable files, and a file combined with
  // a device count.
  const std::vector<std::vector<std::string> > cases = {
      {"--bogus"},
      {"--tx", "-1"},
      {"--tx", "many"},
      {"--rx", "1", "--base-address", "127.0.300.1"},
      {},
      {"--tx", "0", "--rx", "0"},
      {"--devices", "/nonexistent/devices.json"},
      {"--devices", badFile},
      {"--devices", notJson},
      {"--devices", badFile, "--tx", "1"},
      {"--tx", "1", "--tcp-port", "70000"},
      {"--tx", "1", "--reboot-seconds", "-1"},
  };
  for (const auto& arguments : cases) {
    std::string shown;
    // The rows have no names, so the joined arguments identify the failing one.
    for (const std::string& argument : arguments) shown += argument + " ";
    SimProcess process;
    ASSERT_TRUE(process.Start(arguments));
    // No signal is sent. A program that accepted the options would keep running, and Wait would
    // return -1 after its ten seconds.
    EXPECT_EQ(process.Wait(), 2) << shown;
    EXPECT_FALSE(process.Stderr().empty()) << shown;
  }
  std::remove(badFile.c_str());
  std::remove(notJson.c_str());
}

TEST(SimProgram, NumberOptionsAreDecimalAndTheMessageSaysWhatIsWrong) {
  struct Case {
    std::vector<std::string> arguments;
    // A part of the message that must appear on standard error; it quotes the value as typed,
    // names the option and gives the reason.
    std::string message;
  };
  // Two kinds of mistakes: text that is not purely decimal, such as a hexadecimal prefix, a
  // trailing letter or an exponent, and decimal numbers beyond an option's range, such as port
  // 65536, one more than 16 bits can hold.
  const Case cases[] = {
      {{"--tx", "0x10"}, "'0x10' for --tx: not a decimal number"},
      {{"--tx", "1", "--rx", "abc"}, "'abc' for --rx: not a decimal number"},
      {{"--tx", "10001"}, "'10001' for --tx: out of range"},
      {{"--tx", "1", "--tcp-port", "010x"}, "'010x' for --tcp-port: not a decimal number"},
      {{"--tx", "1", "--udp-port", "65536"}, "'65536' for --udp-port: out of range"},
      {{"--tx", "1", "--reboot-seconds", "1e3"},
       "'1e3' for --reboot-seconds: not a decimal number"},
      {{"--tx", "1", "--install-seconds", "3601"}, "'3601' for --install-seconds: out of range"},
  };
  for (const Case& c : cases) {
    SimProcess process;
    ASSERT_TRUE(process.Start(c.arguments));
    EXPECT_EQ(process.Wait(), 2) << c.message;
    EXPECT_NE(process.Stderr().find(c.message), std::string::npos) << process.Stderr();
  }
  // "010" is ten, as every decimal reader has it: ten devices are listed.
  SimProcess decimal;
  // Read as octal, "010" would mean 8 devices, and ReadStartup, told to expect 10, would take the
  // summary for a device line and fail. The reboot time of 0.5 shows that this option accepts
  // fractions.
  ASSERT_TRUE(decimal.Start({"--tx", "010", "--base-address", "127.0.9.101", "--tcp-port", "0",
                             "--udp-port", "0", "--reboot-seconds", "0.5"}));
  std::vector<std::string> lines;
  unsigned tcp = 0, udp = 0;
  ASSERT_TRUE(ReadStartup(decimal, 10, &lines, &tcp, &udp)) << decimal.Stderr();
  decimal.Signal(SIGTERM);
  EXPECT_EQ(decimal.Wait(), 0);
}

TEST(SimProgram, RunningOutOfDescriptorsIsNotReportedAsABadAddress) {
  SimProcess process;
  // Sixty devices against a limit of 32 descriptors: the program must run out while it is opening
  // its sockets.
  ASSERT_TRUE(process.Start(
      {"--tx", "60", "--base-address", "127.0.9.1", "--tcp-port", "0", "--udp-port", "0"}, 32));
  // Status 1 is for a start that failed although the options were fine; bad options give 2.
  EXPECT_EQ(process.Wait(), 1);
  EXPECT_NE(process.Stderr().find("Too many open files"), std::string::npos) << process.Stderr();
  // An address that cannot be used has a message of its own, which would send the user looking in
  // the wrong place here.
  EXPECT_EQ(process.Stderr().find("must be one of this machine's"), std::string::npos)
      << process.Stderr();
}

TEST(SimProgram, HelpDescribesTheDevicesChoices) {
  SimProcess process;
  ASSERT_TRUE(process.Start({"--help"}));
  EXPECT_EQ(process.Wait(), 0);
  for (const char* text :
       {"--tx", "--rx", "--base-address", "--tcp-port", "--udp-port", "--devices",
        "--reboot-seconds", "--install-seconds", "wordA", "wordB", "0xFFFE", "243"}) {
    // The help belongs on standard output. No line was taken with ReadLine, so Stdout() holds the
    // whole text.
    EXPECT_NE(process.Stdout().find(text), std::string::npos) << text;
  }
}

TEST(SimProgram, VersionIsTheProjects) {
  SimProcess process;
  ASSERT_TRUE(process.Start({"--version"}));
  EXPECT_EQ(process.Wait(), 0);
  // Compared as a whole, so any further output would fail the test. The version macro is a string
  // literal that the compiler joins with its neighbours.
  EXPECT_EQ(process.Stdout(), "zentrel-sim " ZENTREL_VERSION "\n");
}

TEST(SimProgram, PortInUseIsReported) {
  SimProcess first;
  // The first program picks a free TCP port, and the second is then given that very number on the
  // same address. Its UDP port stays 0, so the clash can only be over TCP.
  ASSERT_TRUE(first.Start(
      {"--tx", "1", "--base-address", "127.0.9.201", "--tcp-port", "0", "--udp-port", "0"}));
  std::vector<std::string> lines;
  unsigned tcp = 0, udp = 0;
  ASSERT_TRUE(ReadStartup(first, 1, &lines, &tcp, &udp));
  SimProcess second;
  ASSERT_TRUE(second.Start({"--tx", "1", "--base-address", "127.0.9.201", "--tcp-port",
                            std::to_string(tcp), "--udp-port", "0"}));
  EXPECT_EQ(second.Wait(), 1);
  // The message has to name the address as well as the reason.
  EXPECT_NE(second.Stderr().find("127.0.9.201"), std::string::npos) << second.Stderr();
  EXPECT_NE(second.Stderr().find("another program holds the port"), std::string::npos)
      << second.Stderr();
  // The first program was not disturbed by the failed start of the second and still ends normally.
  first.Signal(SIGTERM);
  EXPECT_EQ(first.Wait(), 0);
}

}  // namespace
}  // namespace zentrel::test
#endif  // _WIN32
