// The desktop UI: the user's window onto the suite, living in the
// notification area.
//   MelverinTrellium [tray | normal | postPurchase] [launchFromInstaller]
// A second start of the same user hands its word to the running UI and ends.
#include "CMvSkerrowApp.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication qt(argc, argv);
    CMvSkerrowApp app;
    if (!app.InitInstance(qt))
        return 0;
    const int code = app.Run(qt);
    app.ExitInstance();
    return code;
}
