// lumora_icongen <dir> SIZE...: draws the program's icon into the icon theme
// layout <dir>/hicolor/<SIZE>x<SIZE>/apps/lumora.png, one picture per size.
#include <QDir>
#include <cstdio>
#include <cstdlib>

#include "shell/AppIcon.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: lumora_icongen <dir> SIZE...\n");
        return 1;
    }
    for (int i = 2; i < argc; ++i) {
        const int size = std::atoi(argv[i]);
        const QString folder =
            QString::fromLocal8Bit(argv[1]) + QString("/hicolor/%1x%1/apps").arg(size);
        if (size <= 0 || !QDir().mkpath(folder) ||
            !DrawAppIcon(size).save(folder + "/lumora.png", "PNG")) {
            std::fprintf(stderr, "lumora_icongen: cannot write the %s pixel icon into %s\n",
                         argv[i], qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
