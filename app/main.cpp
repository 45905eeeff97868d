// tovilane-viewer [-hH] [file]: the desktop player.
#include <gtk/gtk.h>

#include <cstdio>
#include <cstring>

#include "app/tovi_app.h"

int main(int argc, char** argv) {
    // The usage works without a display too.
    for (int i = 1; i < argc && argv[i]; ++i) {
        if (argv[i][0] != '-' && argv[i][0] != '/') break;
        if (std::strcmp(argv[i], "-") == 0 || std::strcmp(argv[i], "--") == 0) break;
        std::fprintf(stderr, "usage: TovilaneViewer [-hH] filename\n");
        if (!gtk_init_check(&argc, &argv)) return 0;
        break;
    }
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr,
                     "tovilane-viewer: no display (try `tovilane play FILE` to play headless)\n");
        return 1;
    }
    tovi::CToviApp app(argc, argv);
    return app.Run();
}
