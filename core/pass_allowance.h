// How many bytes of a download a slot hands the driver on one pass.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/config.h"
#include "net/socket_layer.h"

namespace tarnwick {

// The bytes of one chunk: pktlen, and never less than one.
inline std::int64_t ChunkBytes(const ServerConfig& config) { return std::max<std::int64_t>(1, config.pktlen); }

// Nothing while a chunk's worth or more still waits in the driver for the
// connection (a slow reader holds about one chunk, never the file). Else
// one chunk, or as many as the connection takes at once (its send room),
// up to the pass budget: chunks written back to back leave in one send, and
// none of them waits in the driver for a reader that is not taking them.
// Chunks go while fewer bytes than this have gone, so the last one may pass
// it by less than a chunk.
inline std::int64_t PassAllowance(const ServerConfig& config, const ConnectionStatus& status) {
  const std::int64_t chunk = ChunkBytes(config);
  if (status.queuedBytes >= chunk) return 0;
  return std::min(PassBudgetBytes(config), std::max(chunk, status.sendRoom));
}

// The whole chunks that cover `allowance`: what a pass reads of the file in
// one block and hands the driver, which takes it a chunk at a time.
inline std::int64_t PassBlockBytes(const ServerConfig& config, std::int64_t allowance) {
  const std::int64_t chunk = ChunkBytes(config);
  return (allowance + chunk - 1) / chunk * chunk;
}

}  // namespace tarnwick
