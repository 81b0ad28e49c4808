// Answers one complete request collected in an HTTP slot: a GET is mapped
// to a file below the document root of its virtual host and answered with
// the status line, three header lines and the file's first chunk; any other
// method gets the 501 page and the slot is recycled at once.
#pragma once

namespace tarnwick {

struct Server;

void HandleHttpRequest(Server& server, int slot);

}  // namespace tarnwick
