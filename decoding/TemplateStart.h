// Starting the decoder workers' template process. Free of Qt, so that the
// launcher (the `vantile` program) can start the template before the
// window's program and its libraries load; the window adopts it (see
// AdoptStartedTemplate in DecoderClient.h) or starts its own.
#pragma once

#include <string>
#include <vector>

namespace vantile::decoding {

struct StartedTemplate {
    int pid = -1;
    int socket = -1; // the window's end of a SOCK_SEQPACKET pair, close-on-exec
    int error = 0;   // errno (or posix_spawn's code) when it could not start
};

// The environment a worker gets: nothing of the user's but what the
// sanitizer runtimes of a sanitizer build read.
std::vector<std::string> WorkerEnvironment();

// Starts `program --template` with its socket on WorkerSocketFd.
StartedTemplate SpawnTemplate(const char* program);

// The variable by which the launcher hands the window a started template:
// "<socket>:<pid>:<program>".
constexpr const char* StartedTemplateVariable = "VANTILE_DECODER_TEMPLATE";

} // namespace vantile::decoding
