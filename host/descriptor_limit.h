// The process's limit on open descriptors. Every connection, draining close
// and listener holds one, so the server asks for as many as the host allows.
#pragma once

namespace tarnwick {

// Raises the soft limit on open descriptors to the hard one. A raise the
// host refuses leaves the limit as it was.
void RaiseDescriptorLimit();

// The soft limit on open descriptors now; a very large number when there is
// none.
long DescriptorSoftLimit();

}  // namespace tarnwick
