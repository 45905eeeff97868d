// tovilane-viewer [-hH] [file]: the desktop player.
#include <gtk/gtk.h>

#include <cstdio>

#include "app/option_parser.h"
#include "app/tovi_app.h"

int main(int argc, char** argv) {
    // The usage works without a display too.
    if (tovi::OptionParser(argc, argv, "hH?", false).Next() != -1) {
        std::fprintf(stderr, "usage: TovilaneViewer [-hH] filename\n");
        if (!gtk_init_check(&argc, &argv)) return 0;
    } else if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr,
                     "tovilane-viewer: no display (try `tovilane play FILE` to play headless)\n");
        return 1;
    }
    tovi::CToviApp app(argc, argv);
    return app.Run();
}
