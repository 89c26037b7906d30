#pragma once
// A port for a test server, or for a request that must meet no server at all.

namespace zt_test {

// A port on 127.0.0.1 that nothing listens on right now (the kernel's pick, released at once).
int free_port();

}  // namespace zt_test
