// Socket transport: the host's two listeners, the outbound envelope and one
// read from either listener.
#pragma once

#include <chrono>
#include <cstdint>

namespace zentrel {

// Envelope head: the magic, the host's address and the reply port.
inline constexpr char kEnvelopeMagic[] = {'I', 'P', 'T', 'V', '_', 'C', 'M', 'D'};
inline constexpr int kEnvelopeMagicLength = 8;
inline constexpr int kEnvelopeHeadLength = 14;
inline constexpr int kSendBufferSize = 9000;
inline constexpr int kMaxFrameToSend = kSendBufferSize - kEnvelopeHeadLength;  // 8986

// Pending answer connections the TCP listener holds: a burst of answers
// (and of strangers' connections) must not push a device's connect out.
inline constexpr int kAnswerBacklog = 64;

// Brings the link up (no thread of its own: answers are accepted by the
// transactions waiting for them, see below); NetworkClose takes it down.
void NetworkInit();
void NetworkClose();

// transport: non-zero TCP, 0 UDP.  Failures are printed.  Returns 0 when the
// request was handed to the system whole, -1 when it was not delivered
// (no socket, connect refused or unreachable, send failed, link closing),
// so that a transaction need not wait for an answer that cannot come.
int DataWrite(const uint8_t deviceIp[4], int transport, const uint8_t* bytes, int count);
// The envelope carries the host address the user gave; otherwise, over TCP,
// the local address of the connection, and over UDP the link's host address.
// DataWriteFrom gives the envelope's address (null: as DataWrite).
int DataWriteFrom(const uint8_t deviceIp[4], int transport, const uint8_t* replyAddress,
                  const uint8_t* bytes, int count);
// A datagram (UDP envelope) out through one adapter, from its address
// `source` (adapterIndex: the system's index, 0 unknown): the discovery query
// to 255.255.255.255 on each adapter.  Results as DataWrite.
int DataWriteVia(const uint8_t target[4], const uint8_t* replyAddress, const uint8_t source[4],
                 unsigned adapterIndex, const uint8_t* bytes, int count);

// One read from a listener, waiting at most one second.  Returns the byte
// count, 0 when nothing was read, negative when the receive itself failed.
int DataRead(int transport, uint8_t* buffer, int capacity);

// The same, but an incoming TCP connection whose peer is not expectedPeer is
// closed unread; the read goes on waiting for the rest of its second.
// expectedPeer null accepts any peer that no answer claim names.
int DataReadFrom(int transport, uint8_t* buffer, int capacity, const uint8_t* expectedPeer);

// A read of the UDP listener that waits at most `milliseconds` (at most a
// second).  "Select timeout\n" is printed only after a whole silent second.
int DataReadWithin(uint8_t* buffer, int capacity, int milliseconds);

// --- Answer routing --------------------------------------------------------
// Devices answer by connecting to the TCP listener, each from its own
// address.  While anyone waits for answers, one of the waiting claimants at
// a time accepts those connections and hands each to the claim that names
// its peer's address (else to a claim for any peer); a connection nobody
// waits for is closed unread, without costing any waiter a read or a pause.
// Reading the handed connections is the claimant's work, so a slow peer
// holds up only its own transaction.

using AnswerClock = std::chrono::steady_clock;
struct AnswerClaim;

// Claims the answer connections from peer (4 bytes; null: from any peer
// that no other claim names).  Made before the request goes out, so that
// the quickest answer finds its claim.  Two claims naming one peer share
// nothing: the older one is served first.
AnswerClaim* AnswerClaimOpen(const uint8_t* peer);
// Closes the connections handed over and not read, and ends the claim.
void AnswerClaimClose(AnswerClaim* claim);

// AnswerRead results besides a byte count and 0.
inline constexpr int kAnswerConnectionEnded = -2;

// The next bytes of the claim's answers: from the connection in hand, else
// from the next one handed over.  Waits at most a second and never past
// deadline.  Returns the byte count; 0 when nothing came (and prints
// "Select timeout\n"); kAnswerConnectionEnded when the connection in hand
// ended (peer closed, receive failed), or was given up for a newer one from
// the same peer while inFrame is false; whatever it held of a frame is gone
// with it.
int AnswerRead(AnswerClaim* claim, uint8_t* buffer, int capacity, AnswerClock::time_point deadline,
               bool inFrame);
// Closes the connection in hand once its frame is complete, unless more
// bytes are already waiting on it (true: closed, or none in hand).
bool AnswerConnectionDone(AnswerClaim* claim);

// True while NetworkClose is tearing the link down (readers give up).
bool LinkClosing();

// True when that listener (non-zero TCP, 0 UDP) is open and bound, so that
// answers can arrive at all.
bool LinkListening(int transport);

void GetSystemIp(uint8_t address[4]);
void DataIoLock();
void DataIoUnlock();

}  // namespace zentrel
