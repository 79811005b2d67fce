#include "startup/FontsAhead.h"

#if defined(TRELVO_FONTCONFIG)
#include <fontconfig/fontconfig.h>

#include <system_error>
#include <thread>

void ReadFontsAhead()
{
    // fontconfig keeps the first configuration made; Qt's own FcInit then finds it.
    try {
        std::thread([] { FcInit(); }).detach();
    } catch (const std::system_error&) {
        // Qt reads it itself, later.
    }
}
#else
void ReadFontsAhead() {}
#endif
