/*
 * Builds the transmitter-only requests and picks the values out of their answers, with kTxFamily
 * choosing the exchange. One-value operations go straight through the shared write and read
 * helpers. Reads that return several values, or send one, pass a lambda that gets the answer,
 * checks its length before touching any output and supplies the operation's result.
 */
#include "commands/tx_commands.h"

#include "commands/command_family.h"

namespace zentrel {

namespace {

constexpr int32_t kDataBlockSize = 128;
// Byte 0 is the status, bytes 1 to 4 the leading bytes and byte 5 the block count, so the first
// block starts at 6.
constexpr int32_t kFirstBlockOffset = 6;
constexpr int kMaxFurtherBlocks = 4;

}  // namespace

using commands::Answer;
using commands::kTxFamily;

int TxSetVideoBitrate(const uint8_t* deviceIp, uint8_t resolutionClass, uint16_t kbps) {
  // The rate travels high byte first: 5000 is 0x1388 and goes out as 0x13, 0x88.
  const uint8_t value[3] = {resolutionClass, static_cast<uint8_t>(kbps >> 8),
                            static_cast<uint8_t>(kbps & 0xFF)};
  return commands::TransactWrite(kTxFamily, deviceIp, kCodeTxSetVideoBitrate, value, sizeof value);
}

int TxGetDataBlocks(const uint8_t* deviceIp, DataBlockSet* blocks) {
  return commands::TransactRead(kTxFamily, deviceIp, kCodeTxGetDataBlocks, [&](Answer answer) {
    // The status needs one byte only, so a refusal that carries nothing else is still reported as
    // kResultStatusFailed and not as a short answer.
    if (!answer.Holds(1)) return kResultShortAnswer;
    if (answer.Byte(0) != 0) return kResultStatusFailed;
    if (!answer.Holds(kFirstBlockOffset)) return kResultShortAnswer;
    const int blockCount = answer.Byte(5);
    // A count of 0 is a failure, yet the leading bytes that came with it are
    // kept: readers of the record have always found them there.
    if (blockCount == 0) {
      MemCopy(blocks->leading, answer.data + 1, 4);
      return kResultStatusFailed;
    }
    // The count includes the first block. A count of 3 gives 2 further blocks; a count of 9 gives
    // 8, cut to 4 so that the loop below stays within the limit.
    const int further = blockCount - 1 < kMaxFurtherBlocks ? blockCount - 1 : kMaxFurtherBlocks;
    // Tests the whole length before the first copy, so a short answer leaves the record as it was.
    // With 2 further blocks the payload must hold 6 + 128 x 3 = 390 bytes. Blocks beyond the limit
    // are not required to be present.
    if (!answer.Holds(kFirstBlockOffset + kDataBlockSize * (1 + further))) {
      return kResultShortAnswer;
    }
    MemCopy(blocks->leading, answer.data + 1, 4);
    MemCopy(blocks->firstBlock, answer.data + kFirstBlockOffset, kDataBlockSize);
    for (int i = 0; i < further; ++i) {
      MemCopy(blocks->furtherBlocks[i], answer.data + kFirstBlockOffset + kDataBlockSize * (i + 1),
              kDataBlockSize);
    }
    // Entries of furtherBlocks from this index on keep whatever they held before, so readers must
    // stop at the count.
    blocks->furtherBlockCount = further;
    return kResultOk;
  });
}

int TxSetStreamOutputPath(const uint8_t* deviceIp, int path) {
  const uint8_t value = static_cast<uint8_t>(path & 0xFF);
  return commands::TransactWrite(kTxFamily, deviceIp, kCodeTxSetStreamOutputPath, &value, 1);
}

int TxSetDownscale(const uint8_t* deviceIp, uint8_t inputClass, uint8_t outputClass) {
  const uint8_t value[2] = {inputClass, outputClass};
  return commands::TransactWrite(kTxFamily, deviceIp, kCodeTxSetDownscale, value, sizeof value);
}

// The one read whose request carries a value: the class asked for.
int TxGetVideoBitrate(const uint8_t* deviceIp, uint8_t resolutionClass, uint16_t* kbps) {
  return commands::Transact(kTxFamily, deviceIp, kCodeTxGetVideoBitrate, &resolutionClass, 1,
                            [&](Answer answer) {
                              if (!answer.Holds(3)) return kResultShortAnswer;
                              *kbps = static_cast<uint16_t>(answer.BigEndian16(1));
                              return kResultOk;
                            });
}

int TxGetStreamOutputPath(const uint8_t* deviceIp, int* path) {
  return commands::ReadByteAt(kTxFamily, deviceIp, kCodeTxGetStreamOutputPath, 1, path);
}

int TxGetDownscale(const uint8_t* deviceIp, int* fullHdOutput, int* hdOutput) {
  return commands::TransactRead(kTxFamily, deviceIp, kCodeTxGetDownscale, [&](Answer answer) {
    // One check covers both outputs, so they change together or not at all.
    if (!answer.Holds(3)) return kResultShortAnswer;
    *fullHdOutput = answer.Byte(1);
    *hdOutput = answer.Byte(2);
    return kResultOk;
  });
}

// Two texts back to back, no status byte in front.
int TxGetFirmwareVersions(const uint8_t* deviceIp, uint8_t* versions) {
  return commands::ReadBytesAt(kTxFamily, deviceIp, kCodeTxGetFirmwareVersions, 0,
                               2 * kTextFieldBytes, versions);
}

}  // namespace zentrel
