// osdstamp CODEC_DEVICE: imprints the time (and the text setting) into the
// encoded video through the codec chip's on-screen display until services stop.
#include "osd_thread.h"

#include "store_loader.h"

#include <cstdio>

constexpr char kStoreLibrary[] = "/userdisk/cfgcore.so";

int main(int argc, char** argv)
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::printf("usage: osdstamp CODEC_DEVICE\n");
        return 1;
    }
    void* library = openDLL(kStoreLibrary);
    if (library == nullptr)
        return 1;
    {
        OSDThread thread;
        if (thread.Initial(argv[1]) < 0) {
            std::printf("osdstamp: set-up failed\n");
            return 1;
        }
        thread.Start(nullptr);
        thread.Wait();
    }
    closeDLL(library);
    return 1;
}
