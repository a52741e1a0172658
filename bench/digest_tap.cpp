// Built into bench_digest_check only: MD5_Update, MD5_Final and MD5_Init
// defined in the executable, which the tunnel plug-in binds to first, count
// the calls and bytes of each packet's flow-key digest and forward to
// libcrypto. The counts check that the digest floor feeds MD5 what the
// plug-in feeds it.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstdio>

#include "plugin_api/plugin_api.h"

namespace {
using init_fn = int (*)(MD5_CTX *);
using update_fn = int (*)(MD5_CTX *, const void *, size_t);
using final_fn = int (*)(unsigned char *, MD5_CTX *);
init_fn real_init;
update_fn real_update;
final_fn real_final;
unsigned long long finals, updates, bytes, restarts, packet_bytes, most;

void resolve() {
    if (real_update) return;
    // A call into libcrypto keeps it a dependency of the executable, so
    // RTLD_NEXT finds the real functions there.
    (void)OpenSSL_version_num();
    real_init = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "MD5_Init"));
    real_update = reinterpret_cast<update_fn>(dlsym(RTLD_NEXT, "MD5_Update"));
    real_final = reinterpret_cast<final_fn>(dlsym(RTLD_NEXT, "MD5_Final"));
}

struct Report {
    ~Report() {
        if (!finals) return;
        std::printf("DIGEST finals=%llu updates_per_digest=%.3f bytes_per_digest=%.2f most=%llu "
                    "inits_beyond_one=%llu\n",
                    finals, double(updates) / double(finals), double(bytes) / double(finals), most,
                    restarts);
    }
} report;
}  // namespace

extern "C" {
ZEMBRAT_EXPORT int MD5_Init(MD5_CTX *c) {
    resolve();
    if (packet_bytes) ++restarts;  // a restart discards what was fed
    bytes -= packet_bytes;
    packet_bytes = 0;
    return real_init(c);
}
ZEMBRAT_EXPORT int MD5_Update(MD5_CTX *c, const void *data, size_t n) {
    resolve();
    ++updates;
    bytes += n;
    packet_bytes += n;
    return real_update(c, data, n);
}
ZEMBRAT_EXPORT int MD5_Final(unsigned char *md, MD5_CTX *c) {
    resolve();
    ++finals;
    most = packet_bytes > most ? packet_bytes : most;
    packet_bytes = 0;
    return real_final(md, c);
}
}
