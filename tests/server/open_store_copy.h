// A store as a server that ended without closing it leaves one: the
// database and its write-ahead log, copied while the store is still open,
// so that the log holds the latest changes.  Optionally with a byte of the
// log damaged, as a bad sector or a torn write would.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zentrel::server::test {

// Copies `from` and its "-wal" to `to`; with `damageAt` in [0, 1) flips a
// byte in the page of the frame that far into the copied log.  How many
// frames the log has (0 when there is none).
inline int64_t CopyOpenStore(const std::string& from, const std::string& to, double damageAt) {
  namespace fs = std::filesystem;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (!fs::exists(from + "-wal")) return 0;
  std::string log;
  {
    std::ifstream in(from + "-wal", std::ios::binary);
    log.assign(std::istreambuf_iterator<char>(in), {});
  }
  constexpr size_t kHeaderBytes = 32;
  constexpr size_t kFrameHeaderBytes = 24;
  if (log.size() < kHeaderBytes) return 0;
  const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(log[at])); };
  const uint32_t pageSize = (byte(8) << 24) | (byte(9) << 16) | (byte(10) << 8) | byte(11);
  const size_t frameBytes = kFrameHeaderBytes + pageSize;
  const auto frames = static_cast<int64_t>((log.size() - kHeaderBytes) / frameBytes);
  if (damageAt >= 0 && frames > 0) {
    const auto frame = static_cast<size_t>(damageAt * static_cast<double>(frames));
    log[kHeaderBytes + frame * frameBytes + kFrameHeaderBytes + pageSize / 2] ^= 0x5A;
  }
  std::ofstream out(to + "-wal", std::ios::binary | std::ios::trunc);
  out << log;
  return frames;
}

}  // namespace zentrel::server::test
