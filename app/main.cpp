// tovilane-viewer [-hH] [file]: the desktop player.
#include <gtk/gtk.h>

#include <clocale>
#include <cstdio>

#include "app/interface_language.h"
#include "app/option_parser.h"
#include "app/tovi_app.h"
#include "foundation/scramble.h"
#include "platform/settings/tovi_env.h"

int main(int argc, char** argv) {
    setlocale(LC_ALL, "");
    // The pictures and instruments are scrambled with the installation's
    // key; it is set once, before anything reads them.
    tovi::SetScrambleKey(tovi::ToviEnv().GetScrambleKey());
    tovi::ApplyUiLanguage();
    // The usage works without a display too.
    if (tovi::OptionParser(argc, argv, "hH?", false).Next() != -1) {
        std::fprintf(stderr, "%s\n", tovi::Tr("usage: TovilaneViewer [-hH] filename"));
        if (!gtk_init_check(&argc, &argv)) return 0;
    } else if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "%s\n",
                     tovi::Tr("tovilane-viewer: no display (try `tovilane play FILE` to play "
                              "headless)"));
        return 1;
    }
    tovi::CToviApp app(argc, argv);
    return app.Run();
}
