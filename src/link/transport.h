// Socket transport: the host's two listeners, the outbound envelope and one
// read from either listener.
#pragma once

#include <cstdint>

namespace zentrel {

// Envelope head: the magic, the host's address and the reply port.
inline constexpr char kEnvelopeMagic[] = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D'};
inline constexpr int kEnvelopeMagicLength = 8;
inline constexpr int kEnvelopeHeadLength = 14;
inline constexpr int kSendBufferSize = 9000;
inline constexpr int kMaxFrameToSend = kSendBufferSize - kEnvelopeHeadLength;  // 8986

void NetworkInit();
void NetworkClose();

// transport: non-zero TCP, 0 UDP.  Failures are only printed.
void DataWrite(const uint8_t deviceIp[4], int transport, const uint8_t* bytes, int count);

// One read from a listener, waiting at most one second.  Returns the byte
// count, 0 when nothing was read, negative when the receive itself failed.
int DataRead(int transport, uint8_t* buffer, int capacity);

// The same, but an incoming TCP connection whose peer is not expectedPeer is
// closed unread and counts as nothing read.  expectedPeer null accepts any.
int DataReadFrom(int transport, uint8_t* buffer, int capacity, const uint8_t* expectedPeer);

// True when that listener (non-zero TCP, 0 UDP) is open and bound, so that
// answers can arrive at all.
bool LinkListening(int transport);

void GetSystemIp(uint8_t address[4]);
void DataIoLock();
void DataIoUnlock();

}  // namespace zentrel
