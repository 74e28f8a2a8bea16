// SPDX-License-Identifier: GPL-3.0-or-later
// Process entry of wavlet-playback, the playback host (PlaybackHost.h). Not for users: wavlet
// starts it for itself.

#include "playhost/PlaybackHost.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "--version") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        std::printf("wavlet-playback %s\n", WAVLET_VERSION);
        return 0;
    }
    if (argc != 3) {
        std::fputs("wavlet-playback: started by wavlet itself, not by hand\n", stderr);
        return wavlet::kHostStartedByHand;
    }
    return wavlet::runPlaybackHost(std::atoi(argv[1]), argv[2]);
}
