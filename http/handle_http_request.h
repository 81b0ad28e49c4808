// Answers one complete request collected in an HTTP slot: a GET or HEAD is
// mapped to a file below the document root of its virtual host (the path
// percent-decoded first) and answered with the status line, the header
// lines and, for a GET, the first chunk of the file or of the byte range
// asked for; a HEAD, a 304 and a 416 end with the header and recycle the
// slot. Any other method gets the 501 page and the slot is recycled at
// once. Every answer ends its header with "Connection: close".
#pragma once

namespace tarnwick {

struct Server;

void HandleHttpRequest(Server& server, int slot);

}  // namespace tarnwick
