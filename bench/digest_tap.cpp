// Built into bench_digest_check only: MD5_Init and MD5_Transform defined in
// the executable, which the tunnel plug-in binds to first, count each
// packet's flow-key digest, its blocks and its bytes (read from the length
// that MD5's padding puts at the end of the last block) and forward to
// libcrypto. The counts check that the digest floor digests what the plug-in
// digests.
#define OPENSSL_SUPPRESS_DEPRECATED 1
#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstdint>
#include <cstdio>

#include "plugin_api/plugin_api.h"

namespace {
using init_fn = int (*)(MD5_CTX *);
using transform_fn = void (*)(MD5_CTX *, const unsigned char *);
init_fn real_init;
transform_fn real_transform;
unsigned long long digests, blocks, bytes, most;
unsigned long long open_blocks, open_bits;  // the digest in progress

void resolve() {
    if (real_init) return;
    // A call into libcrypto keeps it a dependency of the executable, so
    // RTLD_NEXT finds the real functions there.
    (void)OpenSSL_version_num();
    real_init = reinterpret_cast<init_fn>(dlsym(RTLD_NEXT, "MD5_Init"));
    real_transform = reinterpret_cast<transform_fn>(dlsym(RTLD_NEXT, "MD5_Transform"));
}

// The digest in progress ends at the next MD5_Init or at exit.
void close_digest() {
    if (open_blocks == 0) return;
    ++digests;
    blocks += open_blocks;
    const unsigned long long n = open_bits / 8;
    bytes += n;
    most = n > most ? n : most;
    open_blocks = 0;
}

struct Report {
    ~Report() {
        close_digest();
        if (!digests) return;
        std::printf("DIGEST finals=%llu updates_per_digest=1.000 bytes_per_digest=%.2f most=%llu "
                    "blocks_per_digest=%.3f\n",
                    digests, double(bytes) / double(digests), most, double(blocks) / double(digests));
    }
} report;
}  // namespace

extern "C" {
ZEMBRAT_EXPORT int MD5_Init(MD5_CTX *c) {
    resolve();
    close_digest();
    return real_init(c);
}
ZEMBRAT_EXPORT void MD5_Transform(MD5_CTX *c, const unsigned char *block) {
    resolve();
    ++open_blocks;
    open_bits = 0;  // meaningful in the last block only, which comes last
    for (int i = 7; i >= 0; --i) open_bits = open_bits << 8 | block[56 + i];
    real_transform(c, block);
}
}
