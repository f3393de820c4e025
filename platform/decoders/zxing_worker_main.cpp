/* zxingworker: the decoding worker of the zxing engines, started by them with
 * its request socket on descriptor 3 and the shared pixel file on 4. */
#include <malloc.h>
#include <signal.h>

#include "zxing_backend.h"

int main() {
    // Every request allocates and frees page-sized work images: keep the
    // freed memory in the heap instead of handing it back to the system.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    signal(SIGPIPE, SIG_IGN);
    qvx_decoders::ServeRequests();
}
