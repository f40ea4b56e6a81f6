// quillon-align-worker: speaks lines for the aligner. Started by the aligner with a socket
// on standard input and output; not meant to be run by hand.
#include "align/synthesis_pool.h"

#include <unistd.h>

int main()
{
    return quillon::align::serveSynthesisRequests(STDIN_FILENO, STDOUT_FILENO);
}
